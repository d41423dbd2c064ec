#include "platform/machine_state/certificate_store.h"

#include <algorithm>
#include <system_error>

#include "common/json/json_value.h"
#include "common/text/ascii_text.h"
#include "platform/machine/machine.h"

namespace morvantel::platform {

namespace fs = std::filesystem;
namespace json = morvantel::common::json;

std::optional<CertificateStoreLocation> ParseCertificateStoreLocation(std::string_view text) {
  constexpr std::string_view kProvider = "Cert:\\";
  if (text.size() >= kProvider.size() &&
      common::text::EqualsIgnoreCase(text.substr(0, kProvider.size()), kProvider)) {
    text.remove_prefix(kProvider.size());
  }
  const auto separator = text.find('\\');
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string_view location = text.substr(0, separator);
  std::string_view store = text.substr(separator + 1);
  while (!store.empty() && store.back() == '\\') store.remove_suffix(1);
  if (store.empty() || store.find('\\') != std::string_view::npos) return std::nullopt;
  CertificateStoreLocation where;
  if (common::text::EqualsIgnoreCase(location, "LocalMachine")) {
    where.location = "LocalMachine";
  } else if (common::text::EqualsIgnoreCase(location, "CurrentUser")) {
    where.location = "CurrentUser";
  } else {
    return std::nullopt;
  }
  where.store =
      common::text::EqualsIgnoreCase(store, "My") ? std::string("My") : std::string(store);
  return where;
}

fs::path CertificateStoreFolder(const Machine& machine, const CertificateStoreLocation& where) {
  return machine.StateFolder() / "certificates" / where.location / where.store;
}

std::vector<std::string> CertificateThumbprints(const Machine& machine,
                                                const CertificateStoreLocation& where) {
  std::vector<std::string> thumbprints;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(CertificateStoreFolder(machine, where), error)) {
    if (entry.path().extension() == ".pem") thumbprints.push_back(entry.path().stem().string());
  }
  std::sort(thumbprints.begin(), thumbprints.end());
  return thumbprints;
}

std::optional<fs::path> FindCertificateFile(const Machine& machine,
                                            const CertificateStoreLocation& where,
                                            std::string_view thumbprint) {
  for (const auto& stored : CertificateThumbprints(machine, where)) {
    if (common::text::EqualsIgnoreCase(stored, thumbprint)) {
      return CertificateStoreFolder(machine, where) / (stored + ".pem");
    }
  }
  return std::nullopt;
}

}  // namespace morvantel::platform
