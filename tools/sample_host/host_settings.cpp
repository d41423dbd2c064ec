/*
 * Flattens the JSON settings file and the process environment into one map of ":"-separated keys,
 * and reads ports, flags and listen URLs out of text. Load puts the file in first and the
 * environment second through the same Set, so a variable overwrites the file's value for its key.
 * Set and Get both lower the key's case, which is what makes lookups ignore it. GetPort and
 * ParseListenUrl share ParsePort, so both hold to the same port range.
 */
#include "tools/sample_host/host_settings.h"

#include <charconv>
#include <stdexcept>

#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"

namespace morvantel::tools::sample_host {
namespace {

namespace json = common::json;

// Walks the tree depth first and stores only the leaves: {"A": {"B": ["x", "y"]}} becomes "A:B:0"
// = "x" and "A:B:1" = "y". An empty object or array therefore leaves no key at all.
void Flatten(const json::Value& value, const std::string& prefix, HostSettings& settings) {
  const auto child = [&](std::string_view name) {
    return prefix.empty() ? std::string(name) : prefix + ":" + std::string(name);
  };
  switch (value.kind()) {
    case json::Kind::Object:
      for (const json::Member& member : value.members()) {
        Flatten(member.value, child(member.name), settings);
      }
      break;
    case json::Kind::Array:
      for (std::size_t i = 0; i < value.items().size(); ++i) {
        Flatten(value.items()[i], child(std::to_string(i)), settings);
      }
      break;
    case json::Kind::String:
      settings.Set(prefix, value.as_string());
      break;
    case json::Kind::Number:
      settings.Set(prefix, value.number_text());
      break;
    case json::Kind::Bool:
      settings.Set(prefix, value.as_bool() ? "True" : "False");
      break;
    case json::Kind::Null:
      // A null is stored as empty text, so Get finds the key with an empty value instead of
      // reporting it absent.
      settings.Set(prefix, "");
      break;
  }
}

// "Kestrel__Endpoints__Http__Url" -> "Kestrel:Endpoints:Http:Url".
std::string SectionKey(std::string_view variable) {
  std::string key;
  for (std::size_t i = 0; i < variable.size(); ++i) {
    // Pairs are taken from the left and both characters consumed, so "A___B" becomes "A:_B"; a
    // single underscore stays as it is.
    if (variable[i] == '_' && i + 1 < variable.size() && variable[i + 1] == '_') {
      key += ':';
      ++i;
    } else {
      key += variable[i];
    }
  }
  return key;
}

std::optional<int> ParsePort(std::string_view text) {
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars stops at the first character that is no digit, so the end check is what turns away
  // "80a". Empty text fails with an error, and "70000" parses but falls to the range check.
  if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

}  // namespace

HostSettings HostSettings::Load(const std::filesystem::path& appsettings,
                                const std::vector<std::string>& environment) {
  HostSettings settings;
  if (const std::optional<std::string> text = common::fs::TryReadWholeFile(appsettings)) {
    json::ReadOptions options;
    options.allow_comments = true;
    options.allow_trailing_commas = true;
    try {
      Flatten(json::Parse(common::text::StripUtf8Bom(*text), options), "", settings);
    } catch (const json::ParseError& error) {
      throw std::runtime_error(appsettings.string() + " is not readable JSON: " + error.what());
    }
  }
  for (const std::string& assignment : environment) {
    const std::size_t equals = assignment.find('=');
    // Splitting at the first "=" keeps later ones in the value: "A=b=c" sets "a" to "b=c". Entries
    // without a name are skipped.
    if (equals == std::string::npos || equals == 0) continue;
    settings.Set(SectionKey(std::string_view(assignment).substr(0, equals)),
                 assignment.substr(equals + 1));
  }
  return settings;
}

std::optional<std::string> HostSettings::Get(std::string_view key) const {
  const auto found = values_.find(common::text::ToLowerAscii(key));
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::optional<int> HostSettings::GetPort(std::string_view key) const {
  const std::optional<std::string> text = Get(key);
  return text ? ParsePort(*text) : std::nullopt;
}

// An absent key counts as false, and so does any other spelling of yes, such as "1".
bool HostSettings::IsTrue(std::string_view key) const {
  const std::optional<std::string> text = Get(key);
  return text && common::text::ToLowerAscii(*text) == "true";
}

void HostSettings::Set(std::string_view key, std::string value) {
  values_[common::text::ToLowerAscii(key)] = std::move(value);
}

std::optional<ListenAddress> ParseListenUrl(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() <= kScheme.size() ||
      common::text::ToLowerAscii(url.substr(0, kScheme.size())) != kScheme) {
    return std::nullopt;
  }
  std::string_view rest = url.substr(kScheme.size());
  if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
    rest = rest.substr(0, slash);
  }
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::optional<int> port = ParsePort(rest.substr(colon + 1));
  if (!port) return std::nullopt;
  const std::string host = common::text::ToLowerAscii(rest.substr(0, colon));
  if (host == "*" || host == "+" || host == "0.0.0.0") return ListenAddress{"0.0.0.0", *port};
  if (host == "localhost") return ListenAddress{"127.0.0.1", *port};
  return ListenAddress{host, *port};
}

}  // namespace morvantel::tools::sample_host
