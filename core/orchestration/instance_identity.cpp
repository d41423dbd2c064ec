/*
 * Finds one id for an install and keeps it in up to two fingerprint files, so that either file can
 * restore the other. ResolveOrCreateInstanceId asks the instance copy, then the root copy, then a
 * process-wide table of ids that could not be stored, and draws a new GUID only when none of them
 * has one. HealCopy then brings each file in line with the chosen id, and the table entry is
 * dropped or kept by whether at least one file holds it.
 */
#include "core/orchestration/instance_identity.h"

#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "common/errors/argument_error.h"
#include "common/fs/atomic_file.h"
#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/random/guid.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/errors/full_disk_failure.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
using common::text::IsBlank;

// The ids this process chose but could not store in either copy, by the pair of
// fingerprint files, and the files whose failure the log has already been told about. A
// run asks for the id several times; without this each call would mint another.
class UnstoredInstanceIds {
 public:
  // Returns a copy made under the lock, so the caller's value stays valid when another thread
  // calls Remember or Forget.
  std::optional<std::string> Find(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto found = ids_.find(key);
    return found == ids_.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  void Remember(const std::string& key, const std::string& id) {
    std::lock_guard lock(mutex_);
    ids_[key] = id;
  }
  void Forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    ids_.erase(key);
  }
  // True the first time for each path.
  bool FirstFailureOf(const std::string& path) {
    // The insertion itself tells whether the path was new, so test and marking share one lock and
    // two threads cannot both get true.
    std::lock_guard lock(mutex_);
    return reported_.insert(path).second;
  }

  // One table for the whole process, built on the first call; the language makes that
  // initialisation thread-safe.
  static UnstoredInstanceIds& Process() {
    static UnstoredInstanceIds ids;
    return ids;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> ids_;
  std::set<std::string> reported_;
};

// The error of a fingerprint write (naming a full disk); nothing when the file now holds
// the id.
std::optional<std::string> StoreFingerprint(const std::string& path, std::string_view id) {
  const fs::path file = common::fs::PathFromUtf8(path);
  try {
    // A bare file name has an empty parent path, and then there is no folder to make.
    if (file.has_parent_path()) common::fs::Files().CreateFolders(file.parent_path());
    common::fs::WriteFileAtomically(file, id);
    return std::nullopt;
  } catch (const std::exception&) {
    return errors::MessageNamingAFullDisk(std::current_exception(), {file.parent_path()});
  } catch (...) {
    return std::string("unknown failure");
  }
}

bool HoldsId(const std::string& path, const std::string& id) {
  const std::optional<std::string> held = TryReadInstanceFingerprint(path);
  return held && common::text::EqualsIgnoreCase(*held, id);
}

// Makes the copy hold the id; whether it does now. The first failure of each file is told
// to the log.
bool HealCopy(const std::string& path, const std::string& id, logging::ProgressSink* log) {
  // A copy that already matches, ignoring letter case, is not written again.
  if (HoldsId(path, id)) return true;
  const std::optional<std::string> error = StoreFingerprint(path, id);
  if (!error) return true;
  // The null check comes first, so a call without a log does not use up the path's single report.
  if (log != nullptr && UnstoredInstanceIds::Process().FirstFailureOf(path)) {
    log->Report("[warn] Instance fingerprint could not be written to '" + path + "' (" + *error +
                "); this run keeps instance id " + id + ", but a later run may not find it.");
  }
  return false;
}

}  // namespace

std::optional<std::string> ResolveInstanceRootDir(
    std::string_view install_dir, const common::instance_layout::InstanceName& instance_name) {
  return common::instance_layout::InstanceLayout(common::fs::PathFromUtf8(install_dir),
                                                 instance_name)
      .InstanceDir()
      .string();
}

std::optional<std::string> ResolveInstanceRootDir(const InstallationOptions& options) {
  return ResolveInstanceRootDir(options.InstallDir, options.InstanceName);
}

std::string InstanceFingerprintPath(std::string_view folder) {
  return (common::fs::PathFromUtf8(folder) / kCacheFolderName / kInstanceFingerprintFileName)
      .string();
}

std::string ResolveOrCreateInstanceId(std::string_view install_dir,
                                      std::optional<std::string_view> instance_dir,
                                      common::random::RandomSource& random,
                                      logging::ProgressSink* log) {
  if (IsBlank(install_dir)) {
    throw common::errors::ArgumentError("installDir", "installDir must not be empty.");
  }
  const std::string root = InstanceFingerprintPath(install_dir);
  const std::optional<std::string> instance =
      instance_dir && !IsBlank(*instance_dir)
          ? std::optional<std::string>(InstanceFingerprintPath(*instance_dir))
          : std::nullopt;
  // The newline keeps the two paths apart in the key; without an instance copy the key is the root
  // path plus the newline.
  const std::string key = root + '\n' + instance.value_or("");
  UnstoredInstanceIds& unstored = UnstoredInstanceIds::Process();

  // With id A in the instance copy and B in the root copy, A is taken here and the root copy is
  // rewritten to A below.
  std::optional<std::string> id = instance ? TryReadInstanceFingerprint(*instance) : std::nullopt;
  if (!id) id = TryReadInstanceFingerprint(root);
  if (!id) id = unstored.Find(key);
  if (!id) id = common::random::Guid::New(random).ToString();

  // Each copy is healed in its own statement, so the outcome for the root copy never keeps the
  // instance copy from being tried.
  const bool rootHolds = HealCopy(root, *id, log);
  const bool instanceHolds = instance && HealCopy(*instance, *id, log);
  // One stored copy is enough, because the next call reads the files before it looks in the table.
  // With neither stored, the table is what makes that call return the same id.
  if (rootHolds || instanceHolds) {
    unstored.Forget(key);
  } else {
    unstored.Remember(key, *id);
  }
  return *id;
}

void WriteInstanceFingerprint(std::string_view path, std::string_view id) {
  StoreFingerprint(std::string(path), id);
}

std::optional<std::string> FirstNonBlank(std::optional<std::string_view> a,
                                         std::optional<std::string_view> b) {
  if (a && !IsBlank(*a)) return std::string(*a);
  if (b && !IsBlank(*b)) return std::string(*b);
  return std::nullopt;
}

}  // namespace morvantel::core::orchestration
