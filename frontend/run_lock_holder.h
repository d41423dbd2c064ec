#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/time/clock.h"

namespace morvantel::frontend {

// What a run writes into the run lock it holds, so that a run that finds the lock taken
// can say which run it is: "pid=", "program=", "verb=", "started=" and, for a lock that
// is not the installation folder's own, "dir=" (the folder the run works in) lines, each
// ended by CR LF.
std::string RunLockHolderRecord(std::string_view verb, const common::time::Clock& clock,
                                std::optional<std::string_view> install_dir = std::nullopt);

// The same record with the "started=" time it was first written with, for a holder that
// rewrites its record (to add the folder once it is settled).
std::string RunLockHolderRecord(std::string_view verb, std::string_view started,
                                std::optional<std::string_view> install_dir);

// The value of "<key>=" on a line of its own in a holder record; empty when there is none.
std::string RunLockHolderValue(std::string_view holder_record, std::string_view key);

// The holder a refusal names: "process 4242 (/opt/setup/morvantel-setup), running install
// in '<dir>' since <started>", each part only when the record has it, or "another process
// (it has not said which yet)" for a record without a process id.
std::string DescribeRunLockHolder(std::string_view holder_record);

}  // namespace morvantel::frontend
