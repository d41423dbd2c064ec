#pragma once

#include <string_view>

#include "core/net/http_response.h"

namespace morvantel::core::net {

// The statuses of a resumed download: the asked-for rest of the file, and a range that lies
// beyond the file's end.
inline constexpr int kPartialContent = 206;
inline constexpr int kRangeNotSatisfiable = 416;

// The registered reason phrase of a status code ("Not Found" for 404), for messages about
// answers whose server sent no phrase of its own (HTTP/2 never does). Empty for codes
// without one.
std::string_view StandardReasonPhrase(int status_code);

// The answer's own reason phrase, else the registered one of its status.
std::string_view ReasonPhraseOf(const HttpResponseHead& head);

// Throws HttpStatusError unless the status is in 200-299: "Response status code does not
// indicate success: 404 (Not Found)." The phrase is the server's, else the registered one.
void EnsureSuccessStatus(const HttpResponseHead& head);

}  // namespace morvantel::core::net
