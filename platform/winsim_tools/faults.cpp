#include "platform/winsim_tools/faults.h"

#include <algorithm>
#include <cstdint>

#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "platform/machine/machine.h"

namespace morvantel::platform::winsim {

namespace json = morvantel::common::json;

namespace {

const json::Value* Member(const json::Value& object, std::string_view name) {
  return object.FindLastExact(name);
}

std::string StringMember(const json::Value& object, std::string_view name) {
  const json::Value* value = Member(object, name);
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

std::vector<const json::Value*> FaultEntries(const json::Value& settings) {
  std::vector<const json::Value*> entries;
  const json::Value* faults = settings.is_object() ? Member(settings, kSettingFaults) : nullptr;
  if (faults == nullptr || !faults->is_array()) return entries;
  for (const auto& entry : faults->items()) {
    if (entry.is_object()) entries.push_back(&entry);
  }
  return entries;
}

}  // namespace

std::string CanonicalToolName(std::string_view name) {
  std::string lower = common::text::ToLowerAscii(name);
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".exe") == 0) {
    lower.resize(lower.size() - 4);
  }
  return lower;
}

std::optional<ToolFault> FindToolFault(const json::Value& settings, std::string_view tool,
                                       std::string_view raw_arguments,
                                       const std::vector<std::string>& arguments) {
  const std::string wanted = CanonicalToolName(tool);
  for (const json::Value* entry : FaultEntries(settings)) {
    if (CanonicalToolName(StringMember(*entry, "tool")) != wanted) continue;
    const std::string verb = StringMember(*entry, "verb");
    if (!verb.empty() && (arguments.empty() || common::text::ToLowerAscii(arguments.front()) !=
                                                   common::text::ToLowerAscii(verb)))
      continue;
    const std::string piece = StringMember(*entry, "argumentsContain");
    if (!piece.empty() &&
        common::text::ToLowerAscii(raw_arguments).find(common::text::ToLowerAscii(piece)) ==
            std::string::npos)
      continue;
    ToolFault fault;
    if (const json::Value* delay = Member(*entry, "delayMs"); delay && delay->as_int64()) {
      fault.delay = std::chrono::milliseconds(*delay->as_int64());
    }
    fault.standard_output = StringMember(*entry, "stdout");
    fault.standard_error = StringMember(*entry, "stderr");
    if (const json::Value* first = Member(*entry, "runsFirst"); first && first->is_string()) {
      fault.runs_first = first->as_string();
    }
    if (const json::Value* hang = Member(*entry, "hang"); hang && hang->is_bool()) {
      fault.hang = hang->as_bool();
    }
    if (const json::Value* code = Member(*entry, "exitCode"); code && code->as_int64()) {
      fault.exit_code = static_cast<int>(*code->as_int64());
    }
    return fault;
  }
  return std::nullopt;
}

std::optional<ServiceFault> FindServiceFault(const json::Value& settings,
                                             std::string_view service) {
  for (const json::Value* entry : FaultEntries(settings)) {
    const std::string name = StringMember(*entry, "service");
    if (name.empty() || !common::text::EqualsIgnoreCaseInvariant(name, service)) continue;
    ServiceFault fault;
    if (const json::Value* exit = Member(*entry, "exitAfterStart"); exit && exit->is_bool()) {
      fault.exit_after_start = exit->as_bool();
    }
    if (const json::Value* code = Member(*entry, "exitCode"); code && code->as_int64()) {
      fault.exit_code = static_cast<int>(*code->as_int64());
    }
    if (const json::Value* run = Member(*entry, "runMs"); run && run->as_int64()) {
      fault.run_time = std::chrono::milliseconds(std::max<std::int64_t>(0, *run->as_int64()));
    }
    return fault;
  }
  return std::nullopt;
}

}  // namespace morvantel::platform::winsim
