#pragma once

#include <cstddef>
#include <cstdint>

#include "common/random/random_source.h"

namespace morvantel::core::provisioning::testing {

// Bytes 0, 1, 2, ... across calls, so that tokens and secrets in golden files are known.
class CountingRandom final : public common::random::RandomSource {
 public:
  void Fill(std::uint8_t* out, std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i) out[i] = next_++;
  }

 private:
  std::uint8_t next_ = 0;
};

}  // namespace morvantel::core::provisioning::testing
