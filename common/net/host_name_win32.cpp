#include "common/net/host_name.h"

#include <windows.h>

#include "common/text/wide_text.h"

namespace morvantel::common::net {

std::string ShortHostName() {
  DWORD size = 0;
  ::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
  if (size == 0) return std::string();
  std::wstring name(size, L'\0');
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) return std::string();
  name.resize(size);
  const std::string host = text::Utf8FromWide(name);
  return host.substr(0, host.find('.'));
}

}  // namespace morvantel::common::net
