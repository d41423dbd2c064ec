/*
 * Works out which TCP ports installed services hold by combining what the service registry, the
 * install manifests, the hosts' settings files and the services' environment blocks say. Scan
 * reads the registrations first and passes them to Discover, which resolves each service to an
 * install root, gathers that root's ports and merges services that share a root. Failure is
 * handled at two levels: an unreadable registration makes the whole scan incomplete, while a
 * damaged file under a root loses only its own ports. The functions keep no state between calls,
 * and the order of the registrations decides which service reports a shared port.
 */
#include "platform/ports/installed_service_port_inventory.h"

#include <cxxabi.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/instance_layout/instance_layout.h"
#include "common/json/json_reader.h"
#include "common/net/absolute_uri.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "platform/machine/machine.h"
#include "platform/process/service_image_path.h"
#include "platform/services/machine_services.h"

namespace morvantel::platform {

namespace fs = std::filesystem;
namespace json = morvantel::common::json;
using common::net::AbsoluteUri;
using common::net::DefaultPortOf;
using common::net::ParseAbsoluteUri;
using common::text::ContainsIgnoreCase;
using common::text::FindIgnoreCase;
using common::text::IsBlank;

namespace {

constexpr std::string_view kProductServicePrefix = "Morvantel.";
constexpr std::string_view kImagePathValue = "ImagePath";
constexpr std::string_view kEnvironmentValue = "Environment";

namespace layout_names = common::instance_layout::layout_names;
constexpr std::string_view kSetupFolderName = layout_names::kSetupFolder;
constexpr std::string_view kServicesFolderName = layout_names::kServicesFolder;
constexpr std::string_view kHostConfigFileName = layout_names::kHostConfigFileName;

constexpr std::string_view kSourceManifest = "install manifest";
constexpr std::string_view kSourceManifestAndHosts = "install manifest and host appsettings";
constexpr std::string_view kSourceHostsFallback = "host appsettings fallback";
// The two suffixes are appended to one of the three base texts above, giving for example "install
// manifest + service Environment".
constexpr std::string_view kDeclaredPortsSuffix = " + launchd EnvironmentVariables";
constexpr std::string_view kEnvironmentPortsSuffix = " + service Environment";
// How a host reads a setting from its environment: "__" stands for the ":" between levels.
constexpr std::string_view kEnvironmentLevelSeparator = "__";

// Discover drops ports outside this range, ends included in it, so a 0 or an 80 found in a file
// never becomes a reservation.
constexpr int kLowestReservablePort = 1024;
constexpr int kHighestPort = 65535;

// The demangler allocates its result with malloc, hence std::free as the deleter. When it reports
// a failure, the raw type name is returned instead, so the text still names the type.
std::string Demangled(const std::type_info* type) {
  if (type == nullptr) return "unknown exception";
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

// "Type: message" of the exception being handled; called only inside a catch block.
std::string CurrentFailureText() {
  try {
    // Rethrowing is how the active exception is reached without a parameter; with none active,
    // this would end the process through std::terminate.
    throw;
  } catch (const std::exception& failure) {
    // typeid on a reference to a polymorphic type gives the dynamic type, so the text names the
    // derived exception rather than std::exception.
    return Demangled(&typeid(failure)) + ": " + failure.what();
  } catch (...) {
    return Demangled(abi::__cxa_current_exception_type()) + ": ";
  }
}

// The reservations stay empty, so a caller cannot take part of a list for the whole.
InstalledServicePortInventoryResult Incomplete(std::string error) {
  InstalledServicePortInventoryResult result;
  result.Complete = false;
  result.Error = std::move(error);
  return result;
}

bool HasProductServicePrefix(std::string_view name) {
  return name.size() >= kProductServicePrefix.size() &&
         common::text::StartsWithIgnoreCase(name, kProductServicePrefix);
}

// Gives nothing for a number that does not fit 32 bits, so the cast at the end cannot change the
// value: 3000000000 is above 2147483647 and is dropped rather than wrapped to a negative port.
std::optional<int> Int32Of(const json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  const std::optional<std::int64_t> number = value.as_int64();
  if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
      *number > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(*number);
}

// Keeps the first occurrence and its place: {5005, 5006, 5005} becomes {5005, 5006}. Sorting
// instead would lose the order in which the sources were read, which the reservations follow.
std::vector<int> WithoutRepeats(const std::vector<int>& ports) {
  std::vector<int> distinct;
  std::set<int> seen;
  for (const int port : ports) {
    if (seen.insert(port).second) distinct.push_back(port);
  }
  return distinct;
}

// Hand-edited files carry comments and trailing commas; an editor may add a BOM.
json::Value ReadJsonFile(const fs::path& file) {
  json::ReadOptions options;
  options.allow_comments = true;
  options.allow_trailing_commas = true;
  const std::string text = common::fs::ReadWholeFile(file);
  return json::Parse(common::text::StripUtf8Bom(text), options);
}

// Folder listings come in no set order; reading them in name order (letter case aside,
// as an NTFS listing comes) keeps which file's ports come first the same on every scan.
void SortIgnoringCase(std::vector<fs::path>& paths) {
  std::vector<std::pair<std::string, fs::path>> keyed;
  keyed.reserve(paths.size());
  for (fs::path& path : paths) {
    // The key is complete before the path is moved out, whichever argument is evaluated first,
    // because std::move only casts and the move itself happens inside the pair's constructor.
    keyed.emplace_back(common::text::ToLowerInvariant(path.generic_string()), std::move(path));
  }
  // Pairs compare by key and then by path, so two names that differ only in letter case still come
  // in a fixed order.
  std::sort(keyed.begin(), keyed.end());
  paths.clear();
  for (auto& [key, path] : keyed) paths.push_back(std::move(path));
}

// The entries of a folder whose names match, compared ignoring case as the product's
// own platform would. A folder that cannot be listed has none.
std::vector<fs::path> EntriesMatching(const fs::path& folder, bool directories,
                                      bool (*matches)(std::string_view name)) {
  std::vector<fs::path> found;
  std::error_code error;
  fs::directory_iterator entries(folder, fs::directory_options::skip_permission_denied, error);
  // A failed open or increment sets error and ends the loop; the entries found up to then are
  // kept.
  for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
    // A separate error code for each entry: one whose kind cannot be read is skipped without
    // ending the listing. The kind test follows links, so a link to a folder counts as a folder.
    std::error_code kind_error;
    const bool wanted_kind =
        directories ? entries->is_directory(kind_error) : entries->is_regular_file(kind_error);
    if (wanted_kind && matches(entries->path().filename().string())) {
      found.push_back(entries->path());
    }
  }
  SortIgnoringCase(found);
  return found;
}

bool IsSetupFolderName(std::string_view name) {
  return common::text::EqualsIgnoreCase(name, kSetupFolderName);
}

bool IsServicesFolderName(std::string_view name) {
  return common::text::EqualsIgnoreCase(name, kServicesFolderName);
}

bool IsManifestFileName(std::string_view name) {
  return common::instance_layout::InstallFolderLayout::IsManifestFileName(name);
}

bool IsHostConfigFileName(std::string_view name) {
  return common::text::EqualsIgnoreCase(name, kHostConfigFileName);
}

// Every appsettings.json below the folder. Links to folders are not followed, so a link
// cycle cannot hold the scan; a subfolder that cannot be listed is passed over.
std::vector<fs::path> HostConfigFilesUnder(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  fs::recursive_directory_iterator entries(folder, fs::directory_options::skip_permission_denied,
                                           error);
  for (const fs::recursive_directory_iterator end; !error && entries != end;
       entries.increment(error)) {
    std::error_code kind_error;
    // A link to a regular file passes this test, although links to folders are not descended into.
    if (entries->is_regular_file(kind_error) &&
        IsHostConfigFileName(entries->path().filename().string())) {
      found.push_back(entries->path());
    }
  }
  SortIgnoringCase(found);
  return found;
}

// The ports of one install manifest. Throws when the file is damaged.
std::vector<int> PortsOfManifest(const fs::path& file) {
  const json::Value document = ReadJsonFile(file);
  if (!document.is_object()) throw std::runtime_error("the manifest is not a JSON object");
  std::vector<int> ports;
  const json::Value* recorded = document.FindLastExact("ports");
  // A manifest that records no ports is valid and gives an empty list, unlike a document that is
  // not an object, which throws.
  if (recorded == nullptr || !recorded->is_object()) return ports;
  for (const std::string_view name : {"app", "workflow", "management"}) {
    const json::Value* port = recorded->FindLastExact(name);
    if (port == nullptr) continue;
    // Throwing here discards the ports already collected from this file: with "app" 5005 and
    // "workflow" given as text, the manifest yields nothing. A number too large for 32 bits is
    // milder and costs only itself.
    if (!port->is_number()) {
      throw std::runtime_error("the manifest port '" + std::string(name) + "' is not a number");
    }
    if (const std::optional<int> number = Int32Of(*port)) ports.push_back(*number);
  }
  return ports;
}

void AppendAll(std::vector<int>& ports, const std::vector<int>& more) {
  ports.insert(ports.end(), more.begin(), more.end());
}

// Lower-casing the root makes two spellings of one folder share a key: "/srv/App" and "/srv/app"
// with port 5005 both give "/srv/app 5005".
std::string RepeatKey(std::string_view root, int port) {
  return common::text::ToLowerInvariant(root) + " " + std::to_string(port);
}

std::string TrimQuotesBlanksAndBraces(std::string_view text) {
  return std::string(common::text::TrimCharacters(text, "\"' {}"));
}

// Every occurrence of what (letter case ignored) replaced by with.
std::string ReplaceEvery(std::string_view text, std::string_view what, std::string_view with) {
  std::string replaced;
  // from marks the end of the last match, and the text between matches is copied unchanged. For
  // "A__B" with "__" and ":", the match at 1 appends "A" and ":", from becomes 3, and the rest "B"
  // completes "A:B". Replacements are not searched again, and what has to be non-empty for from to
  // move past a match.
  std::size_t from = 0;
  for (std::size_t at = FindIgnoreCase(text, what); at != std::string_view::npos;
       at = FindIgnoreCase(text, what, from)) {
    replaced.append(text.substr(from, at - from));
    replaced.append(with);
    from = at + what.size();
  }
  replaced.append(text.substr(from));
  return replaced;
}

std::string ReplaceEscapedBlanks(std::string_view text) {
  return ReplaceEvery(text, "\\x20", " ");
}

// The text from the last drive-letter root ("C:\" or "C:/") on, so that an argument such
// as "--root=C:\Apps" yields the path alone; the whole text when it names no drive.
std::string_view FromLastDriveRoot(std::string_view text) {
  // The index is unsigned, so size() - 3 would wrap round for a shorter text; three characters are
  // also the least a drive root needs.
  if (text.size() < 3) return text;
  // Walks from the end so that the last root wins. For "--root=C:\Apps", 14 characters long, i
  // runs from 11 down to 7, where "C:\" matches and "C:\Apps" is returned. The loop leaves at 0 by
  // a break because an unsigned i >= 0 would hold forever.
  for (std::size_t i = text.size() - 3;; --i) {
    if (common::text::IsAsciiLetter(text[i]) && text[i + 1] == ':' &&
        (text[i + 2] == '\\' || text[i + 2] == '/')) {
      return text.substr(i);
    }
    if (i == 0) break;
  }
  return text;
}

bool Holds(const std::vector<int>& ports, int port) {
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// A setting name of the environment as the path VisitConfig builds for a file's setting.
std::string SettingPathOf(std::string_view name) {
  return ReplaceEvery(name, kEnvironmentLevelSeparator, ":");
}

// The whole trimmed text must be one number: " 5101 " gives 5101, while "5101x" stops before the
// end and gives nothing, as do an empty text and a value too large for int.
std::optional<int> WholeNumberOf(std::string_view text) {
  const std::string_view digits = common::text::TrimWhiteSpace(text);
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// The records that name the port in one service's view of its root: the manifests that
// record it, and the service itself when its own registration names it.
std::vector<std::string> RecordsOf(
    int port, const std::vector<InstalledServicePortInventory::ManifestPorts>& manifests,
    const InstalledServicePortInventory::ServiceRegistration& registration,
    const std::vector<int>& declared_ports) {
  // A port found only in the host settings files matches neither test below and leaves the list
  // empty.
  std::vector<std::string> records;
  for (const InstalledServicePortInventory::ManifestPorts& manifest : manifests) {
    if (Holds(manifest.Ports, port)) records.push_back(manifest.FileName);
  }
  if (Holds(declared_ports, port) || Holds(registration.EnvironmentPorts, port)) {
    records.push_back(registration.Name);
  }
  return records;
}

// The installation folder whose host folder holds the service's program, as the ownership
// of services reads it (links followed); nothing when the program lies in no host folder or
// that folder is not there.
std::optional<std::string> OwnerFolderOf(const ServiceProgram& program) {
  if (!program.file) return std::nullopt;
  const std::optional<fs::path> folder =
      common::instance_layout::InstallFolderLayout::InstallFolderOfHostExecutable(*program.file);
  // With an error code, a folder that cannot be examined reads as absent instead of throwing, and
  // TryResolveInstallRoot goes on to search the text.
  std::error_code error;
  if (!folder || !fs::is_directory(*folder, error)) return std::nullopt;
  return folder->string();
}

// Adds only names not yet present, ignoring letter case, and keeps the spelling met first:
// "Instance-alpha.json" is not added beside "instance-Alpha.json".
void AddRecords(std::vector<std::string>& records, const std::vector<std::string>& more) {
  for (const std::string& record : more) {
    const bool known = std::any_of(records.begin(), records.end(), [&](const std::string& r) {
      return common::text::EqualsIgnoreCase(r, record);
    });
    if (!known) records.push_back(record);
  }
}

}  // namespace

std::string ToString(const InstalledPortReservation& reservation) {
  return "InstalledPortReservation { Port = " + std::to_string(reservation.Port) +
         ", ServiceName = " + reservation.ServiceName +
         ", InstallRoot = " + reservation.InstallRoot + ", Source = " + reservation.Source +
         ", RecordedFor = [" + common::text::Join(reservation.RecordedFor, ", ") + "] }";
}

InstalledServicePortInventoryResult InstalledServicePortInventory::Scan(const Machine& machine,
                                                                        const ToolLog& log) {
  try {
    const RegistrationsRead read = ReadWindowsRegistrations(machine);
    // Registrations read before the failure are dropped, because the ports of the services that
    // were not reached would otherwise look free.
    if (read.Error) return Incomplete(*read.Error);
    InstalledServicePortInventoryResult result = Discover(machine, read.Registrations);
    // The log runs inside the try block, so an exception from it also turns the finished scan into
    // an incomplete result.
    if (log) {
      for (const InstalledPortReservation& reservation : result.Reservations) {
        log("[ports] installed service '" + reservation.ServiceName + "' reserves " +
            std::to_string(reservation.Port) + " for '" + reservation.InstallRoot + "' (" +
            reservation.Source + ").");
      }
    }
    return result;
  } catch (...) {
    return Incomplete("Installed Morvantel service inventory failed: " + CurrentFailureText());
  }
}

InstalledServicePortInventory::RegistrationsRead
InstalledServicePortInventory::ReadWindowsRegistrations(const Machine& machine) {
  std::vector<std::string> enumerated;
  try {
    for (const ListedService& service : ListMachineServices(machine)) {
      // Entries that are not programs are left out here. The order of the listing is kept, since
      // Discover reports a shared port under the first service it meets.
      if (service.is_program) enumerated.push_back(service.name);
    }
  } catch (...) {
    return {.Registrations = {},
            .Error = "Could not enumerate Windows services: " + CurrentFailureText()};
  }
  return ReadRegistrations(
      [&machine](std::string_view service, std::string_view value) {
        return ReadServiceKeyValue(machine, service, value);
      },
      enumerated);
}

InstalledServicePortInventory::RegistrationsRead InstalledServicePortInventory::ReadRegistrations(
    const ServiceValueReader& read, const std::vector<std::string>& enumerated_services) {
  std::vector<ServiceRegistration> registrations;
  try {
    for (const std::string& name : enumerated_services) {
      if (!HasProductServicePrefix(name)) continue;
      const std::optional<ServiceKeyValue> image = read(name, kImagePathValue);
      // Testing image first keeps the later reads of its kind and text from touching an empty
      // optional.
      const bool is_text = image && (image->kind == ServiceKeyValue::Kind::Text ||
                                     image->kind == ServiceKeyValue::Kind::ExpandText);
      // One product service without a usable ImagePath stops the whole reading: its install root
      // cannot be found, so its ports would be missing from a result that claims to be complete.
      if (!is_text || IsBlank(image->text)) {
        return {.Registrations = std::move(registrations),
                .Error = "Could not read ImagePath for installed service '" + name +
                         "' from the Windows service registry."};
      }
      ServiceRegistration registration{name, image->text, std::nullopt};
      const std::optional<ServiceKeyValue> environment = read(name, kEnvironmentValue);
      // The environment block is optional. A missing value, or one that is not a list of strings,
      // leaves EnvironmentPorts empty and is no error, unlike a missing ImagePath.
      if (environment && environment->kind == ServiceKeyValue::Kind::Strings) {
        registration.EnvironmentPorts = EnvironmentPorts(environment->strings);
      }
      registrations.push_back(std::move(registration));
    }
  } catch (...) {
    return {.Registrations = std::move(registrations),
            .Error = "Could not enumerate Windows services: " + CurrentFailureText()};
  }
  return {.Registrations = std::move(registrations), .Error = std::nullopt};
}

// Handles the registrations one by one. A service that is blank, not the product's, or without a
// resolvable root is skipped whole, its environment ports included, and the result still counts as
// complete.
InstalledServicePortInventoryResult InstalledServicePortInventory::Discover(
    const Machine& machine, const std::vector<ServiceRegistration>& registrations) {
  InstalledServicePortInventoryResult result;
  // Holds an index and not a pointer, because push_back on the reservations may move them in
  // memory.
  std::map<std::string, std::size_t> reported;  // RepeatKey -> index of its reservation
  for (const ServiceRegistration& registration : registrations) {
    if (IsBlank(registration.Name) || IsBlank(registration.CommandLine)) continue;
    if (!LooksLikeMorvantelService(registration.Name, registration.CommandLine)) continue;
    std::string root;
    if (!TryResolveInstallRoot(machine, registration.CommandLine, root)) continue;

    const std::vector<ManifestPorts> manifests = ReadManifestPortsByFile(root);
    std::vector<int> manifest_ports;
    for (const ManifestPorts& manifest : manifests) AppendAll(manifest_ports, manifest.Ports);
    manifest_ports = WithoutRepeats(manifest_ports);
    const std::vector<int> host_ports = ReadHostConfigPorts(root);
    const std::vector<int> declared_ports = registration.DeclaredPorts.value_or(std::vector<int>{});
    // The order of appending is the order of the reservations: manifests, host settings, declared
    // ports, then environment. A port named by several of them keeps its earliest place.
    std::vector<int> ports = manifest_ports;
    AppendAll(ports, host_ports);
    AppendAll(ports, declared_ports);
    AppendAll(ports, registration.EnvironmentPorts);
    ports = WithoutRepeats(ports);

    // The label describes all the ports of this service together, not the single port. The first
    // text is also chosen when the host files gave nothing, so a service with only environment
    // ports gets "host appsettings fallback + service Environment".
    std::string source(manifest_ports.empty() ? kSourceHostsFallback
                       : host_ports.empty()   ? kSourceManifest
                                              : kSourceManifestAndHosts);
    if (!declared_ports.empty()) source += kDeclaredPortsSuffix;
    if (!registration.EnvironmentPorts.empty()) source += kEnvironmentPortsSuffix;

    for (const int port : ports) {
      if (port < kLowestReservablePort || port > kHighestPort) continue;
      const std::vector<std::string> records =
          RecordsOf(port, manifests, registration, declared_ports);
      // Several services of one install root hold the same ports; the first one met
      // reports them, and whom the others record them for is added to its report.
      const auto [known, inserted] =
          reported.emplace(RepeatKey(root, port), result.Reservations.size());
      if (!inserted) {
        AddRecords(result.Reservations[known->second].RecordedFor, records);
        continue;
      }
      result.Reservations.push_back(
          InstalledPortReservation{port, registration.Name, root, source, records});
    }
  }
  result.Complete = true;
  return result;
}

// ReadRegistrations has already kept only prefixed names, so the search of the command line
// matters for registrations that reach Discover by another way, where a host's name anywhere in
// the line is enough.
bool InstalledServicePortInventory::LooksLikeMorvantelService(std::string_view name,
                                                              std::string_view command_line) {
  if (HasProductServicePrefix(name)) return true;
  for (const std::string_view host :
       {"Morvantel.Application.Service", "Morvantel.Workflow.Service", "Morvantel.Web.Portal"}) {
    if (ContainsIgnoreCase(command_line, host)) return true;
  }
  return false;
}

bool InstalledServicePortInventory::TryResolveInstallRoot(const Machine& machine,
                                                          std::string_view command_line,
                                                          std::string& root) {
  // The program the service manager starts, placed where its links lead, names its
  // installation folder by the rule that says whose a service is; the text of the program,
  // then the command line as written, still find a root that a host folder of another name
  // or only an argument names.
  const ServiceProgram program = ReadServiceImagePath(machine, command_line);
  // The folder found from the program takes precedence; the text searches below run only when it
  // gives nothing, and the second of them only when the first fails.
  if (const std::optional<std::string> owner = OwnerFolderOf(program)) {
    root = *owner;
    return true;
  }
  return RootBeforeServicesFolder(machine, program.program, root) ||
         RootBeforeServicesFolder(machine, command_line, root);
}

bool InstalledServicePortInventory::RootBeforeServicesFolder(const Machine& machine,
                                                             std::string_view command_line,
                                                             std::string& root) {
  try {
    if (IsBlank(command_line)) return false;
    const std::string_view text = common::text::TrimWhiteSpace(command_line);
    // The backslash form is tried over the whole text first, so it wins even when a "/Services/"
    // stands earlier. A match at position 0 is refused below because no root precedes it.
    std::size_t position = FindIgnoreCase(text, "\\Services\\");
    const bool backslash_form = position != std::string_view::npos;
    if (!backslash_form) position = FindIgnoreCase(text, "/Services/");
    if (position == std::string_view::npos || position == 0) return false;

    std::string_view before = common::text::TrimWhiteSpace(text.substr(0, position));
    std::string candidate;
    // A quote marks the start of a path that may hold blanks: in "C:\My Apps\Services\Host.exe"
    // with its quotes, the text before the match is a quote and C:\My Apps, and what follows the
    // quote is the candidate.
    if (const std::size_t quote = before.find_last_of("\"'"); quote != std::string_view::npos) {
      candidate = std::string(before.substr(quote + 1));
    } else if (backslash_form) {
      candidate = std::string(FromLastDriveRoot(before));
    } else {
      const std::size_t separator = before.find_last_of(" \t=;{[");
      if (separator != std::string_view::npos) before.remove_prefix(separator + 1);
      // Unescaping has to come after the split, or the blank made from "\x20" would itself act as
      // a separator. From "ROOT=/opt/my\x20app" the split at "=" leaves "/opt/my\x20app", which
      // becomes "/opt/my app".
      candidate = ReplaceEscapedBlanks(before);
    }
    candidate = TrimQuotesBlanksAndBraces(candidate);
    if (candidate.empty()) return false;

    // Registered paths are in the Windows form; the directory is looked for where that
    // path lies on this machine.
    std::string absolute =
        fs::absolute(machine.ToNativePath(candidate)).lexically_normal().string();
    // One form without trailing separators lets the same folder give the same RepeatKey. A path
    // made only of separators, such as "/", shrinks to nothing and is refused.
    while (!absolute.empty() && (absolute.back() == '/' || absolute.back() == '\\')) {
      absolute.pop_back();
    }
    if (absolute.empty()) return false;
    std::error_code error;
    if (!fs::is_directory(common::fs::PathFromUtf8(absolute), error)) return false;
    // root is written only after every check has passed, so a failed attempt leaves the caller's
    // value as it was.
    root = std::move(absolute);
    return true;
  } catch (...) {
    return false;
  }
}

// Flattens the lists of all manifests into one. Discover calls ReadManifestPortsByFile instead,
// because it also needs to know which manifest names a port.
std::vector<int> InstalledServicePortInventory::ReadManifestPorts(const std::string& root) {
  std::vector<int> ports;
  for (const ManifestPorts& manifest : ReadManifestPortsByFile(root)) {
    AppendAll(ports, manifest.Ports);
  }
  return WithoutRepeats(ports);
}

std::vector<InstalledServicePortInventory::ManifestPorts>
InstalledServicePortInventory::ReadManifestPortsByFile(const std::string& root) {
  std::vector<ManifestPorts> manifests;
  // On a case-sensitive file system "Setup" and "setup" can exist side by side; both match and
  // both are read.
  for (const fs::path& setup :
       EntriesMatching(common::fs::PathFromUtf8(root), true, IsSetupFolderName)) {
    for (const fs::path& manifest : EntriesMatching(setup, false, IsManifestFileName)) {
      // A damaged manifest gives none of its own ports; the others still count, so that
      // a neighbour's ports are never handed out because of one bad file.
      try {
        // A readable manifest without ports is still listed, with an empty list. If
        // PortsOfManifest throws, nothing has been added yet.
        manifests.push_back(
            {manifest.filename().string(), WithoutRepeats(PortsOfManifest(manifest))});
      } catch (...) {
      }
    }
  }
  return manifests;
}

std::vector<int> InstalledServicePortInventory::ReadHostConfigPorts(const std::string& root) {
  std::vector<int> ports;
  for (const fs::path& services :
       EntriesMatching(common::fs::PathFromUtf8(root), true, IsServicesFolderName)) {
    for (const fs::path& file : HostConfigFilesUnder(services)) {
      // As with the manifests: a damaged file costs only its own ports.
      try {
        // Ports are gathered in a list local to the file and appended only after the visit ends,
        // so a failure halfway leaves none of them behind.
        std::vector<int> found;
        VisitConfig(ReadJsonFile(file), "", found);
        AppendAll(ports, found);
      } catch (...) {
      }
    }
  }
  return WithoutRepeats(ports);
}

// Walks nested objects and carries the names passed so far, joined by ":", as the prefix. A URL
// under "Kestrel", "Endpoints", "Http", "Url" is reached with the path
// "Kestrel:Endpoints:Http:Url". Arrays and other kinds of value are passed over.
void InstalledServicePortInventory::VisitConfig(const json::Value& element, std::string_view prefix,
                                                std::vector<int>& ports) {
  if (!element.is_object()) return;
  for (const json::Member& member : element.members()) {
    const std::string path = prefix.empty() ? member.name : std::string(prefix) + ":" + member.name;
    const json::Value& value = member.value;
    if (value.is_object()) {
      VisitConfig(value, path, ports);
    } else if (value.is_number()) {
      // The port test looks at the last name alone, whatever level it stands on.
      if (!IsKnownPortProperty(member.name)) continue;
      if (const std::optional<int> port = Int32Of(value)) ports.push_back(*port);
    } else if (value.is_string()) {
      // Here the whole path counts: a string anywhere below a name containing "Kestrel" is tried
      // as a URL, whatever its own name is.
      if (ContainsIgnoreCase(path, "Kestrel") || IsKnownUrlProperty(member.name)) {
        AddUrlPort(value.as_string(), ports);
      }
    }
  }
}

bool InstalledServicePortInventory::IsKnownPortProperty(std::string_view name) {
  // The whole name must match but letter case is ignored, so "UIPort" is found through "UIPOrt",
  // while "AppPortRange" is not found.
  for (const std::string_view known : {"AppPort", "WorkflowPort", "ManagementPort", "MgmtPort",
                                       "GatePort", "UIPOrt", "ServicePort"}) {
    if (common::text::EqualsIgnoreCase(name, known)) return true;
  }
  return false;
}

bool InstalledServicePortInventory::IsKnownUrlProperty(std::string_view name) {
  for (const std::string_view known : {"KestrelUrl", "AppServiceUrl", "WorkflowServiceUrl"}) {
    if (common::text::EqualsIgnoreCase(name, known)) return true;
  }
  return false;
}

void InstalledServicePortInventory::AddUrlPort(std::string_view text, std::vector<int>& ports) {
  if (IsBlank(text)) return;
  // One setting may list several URLs separated by ";". Each piece stands alone, so one that does
  // not parse is skipped and the others still count.
  for (const std::string_view written : common::text::Split(text, ';')) {
    const std::string_view piece = common::text::TrimWhiteSpace(written);
    if (piece.empty()) continue;
    const std::optional<AbsoluteUri> uri = ParseAbsoluteUri(piece);
    if (!uri || !uri->explicit_port) continue;
    // A port equal to the scheme's default is skipped even when it is written out: a list with
    // http on 5005 and https on 443 adds only 5005.
    if (*uri->explicit_port == DefaultPortOf(uri->scheme)) continue;
    ports.push_back(*uri->explicit_port);
  }
}

std::vector<int> InstalledServicePortInventory::EnvironmentPorts(
    const std::vector<std::string>& assignments) {
  std::vector<int> ports;
  for (const std::string& assignment : assignments) {
    // Splitting at the first "=" keeps later ones in the value. An entry without "=", or with
    // nothing before it, names no setting and is skipped.
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    const std::string path = SettingPathOf(std::string_view(assignment).substr(0, equals));
    const std::string_view value = std::string_view(assignment).substr(equals + 1);
    const std::size_t last_level = path.rfind(':');
    // The name is a view into path, which has to stay unchanged while the name is in use. For
    // "Settings__AppPort=5005" the path is "Settings:AppPort", the last ":" is at 8, the name is
    // "AppPort" and the port 5005.
    const std::string_view name = last_level == std::string::npos
                                      ? std::string_view(path)
                                      : std::string_view(path).substr(last_level + 1);
    // The port names are tested before the path, so "Kestrel__AppPort=5005" is read as a number
    // and not as a URL.
    if (IsKnownPortProperty(name)) {
      if (const std::optional<int> port = WholeNumberOf(value)) ports.push_back(*port);
    } else if (ContainsIgnoreCase(path, "Kestrel") || IsKnownUrlProperty(name)) {
      AddUrlPort(value, ports);
    }
  }
  return WithoutRepeats(ports);
}

}  // namespace morvantel::platform
