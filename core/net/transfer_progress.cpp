#include "core/net/transfer_progress.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "common/text/ascii_text.h"
#include "common/text/grouped_number.h"
#include "core/net/http_status.h"

namespace morvantel::core::net {

namespace {

using std::chrono::milliseconds;

std::optional<std::uintmax_t> ParseLength(std::string_view text) {
  text = common::text::TrimAsciiWhiteSpace(text);
  std::uintmax_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string Grouped(std::uintmax_t value) {
  return common::text::GroupedNumber(static_cast<std::int64_t>(value));
}

}  // namespace

std::string WholeSecondsText(milliseconds delay) {
  const long long seconds = (std::max<long long>(delay.count(), 0) + 999) / 1000;
  return std::to_string(seconds) + " s";
}

bool WaitBeforeRetryTelling(common::time::Clock& clock, milliseconds delay,
                            const std::stop_token& cancellation, logging::ProgressSink* sink,
                            std::string_view name, std::string_view announcement) {
  logging::ReportTo(sink, announcement);
  if (sink == nullptr || delay <= milliseconds{kProgressInterval}) {
    return clock.SleepUnlessStopped(delay, cancellation);
  }
  for (milliseconds left = delay; left > milliseconds{0};) {
    const milliseconds slice = std::min(left, milliseconds{kProgressInterval});
    if (!clock.SleepUnlessStopped(slice, cancellation)) return false;
    left -= slice;
    if (left > milliseconds{0}) {
      sink->Report(std::string(name) + ": retrying in " + WholeSecondsText(left) + ".");
    }
  }
  return true;
}

TransferProgress::TransferProgress(logging::ProgressSink* sink, const common::time::Clock& clock,
                                   std::string name)
    : sink_(sink), clock_(clock), name_(std::move(name)) {}

std::optional<std::uintmax_t> TransferProgress::TotalLength(const HttpResponseHead& head,
                                                            std::uintmax_t bytes_on_disk) {
  if (head.status_code == kPartialContent) {
    // "bytes <first>-<last>/<total>"; a total of "*" tells nothing.
    if (const std::optional<std::string> range = head.headers.Find("Content-Range")) {
      const std::size_t slash = range->rfind('/');
      if (slash != std::string::npos)
        return ParseLength(std::string_view(*range).substr(slash + 1));
      return std::nullopt;
    }
  } else {
    bytes_on_disk = 0;
  }
  const std::optional<std::string> length = head.headers.Find("Content-Length");
  if (!length) return std::nullopt;
  const std::optional<std::uintmax_t> body = ParseLength(*length);
  if (!body) return std::nullopt;
  return bytes_on_disk + *body;
}

void TransferProgress::Begin(const HttpResponseHead& head, std::uintmax_t bytes_on_disk) {
  bytes_ = head.status_code == kPartialContent ? bytes_on_disk : 0;
  total_ = TotalLength(head, bytes_on_disk);
  last_line_ = clock_.SteadyNow();
  begun_ = true;
}

void TransferProgress::Add(std::size_t count) {
  bytes_ += count;
  ReportIfDue();
}

void TransferProgress::Tick() {
  if (begun_) ReportIfDue();
}

void TransferProgress::ReportIfDue() {
  if (sink_ == nullptr) return;
  const auto now = clock_.SteadyNow();
  if (now - last_line_ < kProgressInterval) return;
  last_line_ = now;
  Report();
}

void TransferProgress::Report() const {
  std::string line = "Downloading " + name_ + ": " + Grouped(bytes_);
  if (total_ && *total_ > 0) {
    const std::uintmax_t percent = std::min<std::uintmax_t>(bytes_, *total_) * 100 / *total_;
    line += " of " + Grouped(*total_) + " bytes (" + std::to_string(percent) + "%).";
  } else {
    line += " bytes so far.";
  }
  sink_->Report(line);
}

}  // namespace morvantel::core::net
