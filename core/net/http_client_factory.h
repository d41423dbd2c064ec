#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/net/http_client.h"

namespace morvantel::core::net {

// Makes a new HTTP client whose requests are limited to the given time (connecting
// included). Callers that make their clients through one of these can be pointed at a
// test's peers, or at a client that trusts a test CA, without knowing it.
using HttpClientFactory =
    std::function<std::unique_ptr<HttpClient>(std::chrono::milliseconds time_limit)>;

}  // namespace morvantel::core::net
