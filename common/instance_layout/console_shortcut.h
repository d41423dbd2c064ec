#pragma once

#include <string>
#include <string_view>

namespace morvantel::common::instance_layout {

// The desktop shortcut a main instance's install makes to its management console.
inline constexpr std::string_view kUnnamedShortcutName = "Morvantel Instance";

// The instance name with the characters a Windows file name may not hold replaced by "_",
// "Morvantel Instance" when blank, followed by ".url".
std::string ShortcutFileName(std::string_view instance_name);

// The console the shortcut opens: "http://localhost:<port>/Applications/Management/Applications".
std::string ManagementConsoleUrl(int management_port);

}  // namespace morvantel::common::instance_layout
