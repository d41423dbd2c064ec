#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/peer_answer.h"

namespace morvantel::testing {

// A JSON answer: the body as given, with the JSON media type.
PeerAnswer JsonAnswer(int status, std::string body);

// The text as a JSON string, quotes included: '"' and '\' escaped, control characters as
// \u00XX, everything else as it is. For fakes that put test values into their answers.
std::string JsonQuoted(std::string_view text);

// Answers given one per request, in order; the last one repeats. Shared by a peer's handler
// threads, so its state lives behind a lock.
class AnswerScript {
 public:
  explicit AnswerScript(std::vector<PeerAnswer> answers);
  PeerAnswer Next();
  // How many answers were handed out.
  std::size_t Used() const;

 private:
  mutable std::mutex mutex_;
  std::vector<PeerAnswer> answers_;
  std::size_t next_ = 0;
};

}  // namespace morvantel::testing
