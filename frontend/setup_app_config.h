#pragma once

#include <filesystem>

#include "core/options/installation_options.h"

namespace morvantel::frontend {

// The program's settings file, "appsettings.json" beside the executable: what the command
// line does not cover (the framework's store and feed, the offline payload, the seed tree,
// signature keys, host names and ports, the identity-service clients, the store
// registration address, the mode, the owning organization and account).
class SetupAppConfig {
 public:
  SetupAppConfig() = delete;

  static constexpr const char* kFileName = "appsettings.json";

  // Copies what the file holds onto the options, read through its records
  // (core/serialization/app_settings_records.h). Sections and keys are matched exactly,
  // with case; a section or key of another kind than expected, or one not listed, is
  // passed over and the option keeps its value. No file, a blank path, an unreadable file
  // or one that is not strict JSON (comments and trailing commas included) changes
  // nothing and says nothing. A top level that is not an object, or a
  // "Deploy"."WebPortalHttpPort" that is not a 32-bit integer, throws std::runtime_error;
  // the options set before the failing key keep their values.
  //
  // The file holds secrets (feed key, bearer tokens, vault token, client secret); they
  // are copied onto the options and never written anywhere from here.
  static void Apply(core::orchestration::InstallationOptions& options,
                    const std::filesystem::path& path);
};

}  // namespace morvantel::frontend
