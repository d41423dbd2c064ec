#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/registration/retry_queue.h"
#include "core/serialization/registration_records.h"

namespace morvantel::core::registration {

// An entry whose failed re-sends used up its schedule: it stays in the file and is never
// sent again by the queue.
bool IsParked(const serialization::PendingWebhook& entry);

// How many of the entries are due at `now_ticks` (UTC, 100 ns ticks): their due time has
// come.
std::size_t CountDue(const std::vector<serialization::PendingWebhook>& entries,
                     std::int64_t now_ticks);

// The queue holds one entry per instance, the latest; a file merged or edited by hand may
// hold more, and re-sending each would register the instance twice. Keeps the last entry
// of each instance id (ignoring letter case) and drops the earlier ones, naming each
// dropped entry's instance id to `dropped`, latest first, before the file is rewritten;
// entries without an instance id are all kept. The file is left as it was when nothing
// is dropped. Failures to write the file escape.
void DropOlderDuplicates(RetryQueue& queue,
                         const std::function<void(const std::string& instance_id)>& dropped);

}  // namespace morvantel::core::registration
