#include "core/net/transfer_floor.h"

#include <algorithm>
#include <string>

#include "common/text/grouped_number.h"
#include "core/net/http_errors.h"

namespace morvantel::core::net {

namespace {

[[noreturn]] void ThrowTooSlow(const TransferFloor& floor, std::uintmax_t bytes,
                               std::chrono::milliseconds elapsed) {
  using common::text::GroupedNumber;
  const auto rate = static_cast<std::int64_t>(
      bytes * 1000 / static_cast<std::uintmax_t>(std::max<std::int64_t>(elapsed.count(), 1)));
  throw HttpTooSlowError("the transfer averaged " + GroupedNumber(rate) + " bytes/s (" +
                         GroupedNumber(static_cast<std::int64_t>(bytes)) + " bytes in " +
                         std::to_string(elapsed.count() / 1000) + " s), below the floor of " +
                         GroupedNumber(static_cast<std::int64_t>(floor.bytes_per_second)) +
                         " bytes/s that a download must keep after its first " +
                         std::to_string(floor.grace.count()) +
                         " s; the bytes that arrived are kept for the next attempt to resume from");
}

}  // namespace

TransferFloorWatch::TransferFloorWatch(TransferFloor floor, const common::time::Clock& clock)
    : floor_(floor), clock_(clock) {}

void TransferFloorWatch::Begin(std::optional<std::uintmax_t> body_length) {
  begun_ = true;
  start_ = clock_.SteadyNow();
  bytes_ = 0;
  body_length_ = body_length;
}

void TransferFloorWatch::Check(std::size_t count) {
  if (!begun_ || !floor_.holds()) return;
  bytes_ += count;
  if (body_length_ && bytes_ >= *body_length_) return;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.SteadyNow() - start_);
  if (elapsed < floor_.grace) return;
  // bytes / seconds < floor, without the division's rounding.
  if (bytes_ * 1000 < floor_.bytes_per_second * static_cast<std::uintmax_t>(elapsed.count())) {
    ThrowTooSlow(floor_, bytes_, elapsed);
  }
}

}  // namespace morvantel::core::net
