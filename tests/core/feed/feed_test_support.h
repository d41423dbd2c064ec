#pragma once

// Shared pieces of the feed tests: a jitter source that always draws the same fraction,
// fetcher services over a fake clock and a given environment, and package bytes built
// at test time.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/random/random_source.h"
#include "common/text/ascii_text.h"
#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "core/feed/nupkg_feed_fetcher.h"
#include "tests/support/nupkg_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tools/package_builders/digest.h"

namespace morvantel::core::feed::feed_test {

// The feed key the tests hand the fetcher for authenticated feeds.
inline constexpr std::string_view kReadScopeKey = "read-scope-key";

// Stands for the declared digest where no package body ever arrives.
inline const std::string kUnusedDigest(64, 'A');

// Every Below(2^53) draw answers fraction * 2^53, so the jitter factor is 0.75 + 0.5 * fraction.
class FixedFractionRandom final : public common::random::RandomSource {
 public:
  explicit FixedFractionRandom(double fraction)
      : word_(static_cast<std::uint64_t>(fraction * static_cast<double>(1ULL << 53))) {}
  void Fill(std::uint8_t* out, std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i)
      out[i] = static_cast<std::uint8_t>(word_ >> (8 * (i % 8)));
  }

 private:
  std::uint64_t word_;
};

// 2026-03-01T08:15:00Z.
inline std::int64_t MorningTicks() {
  return *common::time::FromCivil({.year = 2026, .month = 3, .day = 1, .hour = 8, .minute = 15});
}

// Services whose environment holds only the given variables.
inline FeedServices TestServices(
    common::time::FakeClock& clock, common::random::RandomSource& random,
    std::map<std::string, std::string, std::less<>> variables = {},
    std::string default_container = std::string(kDefaultPublicFlatContainer)) {
  FeedServices services;
  services.clock = &clock;
  services.random = &random;
  services.environment = [variables](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  services.default_public_container = std::move(default_container);
  return services;
}

// The bytes of a real ".nupkg" with this identity.
inline std::string NupkgBytes(const std::string& id, const std::string& version,
                              std::string_view payload = "library") {
  morvantel::testing::TempDir scratch("morvantel-nupkg");
  const auto file = morvantel::testing::NupkgBuilder(id, version)
                        .Lib("net8.0", id + ".dll", payload)
                        .WriteInto(scratch.path());
  return morvantel::testing::ReadText(file);
}

inline std::string LowerSha256(std::string_view bytes) {
  return tools::package_builders::Sha256Hex(bytes);
}

inline std::string UpperSha256(std::string_view bytes) {
  return common::text::ToUpperAscii(LowerSha256(bytes));
}

}  // namespace morvantel::core::feed::feed_test
