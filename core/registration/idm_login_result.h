#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace morvantel::core::registration {

// The outcome of an interactive sign-in with the identity service. A failure has no
// tokens and no account, only the reason in Error.
struct IdmLoginResult {
  bool Success = false;
  std::string AccessToken{};  // empty on failure
  std::optional<std::string> RefreshToken{};
  // The signed-in account as the access token names it, when it names one.
  std::optional<std::string> Email{};
  std::optional<std::string> Error{};  // null on success

  static IdmLoginResult Failure(std::string error);

  friend bool operator==(const IdmLoginResult&, const IdmLoginResult&) = default;
};

// For logs and test output. The tokens are bearer credentials, so the text says only
// whether each one is there ("***"), never what it is.
std::string ToString(const IdmLoginResult& result);
std::ostream& operator<<(std::ostream& out, const IdmLoginResult& result);

}  // namespace morvantel::core::registration
