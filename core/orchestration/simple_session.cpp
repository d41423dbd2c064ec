/*
 * Reads the operator's saved session in two decoding passes: the file text is parsed into an
 * envelope, whose Base64 payload is unprotected into bytes, and those bytes are parsed as JSON
 * again into the session record. Load drives this path, taking the folder from GetDir and the
 * bytes from Unprotect. A missing file is an ordinary empty result, while an exception raised once
 * the file is found leaves Load as SessionCorruptException. Failures to resolve or create the
 * folder come before that conversion and keep their own type.
 */
#include "core/orchestration/simple_session.h"

#include <stdexcept>
#include <string>

#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/text/unicode_text.h"
#include "common/trust/base64.h"
#include "core/errors/setup_exceptions.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/setup_json_options.h"
#include "platform/machine/machine.h"
#include "platform/protection/machine_data_protection.h"

namespace morvantel::core::orchestration {

namespace fs = std::filesystem;

namespace {

using errors::SessionCorruptException;
using serialization::OwnerJsonOptions;

constexpr int kEnvelopeVersion = 1;

// Treats a blank variable like an unset one, so a USERPROFILE of only spaces falls through to
// HOME.
std::optional<std::string> Variable(const platform::EnvironmentLookup& environment,
                                    std::string_view name) {
  std::optional<std::string> value = environment(name);
  if (!value || common::text::IsBlank(*value)) return std::nullopt;
  return value;
}

}  // namespace

SimpleSession::SimpleSession(platform::EnvironmentLookup environment,
                             const common::time::Clock& clock, common::random::RandomSource& random)
    : environment_(std::move(environment)), clock_(&clock), random_(&random) {}

fs::path SimpleSession::UserProfileFolder(const platform::EnvironmentLookup& environment) {
  std::optional<std::string> profile = Variable(environment, "USERPROFILE");
  if (!profile) profile = Variable(environment, "HOME");
  if (!profile) {
    throw std::runtime_error(
        "The user profile folder could not be resolved: neither USERPROFILE nor HOME is set.");
  }
  // A profile that is not a drive path is already a native one and needs no machine.
  if (!platform::ParseWindowsDrivePath(*profile)) return common::fs::PathFromUtf8(*profile);
  // A drive letter only means something on the machine; without one this throws the
  // machine's own "no machine" error, which says how to make one.
  return platform::RequireMachine(environment).ToNativePath(*profile);
}

fs::path SimpleSession::GetDir() const {
  const fs::path dir = UserProfileFolder(environment_) / kFolderName;
  common::fs::Files().CreateFolders(dir);
  return dir;
}

std::vector<std::uint8_t> SimpleSession::Unprotect(std::string_view file_text) const {
  const std::optional<SessionEnvelope> envelope = serialization::Deserialize<SessionEnvelope>(
      file_text, OwnerJsonOptions::SessionRead(), *clock_);
  if (!envelope) throw SessionCorruptException(kEnvelopeNullMessage);
  // The version is checked before the payload is touched, so another format is not decoded by the
  // rules of version 1.
  if (envelope->V != kEnvelopeVersion) {
    throw SessionCorruptException("Unknown session envelope version " +
                                  std::to_string(envelope->V) + ".");
  }
  if (!envelope->Payload) throw std::runtime_error("The session envelope has no payload.");
  const std::vector<std::uint8_t> protected_bytes = common::trust::DecodeBase64(*envelope->Payload);
  return platform::MachineDataProtection(platform::RequireMachine(environment_), *random_)
      .Unprotect(protected_bytes);
}

std::optional<SimpleSession::SessionData> SimpleSession::Load() const {
  const fs::path file = GetDir() / kFileName;
  std::error_code error;
  // With an error code the query returns false instead of throwing, so a file whose status cannot
  // be read counts as no session.
  if (!fs::is_regular_file(file, error)) return std::nullopt;

  try {
    const std::string text = common::fs::ReadWholeFile(file);
    const std::vector<std::uint8_t> payload = Unprotect(common::text::StripUtf8Bom(text));
    const std::optional<SessionData> data = serialization::Deserialize<SessionData>(
        std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()),
        OwnerJsonOptions::SessionRead(), *clock_);
    if (!data) throw SessionCorruptException(kDataNullMessage);
    return data;
  } catch (const SessionCorruptException&) {
    // Rethrown unchanged, so that a precise message such as the unknown version is not replaced by
    // the general one below.
    throw;
  } catch (...) {
    // The original failure travels along as the cause.
    throw SessionCorruptException(kUnusableMessage, std::current_exception());
  }
}

}  // namespace morvantel::core::orchestration
