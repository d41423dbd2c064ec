#pragma once

#include <string_view>

namespace morvantel::core::net {

// Rethrows the failure being handled. A transport failure or a time-out of the client comes
// back as the same kind with a message that says what was being fetched and from where
// ("Download of 'x.mvpck' from http://host:port failed: <the client's reason>"), the
// original kept as its inner failure: the client's own reason names neither, and an
// operator facing it cannot tell which server or which file to look at. Anything else
// (a cancellation, an unsuccessful status, a file system error) passes unchanged. Call only
// while a failure is being handled.
[[noreturn]] void RethrowNamingTheTransfer(std::string_view what, std::string_view url);

}  // namespace morvantel::core::net
