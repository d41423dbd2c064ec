#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/instance_layout/instance_name.h"
#include "common/time/clock.h"
#include "core/serialization/install_manifest_records.h"

namespace morvantel::core::install_folder {

// One install manifest of a "Setup" folder that records an instance.
struct InstanceManifestFile {
  std::filesystem::path Path;
  serialization::InstallManifest Manifest;
  // The instance it records: its name as parsed when the file was read.
  common::instance_layout::InstanceName Name;
};

// What a "Setup" folder holds under the manifests' file name ("instance-*.json"): the files
// that read as install manifests of an instance, and the files that carry the name and do
// not (a torn write, an empty object, a name no install makes). Only the first are
// instances; the others are named, never counted, and never taken for proof that a folder
// is no other instance's.
struct SetupManifests {
  std::vector<InstanceManifestFile> Instances;    // in name order
  std::vector<std::filesystem::path> Unreadable;  // in name order
  // The folder exists but could not be read: it may hold anything.
  bool Unlisted = false;

  // Whether anything in the folder may be another instance's record.
  bool MayHoldOtherInstances() const {
    return !Instances.empty() || !Unreadable.empty() || Unlisted;
  }
};

// The instance the manifest records: its instance name parsed by the install's name rule.
// Nothing for a blank name or one the rule refuses: such a manifest records no instance.
std::optional<common::instance_layout::InstanceName> RecordedInstance(
    const serialization::InstallManifest& manifest);

// The file when it reads as the install manifest of an instance; nothing otherwise.
std::optional<InstanceManifestFile> ReadInstanceManifest(const std::filesystem::path& file,
                                                         const common::time::Clock& clock);

// The manifest files directly in setup_dir other than own (compared exactly: on this file
// system "instance-a.json" and "instance-A.json" are two files). With own, both are normal
// (NormalizeRootPath, or built on a normal folder), as the caller made them where they came
// in. A missing folder holds none.
SetupManifests ListSetupManifests(const std::filesystem::path& setup_dir,
                                  const std::optional<std::filesystem::path>& own,
                                  const common::time::Clock& clock);

// Whether the installation folder holds an installation: its "Setup" folder holds the
// install manifest of an instance, what an install wrote there.
bool HoldsInstanceManifest(const std::filesystem::path& install_dir,
                           const common::time::Clock& clock);

}  // namespace morvantel::core::install_folder
