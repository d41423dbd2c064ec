#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "core/serialization/session_records.h"
#include "platform/machine/environment.h"

namespace morvantel::core::orchestration {

// The saved sign-in session of the operator: "session.json" in the ".morvantel-setup"
// folder of the user profile, an envelope whose payload is the session record protected
// with the machine's data protection. Only read here; the access token it holds goes to
// the store as a bearer token and nowhere else (never into a message).
class SimpleSession {
 public:
  using SessionEnvelope = serialization::SessionEnvelope;
  using SessionData = serialization::SessionData;

  static constexpr std::string_view kFolderName = ".morvantel-setup";
  static constexpr std::string_view kFileName = "session.json";

  static constexpr std::string_view kEnvelopeNullMessage = "session.json envelope is null.";
  static constexpr std::string_view kDataNullMessage = "session.json deserialized to null.";
  static constexpr std::string_view kUnusableMessage =
      "session.json could not be decrypted or parsed. Re-run the installer.";

  // The environment gives the user profile (USERPROFILE, else HOME, as on Windows) and
  // the machine whose data protection holds the payload, which works with the random
  // source; the clock dates a record that carries no creation time. Both outlive the
  // session.
  SimpleSession(platform::EnvironmentLookup environment, const common::time::Clock& clock,
                common::random::RandomSource& random);

  // The user profile folder joined with ".morvantel-setup", created (with its parents)
  // when missing. A failure to create it, or a profile the environment does not name,
  // reaches the caller.
  std::filesystem::path GetDir() const;

  // The saved session, or nothing when there is no session file. Throws
  // errors::SessionCorruptException when the file exists but cannot be used.
  std::optional<SessionData> Load() const;

  // The payload bytes of the file's envelope, unprotected. Throws
  // errors::SessionCorruptException for a null envelope or a version other than 1;
  // other failures (not JSON, bad Base64, data the machine cannot unprotect) as they are.
  std::vector<std::uint8_t> Unprotect(std::string_view file_text) const;

  // The user profile folder as the environment names it: USERPROFILE, or HOME when it is
  // not set or blank; a drive-letter form is mapped through the machine the environment
  // names. Throws std::runtime_error when neither names a folder.
  static std::filesystem::path UserProfileFolder(const platform::EnvironmentLookup& environment);

 private:
  platform::EnvironmentLookup environment_;
  const common::time::Clock* clock_;
  common::random::RandomSource* random_;
};

}  // namespace morvantel::core::orchestration
