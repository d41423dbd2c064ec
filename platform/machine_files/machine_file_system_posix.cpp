/*
 * Carries out file operations on the simulated machine's disk under the Windows rules the header
 * lists. An operation resolves its paths to the spelling on disk, refuses if a busy file or a full
 * drive forbids it, then hands the work to plain_ and tells the name cache in paths_ which names
 * came or went. The checks run before the disk is changed, so a refusal leaves things as they
 * were. Files opened for writing or held come back in wrappers that keep enforcing the drive's
 * capacity after the call has returned.
 */
#include "platform/machine_files/machine_file_system.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <system_error>
#include <vector>

#include "common/fs/file_system_errors.h"
#include "common/fs/file_write_error.h"
#include "common/fs/path_safety.h"

namespace morvantel::platform {

namespace {

namespace fs = std::filesystem;
using common::fs::OpenedFile;
using common::fs::WindowsFileError;

// The entry's path as the processes' links name it: its folder's links followed, not its own.
fs::path CanonicalEntry(const fs::path& path) {
  // The last component is kept as it is because removing or renaming a link acts on the link and
  // not on its target. With /m/C a link to /data/C, the entry /m/C/app.exe becomes
  // /data/C/app.exe. If the folder cannot be resolved, the path is used unchanged.
  std::error_code error;
  const fs::path folder = fs::weakly_canonical(path.parent_path(), error);
  return error ? path : folder / path.filename();
}

std::uintmax_t SizeOrZero(const fs::path& file) {
  // A file that is missing or cannot be measured counts as 0 bytes, so callers can add or subtract
  // the result without a case of their own.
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
  // Room is the number of bytes that may still be written through this handle. It is fixed here
  // and is not measured again when other files on the drive grow or shrink.
  CapacityLimitedFile(std::unique_ptr<OpenedFile> inner, fs::path file, std::uintmax_t room)
      : inner_(std::move(inner)), file_(std::move(file)), room_(room) {}

  std::size_t Read(char* buffer, std::size_t size) override { return inner_->Read(buffer, size); }
  std::size_t ReadAt(std::uintmax_t offset, char* buffer, std::size_t size) override {
    return inner_->ReadAt(offset, buffer, size);
  }
  void Write(std::string_view bytes) override {
    // The inner min keeps the unsigned subtraction from wrapping below zero. With room_ 100 and
    // written_ 80, a write of 30 exceeds the 20 left and fails reporting 110 bytes, while a write
    // of 20 still fits. The check comes before the inner write, so a refused block is not written
    // in part.
    if (bytes.size() > room_ - std::min(room_, written_)) {
      ThrowDiskFull("cannot write the file", file_, written_ + bytes.size());
    }
    inner_->Write(bytes);
    // Counted only after the inner write returned, so a write that throws uses up no room.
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
    // Replace swaps the whole content, so its size is compared with the full allowance and nothing
    // is added up between calls. Without a capacity there is no limit. Refusing here leaves the
    // held content untouched.
    if (most_bytes_ && bytes.size() > *most_bytes_) {
      ThrowDiskFull("cannot write the file", file_, bytes.size());
    }
    inner_->Replace(bytes);
  }
  void RemoveAndLetGo() override {
    // The name is forgotten only after the removal went through; if the removal throws, the cache
    // still lists the file.
    inner_->RemoveAndLetGo();
    names_->NoteGone(file_.parent_path(), file_.filename().string());
  }

 private:
  std::unique_ptr<HeldFile> inner_;
  fs::path file_;
  std::optional<std::uintmax_t> most_bytes_;
  // Shared with the file system's own paths, so the removal is seen by its later lookups, and the
  // cache stays alive even if this hold outlives the file system.
  std::shared_ptr<FolderNameCache> names_;
};

}  // namespace

// The capacities are copied into the function, so each call gives the same answer for the life of
// this object.
MachineFileSystem::MachineFileSystem(const fs::path& root, DriveCapacities capacities)
    : MachineFileSystem(root, [capacities = std::move(capacities)] { return capacities; }) {}

// The reader of the settings sits behind a shared pointer because std::function needs a callable
// that can be copied; copies then share one reader. It is asked at each capacity check, so a
// changed setting applies without building a new file system.
MachineFileSystem::MachineFileSystem(const Machine& machine)
    : MachineFileSystem(machine.root(), [live = std::make_shared<LiveDriveCapacities>(
                                             machine.SettingsPath())] { return live->Current(); }) {
}

MachineFileSystem::MachineFileSystem(const fs::path& root,
                                     std::function<DriveCapacities()> capacities)
    : paths_(root), capacities_(std::move(capacities)) {
  // Links under /proc name files by their real path, so the scope uses the root with its links
  // followed. Comparing against a root reached through a link would miss the busy files below it.
  // If that fails, the normalised root serves instead.
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(paths_.root(), error);
  busy_scope_ = BusyScopeOf(error ? paths_.root() : canonical);
}

ResolvedPath MachineFileSystem::Resolve(const fs::path& path, std::string_view what) const {
  ResolvedPath resolved = paths_.Resolve(path);
  if (resolved.refused) {
    // The error carries the path as the caller wrote it, since a refused path has no entry on disk
    // to name.
    common::fs::ThrowWindowsFileError(std::string(what), path, *resolved.refused);
  }
  return resolved;
}

void MachineFileSystem::RefuseIfBusy(const std::string& what, const ResolvedPath& entry,
                                     Use use) const {
  // BusyCheck keeps a reference to the entry, so the entry must live until the check returns, as
  // it does here.
  RefuseIfAnyBusy(what, {{entry, use}});
}

namespace {

// Whether the use of an entry meets the files other processes merely have open: a removal
// does, and so does a folder's rename (Windows moves no folder above a file open without
// shared delete). The rename of such a file itself is not held back here: it would read every
// descriptor of every process for each file an install moves.
bool OpenFilesCount(bool removes, const ResolvedPath& entry) {
  // Removing a file or a folder gives true, as does renaming a folder; renaming a file gives
  // false.
  return removes || entry.IsFolder();
}

[[noreturn]] void ThrowInUse(const std::string& what, const fs::path& entry, const fs::path& busy,
                             std::string_view how) {
  // A folder's refusal names the file inside that holds it, so the operator knows what to end.
  const std::string said =
      busy == entry ? what : what + ": another process " + std::string(how) + " " + busy.string();
  common::fs::ThrowWindowsFileError(said, entry, WindowsFileError::kSharingViolation);
}

// Names the folder a process stands in, which the operator may not know as a file: a shell
// left in it, a tool started from there.
[[noreturn]] void ThrowCurrentFolder(const std::string& what, const fs::path& entry,
                                     const fs::path& folder) {
  common::fs::ThrowWindowsFileError(
      what + ": a process has " + folder.string() + " as its current folder", entry,
      WindowsFileError::kSharingViolation);
}

}  // namespace

void MachineFileSystem::RefuseIfAnyBusy(const std::string& what,
                                        const std::vector<BusyCheck>& checks) const {
  // Only what the uses ask about is read: a file is renamed while it runs, so renaming a file
  // needs only the locks.
  BusyKinds kinds{.executing = false, .locked = false, .open = false};
  // The kinds add up over the checks. Overwriting asks for running programs only, renaming a file
  // for locks only, removing a file for programs, locks and open files, and renaming or removing a
  // folder for those three and the current folders.
  for (const BusyCheck& check : checks) {
    kinds.executing |= check.use != Use::kRename || check.entry.IsFolder();
    kinds.current_folders |= check.use != Use::kOverwrite && check.entry.IsFolder();
    kinds.locked |= check.use != Use::kOverwrite;
    kinds.open |=
        check.use != Use::kOverwrite && OpenFilesCount(check.use == Use::kRemove, check.entry);
  }
  // One reading serves all the checks, so the source and target of a rename are judged against the
  // same state, and /proc is not walked twice.
  const BusyFiles busy = GatherBusyFiles(busy_scope_, kinds);
  for (const BusyCheck& check : checks) {
    if (const auto program = RunningProgramMet(busy, check)) {
      ThrowInUse(what, check.entry.path, *program, "runs");
    }
    // Locks and open files do not stop an overwrite here. The skip is needed because another check
    // in the same call may have caused them to be gathered.
    if (check.use == Use::kOverwrite) continue;
    if (const auto folder = CurrentFolderMet(busy, check.entry)) {
      ThrowCurrentFolder(what, check.entry.path, *folder);
    }
    // Worked out again for each entry, because busy may hold open files that were read for another
    // check. When file a is renamed over file b, b's removal asks for open files, but a being open
    // must not stop its own rename.
    const bool open_counts = OpenFilesCount(check.use == Use::kRemove, check.entry);
    if (const auto held = HeldFileIn(busy, check.entry, open_counts)) {
      ThrowInUse(what, check.entry.path, *held, "holds");
    }
  }
}

std::optional<fs::path> MachineFileSystem::RunningProgramMet(const BusyFiles& busy,
                                                             const BusyCheck& check) const {
  if (busy.executing.empty()) return std::nullopt;
  // The programs are named as the processes' links name them, and so is the entry, once a
  // program runs at all.
  const fs::path at = CanonicalEntry(check.entry.path);
  // A running program may itself be renamed, but a folder above it may not, so this flag matters
  // only for an exact match.
  const bool itself_counts = check.use != Use::kRename;
  for (const fs::path& file : busy.executing) {
    // An exact match counts depending on the use; a program further down inside the entry counts
    // for each use.
    if (file == at ? itself_counts : common::fs::IsInsideOrSame(at, file)) {
      // The program is named below the entry's path as the machine spells it, not by its real
      // path. With the entry /m/C/app at /data/C/app, the program /data/C/app/bin/x.exe is
      // reported as /m/C/app/bin/x.exe.
      return check.entry.path / file.lexically_relative(at);
    }
  }
  return std::nullopt;
}

std::optional<fs::path> MachineFileSystem::CurrentFolderMet(const BusyFiles& busy,
                                                            const ResolvedPath& entry) const {
  // Leaving early spares following the folder's links when no process can match; a file is no
  // process's current folder.
  if (busy.current_folders.empty() || !entry.IsFolder()) return std::nullopt;
  const fs::path at = CanonicalEntry(entry.path);
  for (const fs::path& folder : busy.current_folders) {
    // The folder itself is returned directly, since its path relative to itself would be "." and
    // would end up in the message.
    if (folder == at) return entry.path;
    if (common::fs::IsInsideOrSame(at, folder)) return entry.path / folder.lexically_relative(at);
  }
  return std::nullopt;
}

void MachineFileSystem::RefuseIfCurrentFolder(const std::string& what,
                                              const ResolvedPath& folder) const {
  const BusyKinds kinds{
      .executing = false, .locked = false, .open = false, .current_folders = true};
  // Skipping the locks and open files keeps the removal of an empty folder from reading every
  // process's descriptors.
  const BusyFiles busy = GatherBusyFiles(busy_scope_, kinds);
  if (const auto held = CurrentFolderMet(busy, folder)) {
    ThrowCurrentFolder(what, folder.path, *held);
  }
}

fs::path MachineFileSystem::DriveFolderOf(const fs::path& resolved) const {
  // The first component below the root is the drive: with the root /m, /m/C/app/x.txt gives /m/C.
  // The path must already be resolved and on the machine; CapacityOf makes sure of that before it
  // asks, and the other callers ask only once it has returned a capacity.
  const fs::path relative = resolved.lexically_relative(paths_.root());
  if (relative.empty() || relative.begin() == relative.end()) return {};
  return paths_.root() / *relative.begin();
}

std::optional<std::uintmax_t> MachineFileSystem::CapacityOf(const ResolvedPath& resolved) const {
  if (!resolved.on_machine) return std::nullopt;
  // The function is asked anew for each check, so live settings are read at this moment.
  const DriveCapacities capacities = capacities_();
  if (capacities.empty()) return std::nullopt;
  const std::string drive = DriveFolderOf(resolved.path).filename().string();
  // Only a folder with a one-character name is taken for a drive. Its letter is raised to upper
  // case to match the keys, so the folder "c" finds the capacity given for 'C'.
  if (drive.size() != 1) return std::nullopt;
  const auto found = capacities.find(static_cast<char>(std::toupper(drive[0])));
  if (found == capacities.end()) return std::nullopt;
  return found->second;
}

// The size to add comes as a function so that it is worked out only when the drive has a capacity;
// for a copy that spares reading the source's size.
void MachineFileSystem::RefuseIfFull(const std::string& what, const ResolvedPath& resolved,
                                     const std::function<std::uintmax_t()>& adding,
                                     bool replaces) const {
  const auto capacity = CapacityOf(resolved);
  if (!capacity) return;
  const std::uintmax_t used = BytesUsedUnder(DriveFolderOf(resolved.path));
  const std::uintmax_t freeing = replaces ? SizeOrZero(resolved.path) : 0;
  // The old file's bytes are taken off first, as they go when it is replaced. With a capacity of
  // 100, 90 used and a replaced file of 30, 60 remain in use: 40 new bytes fit and 41 fail. The
  // min calls keep both subtractions from wrapping, so a drive already over its capacity has no
  // room left.
  const std::uintmax_t after = used - std::min(used, freeing);
  const std::uintmax_t bytes = adding();
  if (bytes > *capacity - std::min(*capacity, after)) ThrowDiskFull(what, resolved.path, bytes);
}

fs::file_status MachineFileSystem::Status(const fs::path& path) {
  const ResolvedPath resolved = Resolve(path, "cannot examine");
  // Resolving has usually looked at the entry already, and its answer is reused. The disk is asked
  // again for a path outside the machine or one that could not be examined, so that plain_ reports
  // the result.
  return resolved.status ? *resolved.status : plain_.Status(resolved.path);
}

std::vector<common::fs::FolderEntry> MachineFileSystem::List(const fs::path& folder) {
  return plain_.List(Resolve(folder, "cannot list the folder").path);
}

std::vector<common::fs::FolderEntry> MachineFileSystem::ListFolders(const fs::path& folder) {
  return plain_.ListFolders(Resolve(folder, "cannot list the folder").path);
}

std::uintmax_t MachineFileSystem::FileSize(const fs::path& file) {
  return plain_.FileSize(Resolve(file, "cannot examine").path);
}

bool MachineFileSystem::SameFile(const fs::path& a, const fs::path& b) {
  // Nothing a name Windows refuses stands for is there.
  const ResolvedPath resolved_a = paths_.Resolve(a);
  const ResolvedPath resolved_b = paths_.Resolve(b);
  if (resolved_a.refused || resolved_b.refused) return false;
  return plain_.SameFile(resolved_a.path, resolved_b.path);
}

std::optional<std::uintmax_t> MachineFileSystem::SpaceAvailable(const fs::path& path) {
  const ResolvedPath resolved = Resolve(path, "cannot examine");
  const std::optional<std::uintmax_t> disk = plain_.SpaceAvailable(resolved.path);
  const auto capacity = CapacityOf(resolved);
  if (!capacity) return disk;
  const std::uintmax_t used = BytesUsedUnder(DriveFolderOf(resolved.path));
  // The answer is the smaller of the real disk's space and what the capacity leaves. With a
  // capacity of 100, 70 used and 20 free on the disk it is 20; with 50 free on the disk it is 30.
  // A drive over its capacity has 0 left.
  const std::uintmax_t left = *capacity - std::min(*capacity, used);
  return disk ? std::min(*disk, left) : left;
}

std::unique_ptr<OpenedFile> MachineFileSystem::Open(const fs::path& file, common::fs::OpenMode mode,
                                                    common::fs::FilePermissions permissions) {
  const ResolvedPath resolved = Resolve(file, "cannot open the file");
  const bool writes = mode != common::fs::OpenMode::Read;
  // Must come before the open, which may empty the file. A new file has nothing to be busy, and
  // reading is not held back.
  if (writes && resolved.on_machine && resolved.Exists()) {
    RefuseIfBusy("cannot open the file", resolved, Use::kOverwrite);
  }
  std::unique_ptr<OpenedFile> handle = plain_.Open(resolved.path, mode, permissions);
  // Exists() still tells what was found before the open, so this notes just the names the open has
  // created.
  if (writes && !resolved.Exists()) paths_.NoteMade(resolved.path);
  const auto capacity = writes ? CapacityOf(resolved) : std::nullopt;
  if (!capacity) return handle;
  // Measured after the open, so any bytes the open itself freed are already out of the figure.
  const std::uintmax_t used = BytesUsedUnder(DriveFolderOf(resolved.path));
  return std::make_unique<CapacityLimitedFile>(std::move(handle), resolved.path,
                                               *capacity - std::min(*capacity, used));
}

std::unique_ptr<common::fs::HeldFile> MachineFileSystem::TryHold(const fs::path& file) {
  const ResolvedPath resolved = Resolve(file, "cannot hold the file");
  if (resolved.on_machine && resolved.Exists()) {
    RefuseIfBusy("cannot open the file", resolved, Use::kOverwrite);
  }
  std::unique_ptr<common::fs::HeldFile> held = plain_.TryHold(resolved.path);
  // When no hold was obtained there is nothing to wrap or note, and the null goes back to the
  // caller.
  if (!held || !resolved.on_machine) return held;
  if (!resolved.Exists()) paths_.NoteMade(resolved.path);
  std::optional<std::uintmax_t> most_bytes;
  if (const auto capacity = CapacityOf(resolved)) {
    const std::uintmax_t used = BytesUsedUnder(DriveFolderOf(resolved.path));
    // The file's present size is added back because Replace gives up the old content. With a
    // capacity of 100, 70 used and 20 of them in this file, the new content may be up to 50 bytes.
    most_bytes = *capacity - std::min(*capacity, used) + SizeOrZero(resolved.path);
  }
  return std::make_unique<MachineHeldFile>(std::move(held), resolved.path, most_bytes,
                                           paths_.names());
}

void MachineFileSystem::WriteFile(const fs::path& file, std::string_view content,
                                  common::fs::FilePermissions permissions) {
  const ResolvedPath resolved = Resolve(file, "cannot write the file");
  if (resolved.on_machine) {
    if (resolved.Exists()) RefuseIfBusy("cannot write the file", resolved, Use::kOverwrite);
    // Checked before the file is emptied, so a write refused for want of room leaves it as
    // it was.
    RefuseIfFull(
        "cannot write the file", resolved, [&] { return content.size(); }, resolved.Exists());
  }
  plain_.WriteFile(resolved.path, content, permissions);
  if (!resolved.Exists()) paths_.NoteMade(resolved.path);
}

bool MachineFileSystem::CreateFolder(const fs::path& folder) {
  const ResolvedPath resolved = Resolve(folder, "cannot create the folder");
  // A folder already there in another letter case counts as existing, because resolving has led to
  // that entry. A file of that name is not caught here and goes on to plain_.
  if (resolved.IsFolder()) return false;
  const bool made = plain_.CreateFolder(resolved.path);
  if (made) paths_.NoteMade(resolved.path);
  return made;
}

bool MachineFileSystem::CreateFolders(const fs::path& folder) {
  const ResolvedPath resolved = Resolve(folder, "cannot create the folder");
  if (resolved.IsFolder()) return false;
  const bool made = plain_.CreateFolders(resolved.path);
  if (made) paths_.NoteMade(resolved.path);
  return made;
}

void MachineFileSystem::Rename(const fs::path& from, const fs::path& to,
                               common::fs::RenameMode mode) {
  const ResolvedPath resolved_from = Resolve(from, "cannot rename");
  ResolvedPath resolved_to = Resolve(to, "cannot rename");
  // A new spelling of the same name changes its letter case, as Windows does.
  if (resolved_to.path.native() == resolved_from.path.native() && resolved_to.on_machine) {
    // Resolving leads both names to the one existing entry, so the spelling asked for would be
    // lost. Renaming App.txt to app.txt resolves both to App.txt; the last component is therefore
    // taken again from the path as given and that spelling is examined afresh.
    resolved_to = Examined(resolved_to.path.parent_path() / paths_.Read(to).path.filename());
  }
  // An entry renamed onto its own name replaces nothing, so it must not be checked as if it were
  // about to be removed.
  const bool replaces =
      resolved_to.path.native() != resolved_from.path.native() && resolved_to.Exists();
  std::vector<BusyCheck> checks;
  if (resolved_from.on_machine && resolved_from.Exists()) {
    checks.push_back({resolved_from, Use::kRename});
  }
  // Only a replacing rename takes the target away, so only then is the target checked as a
  // removal, together with the source.
  if (mode == common::fs::RenameMode::Replace && resolved_to.on_machine && replaces) {
    checks.push_back({resolved_to, Use::kRemove});
  }
  if (!checks.empty()) RefuseIfAnyBusy("cannot rename", checks);
  plain_.Rename(resolved_from.path, resolved_to.path, mode);
  // Gone is noted before made: if both paths are the same, the reverse order would leave the cache
  // without a name that is still there. A replaced target keeps its name, so it needs no note.
  paths_.NoteGone(resolved_from.path);
  if (!replaces) paths_.NoteMade(resolved_to.path);
}

void MachineFileSystem::CopyFile(const fs::path& from, const fs::path& to,
                                 common::fs::CopyMode mode) {
  const ResolvedPath resolved_from = Resolve(from, "cannot copy the file");
  const ResolvedPath resolved_to = Resolve(to, "cannot copy the file");
  const bool exists = resolved_to.Exists();
  if (resolved_to.on_machine) {
    if (exists && mode == common::fs::CopyMode::Overwrite) {
      RefuseIfBusy("cannot copy the file", resolved_to, Use::kOverwrite);
    }
    // With an existing target and a mode other than Overwrite, neither check runs and plain_
    // decides the outcome. Otherwise the target's old size is credited only when it is there to be
    // replaced.
    if (!exists || mode == common::fs::CopyMode::Overwrite) {
      RefuseIfFull(
          "cannot copy the file", resolved_to, [&] { return SizeOrZero(resolved_from.path); },
          exists);
    }
  }
  plain_.CopyFile(resolved_from.path, resolved_to.path, mode);
  if (!exists) paths_.NoteMade(resolved_to.path);
}

void MachineFileSystem::CreateLink(const fs::path& target, const fs::path& link) {
  const ResolvedPath resolved = Resolve(link, "cannot create the link");
  // An absolute target is turned into the path that exists on disk, so the link leads there
  // whatever case was given. A relative one is stored as it was written.
  plain_.CreateLink(target.is_absolute() ? Resolve(target, "cannot create the link").path : target,
                    resolved.path);
  paths_.NoteMade(resolved.path);
}

bool MachineFileSystem::Remove(const fs::path& path) {
  const ResolvedPath resolved = Resolve(path, "cannot remove");
  // An entry known to be missing ends here. An empty status means it could not be examined, and
  // then the call goes on so that plain_ meets the error and reports it.
  if (resolved.on_machine && resolved.status && !resolved.Exists()) return false;
  // A folder goes here only when it is empty, and then no file in it is busy: for a folder
  // only the processes' current folders are read.
  if (resolved.on_machine && resolved.Exists()) {
    if (resolved.IsFolder()) {
      RefuseIfCurrentFolder("cannot remove", resolved);
    } else {
      RefuseIfBusy("cannot remove", resolved, Use::kRemove);
    }
  }
  const bool removed = plain_.Remove(resolved.path);
  // The name stays in the cache when plain_ removed nothing.
  if (removed) paths_.NoteGone(resolved.path);
  return removed;
}

std::uintmax_t MachineFileSystem::RemoveTree(const fs::path& path) {
  const ResolvedPath resolved = Resolve(path, "cannot remove");
  if (resolved.on_machine && resolved.status && !resolved.Exists()) return 0;
  // The whole tree is checked before any of it goes, so a refused removal changes nothing.
  if (resolved.on_machine && resolved.Exists()) {
    // Treating the folder as one removal also covers what is below it: a running, locked or open
    // file anywhere inside, or a process standing in one of its folders, refuses the whole call.
    RefuseIfBusy("cannot remove", resolved, Use::kRemove);
  }
  const std::uintmax_t removed = plain_.RemoveTree(resolved.path);
  if (removed > 0) paths_.NoteGone(resolved.path);
  return removed;
}

}  // namespace morvantel::platform
