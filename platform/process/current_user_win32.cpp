#include <windows.h>

#include "common/text/wide_text.h"
#include "platform/process/current_user.h"

namespace morvantel::platform {

std::string CurrentUserName() {
  wchar_t name[257];
  DWORD size = sizeof name / sizeof name[0];
  if (!::GetUserNameW(name, &size) || size <= 1) return "unknown";
  const std::string user = common::text::Utf8FromWide(std::wstring_view(name, size - 1));
  return user.find_first_not_of(" \t") != std::string::npos ? user : "unknown";
}

}  // namespace morvantel::platform
