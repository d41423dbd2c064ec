#include "common/net/host_name.h"

#include <winsock2.h>
// After Winsock 2, which windows.h would otherwise bring in its old form (a unity batch may
// hold a file that speaks Winsock 2 after this one):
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
