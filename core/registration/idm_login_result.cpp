/*
 * Builds the failed form of a sign-in result and turns results into text. The stream operator goes
 * through ToString, so the masking of tokens holds for streamed results as well.
 */
#include "core/registration/idm_login_result.h"

#include <ostream>
#include <utility>

namespace morvantel::core::registration {
namespace {

constexpr std::string_view kMask = "***";

std::string Shown(const std::optional<std::string>& text) {
  return text ? "\"" + *text + "\"" : "null";
}

// Keeps three states apart: null for an absent token, "" for an empty one, *** for the rest.
// AccessToken is a plain string, so a failure shows "" there, not null.
std::string Masked(const std::optional<std::string>& token) {
  if (!token) return "null";
  return token->empty() ? "\"\"" : std::string(kMask);
}

}  // namespace

IdmLoginResult IdmLoginResult::Failure(std::string error) {
  return IdmLoginResult{false, "", std::nullopt, std::nullopt, std::move(error)};
}

std::string ToString(const IdmLoginResult& result) {
  return std::string("IdmLoginResult { Success = ") + (result.Success ? "true" : "false") +
         ", AccessToken = " + Masked(result.AccessToken) +
         ", RefreshToken = " + Masked(result.RefreshToken) + ", Email = " + Shown(result.Email) +
         ", Error = " + Shown(result.Error) + " }";
}

std::ostream& operator<<(std::ostream& out, const IdmLoginResult& result) {
  return out << ToString(result);
}

}  // namespace morvantel::core::registration
