#include "common/net/host_name.h"

#include <unistd.h>

#include <array>

namespace morvantel::common::net {

std::string ShortHostName() {
  std::array<char, 256> buffer{};
  if (gethostname(buffer.data(), buffer.size() - 1) != 0) return std::string();
  std::string host(buffer.data());
  return host.substr(0, host.find('.'));
}

}  // namespace morvantel::common::net
