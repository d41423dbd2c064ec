#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "common/time/clock.h"

namespace morvantel::core::net {

// The slowest a download may be over its whole transfer. The stall rule of the time limits
// gives up only on a server that sends next to nothing for a minute; a server that keeps
// sending a trickle would hold a run for days. This one holds the average since the
// answer's body began, once the grace has passed, to a number of bytes a second.
struct TransferFloor {
  // Zero: no floor.
  std::uint64_t bytes_per_second = 0;
  // How long a body may take before its average is held to the floor.
  std::chrono::seconds grace{0};

  bool holds() const { return bytes_per_second > 0; }
};

// Watches one answer's body against the floor, on the clock's steady time. Only the bytes
// of this answer count, from the moment its head arrived: a resumed transfer is judged by
// what it brings, not by what an earlier run left on disk.
class TransferFloorWatch {
 public:
  TransferFloorWatch(TransferFloor floor, const common::time::Clock& clock);

  // The body begins; it is `body_length` bytes long when the answer tells (a body that has
  // all its bytes is never stopped).
  void Begin(std::optional<std::uintmax_t> body_length);
  // `count` more bytes arrived (0 when time passed without any). Throws HttpTooSlowError
  // once the grace has passed and the average since Begin is below the floor.
  void Check(std::size_t count);

 private:
  TransferFloor floor_;
  const common::time::Clock& clock_;
  bool begun_ = false;
  std::chrono::steady_clock::time_point start_{};
  std::uintmax_t bytes_ = 0;
  std::optional<std::uintmax_t> body_length_;
};

}  // namespace morvantel::core::net
