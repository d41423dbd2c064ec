#include "core/registration/retry_queue_rules.h"

#include <algorithm>
#include <set>

#include "common/text/unicode_text.h"
#include "common/time/date_time.h"

namespace morvantel::core::registration {

namespace {

bool HasInstanceId(const PendingWebhook& entry) {
  return entry.Payload && entry.Payload->InstanceId &&
         !common::text::IsBlank(*entry.Payload->InstanceId);
}

}  // namespace

bool IsParked(const PendingWebhook& entry) {
  return entry.NextAt.UtcTicks() >= common::time::kMaxTicks;
}

std::size_t CountDue(const std::vector<PendingWebhook>& entries, std::int64_t now_ticks) {
  return static_cast<std::size_t>(std::count_if(
      entries.begin(), entries.end(),
      [now_ticks](const PendingWebhook& entry) { return now_ticks >= entry.NextAt.UtcTicks(); }));
}

void DropOlderDuplicates(RetryQueue& queue,
                         const std::function<void(const std::string& instance_id)>& dropped) {
  const std::vector<PendingWebhook> entries = queue.Load();
  std::set<std::string> seen;
  std::vector<PendingWebhook> kept;
  // From the latest back: the first entry met of an instance is the one kept.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    if (HasInstanceId(*entry)) {
      const std::string& id = *entry->Payload->InstanceId;
      if (!seen.insert(common::text::ToLowerInvariant(id)).second) {
        dropped(id);
        continue;
      }
    }
    kept.push_back(*entry);
  }
  if (kept.size() == entries.size()) return;
  std::reverse(kept.begin(), kept.end());
  queue.Save(kept);
}

}  // namespace morvantel::core::registration
