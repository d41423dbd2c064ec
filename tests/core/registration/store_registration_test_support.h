#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/time/date_time.h"
#include "core/registration/one_shot_timer.h"
#include "core/serialization/registration_records.h"
#include "tests/support/fake_peer.h"

namespace morvantel::core::registration::store_test {

using morvantel::testing::FakePeer;
using morvantel::testing::PeerAnswer;
using morvantel::testing::RecordedRequest;
using serialization::InstanceRegistrationPayload;

inline constexpr std::int64_t kStart = 639'079'497'000'000'000;  // 2026-03-01T08:15:00Z
inline constexpr std::int64_t kSecond = common::time::kTicksPerSecond;
inline constexpr std::string_view kRegisterPath = "/api/instance/register";

inline PeerAnswer Json(std::string body, int status = 200) {
  return PeerAnswer{.status = status, .body = std::move(body), .content_type = "application/json"};
}

inline PeerAnswer Ready(std::string_view jwt = "inst.jwt.sig") {
  return Json(R"({"data":{"status":"ready","instanceJwt":")" + std::string(jwt) + R"("}})");
}

inline std::string Crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The file's bytes; nothing when it does not exist.
inline std::optional<std::string> FileText(const std::filesystem::path& path) {
  return common::fs::TryReadWholeFile(path);
}

// A payload as an install fills it, with a fixed host name so texts can be compared whole.
inline InstanceRegistrationPayload Payload(std::string instance_id = "6f1c2a9e-0b4d",
                                           std::optional<std::string> organization = std::nullopt) {
  InstanceRegistrationPayload payload;
  payload.InstanceId = std::move(instance_id);
  payload.TenantId = "acme";
  payload.OrganizationKey = std::move(organization);
  payload.RuntimeVersion = ".NET 10.0.12";
  payload.Hostname = "SRV-BERLIN";
  payload.InstallPath = "C:\\Morvantel";
  payload.Platform = "Win32NT";
  payload.SetupVersion = "1.4.0.0";
  payload.Environment = "Production";
  payload.Edition = "";
  payload.InstallerSignature = "";
  payload.CreatedAt = common::time::DateTimeOffset{kStart, 0};
  return payload;
}

// The moment the given seconds after kStart, at the given offset from UTC.
inline common::time::DateTimeOffset At(std::int64_t seconds_after_start, int offset_minutes = 0) {
  return common::time::DateTimeOffset{
      kStart + seconds_after_start * kSecond + offset_minutes * 60 * kSecond, offset_minutes};
}

// A queued registration of the instance at its attempt, due at the moment.
inline serialization::PendingWebhook Entry(std::string instance_id, std::int32_t attempt,
                                           common::time::DateTimeOffset next_at) {
  return serialization::PendingWebhook{Payload(std::move(instance_id)), attempt, next_at};
}

// Timers that only record what was armed; a test fires one itself, on its own thread.
class FakeTimers final : public OneShotTimers {
 public:
  struct Armed {
    std::chrono::seconds due{};
    std::function<void()> callback;
    bool released = false;
    bool fired = false;
  };

  std::unique_ptr<OneShotTimer> Start(std::chrono::seconds due,
                                      std::function<void()> callback) override {
    std::lock_guard lock(mutex_);
    auto armed = std::make_shared<Armed>(Armed{due, std::move(callback)});
    armed_.push_back(armed);
    return std::make_unique<Handle>(armed, mutex_);
  }

  // The delays armed so far, in order.
  std::vector<int> Delays() const {
    std::lock_guard lock(mutex_);
    std::vector<int> delays;
    for (const auto& armed : armed_) delays.push_back(static_cast<int>(armed->due.count()));
    return delays;
  }
  // Timers neither released nor fired.
  int Pending() const {
    std::lock_guard lock(mutex_);
    int pending = 0;
    for (const auto& armed : armed_) pending += !armed->released && !armed->fired;
    return pending;
  }
  bool LastReleased() const {
    std::lock_guard lock(mutex_);
    return !armed_.empty() && armed_.back()->released;
  }
  // Runs the latest timer's callback, as its due time would; false when it is released.
  bool FireLatest() {
    std::function<void()> callback;
    {
      std::lock_guard lock(mutex_);
      if (armed_.empty() || armed_.back()->released || armed_.back()->fired) return false;
      armed_.back()->fired = true;
      callback = armed_.back()->callback;
    }
    callback();
    return true;
  }

 private:
  class Handle final : public OneShotTimer {
   public:
    Handle(std::shared_ptr<Armed> armed, std::mutex& mutex)
        : armed_(std::move(armed)), mutex_(mutex) {}
    ~Handle() override {
      std::lock_guard lock(mutex_);
      armed_->released = true;
    }

   private:
    std::shared_ptr<Armed> armed_;
    std::mutex& mutex_;
  };

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Armed>> armed_;
};

}  // namespace morvantel::core::registration::store_test
