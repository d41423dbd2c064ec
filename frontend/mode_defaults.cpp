#include "frontend/mode_defaults.h"

#include <span>

#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"

namespace morvantel::frontend {

using common::text::ToLowerInvariant;
using common::text::TrimWhiteSpace;

namespace {

struct Alias {
  std::string_view word;
  std::string_view value;
};

constexpr Alias kModeAliases[] = {
    {"", "prod"},        {"prod", "prod"}, {"production", "prod"}, {"test", "test"},
    {"staging", "test"}, {"dev", "dev"},   {"development", "dev"},
};

constexpr Alias kEditionAliases[] = {
    {"", "community"},       {"community", "community"},
    {"free", "community"},   {"professional", "professional"},
    {"pro", "professional"}, {"enterprise", "enterprise"},
};

std::optional<std::string> Lookup(std::span<const Alias> aliases,
                                  std::optional<std::string_view> value) {
  const std::string word = ToLowerInvariant(TrimWhiteSpace(value.value_or(std::string_view())));
  for (const Alias& alias : aliases) {
    if (alias.word == word) return std::string(alias.value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ModeDefaults::Normalize(std::optional<std::string_view> value) {
  return Lookup(kModeAliases, value);
}

std::optional<std::string> EditionDefaults::Normalize(std::optional<std::string_view> value) {
  return Lookup(kEditionAliases, value);
}

std::string JoinAllowed(const std::array<std::string_view, 3>& allowed) {
  return common::text::Join(allowed, ", ");
}

}  // namespace morvantel::frontend
