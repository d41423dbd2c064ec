/*
 * Carries out file operations on a folder tree that stands for a machine's drives, adding
 * letter-case lookup, refusals for busy files and drive capacities to what plain_ does. An
 * operation first resolves its path against root_, makes the checks that apply, calls plain_, and
 * then tells names_ which entry came or went. Busy checks precede plain_, so a refusal leaves the
 * tree as it was, and the notes follow it, so a call that throws records nothing. Paths outside
 * the root go to plain_ without these checks. Files handed out for writing on a limited drive are
 * wrapped, because their writes happen after the operation has returned.
 */
#include "platform/machine_files/machine_file_system.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

#include "common/fs/file_system_errors.h"
#include "common/fs/file_write_error.h"
#include "common/fs/path_safety.h"
#include "platform/name_lookup/case_insensitive_lookup.h"

namespace morvantel::platform {

namespace {

namespace fs = std::filesystem;
using common::fs::OpenedFile;
using common::fs::WindowsFileError;

fs::path AbsoluteNormal(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  absolute = absolute.lexically_normal();
  // A trailing slash survives normalizing and leaves the file name empty: "/m/C/" becomes "/m/C"
  // here, while "/" has no relative part and stays.
  if (absolute.filename().empty() && absolute.has_relative_path()) {
    absolute = absolute.parent_path();
  }
  return absolute;
}

// The entry's path as the processes' links name it: its folder's links followed, not its own.
fs::path CanonicalEntry(const fs::path& path) {
  std::error_code error;
  const fs::path folder = fs::weakly_canonical(path.parent_path(), error);
  // The last name is put back unfollowed: with "link" leading to /m/D, /m/C/link/a becomes /m/D/a,
  // but /m/C/link itself keeps its name.
  return error ? path : folder / path.filename();
}

// A link to a folder is not a folder here, since the link itself is examined.
bool IsFolder(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

// A link whose target is missing still exists as an entry; an entry that cannot be examined counts
// as absent.
bool EntryExists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::uintmax_t SizeOrZero(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  return error ? 0 : size;
}

[[noreturn]] void ThrowDiskFull(const std::string& what, const fs::path& file,
                                std::uintmax_t bytes) {
  throw common::fs::FileWriteError(what, file,
                                   common::fs::MakeErrorCode(WindowsFileError::kDiskFull), bytes);
}

// A file opened for writing on a drive with a capacity: no write takes it past what the drive
// had left when the file was opened.
class CapacityLimitedFile : public OpenedFile {
 public:
  CapacityLimitedFile(std::unique_ptr<OpenedFile> inner, fs::path file, std::uintmax_t room)
      : inner_(std::move(inner)), file_(std::move(file)), room_(room) {}

  std::size_t Read(char* buffer, std::size_t size) override { return inner_->Read(buffer, size); }
  std::size_t ReadAt(std::uintmax_t offset, char* buffer, std::size_t size) override {
    return inner_->ReadAt(offset, buffer, size);
  }
  void Write(std::string_view bytes) override {
    // The whole write is refused when it does not fit. With room_ 100 and written_ 70, 30 bytes
    // are left, so a write of 40 throws and reports 110. The min keeps the unsigned subtraction
    // from wrapping.
    if (bytes.size() > room_ - std::min(room_, written_)) {
      ThrowDiskFull("cannot write the file", file_, written_ + bytes.size());
    }
    inner_->Write(bytes);
    // Counted after the inner write, so one that throws uses up no room.
    written_ += bytes.size();
  }
  void Sync() override { inner_->Sync(); }
  void SetLastWriteTime(fs::file_time_type time) override { inner_->SetLastWriteTime(time); }
  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<OpenedFile> inner_;
  fs::path file_;
  std::uintmax_t room_;
  std::uintmax_t written_ = 0;
};

// A held file of the machine: no content past what its drive had left when it was taken, and
// its name forgotten when it goes.
class MachineHeldFile : public common::fs::HeldFile {
 public:
  MachineHeldFile(std::unique_ptr<HeldFile> inner, fs::path file,
                  std::optional<std::uintmax_t> most_bytes, std::shared_ptr<FolderNameCache> names)
      : inner_(std::move(inner)),
        file_(std::move(file)),
        most_bytes_(most_bytes),
        names_(std::move(names)) {}

  void Replace(std::string_view bytes) override {
    // Each content is measured by itself against the same limit; no running total is kept between
    // calls.
    if (most_bytes_ && bytes.size() > *most_bytes_) {
      ThrowDiskFull("cannot write the file", file_, bytes.size());
    }
    inner_->Replace(bytes);
  }
  void RemoveAndLetGo() override {
    inner_->RemoveAndLetGo();
    // The cache is shared with the file system, so later lookups there learn of a removal made
    // through this handle.
    names_->NoteGone(file_.parent_path(), file_.filename().string());
  }

 private:
  std::unique_ptr<HeldFile> inner_;
  fs::path file_;
  std::optional<std::uintmax_t> most_bytes_;
  std::shared_ptr<FolderNameCache> names_;
};

}  // namespace

// Fixed capacities are wrapped in a function that returns the same map each time, so both public
// forms end in one constructor.
MachineFileSystem::MachineFileSystem(const fs::path& root, DriveCapacities capacities)
    : MachineFileSystem(root, [capacities = std::move(capacities)] { return capacities; }) {}

// The live reader sits behind a shared_ptr because std::function needs a copyable callable and the
// reader's mutex cannot be copied.
MachineFileSystem::MachineFileSystem(const Machine& machine)
    : MachineFileSystem(machine.root(), [live = std::make_shared<LiveDriveCapacities>(
                                             machine.SettingsPath())] { return live->Current(); }) {
}

MachineFileSystem::MachineFileSystem(const fs::path& root,
                                     std::function<DriveCapacities()> capacities)
    : root_(AbsoluteNormal(root)), capacities_(std::move(capacities)) {
  std::error_code error;
  // Busy files are gathered under the root with its links followed, while resolving and the inside
  // tests use root_ as it was given.
  canonical_root_ = fs::weakly_canonical(root_, error);
  if (error) canonical_root_ = root_;
}

fs::path MachineFileSystem::Resolve(const fs::path& path) const {
  const fs::path absolute = AbsoluteNormal(path);
  // An outside path comes back exactly as given, relative or not.
  if (!common::fs::IsInsideOrSame(root_, absolute)) return path;
  return names_->ResolveExistingCase(root_, absolute.lexically_relative(root_));
}

void MachineFileSystem::NoteMade(const fs::path& resolved) const {
  if (OnMachine(resolved)) names_->NoteMade(resolved.parent_path(), resolved.filename().string());
}

void MachineFileSystem::NoteGone(const fs::path& resolved) const {
  if (OnMachine(resolved)) names_->NoteGone(resolved.parent_path(), resolved.filename().string());
}

bool MachineFileSystem::OnMachine(const fs::path& resolved) const {
  // Expects a path from Resolve: one still relative after that lies outside the root.
  return resolved.is_absolute() && common::fs::IsInsideOrSame(root_, resolved);
}

void MachineFileSystem::RefuseIfBusy(const std::string& what, const fs::path& resolved,
                                     Use use) const {
  RefuseIfAnyBusy(what, {{resolved, use}});
}

void MachineFileSystem::RefuseIfAnyBusy(const std::string& what,
                                        const std::vector<BusyCheck>& checks) const {
  // Only what the uses ask about is read: a file is renamed while it runs, so renaming a file
  // needs only the locks.
  BusyKinds kinds{.executing = false, .locked = false};
  // The needs of all checks are joined first, so that the busy files are gathered once even when a
  // rename checks both its ends.
  for (const BusyCheck& check : checks) {
    kinds.executing |= check.use != Use::kRename || IsFolder(check.path);
    kinds.locked |= check.use != Use::kOverwrite;
  }
  const BusyFiles busy = GatherBusyFiles(canonical_root_, kinds);
  for (const BusyCheck& check : checks) {
    const fs::path at = CanonicalEntry(check.path);
    // Anything below the entry counts, the entry itself only on request. With /m/C/app/x running,
    // renaming /m/C/app is refused but renaming /m/C/app/x is not.
    const auto meets = [&](const fs::path& file, bool itself_counts) {
      return file == at ? itself_counts : common::fs::IsInsideOrSame(at, file);
    };
    // Each check's own use is applied again here, because the gathered lists may hold files that
    // only another check asked about. Locks do not stand in the way of an overwrite at this point.
    const bool hit =
        std::any_of(busy.executing.begin(), busy.executing.end(),
                    [&](const fs::path& file) { return meets(file, check.use != Use::kRename); }) ||
        (check.use != Use::kOverwrite &&
         HoldsALockedFile(busy.locked, check.path, IsFolder(check.path)));
    if (hit) {
      common::fs::ThrowWindowsFileError(what, check.path, WindowsFileError::kSharingViolation);
    }
  }
}

// The first part below the root names the drive: with root /m, /m/C/a/b gives /m/C.
fs::path MachineFileSystem::DriveFolderOf(const fs::path& resolved) const {
  const fs::path relative = resolved.lexically_relative(root_);
  if (relative.empty() || relative.begin() == relative.end()) return {};
  return root_ / *relative.begin();
}

// No value means no limit of ours, which differs from a capacity of 0, where no byte fits.
std::optional<std::uintmax_t> MachineFileSystem::CapacityOf(const fs::path& resolved) const {
  if (!OnMachine(resolved)) return std::nullopt;
  const std::string drive = DriveFolderOf(resolved).filename().string();
  if (drive.size() != 1) return std::nullopt;
  // Asked anew on each call, so an edited capacity applies from the next operation on.
  const DriveCapacities capacities = capacities_();
  const auto found = capacities.find(static_cast<char>(std::toupper(drive[0])));
  if (found == capacities.end()) return std::nullopt;
  return found->second;
}

void MachineFileSystem::RefuseIfFull(const std::string& what, const fs::path& resolved,
                                     std::uintmax_t adding, std::uintmax_t freeing) const {
  const auto capacity = CapacityOf(resolved);
  if (!capacity) return;
  const std::uintmax_t used = BytesUsedUnder(DriveFolderOf(resolved));
  // Bytes the operation gives back are taken off first. With capacity 100, 90 used and 30 freed,
  // 60 remain in use, so adding 40 passes and 41 throws. A capacity below the present use leaves
  // no room, yet adding 0 bytes still passes.
  const std::uintmax_t after = used - std::min(used, freeing);
  if (adding > *capacity - std::min(*capacity, after)) ThrowDiskFull(what, resolved, adding);
}

fs::file_status MachineFileSystem::Status(const fs::path& path) {
  return plain_.Status(Resolve(path));
}

std::vector<common::fs::FolderEntry> MachineFileSystem::List(const fs::path& folder) {
  return plain_.List(Resolve(folder));
}

std::uintmax_t MachineFileSystem::FileSize(const fs::path& file) {
  return plain_.FileSize(Resolve(file));
}

bool MachineFileSystem::SameFile(const fs::path& a, const fs::path& b) {
  return plain_.SameFile(Resolve(a), Resolve(b));
}

std::optional<std::uintmax_t> MachineFileSystem::SpaceAvailable(const fs::path& path) {
  const fs::path resolved = Resolve(path);
  const std::optional<std::uintmax_t> disk = plain_.SpaceAvailable(resolved);
  const auto capacity = CapacityOf(resolved);
  if (!capacity) return disk;
  const std::uintmax_t used = BytesUsedUnder(DriveFolderOf(resolved));
  const std::uintmax_t left = *capacity - std::min(*capacity, used);
  // The real disk can be fuller than the simulated drive, so the smaller figure holds; if the disk
  // gives none, the drive's stands alone.
  return disk ? std::min(*disk, left) : left;
}

std::unique_ptr<OpenedFile> MachineFileSystem::Open(const fs::path& file, common::fs::OpenMode mode,
                                                    common::fs::FilePermissions permissions) {
  const fs::path resolved = Resolve(file);
  const bool writes = mode != common::fs::OpenMode::Read;
  // A file that is yet to be made cannot be busy, so the gathering is skipped for it.
  if (writes && OnMachine(resolved) && EntryExists(resolved)) {
    RefuseIfBusy("cannot open the file", resolved, Use::kOverwrite);
  }
  std::unique_ptr<OpenedFile> handle = plain_.Open(resolved, mode, permissions);
  if (writes) NoteMade(resolved);
  const auto capacity = writes ? CapacityOf(resolved) : std::nullopt;
  if (!capacity) return handle;
  // Measured after opening, so if the mode emptied the file its old bytes already count as room.
  // The limit is then fixed for this handle, whatever others write meanwhile.
  const std::uintmax_t used = BytesUsedUnder(DriveFolderOf(resolved));
  return std::make_unique<CapacityLimitedFile>(std::move(handle), resolved,
                                               *capacity - std::min(*capacity, used));
}

std::unique_ptr<common::fs::HeldFile> MachineFileSystem::TryHold(const fs::path& file) {
  const fs::path resolved = Resolve(file);
  if (OnMachine(resolved) && EntryExists(resolved)) {
    RefuseIfBusy("cannot open the file", resolved, Use::kOverwrite);
  }
  std::unique_ptr<common::fs::HeldFile> held = plain_.TryHold(resolved);
  // A null result goes back as it is, with no name noted and nothing to wrap.
  if (!held || !OnMachine(resolved)) return held;
  NoteMade(resolved);
  std::optional<std::uintmax_t> most_bytes;
  if (const auto capacity = CapacityOf(resolved)) {
    const std::uintmax_t used = BytesUsedUnder(DriveFolderOf(resolved));
    // The file's present bytes are part of the use but would be replaced, so they are added back:
    // capacity 100 with 80 used, 30 of them its own, allows 20 + 30 = 50.
    most_bytes = *capacity - std::min(*capacity, used) + SizeOrZero(resolved);
  }
  return std::make_unique<MachineHeldFile>(std::move(held), resolved, most_bytes, names_);
}

void MachineFileSystem::WriteFile(const fs::path& file, std::string_view content,
                                  common::fs::FilePermissions permissions) {
  const fs::path resolved = Resolve(file);
  if (OnMachine(resolved)) {
    const bool exists = EntryExists(resolved);
    // Comes before the room check, so a file that is both busy and too large for the drive is
    // reported as busy.
    if (exists) RefuseIfBusy("cannot write the file", resolved, Use::kOverwrite);
    // Checked before the file is emptied, so a write refused for want of room leaves it as
    // it was.
    RefuseIfFull("cannot write the file", resolved, content.size(),
                 exists ? SizeOrZero(resolved) : 0);
  }
  plain_.WriteFile(resolved, content, permissions);
  NoteMade(resolved);
}

bool MachineFileSystem::CreateFolder(const fs::path& folder) {
  const fs::path resolved = Resolve(folder);
  const bool made = plain_.CreateFolder(resolved);
  NoteMade(resolved);
  return made;
}

bool MachineFileSystem::CreateFolders(const fs::path& folder) {
  const fs::path resolved = Resolve(folder);
  const bool made = plain_.CreateFolders(resolved);
  NoteMade(resolved);
  return made;
}

void MachineFileSystem::Rename(const fs::path& from, const fs::path& to,
                               common::fs::RenameMode mode) {
  const fs::path resolved_from = Resolve(from);
  fs::path resolved_to = Resolve(to);
  // A new spelling of the same name changes its letter case, as Windows does.
  if (resolved_to == resolved_from && OnMachine(resolved_to)) {
    resolved_to = resolved_to.parent_path() / to.filename();
  }
  std::vector<BusyCheck> checks;
  if (OnMachine(resolved_from)) checks.push_back({resolved_from, Use::kRename});
  // The target is checked only where it would be replaced. Without the inequality, a rename onto
  // the same path would meet the stricter removal rule, which refuses a running file that may be
  // renamed.
  if (mode == common::fs::RenameMode::Replace && OnMachine(resolved_to) &&
      resolved_to != resolved_from && EntryExists(resolved_to)) {
    checks.push_back({resolved_to, Use::kRemove});
  }
  if (!checks.empty()) RefuseIfAnyBusy("cannot rename", checks);
  plain_.Rename(resolved_from, resolved_to, mode);
  // Gone before made: when only the letter case changes, both notes concern one entry, and the
  // last must say that it is there.
  NoteGone(resolved_from);
  NoteMade(resolved_to);
}

void MachineFileSystem::CopyFile(const fs::path& from, const fs::path& to,
                                 common::fs::CopyMode mode) {
  const fs::path resolved_from = Resolve(from);
  const fs::path resolved_to = Resolve(to);
  if (OnMachine(resolved_to)) {
    const bool exists = EntryExists(resolved_to);
    if (exists && mode == common::fs::CopyMode::Overwrite) {
      RefuseIfBusy("cannot copy the file", resolved_to, Use::kOverwrite);
    }
    // An existing target that may not be overwritten gets no check here; plain_ decides what
    // becomes of that copy.
    if (!exists || mode == common::fs::CopyMode::Overwrite) {
      // The old target's bytes count as freed: copying 50 bytes over a file of 30 needs only 20
      // more.
      RefuseIfFull("cannot copy the file", resolved_to, SizeOrZero(resolved_from),
                   exists ? SizeOrZero(resolved_to) : 0);
    }
  }
  plain_.CopyFile(resolved_from, resolved_to, mode);
  NoteMade(resolved_to);
}

void MachineFileSystem::CreateLink(const fs::path& target, const fs::path& link) {
  const fs::path resolved = Resolve(link);
  // A relative target is kept as written, since it is read from the link's folder and not from the
  // working directory by which Resolve would complete it.
  plain_.CreateLink(target.is_absolute() ? Resolve(target) : target, resolved);
  NoteMade(resolved);
}

bool MachineFileSystem::Remove(const fs::path& path) {
  const fs::path resolved = Resolve(path);
  if (OnMachine(resolved) && EntryExists(resolved)) {
    // Removal is the strictest use: a running file, a locked one, or a folder holding either is
    // refused.
    RefuseIfBusy("cannot remove", resolved, Use::kRemove);
  }
  const bool removed = plain_.Remove(resolved);
  NoteGone(resolved);
  return removed;
}

std::uintmax_t MachineFileSystem::RemoveTree(const fs::path& path) {
  const fs::path resolved = Resolve(path);
  // The whole tree is checked before any of it goes, so a refused removal changes nothing.
  if (OnMachine(resolved) && EntryExists(resolved)) {
    RefuseIfBusy("cannot remove", resolved, Use::kRemove);
  }
  const std::uintmax_t removed = plain_.RemoveTree(resolved);
  NoteGone(resolved);
  return removed;
}

std::unique_ptr<common::fs::FileSystem> FileSystemForProcess(const EnvironmentLookup& environment) {
  try {
    if (const std::optional<Machine> machine = FindMachine(environment)) {
      return std::make_unique<MachineFileSystem>(*machine);
    }
  } catch (const MachineNotFoundError&) {
    // The run that needs the machine says so itself; help and usage need none.
  } catch (const MachineSettingsError&) {
  }
  // Reached when no machine is named and after either exception, so the caller gets a usable file
  // system in these cases too.
  return std::make_unique<common::fs::PlainFileSystem>();
}

}  // namespace morvantel::platform
