#pragma once

#include <filesystem>

#include "core/options/install_outcome.h"
#include "core/serialization/install_manifest_parts.h"

namespace morvantel::core::manifest {

// The manifest's "registration" part of a store registration state: its status text, the
// time of the attempt, the failure code, the queue of a deferred registration and the
// instance id of a registered one (each absent when blank).
serialization::InstallManifestRegistration ManifestRegistration(
    const options::InstallRegistrationState& state);

// Records the store registration in the install manifest at the path, after the install
// that wrote it: its "registration" part is replaced, every other member stays as it was
// read, in its place. The file is replaced whole, so a reader sees the old or the new one.
// False, with the file as it was, when it does not read as an install manifest (one
// strict JSON object with its identity) or cannot be replaced.
bool RecordManifestRegistration(const std::filesystem::path& manifest,
                                const options::InstallRegistrationState& state);

}  // namespace morvantel::core::manifest
