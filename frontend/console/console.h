#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvantel::frontend::console {

// The operator's console: lines of colour markup (see markup.h), plain text, a text prompt
// and a yes/no confirmation, and whether there is anybody to answer. The program has one
// real console (TerminalConsole); tests drive a ScriptedConsole.
class Console {
 public:
  virtual ~Console() = default;

  // One line of markup, followed by the line end.
  virtual void MarkupLine(std::string_view markup) = 0;
  // Markup without a line end.
  virtual void Markup(std::string_view markup) = 0;
  // Text written exactly as given; brackets are not markup here.
  virtual void Write(std::string_view text) = 0;

  // A text prompt that accepts an empty answer. The prompt is markup; a default, when one
  // is given and not empty, is shown after it and comes back for an empty answer. Without
  // a default an empty answer comes back as the empty text. The answer is returned as
  // typed (without its line end), untrimmed. When input ends, the answer is empty.
  virtual std::string Ask(std::string_view prompt_markup,
                          std::optional<std::string_view> default_value) = 0;

  // A yes/no confirmation: "y", "yes", "n" or "no" in any letter case; an empty answer,
  // or the end of input, takes the default. Any other answer asks again.
  virtual bool Confirm(std::string_view question_markup, bool default_answer) = 0;

  // Whether a prompt has met the end of input: the answers of it and of every prompt
  // after it are the empty text (or the default).
  virtual bool InputEnded() const = 0;

  // Whether someone can answer prompts: standard input is a terminal.
  virtual bool IsInteractive() const = 0;
  // Whether standard input comes from a file or a pipe rather than a terminal.
  virtual bool IsInputRedirected() const = 0;
};

// The prompt logic shared by every console: rendering, the prompt texts and the reading
// of answers, over two primitives, writing rendered text and reading one line.
class LineConsole : public Console {
 public:
  void MarkupLine(std::string_view markup) override;
  void Markup(std::string_view markup) override;
  void Write(std::string_view text) override;
  std::string Ask(std::string_view prompt_markup,
                  std::optional<std::string_view> default_value) override;
  bool Confirm(std::string_view question_markup, bool default_answer) override;
  bool InputEnded() const override { return input_ended_; }

 protected:
  explicit LineConsole(bool colour) : colour_(colour) {}

  // Writes text that is already rendered, in one write.
  virtual void WriteRendered(std::string_view text) = 0;
  // One line of input without its line end; nothing at the end of input. The prompt has
  // been written just before.
  virtual std::optional<std::string> ReadLine() = 0;

 private:
  // One answer, noting the end of input.
  std::optional<std::string> ReadAnswer();

  bool colour_;
  bool input_ended_ = false;
};

// What an answer to a yes/no confirmation means: the default for an empty answer, yes or
// no for the four words (any case), nothing for anything else.
std::optional<bool> ParseConfirmation(std::string_view answer, bool default_answer);

}  // namespace morvantel::frontend::console
