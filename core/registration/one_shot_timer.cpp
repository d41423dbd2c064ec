#include "core/registration/one_shot_timer.h"

#include <stop_token>
#include <thread>
#include <utility>

namespace morvantel::core::registration {
namespace {

class ThreadTimer final : public OneShotTimer {
 public:
  ThreadTimer(common::time::Clock& clock, std::chrono::seconds due, std::function<void()> callback)
      // The thread owns everything it uses, so a handle released from inside the callback
      // can let it go on alone.
      : thread_([&clock, due, callback = std::move(callback)](std::stop_token stop) {
          if (clock.SleepUnlessStopped(due, stop)) callback();
        }) {}

  ~ThreadTimer() override {
    thread_.request_stop();
    if (thread_.get_id() == std::this_thread::get_id()) {
      // Released by its own callback: joining here would wait for itself.
      thread_.detach();
    }
    // Otherwise the jthread joins: a pass already under way finishes first.
  }

 private:
  std::jthread thread_;
};

}  // namespace

ClockThreadTimers::ClockThreadTimers(common::time::Clock& clock) : clock_(clock) {}

std::unique_ptr<OneShotTimer> ClockThreadTimers::Start(std::chrono::seconds due,
                                                       std::function<void()> callback) {
  return std::make_unique<ThreadTimer>(clock_, due, std::move(callback));
}

}  // namespace morvantel::core::registration
