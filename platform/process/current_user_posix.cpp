#include "platform/process/current_user.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace morvantel::platform {

std::string CurrentUserName() {
  try {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr) {
      std::string name(found->pw_name);
      if (name.find_first_not_of(" \t") != std::string::npos) return name;
    }
  } catch (...) {
  }
  return "unknown";
}

}  // namespace morvantel::platform
