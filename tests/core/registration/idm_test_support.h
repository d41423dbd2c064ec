/*
 * Gives the registration tests their JSON answers, JWT-shaped tokens and scripted peers, and a way
 * to read back what a peer recorded. A test sets up its script first, runs the client, and then
 * filters the recording with RequestsTo.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/trust/base64.h"
#include "tests/support/fake_peer.h"

namespace morvantel::core::registration::idm_test {

using morvantel::testing::FakePeer;
using morvantel::testing::PeerAnswer;
using morvantel::testing::RecordedRequest;

inline PeerAnswer Json(std::string body, int status = 200) {
  return PeerAnswer{.status = status, .body = std::move(body), .content_type = "application/json"};
}

// Base64url without padding, as JWT parts are written.
inline std::string Base64Url(const std::string& text) {
  std::string encoded =
      common::trust::EncodeBase64(std::vector<std::uint8_t>(text.begin(), text.end()));
  std::replace(encoded.begin(), encoded.end(), '+', '-');
  std::replace(encoded.begin(), encoded.end(), '/', '_');
  // One byte "a" encodes to "YQ==": the last character other than '=' is at 1, so erasing from 2
  // leaves "YQ". For empty text the search gives npos, and npos + 1 wraps to 0, which is harmless.
  encoded.erase(encoded.find_last_not_of('=') + 1);
  return encoded;
}

// A JWT-shaped token around the claims; the signature is never looked at.
inline std::string Jwt(const std::string& claims_json) {
  return Base64Url(R"({"alg":"RS256","typ":"JWT"})") + "." + Base64Url(claims_json) + ".c2ln";
}

// Answers one path from a script, one answer per request; the last answer repeats.
inline void Script(FakePeer& peer, std::string path, std::vector<PeerAnswer> answers) {
  struct State {
    std::mutex mutex;
    std::vector<PeerAnswer> answers;
    std::size_t next = 0;
  };
  // The handler outlives this call and may be copied, so the position lives in shared state.
  auto state = std::make_shared<State>();
  state->answers = std::move(answers);
  peer.On("POST", std::move(path), [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    // With two answers the indexes run 0, 1, 1 and so on. The script needs at least one answer, as
    // size() - 1 wraps on an empty one.
    const std::size_t at = std::min(state->next++, state->answers.size() - 1);
    return state->answers[at];
  });
}

inline std::vector<RecordedRequest> RequestsTo(const FakePeer& peer, const std::string& path) {
  std::vector<RecordedRequest> found;
  for (RecordedRequest& request : peer.Requests()) {
    if (request.path == path) found.push_back(std::move(request));
  }
  return found;
}

}  // namespace morvantel::core::registration::idm_test
