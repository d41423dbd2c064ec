#pragma once

#include <string>
#include <string_view>

#include "tools/sample_host/host_settings.h"

namespace morvantel::tools::sample_host {

inline constexpr std::string_view kHtml = "text/html; charset=utf-8";
inline constexpr std::string_view kText = "text/plain; charset=utf-8";

// The placeholder the management port shows while the console is not up yet: small, and
// holding the words "Application service pending".
std::string PendingPage();

// The management console's first page: at least 4096 characters, describing the
// instance from its settings (never a token or a secret).
std::string ConsolePage(const HostSettings& settings);

// The short answer of a host's own endpoint: "<host> (sample host) is running."
std::string RunningText(std::string_view host);

}  // namespace morvantel::tools::sample_host
