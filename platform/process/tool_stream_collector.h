#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/process/line_assembler.h"
#include "platform/process/tool_runner.h"

namespace morvantel::platform {

// One output stream of a tool as the runner collects it: what was collected, in the form
// the request asks, and its lines handed to the request's callback as they complete.
class ToolStreamCollector {
 public:
  ToolStreamCollector(ToolStream stream, const ToolRequest& request)
      : stream_(stream), form_(request.output_form), on_line_(request.on_line) {
    if (form_ == ToolOutputForm::CrLfLines || on_line_) {
      lines_ = std::make_unique<LineAssembler>([this](std::string_view line) {
        if (form_ == ToolOutputForm::CrLfLines) {
          text_.append(line);
          text_.append("\r\n");
        }
        if (on_line_) on_line_(stream_, line);
      });
    }
  }

  void Append(std::string_view piece) {
    if (form_ == ToolOutputForm::AsReceived) text_.append(piece);
    if (lines_) lines_->Feed(piece);
  }
  void Finish() {
    if (lines_) lines_->Finish();
  }
  std::string Take() { return std::move(text_); }

 private:
  ToolStream stream_;
  ToolOutputForm form_;
  std::function<void(ToolStream, std::string_view)> on_line_;
  std::unique_ptr<LineAssembler> lines_;
  std::string text_;
};

}  // namespace morvantel::platform
