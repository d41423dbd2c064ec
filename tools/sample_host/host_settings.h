#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvantel::tools::sample_host {

// A host's configuration as it reads it at its start: the "appsettings.json" beside its
// executable, then the process environment, where "__" in a variable's name stands for
// the ":" between sections (the service manager hands a service its own variables that
// way). A later source wins; keys compare ignoring letter case. JSON true and false read
// as "True" and "False", numbers as they are spelled.
class HostSettings {
 public:
  // A missing file is no error (the update supervisor's folder may hold only the
  // program); a file that cannot be read as JSON throws std::runtime_error.
  static HostSettings Load(const std::filesystem::path& appsettings,
                           const std::vector<std::string>& environment);

  std::optional<std::string> Get(std::string_view key) const;
  // A whole number 1-65535; nothing when absent or not such a number.
  std::optional<int> GetPort(std::string_view key) const;
  // "True" in any letter case.
  bool IsTrue(std::string_view key) const;

  void Set(std::string_view key, std::string value);

 private:
  std::map<std::string, std::string> values_;  // keys in lower case
};

// Where a Kestrel URL tells a host to listen: an IPv4 address ("0.0.0.0" for every
// address, as "*", "+" and "0.0.0.0" ask) and a port.
struct ListenAddress {
  std::string ipv4;
  int port = 0;
};

// "http://127.0.0.1:5005", "http://*:5006/", "http://localhost:5007"; nothing for any
// other form.
std::optional<ListenAddress> ParseListenUrl(std::string_view url);

}  // namespace morvantel::tools::sample_host
