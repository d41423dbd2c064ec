#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/refusal.h"
#include "core/install_folder/installation_folders.h"

namespace morvantel::core::orchestration {

// What an install finds in the folder it is given stays whose it was: the install writes
// only into a folder that is empty where it writes, or that is an installation folder (its
// files are its installations', which a reinstall and a second instance share). It judges
// the folder as it stands before the run writes anything; nothing the run makes itself (its
// lock) counts.

// The folders of an installation folder an install writes into, in the order they are
// judged: "Setup", "Logs", "Cache", "Services", "Web", "Apps".
const std::vector<std::string_view>& InstallWrittenFolders();

// The files below the folder's InstallWrittenFolders that no installation made, as paths
// relative to the folder, in name order; an entry of one of those names that is no real
// folder (a file, a link) is one too. Links are entries of their own, never followed.
// Nothing for a folder that is an installation folder (installations.Itself): what it holds
// is its installations'. Names this program makes in those places are an installation's
// wherever they lie: the run lock, install manifests and the registration queue in "Setup",
// per-install logs in "Logs", the folder's copy of the instance id in "Cache", and what a
// killed atomic write of them leaves beside them. A folder that cannot be listed hides
// nothing: its name is given as found.
std::vector<std::filesystem::path> FilesNoInstallationMade(
    const install_folder::InstallationFolders& installations, const std::filesystem::path& folder);

// Judges the folder before the install writes into it:
// - a folder a service of another program runs from, or one inside the folder that holds
//   such a program, is that program's and never an installation folder:
//   INSTALL_DIR_OF_ANOTHER_PROGRAM, naming the services and their programs;
// - a folder that holds files no installation made (FilesNoInstallationMade):
//   INSTALL_DIR_HOLDS_FILES, naming the first few and their count.
// Each message says that nothing was changed and what to do; the refusal's code is its
// failure code too. Nothing when the install may
// write into the folder. The folder is the installation folder as every verb reads it, a link
// given for it already followed, so a link to another program's folder is that folder.
std::optional<errors::Refusal> JudgeFoundContent(
    const install_folder::InstallationFolders& installations, const std::filesystem::path& folder);

// Why an install may not write into a folder it cannot judge: the machine's services could
// not be read (`why`), so a folder another program's service runs from would look like any
// other. INSTALL_ERROR; the message names the folder (as Windows names it) and the reason,
// and says that nothing was changed.
errors::Refusal ServicesUnreadableRefusal(std::string_view folder, std::string_view why);

}  // namespace morvantel::core::orchestration
