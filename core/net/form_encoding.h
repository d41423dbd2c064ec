#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/net/http_request.h"

namespace morvantel::core::net {

inline constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

struct FormField {
  std::string_view name;
  std::string_view value;
  // A secret (client_secret, device_code, a token): the form then goes only where a
  // credential may go (see credential_transport.h).
  bool credential = false;
};

// One name or value as an HTML form sends it (the WHATWG urlencoded serializer): ASCII
// letters, digits and "*-._" stay, a blank becomes "+", every other byte of the UTF-8 text
// becomes "%" and two upper-case hexadecimal digits.
std::string EncodeFormComponent(std::string_view text);

// The fields as "name=value" pairs joined by "&", in the order given.
std::string EncodeForm(const std::vector<FormField>& fields);

// A POST of the form, with its content type, the body marked with every credential field.
HttpRequest PostForm(std::string url, const std::vector<FormField>& fields);

}  // namespace morvantel::core::net
