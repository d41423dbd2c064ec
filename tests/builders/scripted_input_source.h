#pragma once

#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/text/unicode_text.h"
#include "core/input/install_input_source.h"

namespace morvantel::test_builders {

// An input source that answers from a script, in order, and records what it was asked.
// A blank scripted answer stands for the operator pressing Enter: the default comes back.
// Running out of answers fails the test loudly rather than looping, unless the script ends
// the input after its answers (EndInputAfterAnswers): then every later question gets its
// default, as a console whose input has ended gives it.
class ScriptedInputSource final : public core::input::IInstallInputSource {
 public:
  struct Question {
    std::string label;
    std::optional<std::string> default_answer;
    friend bool operator==(const Question&, const Question&) = default;
  };

  explicit ScriptedInputSource(bool can_prompt = true, std::vector<std::string> answers = {},
                               std::vector<bool> confirmations = {})
      : can_prompt_(can_prompt),
        answers_(answers.begin(), answers.end()),
        confirmations_(confirmations.begin(), confirmations.end()) {}

  bool CanPrompt() const override { return can_prompt_; }

  std::optional<std::string> Ask(std::string_view label,
                                 std::optional<std::string_view> default_answer) override {
    questions.push_back({std::string(label), default_answer
                                                 ? std::optional<std::string>(*default_answer)
                                                 : std::nullopt});
    const auto fallback = [&]() -> std::optional<std::string> {
      if (!default_answer) return std::nullopt;
      return std::string(*default_answer);
    };
    if (!can_prompt_) return fallback();
    if (answers_.empty() && ends_input_) {
      input_ended_ = true;
      return fallback();
    }
    if (answers_.empty()) throw std::logic_error("no scripted answer for: " + std::string(label));
    const std::string answer = answers_.front();
    answers_.pop_front();
    if (common::text::IsBlank(answer)) return fallback();
    return std::string(common::text::TrimWhiteSpace(answer));
  }

  bool Confirm(std::string_view question, bool default_answer) override {
    confirmed.emplace_back(question);
    if (!can_prompt_) return default_answer;
    if (confirmations_.empty()) {
      if (ends_input_) input_ended_ = true;
      return default_answer;
    }
    const bool answer = confirmations_.front();
    confirmations_.pop_front();
    return answer;
  }

  bool InputEnded() const override { return input_ended_; }

  // After the scripted answers, input ends instead of failing the test.
  void EndInputAfterAnswers() { ends_input_ = true; }

  std::vector<std::string> LabelsAsked() const {
    std::vector<std::string> labels;
    for (const auto& question : questions) labels.push_back(question.label);
    return labels;
  }
  std::size_t UnusedAnswers() const { return answers_.size(); }

  std::vector<Question> questions;
  std::vector<std::string> confirmed;

 private:
  bool can_prompt_;
  std::deque<std::string> answers_;
  std::deque<bool> confirmations_;
  bool ends_input_ = false;
  bool input_ended_ = false;
};

}  // namespace morvantel::test_builders
