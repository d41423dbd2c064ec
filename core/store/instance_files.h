#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

#include "common/random/guid.h"
#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "core/logging/progress_sink.h"
#include "core/serialization/json_option_set.h"
#include "core/store/store_app_install_step_exception.h"

// An instance's own registration of its application versions, written by the store-app
// install and by provisioning alike: the solution list "Version/instance.json" and the
// application list of the default site's "Sites/localhost/settings.xml". instance_root is
// <install>/Apps/Instance/<name>.
namespace morvantel::core::store {

// "instance.json": indented.
const serialization::JsonOptionSet& InstanceJsonOptions();

// Process-wide; held for each read-modify-write of "instance.json". A promotion takes
// PromotionLock before it, never the other way round.
std::mutex& InstanceJsonLock();

// Adds the solution entry of the application, or updates the entry whose SolutionName
// matches ignoring letter case (its former Version becomes PreviosVersion; a new
// PackageId and LastUpdate). Other members and entries stay as they are. Holds
// InstanceJsonLock for the read-modify-write; the "Version" folder is created only after
// RejectLinkedAncestors passed. The clock dates LastUpdate; the random source makes the
// PackageId. Throws StoreAppInstallStepException ("instance-json") for a link on the way
// or a root that is not an object; common::json::ParseError for a file that is not JSON;
// std::logic_error for a SolutionName or Version that is not a string; file errors as
// they come. A failure leaves the file as it was.
void UpsertInstanceJson(const std::filesystem::path& instance_root, std::string_view solution_name,
                        std::string_view application_folder, std::string_view version,
                        logging::ProgressSink* progress, common::time::Clock& clock,
                        common::random::RandomSource& random);

// The GUID in the first SolutionId element of Applications/<folder>/<version>/app.xml;
// the all-zero GUID when there is none, and for a file that declares a document type:
// its entities are never expanded. Never throws.
common::random::Guid TryReadSolutionIdFromAppXml(const std::filesystem::path& instance_root,
                                                 std::string_view application_folder,
                                                 std::string_view version);

// Appends the application's item to the Applications element of the default site's
// settings.xml unless an item of that name (trimmed, ignoring letter case) is there,
// keeping the file's whitespace; saved through a temporary file and a rename. A missing
// file is only a warning line. Throws StoreAppInstallStepException ("settings-xml") for
// a file that cannot be read as XML or declares a document type, one without an
// Applications element, and a name XML cannot hold; file errors as they come.
void EnsureSettingsXmlApplicationItem(const std::filesystem::path& instance_root,
                                      std::string_view application_name,
                                      logging::ProgressSink* progress = nullptr);

// Throws StoreAppInstallStepException ("instance-json") when the folder or any existing
// folder above it is a link (symbolic link; this machine's form of a reparse point): no
// file of the instance is written, and no folder made, through one.
void RejectLinkedAncestors(const std::filesystem::path& directory);

}  // namespace morvantel::core::store
