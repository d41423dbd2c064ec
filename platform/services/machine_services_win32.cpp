// The service control manager and the registry of Windows itself.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "common/text/unicode_text.h"
#include "common/text/wide_text.h"
#include "platform/services/machine_services.h"

namespace morvantel::platform {

namespace {

using common::text::Utf8FromWide;
using common::text::WideFromUtf8;

// Relative to HKEY_LOCAL_MACHINE, which RegGetValueW takes as an argument of its own. The trailing
// backslash lets a service name be appended as it is.
constexpr wchar_t kServiceKeysRoot[] = L"SYSTEM\\CurrentControlSet\\Services\\";

// The code comes in as an argument because its sources differ: registry calls return it, the
// service manager's calls leave it in GetLastError.
[[noreturn]] void FailWith(const std::string& what, DWORD error) {
  throw std::runtime_error(what + ": " + std::system_category().message(static_cast<int>(error)));
}

// CloseServiceHandle closes manager and service handles alike, so one owner type serves both.
struct ServiceHandleCloser {
  void operator()(SC_HANDLE handle) const { ::CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

ServiceHandle OpenManager() {
  ServiceHandle manager(
      ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
  if (!manager) FailWith("Cannot open the service control manager", ::GetLastError());
  return manager;
}

// The registered command line: QueryServiceConfigW, its buffer asked for first.
std::string ImagePathOf(SC_HANDLE manager, const wchar_t* name) {
  // A service that cannot be opened or queried gets an empty image path instead of an exception,
  // so one protected service does not end the whole listing.
  const ServiceHandle service(::OpenServiceW(manager, name, SERVICE_QUERY_CONFIG));
  if (!service) return std::string();
  DWORD needed = 0;
  ::QueryServiceConfigW(service.get(), nullptr, 0, &needed);
  std::vector<unsigned char> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  // The sizing call leaves needed at zero when it fails for a reason other than the missing
  // buffer; the buffer is then empty and must not be read as a config.
  if (needed == 0 || !::QueryServiceConfigW(service.get(), config, needed, &needed) ||
      config->lpBinaryPathName == nullptr) {
    return std::string();
  }
  return Utf8FromWide(config->lpBinaryPathName);
}

// The strings of the entry lie in the enumeration buffer. They are converted to owned UTF-8 here,
// so the result outlives that buffer.
ListedService Listed(SC_HANDLE manager, const ENUM_SERVICE_STATUS_PROCESSW& entry) {
  ListedService listed;
  listed.name = Utf8FromWide(entry.lpServiceName);
  listed.image_path = ImagePathOf(manager, entry.lpServiceName);
  listed.is_program = (entry.ServiceStatusProcess.dwServiceType &
                       (SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS)) != 0;
  listed.running = entry.ServiceStatusProcess.dwCurrentState == SERVICE_RUNNING;
  return listed;
}

// One batch of EnumServicesStatusExW; false once the enumeration is complete.
bool EnumerateBatch(SC_HANDLE manager, DWORD& resume, std::vector<ListedService>& services) {
  DWORD needed = 0;
  DWORD returned = 0;
  std::vector<unsigned char> buffer(64 * 1024);
  // Goes round again only when the buffer could not take a single entry; otherwise one pass
  // delivers the batch.
  for (;;) {
    const BOOL done = ::EnumServicesStatusExW(
        manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32 | SERVICE_DRIVER, SERVICE_STATE_ALL,
        buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &returned, &resume, nullptr);
    const DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
    if (!done && error != ERROR_MORE_DATA) FailWith("Cannot enumerate the services", error);
    if (!done && returned == 0) {
      // Taking the larger of the two sizes guarantees growth on each retry, even if needed comes
      // back smaller than the present buffer.
      buffer.resize(std::max<std::size_t>(needed, buffer.size() * 2));
      continue;
    }
    const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i) services.push_back(Listed(manager, entries[i]));
    // Entries together with ERROR_MORE_DATA mean that more follow: resume then holds the place
    // where the caller's next call goes on.
    return !done;
  }
}

std::optional<ServiceKeyValue> KeyValueOf(DWORD type, const std::vector<unsigned char>& data) {
  const auto* units = reinterpret_cast<const wchar_t*>(data.data());
  const std::size_t count = data.size() / sizeof(wchar_t);
  std::wstring_view text(units, count);
  ServiceKeyValue value;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      value.kind = type == REG_SZ ? ServiceKeyValue::Kind::Text : ServiceKeyValue::Kind::ExpandText;
      // Cuts at the first null. Without one, find returns npos and substr keeps the whole text.
      value.text = Utf8FromWide(text.substr(0, text.find(L'\0')));
      return value;
    case REG_MULTI_SZ:
      value.kind = ServiceKeyValue::Kind::Strings;
      // The strings stand one after another, each closed by a null, and an empty one ends the
      // list: the units of "ab", null, "c", null, null give "ab" and "c".
      while (!text.empty() && text.front() != L'\0') {
        const std::size_t end = std::min(text.find(L'\0'), text.size());
        value.strings.push_back(Utf8FromWide(text.substr(0, end)));
        // A last string without its null makes end equal to the size; end + 1 would then reach
        // past the view, so the step is capped.
        text.remove_prefix(std::min(end + 1, text.size()));
      }
      return value;
    case REG_DWORD:
    case REG_QWORD:
      value.kind = ServiceKeyValue::Kind::Number;
      // The bytes are stored lowest first, so they are taken from the back: 01 02 00 00 gives
      // 0x0201, which is 513. The same loop serves four and eight bytes.
      for (std::size_t i = data.size(); i-- > 0;) value.number = (value.number << 8) | data[i];
      return value;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::vector<ListedService> ListMachineServices(const Machine&) {
  const ServiceHandle manager = OpenManager();
  std::vector<ListedService> services;
  DWORD resume = 0;
  // The body is empty because the call does the work: it appends to services and moves resume on,
  // which must start at zero.
  while (EnumerateBatch(manager.get(), resume, services)) {
  }
  std::sort(services.begin(), services.end(), [](const ListedService& a, const ListedService& b) {
    return common::text::WindowsNameKey(a.name) < common::text::WindowsNameKey(b.name);
  });
  return services;
}

std::optional<ListedService> FindMachineService(const Machine& machine, std::string_view name) {
  // A lookup is a search through the full listing, so it costs an enumeration with a config query
  // per service and throws where the listing throws.
  for (ListedService& service : ListMachineServices(machine)) {
    if (common::text::EqualsIgnoreCaseInvariant(service.name, name)) return std::move(service);
  }
  return std::nullopt;
}

std::optional<ServiceKeyValue> ReadServiceKeyValue(const Machine&, std::string_view service,
                                                   std::string_view value) {
  // An empty name would address the Services key itself and a backslash would lead into a subkey,
  // so neither is taken as a service's name.
  if (service.empty() || service.find('\\') != std::string_view::npos) return std::nullopt;
  const std::wstring key = kServiceKeysRoot + WideFromUtf8(service);
  const std::wstring name = WideFromUtf8(value);
  DWORD type = 0;
  DWORD size = 0;
  // No expansion: an ImagePath of REG_EXPAND_SZ is read as registered.
  constexpr DWORD kFlags = RRF_RT_ANY | RRF_NOEXPAND;
  // Without a data buffer the call reports the size alone; the second call fetches the bytes.
  LSTATUS status =
      ::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), kFlags, &type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return std::nullopt;
  if (status != ERROR_SUCCESS) FailWith("Cannot read the service's registry key", status);
  std::vector<unsigned char> data(size);
  status = ::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), kFlags, &type, data.data(),
                          &size);
  if (status != ERROR_SUCCESS) FailWith("Cannot read the service's registry key", status);
  // The second call writes back how many bytes it delivered, which may be fewer than the sizing
  // call asked room for. The surplus must go, since a number is built from every byte.
  data.resize(size);
  return KeyValueOf(type, data);
}

}  // namespace morvantel::platform
