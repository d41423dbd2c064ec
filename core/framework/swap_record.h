#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include "common/fs/path_text.h"

namespace morvantel::core::framework {

// The steps of one host directory's swap, in their order. The swap builds the new host
// directory beside the live one, moves the live one to its backup and renames the new one
// into its place, so the live directory stays whole until the last rename.
enum class SwapStep {
  Begun,     // the record is written; the new directory is being built
  Building,  // the previous install is copied into the new directory, the payload not yet
             // (a point the swap's seam is called at; the record still says "begun")
  Built,     // the new directory is complete, the operator's files carried over
  Moved,     // the live directory is its backup now
  Placed,    // the new directory is the live one
};

std::string_view SwapStepName(SwapStep step);  // "begun", "building", ...
std::optional<SwapStep> ParseSwapStep(std::string_view name);

// What a host directory's swap writes before it makes anything and after each step, so
// that a run that was killed during it is put right by the next one from what it says,
// never from what the folders look like.
struct SwapRecord {
  std::filesystem::path HostDir;  // the live host directory the swap replaces
  std::string Backup;             // its backup's folder name in the backup root; empty when
                                  // there was no live directory to move aside
  std::string Build;              // the new directory's folder name, beside HostDir
  SwapStep Step = SwapStep::Begun;

  std::filesystem::path BuildPath() const {
    return HostDir.parent_path() / common::fs::PathFromUtf8(Build);
  }
};

// The part of the names of a host directory's backups, build folders and record that
// stands for it: its last path element (also when the path ends with a separator) with
// its blanks as "_".
std::string SwapHostPartOf(const std::filesystem::path& host_dir);

// "<backup root>/.swap-<host>.json": the one record of the host directory's swaps.
std::filesystem::path SwapRecordPath(const std::filesystem::path& host_dir,
                                     const std::filesystem::path& backup_root);

// Writes the record whole or not at all (a temporary file renamed over it). Throws
// std::filesystem::filesystem_error.
void WriteSwapRecord(const std::filesystem::path& file, const SwapRecord& record);

// A record as read back for a host directory: nothing when there is no record file; else
// the record, or why it cannot be used. A record is used only when it names that host
// directory, a backup and a build folder of this program's name forms for that host (bare
// names, so they lie where the swap makes them) and a step; so no record, whoever wrote
// it, makes the program move or delete anything else.
struct SwapRecordReading {
  std::optional<SwapRecord> Record;
  std::string Unusable;  // why, when Record is empty
};
std::optional<SwapRecordReading> TryReadSwapRecord(const std::filesystem::path& file,
                                                   const std::filesystem::path& host_dir);

}  // namespace morvantel::core::framework
