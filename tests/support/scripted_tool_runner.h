#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "platform/process/tool_runner.h"

namespace morvantel::platform::testing {

// A tool runner that starts nothing: it records each request and answers from the test's
// script — one fixed result, a function of the request, or a tool that cannot be started.
class ScriptedToolRunner final : public ToolRunner {
 public:
  ScriptedToolRunner() { answer.exit_code = 0; }
  explicit ScriptedToolRunner(ToolResult result) : answer(std::move(result)) {}

  ToolResult Run(const ToolRequest& request) override {
    requests.push_back(request);
    if (cannot_start) throw ToolStartError(request.file, "not found");
    if (respond) return respond(request);
    return answer;
  }

  const ToolRequest& last() const { return requests.back(); }

  ToolResult answer;
  std::function<ToolResult(const ToolRequest&)> respond;  // takes precedence over answer
  bool cannot_start = false;
  std::vector<ToolRequest> requests;
};

}  // namespace morvantel::platform::testing
