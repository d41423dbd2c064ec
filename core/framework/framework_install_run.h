#pragma once

// Steps that the online and the offline framework install share.

#include <exception>
#include <iosfwd>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs/disk_space.h"
#include "common/time/clock.h"
#include "core/framework/install_swap.h"
#include "core/framework/instance_framework_paths.h"
#include "core/framework/pool_placement.h"
#include "core/framework/rollback_list.h"
#include "core/logging/progress_sink.h"
#include "core/serialization/framework_version_marker.h"

namespace morvantel::core::framework::install_run {

// True when the version text can name one folder of the instance's framework tree: not
// empty, not "." or "..", and without a separator, a drive colon, a control character or
// another character a Windows file name cannot carry.
bool IsVersionFolderName(std::string_view version);
// The version of a release or payload names "Version/Current/Framework/<version>", which a
// reinstall deletes: a text such as "../.." or "C:\x" is refused with
// errors::InstallationAbortedException code 6 before anything is deleted or written.
void RequireVersionFolderName(std::string_view version);

// An installed copy of the version ("Version/Current/Framework/<version>") is refused with
// errors::FrameworkAlreadyInstalledException unless a reinstall is asked for; then it is
// deleted.
void RefuseOrClearInstalledVersion(const InstanceFrameworkPaths& paths, std::string_view version,
                                   bool reinstall, logging::ProgressSink* log);
// Reports a "Version/Framework" pool of an earlier layout, which is left as it is.
void WarnAboutLegacyPool(const InstanceFrameworkPaths& paths, logging::ProgressSink* log);

// Creates the folder and its missing ancestors and registers an undo action that removes
// those it created, deepest first, each only when it is empty again: an install that
// fails leaves no folder of its own behind.
void CreateFoldersWithUndo(const std::filesystem::path& folder, RollbackList& rollback);

// Swaps the category's host directory (InstallLayoutRouter::DeployServiceOrWebDir, which
// registers the undo of a directory it moved aside). A host directory that did not exist
// before gets an undo action of its own that removes it again, so a failing install takes
// back a fresh host directory as it restores a replaced one; what a killed run's swap of it
// left is settled before that is judged, so a host directory put back from its backup is
// never taken for a fresh one. A triggered stop token ends it before its first change
// (FrameworkInstallCancelledError), and the swap looks at it before each of its own.
std::vector<PoolPlacement> DeployHostDirectory(
    const std::filesystem::path& host_source, const InstanceFrameworkPaths& paths,
    FrameworkCategoryKind category, std::string_view version, RollbackList& rollback,
    logging::ProgressSink* log, const common::time::Clock& clock, const HostSwapSeams& seams,
    const std::stop_token& cancellation = {});

// Registers an undo action that puts the file back as it is now: its bytes, or no file. The
// bytes are kept now, in a copy beside the file (a temporary of WriteFileAtomically's name
// form), so that the undo is one rename and needs no room on the disk; the copy goes with
// the undo list when the install stands. Throws what stopped the copy, the file unchanged.
void RegisterFileRestore(const std::filesystem::path& file, RollbackList& rollback);

// Writes the pool ledger "pool-manifest.json" of the placements into "Version/Current";
// a failure only warns ("[warn] Pool ledger could not be written: ..."). The ledger as it
// was is put back when the install rolls back.
void WriteLedger(const InstanceFrameworkPaths& paths, const std::vector<PoolPlacement>& placements,
                 RollbackList& rollback, logging::ProgressSink* log,
                 const common::time::Clock& clock);

// Runs the undo actions last-first. A failing action writes "<owner> rollback step
// failed: <message>" to the stream and the next one still runs. Returns the messages of the
// actions that failed, in the order they ran.
std::vector<std::string> RunRollback(RollbackList& rollback, std::string_view owner,
                                     std::ostream& errors);

// Runs the undo actions (RunRollback) of the failure, and gives back the failure as the run
// reports it: as it was when every action succeeded; otherwise an install abort with what
// the undo could not do said after its message (a failure of another kind stays as it is,
// the stream having said it).
std::exception_ptr RollBackAfter(std::exception_ptr failure, RollbackList& rollback,
                                 std::string_view owner, std::ostream& errors);

// The failure of an install step as the framework install reports it, with a setup error
// code whatever step raised it: a write that failed for want of space as an
// errors::InstallationAbortedException with the failure's code (6 for any other failure)
// "The disk holding <folder> is full (<the failure's own message>)", naming the one of the
// folders (the install root, the staging or download folder) that holds the file written;
// a failure that carries its code already (an install abort, a refused reinstall, a digest
// mismatch) and a cancellation as they are (a stop of a common part, such as the
// extraction, as FrameworkInstallCancelledError); any other failure (a file that could not be
// copied into the pool, for one) as an install abort of code 6 with its own message,
// carrying it. Asked before the undo actions free any space again.
std::exception_ptr AsFrameworkInstallFailure(std::exception_ptr failure,
                                             const std::vector<std::filesystem::path>& folders,
                                             const common::fs::FreeSpaceProbe& probe);

// The marker of an install finished now.
serialization::FrameworkVersionMarker BuildMarker(
    std::string_view version, const std::vector<std::string>& categories,
    std::optional<std::string> source, const std::optional<std::string>& previous_version,
    std::string_view instance_name, const common::time::Clock& clock);

// "Framework installed: <v>", or "Framework updated: <previous> → <v>"; the offline road
// says "(offline)" after "installed" and "updated".
std::string InstalledLine(std::string_view version, const std::optional<std::string>& previous,
                          bool offline);

}  // namespace morvantel::core::framework::install_run
