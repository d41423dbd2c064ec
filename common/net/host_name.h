#pragma once

#include <string>

namespace morvantel::common::net {

// The machine's short host name, as it names itself on its network (gethostname without
// the domain; on Windows the DNS host name, GetComputerNameExW); empty when the system
// does not tell.
std::string ShortHostName();

}  // namespace morvantel::common::net
