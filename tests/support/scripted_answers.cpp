#include "tests/support/scripted_answers.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace morvantel::testing {

PeerAnswer JsonAnswer(int status, std::string body) {
  return PeerAnswer{.status = status, .body = std::move(body), .content_type = "application/json"};
}

std::string JsonQuoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned char>(c));
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

AnswerScript::AnswerScript(std::vector<PeerAnswer> answers) : answers_(std::move(answers)) {
  if (answers_.empty()) answers_.push_back(PeerAnswer{.status = 500});
}

PeerAnswer AnswerScript::Next() {
  std::lock_guard lock(mutex_);
  const std::size_t at = std::min(next_++, answers_.size() - 1);
  return answers_[at];
}

std::size_t AnswerScript::Used() const {
  std::lock_guard lock(mutex_);
  return next_;
}

}  // namespace morvantel::testing
