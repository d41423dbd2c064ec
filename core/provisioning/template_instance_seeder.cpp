/*
 * Copies a prepared instance from disk into an install root and then turns the copy into an
 * instance of its own. SeedAsync sets the order: arguments, source folder, framework version and
 * entry names are checked first, then the tree is copied, and the steps after that edit what the
 * copy put there. CopyWalk does the recursive work for the tree, for a domain's site and for a
 * copied pages folder. With a TreeSurvey attached the same walk records names instead of writing,
 * so the check and the copy follow the same rules about what is left out.
 */
#include "core/provisioning/template_instance_seeder.h"

#include <algorithm>
#include <array>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/fs/atomic_file.h"
#include "common/fs/file_system.h"
#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/fs/windows_names.h"
#include "common/instance_layout/instance_layout.h"
#include "common/random/guid.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"
#include "core/framework/framework_version.h"

namespace morvantel::core::provisioning {
namespace {

namespace fs = std::filesystem;
using common::errors::ArgumentError;
using common::text::IsBlank;
using common::text::ToLowerInvariant;

constexpr std::string_view kVersionFolder = common::instance_layout::layout_names::kVersionFolder;
constexpr std::string_view kSitesFolder = common::instance_layout::layout_names::kSitesFolder;
constexpr std::string_view kUpperPages = "Pages";
constexpr std::string_view kLowerPages = "pages";
constexpr std::string_view kSiteSettingsFile =
    common::instance_layout::layout_names::kSiteSettingsFileName;
constexpr std::string_view kTemplateSite = common::instance_layout::layout_names::kDefaultSiteName;
constexpr std::string_view kFingerprintFile =
    common::instance_layout::layout_names::kFingerprintFileName;

// Kept in lower case because IsExcludedVersionFolder lowers the name before it compares; an entry
// with a capital letter would never match.
constexpr std::array<std::string_view, 4> kExcludedVersionFolders = {"backup", "update", "debug",
                                                                     "cachepermanent"};
constexpr std::array<std::string_view, 2> kExcludedVersionPrefixes = {".staging-", ".backup-"};

// The store registration marker and token belong to the template's own identity.
const std::array<fs::path, 2> kIdentityFiles = {fs::path("Cache") / ".registered",
                                                fs::path("Settings") / ".store.token"};

using logging::ReportTo;

bool IsBlankPath(const fs::path& path) {
  return IsBlank(common::fs::PathUtf8(path));
}

// One name that stays inside the folder it is joined to: no separator of either kind and
// no "." or "..".
bool IsPlainFolderName(std::string_view name) {
  if (common::fs::IsEmptyOrDotSegment(name)) return false;
  // The explicit length 3 keeps the NUL character in the set; a view made from the literal alone
  // would end before it and hold just the two separators.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The host goes into a connection string inside a JSON string: a quote or backslash would
// break the file, a semicolon would add keys of its own to the connection.
bool IsAcceptableDatabaseHost(std::string_view host) {
  return std::none_of(host.begin(), host.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would fall
    // under the 0x20 test. An empty host passes here, so SeedAsync tests for a blank one first.
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F || c == '"' || c == '\'' || c == '\\' || c == ';';
  });
}

bool IsHostNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// Every occurrence of the pattern (ignoring letter case) that stands as a whole setting: not
// the end of a longer key ("ReplicaHost=localhost" is another setting than "Host=") and not
// the start of a longer host name ("Host=127.0.0.10" names another machine than
// "Host=127.0.0.1").
std::string ReplaceHostSetting(std::string_view text, std::string_view pattern,
                               std::string_view replacement) {
  std::string result;
  result.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = i + pattern.size();
    if (common::text::StartsWithIgnoreCase(text.substr(i), pattern) &&
        (i == 0 || !IsHostNameCharacter(text[i - 1])) &&
        (end == text.size() || !IsHostNameCharacter(text[end]))) {
      result += replacement;
      i = end;
    } else {
      result += text[i];
      ++i;
    }
  }
  return result;
}

using common::fs::Files;
using common::fs::IsLink;

// The entry's own status, as the machine resolves the name; "none" (taken for missing) when
// it cannot be examined.
fs::file_status OwnStatus(const fs::path& path) {
  try {
    return Files().Status(path);
  } catch (const fs::filesystem_error&) {
    return fs::file_status(fs::file_type::none);
  }
}

// A link to a folder gives false, because the status is that of the link itself; so does a path
// that cannot be examined.
bool IsRealDirectory(const fs::path& path) {
  return fs::is_directory(OwnStatus(path));
}

// A link whose target is gone still counts as existing, so its name is treated as taken.
bool NameExists(const fs::path& path) {
  return fs::exists(OwnStatus(path));
}

// The folder's entries by name, ignoring letter case first, as the server's file system
// lists them; the order is what "first" means when a folder is chosen from several.
std::vector<fs::directory_entry> SortedEntries(const fs::path& folder) {
  // The whole listing is read before any entry is handed out, and a folder that cannot be read
  // throws filesystem_error.
  std::vector<fs::directory_entry> entries(fs::directory_iterator(folder), {});
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keys.emplace_back(ToLowerInvariant(entries[i].path().filename().string()), i);
  }
  // Indices are sorted beside the lowered names, so each name is lowered once. The exact name
  // settles ties: "Pages" and "pages" have the same key, and "Pages" comes first.
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return entries[a.second].path().filename() < entries[b.second].path().filename();
  });
  std::vector<fs::directory_entry> sorted;
  sorted.reserve(entries.size());
  for (const auto& key : keys) sorted.push_back(entries[key.second]);
  return sorted;
}

// For work that may be left undone: a folder that cannot be listed counts as an empty one, where
// SortedEntries would end the whole seeding.
std::vector<fs::directory_entry> SortedEntriesOrNone(const fs::path& folder) {
  try {
    return SortedEntries(folder);
  } catch (const fs::filesystem_error&) {
    return {};
  }
}

// A folder on the install side, made when missing; never one reached through a link.
void EnsureDirectory(const fs::path& path) {
  // The status is read once and the link test comes first, so CreateFolder is reached only for a
  // name that is neither a link nor a folder.
  const fs::file_status status = OwnStatus(path);
  if (fs::is_symlink(status)) throw LinkedInstancePathError(path);
  if (fs::is_directory(status)) return;
  Files().CreateFolder(path);
}

// Overwriting a link could change the file it names, so the target is tested first. Only the last
// name is looked at here; the folders the walk goes down through were tested by EnsureDirectory
// when it entered them.
void CopyFileOver(const fs::path& source, const fs::path& target) {
  if (IsLink(target)) throw LinkedInstancePathError(target);
  Files().CopyFile(source, target, common::fs::CopyMode::Overwrite);
}

// What a walk that copies nothing found of what the copy would write: every name judged by
// the Windows name rule, the deepest path kept (relative to the copy's target).
struct TreeSurvey {
  std::string deepest;
  std::size_t deepest_length = 0;

  void Note(const fs::path& target, bool folder) {
    const std::string relative = target.generic_string();
    // The root of the walk arrives as an empty path. It stands for the instance's own folder,
    // whose name does not come from the template, so there is nothing to judge.
    if (relative.empty()) return;
    const std::string name = target.filename().string();
    if (const std::optional<common::fs::WindowsNameFinding> finding =
            common::fs::JudgeWindowsNameToMake(name)) {
      throw errors::InstallationAbortedException(
          errors::setup_error_codes::kInstallFailed,
          "Template entry '" + common::text::EscapeControlCharacters(relative) + "' " +
              common::fs::DescribeWindowsNameFinding(*finding, name,
                                                     folder ? common::fs::WindowsNameKind::kFolder
                                                            : common::fs::WindowsNameKind::kFile));
    }
    // Windows counts path lengths in UTF-16 units, not bytes: "Pages/é.txt" is 11 units but 12
    // bytes in UTF-8. Of several paths with the same length the first one met is kept.
    if (const std::size_t length = common::text::Utf16Length(relative); length > deepest_length) {
      deepest = relative;
      deepest_length = length;
    }
  }
};

// One copy: the tree it may reach (canonical), the token and where warnings go. Source
// paths below the boundary are walked without entering links, so they stay canonical. With
// a survey the walk writes nothing: it tells the survey what it would write, below an
// empty target.
struct CopyWalk {
  fs::path boundary;
  std::stop_token cancellation;
  logging::ProgressSink* log;
  // Borrowed, not owned: the survey must live as long as the walk that points to it.
  TreeSurvey* survey = nullptr;

  // fs::canonical throws when the source is missing. Callers must start the walk at the boundary
  // and not at the path they were given, since CopyLink works out relative link texts from entry
  // paths and needs those to be canonical.
  static CopyWalk Over(const fs::path& source, std::stop_token cancellation,
                       logging::ProgressSink* log) {
    return CopyWalk{fs::canonical(source), std::move(cancellation), log};
  }

  // Asked before each entry, so a stop takes effect between two entries and not in the middle of a
  // file. A default token never reports a stop, so walks started with {} run to their end.
  void ThrowIfCancelled() const {
    if (cancellation.stop_requested()) throw TemplateSeedingCancelledError();
  }

  // MakeFolder, PlaceFile and the survey test in CopyLink are where surveying and copying part
  // ways. A new kind of write needs the same test, or SurveyTree would change the disk.
  void MakeFolder(const fs::path& target) const {
    if (survey != nullptr) return survey->Note(target, /*folder=*/true);
    EnsureDirectory(target);
  }

  void PlaceFile(const fs::path& source, const fs::path& target) const {
    if (survey != nullptr) return survey->Note(target, /*folder=*/false);
    CopyFileOver(source, target);
  }

  void CopyEntry(const fs::path& source, const fs::path& target) const {
    std::error_code error;
    // symlink_status describes the link itself. A status that follows links would show the folder
    // behind it, and the walk could then leave the boundary or run in circles through a link to a
    // parent folder.
    const fs::file_status status = fs::symlink_status(source, error);
    if (error) throw fs::filesystem_error("cannot read the template entry", source, error);
    if (fs::is_symlink(status)) {
      CopyLink(source, target);
    } else if (fs::is_directory(status)) {
      CopyFolder(source, target);
    } else {
      PlaceFile(source, target);
    }
  }

  void CopyFolder(const fs::path& source, const fs::path& target) const {
    // The folder is made before its entries because they are placed inside it; an empty source
    // folder therefore still appears in the copy.
    MakeFolder(target);
    for (const fs::directory_entry& entry : SortedEntries(source)) {
      ThrowIfCancelled();
      CopyEntry(entry.path(), target / entry.path().filename());
    }
  }

  void CopyVersionFolder(const fs::path& source, const fs::path& target) const {
    MakeFolder(target);
    // The exclusions apply to the direct entries alone. Below them CopyEntry goes on through
    // CopyFolder, which leaves nothing out by name: "Version/debug" is skipped,
    // "Version/bin/debug" is copied.
    for (const fs::directory_entry& entry : SortedEntries(source)) {
      ThrowIfCancelled();
      const std::string name = entry.path().filename().string();
      // A link that cannot be followed yields false and is judged by the file rule; unless it ends
      // in ".log", CopyLink then warns about it.
      std::error_code ignored;
      // A link is judged by what it names, like the folder or file it stands for.
      const bool folder = fs::is_directory(entry.path(), ignored);
      if (folder ? TemplateInstanceSeeder::IsExcludedVersionFolder(name)
                 : TemplateInstanceSeeder::IsExcludedVersionFile(name)) {
        continue;
      }
      CopyEntry(entry.path(), target / entry.path().filename());
    }
  }

  void CopyInstanceTree(const fs::path& source, const fs::path& target) const {
    MakeFolder(target);
    for (const fs::directory_entry& entry : SortedEntries(source)) {
      ThrowIfCancelled();
      const fs::path name = entry.path().filename();
      // Just the top level is looked at, so a folder called "Version" further down is copied
      // whole. A "Version" that is a link goes through CopyEntry to CopyLink and is not filtered.
      // The copy keeps the template's own spelling of the name.
      if (IsRealDirectory(entry.path()) &&
          ToLowerInvariant(name.string()) == ToLowerInvariant(kVersionFolder)) {
        CopyVersionFolder(entry.path(), target / name);
      } else {
        CopyEntry(entry.path(), target / name);
      }
    }
  }

  // Inside the boundary a file link is copied as its file and a folder link is made again
  // with the relative text that reaches the same place in the copy; a link elsewhere or
  // nowhere is left out.
  void CopyLink(const fs::path& link, const fs::path& target) const {
    std::error_code error;
    // canonical follows a chain of links to its end and fails when something on the way is
    // missing, so a dangling link leaves the walk here with a warning.
    const fs::path resolved = fs::canonical(link, error);
    if (error) {
      ReportTo(log,
               "[warn] Template link not copied, its target cannot be resolved: " + link.string());
      return;
    }
    // The boundary is the source of this one copy. When RegisterDomainSite copies a single site, a
    // link from it to a neighbouring site is left out, although CopyTree, whose boundary is the
    // whole instance, keeps the same link.
    if (!common::fs::IsInsideOrSame(boundary, resolved)) {
      ReportTo(log,
               "[warn] Template link not copied, it leads out of the template: " + link.string());
      return;
    }
    if (!fs::is_directory(resolved, error)) {
      PlaceFile(resolved, target);
      return;
    }
    // The link's name is judged like a folder's, but the walk does not go behind it, just as the
    // copy makes the link without entering it.
    if (survey != nullptr) return survey->Note(target, /*folder=*/true);
    // Both paths are canonical, so comparing their text is enough. A link "/t/Sites/a/img" that
    // resolves to "/t/Sites/shared/img" gets the text "../shared/img", which leads to the copied
    // folder when used from the same place in the copy. An absolute text would lead back into the
    // template.
    const fs::path text = resolved.lexically_relative(link.parent_path());
    if (NameExists(target)) {
      // Seeding over an earlier copy finds its own link again and accepts it silently. Anything
      // else under that name stays as it is, unlike files, which are overwritten. read_symlink
      // resets the error, so the last test speaks of this call.
      if (IsLink(target) && fs::read_symlink(target, error) == text && !error) return;
      ReportTo(log, "[warn] Template link not made again, something else is at " + target.string());
      return;
    }
    Files().CreateLink(text, target);
  }
};

}  // namespace

// Keeps the address and not a copy, so the random source must outlive the seeder.
TemplateInstanceSeeder::TemplateInstanceSeeder(common::random::RandomSource& random)
    : random_(&random) {}

framework::FrameworkInstallResult TemplateInstanceSeeder::SeedAsync(
    const fs::path& template_root, const fs::path& install_dir,
    const common::instance_layout::InstanceName& instance_name,
    std::optional<std::string_view> database_host, std::optional<std::string_view> domain,
    logging::ProgressSink* log, std::stop_token cancellation) const {
  // The argument checks all come before the first write, so a refused call leaves the install side
  // as it was.
  if (IsBlankPath(template_root)) {
    throw ArgumentError("templateRoot", "Template root is required.");
  }
  if (IsBlankPath(install_dir)) throw ArgumentError("installDir", "InstallDir is required.");
  const std::string& name = instance_name.Text();
  // A blank host counts as none given, and the copied providers file then keeps the template's
  // host. A blank domain is treated the same way and registers no site.
  const bool has_host = database_host && !IsBlank(*database_host);
  if (has_host && !IsAcceptableDatabaseHost(*database_host)) {
    throw ArgumentError("databaseHost",
                        "Database host must not contain quotes, backslashes, semicolons, white "
                        "space or control characters.");
  }
  const bool has_domain = domain && !IsBlank(*domain);
  if (has_domain && !IsPlainFolderName(*domain)) {
    throw ArgumentError("domain", "Domain must be one plain folder name: " +
                                      common::text::EscapeControlCharacters(*domain));
  }

  const fs::path source = ResolveSourceInstanceDir(template_root);
  ReportTo(log,
           "Template source instance: " + common::text::EscapeControlCharacters(source.string()));

  // Read from the template, not from the copy, and returned at the end as the version of the new
  // instance. An unproven version is reported in the result and not thrown.
  const framework::FrameworkVersionTag tag =
      framework::FrameworkVersionSource::ResolveInstance(source);
  if (!tag.IsKnown()) {
    return framework::FrameworkInstallResult{.Version = "",
                                             .Directories = {},
                                             .Error = std::string(kVersionUnproven),
                                             .Installed = false};
  }

  // A name Windows would read otherwise is refused before anything of the tree is copied.
  SurveyTree(template_root);
  Files().CreateFolders(install_dir);
  const common::instance_layout::InstanceLayout layout(install_dir, instance_name);
  const fs::path instance_root = layout.InstanceDir();
  // From the outside in: "Apps", "Apps/Instance", then the instance's own folder. Each level must
  // exist before the next is made in it, and testing them one by one finds a link at any of the
  // three.
  for (const fs::path& level :
       {instance_root.parent_path().parent_path(), instance_root.parent_path(), instance_root}) {
    EnsureDirectory(level);
  }
  ReportTo(log, "Seeding instance tree → " + instance_root.string());

  CopyTree(source, instance_root, cancellation, log);

  const fs::path providers = instance_root /
                             common::instance_layout::layout_names::kSettingsFolder /
                             common::instance_layout::layout_names::kProvidersFileName;
  // Not every template needs a providers file; without one the host is simply not applied.
  if (has_host && NameExists(providers)) {
    // The copy can bring links of its own, since CopyLink makes folder links again. A Settings
    // folder that is such a link is refused here, or the rewrite would land in the folder it
    // names.
    if (common::fs::PassesThroughLink(instance_root, providers)) {
      throw LinkedInstancePathError(providers);
    }
    const std::string original = common::fs::ReadWholeFile(providers);
    const std::string rewritten = RewriteDatabaseHost(original, *database_host);
    // When no setting matched, nothing is written, and the file keeps the content and permissions
    // it was copied with.
    if (rewritten != original) {
      // The file holds the database credentials: its rewrite is owner-only, whatever the
      // template's copy allowed.
      common::fs::WriteFileAtomically(providers, rewritten, common::fs::FilePermissions::OwnerOnly);
      ReportTo(log, "Providers.json DB host → " + std::string(*database_host));
    }
  }

  for (const fs::path& identity_file : kIdentityFiles) {
    const fs::path path = instance_root / identity_file;
    // A linked Cache or Settings folder is passed over, because the removal would take a file from
    // wherever the link leads.
    if (common::fs::PassesThroughLink(instance_root, path.parent_path())) continue;
    try {
      Files().Remove(path);
    } catch (const fs::filesystem_error&) {
      // Best effort, as every identity file: seeding goes on without it.
    }
  }

  // One value goes into both Cache folders, the install root's and the instance's, so that the two
  // agree; a second Guid::New would make them differ.
  const std::string fingerprint = common::random::Guid::New(*random_).ToString();
  for (const fs::path& cache : {install_dir / "Cache", instance_root / "Cache"}) {
    const fs::path file = cache / kFingerprintFile;
    // The link test runs first and covers the way down from install_dir, while WriteFingerprint
    // looks at the file and its direct folder alone. Either failure costs a warning, not the
    // seeding.
    if (common::fs::PassesThroughLink(install_dir, cache) || !WriteFingerprint(file, fingerprint)) {
      ReportTo(log, "[warn] Instance fingerprint not written: " + file.string());
    }
  }
  ReportTo(log, "Instance fingerprint: " + fingerprint);

  // These folders lie under the install root and not under the instance, so instances seeded into
  // the same root share them.
  for (const char* folder : {"Logs", "RequestSR"}) {
    const fs::path path = install_dir / "Web" / "App_Data" / common::fs::PathFromUtf8(folder);
    if (common::fs::PassesThroughLink(install_dir, path)) continue;
    try {
      Files().CreateFolders(path);
    } catch (const fs::filesystem_error&) {
      // Best effort: seeding goes on without the folder.
    }
  }

  const fs::path sites = instance_root / kSitesFolder;
  // The domain's site is added before the aliases are made, so that the pass over all sites covers
  // it too.
  if (has_domain) RegisterDomainSite(sites, *domain, log);
  CreateSiteCaseAliases(sites, log);

  ReportTo(log, "Seeded instance '" + name + "' (framework " + tag.Text() + ")");
  return framework::FrameworkInstallResult{
      .Version = tag.Text(), .Directories = {}, .Error = "", .Installed = true};
}

fs::path TemplateInstanceSeeder::ResolveSourceInstanceDir(const fs::path& template_root) {
  if (IsRealDirectory(template_root / kVersionFolder)) return template_root;
  const fs::path instances = template_root / "Apps" / "Instance";
  // Both levels are tested because IsRealDirectory judges just the last name of a path: a linked
  // "Apps" would go unnoticed if "Apps/Instance" alone were asked about.
  if (!IsRealDirectory(template_root / "Apps") || !IsRealDirectory(instances)) {
    throw TemplateDirectoryNotFoundError(
        "Template root has neither a Version/ subdir nor Apps/Instance/: " +
        common::text::EscapeControlCharacters(template_root.string()));
  }
  if (IsRealDirectory(instances / kDefaultInstanceName)) return instances / kDefaultInstanceName;
  // The sorted order makes the choice repeatable: of "Beta" and "alpha", "alpha" is taken,
  // whatever order the file system lists them in.
  for (const fs::directory_entry& entry : SortedEntries(instances)) {
    if (IsRealDirectory(entry.path())) return entry.path();
  }
  throw TemplateDirectoryNotFoundError("No instance found under " +
                                       common::text::EscapeControlCharacters(instances.string()));
}

std::string TemplateInstanceSeeder::SurveyTree(const fs::path& template_root) {
  const fs::path source = ResolveSourceInstanceDir(template_root);
  TreeSurvey survey;
  // No token and no log: links left out are reported by the copy itself and would otherwise be
  // warned about twice.
  CopyWalk walk = CopyWalk::Over(source, {}, nullptr);
  walk.survey = &survey;
  walk.CopyInstanceTree(walk.boundary, fs::path());
  return survey.deepest;
}

void TemplateInstanceSeeder::CopyTree(const fs::path& source, const fs::path& target,
                                      std::stop_token cancellation, logging::ProgressSink* log) {
  const CopyWalk walk = CopyWalk::Over(source, std::move(cancellation), log);
  walk.CopyInstanceTree(walk.boundary, target);
}

void TemplateInstanceSeeder::CopyVersionDir(const fs::path& source, const fs::path& target,
                                            std::stop_token cancellation,
                                            logging::ProgressSink* log) {
  const CopyWalk walk = CopyWalk::Over(source, std::move(cancellation), log);
  walk.CopyVersionFolder(walk.boundary, target);
}

void TemplateInstanceSeeder::CopyDirectory(const fs::path& source, const fs::path& target,
                                           std::stop_token cancellation,
                                           logging::ProgressSink* log) {
  const CopyWalk walk = CopyWalk::Over(source, std::move(cancellation), log);
  walk.CopyFolder(walk.boundary, target);
}

bool TemplateInstanceSeeder::WriteFingerprint(const fs::path& path, std::string_view text) {
  try {
    if (IsLink(path)) return false;
    if (path.has_parent_path()) {
      // Tested before CreateFolders, so that nothing is made or written through a linked folder.
      // The levels above are the caller's concern.
      if (IsLink(path.parent_path())) return false;
      Files().CreateFolders(path.parent_path());
    }
    common::fs::WriteFileAtomically(path, text);
    return true;
  } catch (...) {
    return false;
  }
}

void TemplateInstanceSeeder::RegisterDomainSite(const fs::path& sites_dir, std::string_view domain,
                                                logging::ProgressSink* log) {
  // Tested here as well as in SeedAsync, because this method can be called directly and the domain
  // is joined to sites_dir below.
  if (!IsPlainFolderName(domain)) {
    throw ArgumentError("domain", "Domain must be one plain folder name: " +
                                      common::text::EscapeControlCharacters(domain));
  }
  if (!IsRealDirectory(sites_dir)) return;
  const std::string domain_text(domain);
  const std::string shown_domain = common::text::EscapeControlCharacters(domain);
  // Whatever holds the name ends the registration, be it a folder, a file or a dangling link; a
  // site already there is neither merged nor overwritten.
  if (NameExists(sites_dir / common::fs::PathFromUtf8(domain_text))) {
    ReportTo(log, "Domain site already present: " + shown_domain);
    return;
  }
  // The preferred site goes first and the others follow in sorted order. It may be listed twice,
  // which does no harm: the first suitable candidate ends the loop, and an unsuitable one is
  // passed over again.
  std::vector<std::string> candidates = {std::string(kTemplateSite)};
  for (const fs::directory_entry& entry : SortedEntries(sites_dir)) {
    if (IsRealDirectory(entry.path())) candidates.push_back(entry.path().filename().string());
  }
  for (const std::string& candidate : candidates) {
    const fs::path site = sites_dir / common::fs::PathFromUtf8(candidate);
    if (!IsRealDirectory(site) || !Files().Exists(site / kSiteSettingsFile)) continue;
    CopyDirectory(site, sites_dir / common::fs::PathFromUtf8(domain_text), {}, log);
    ReportTo(log, "Registered VirtualSite for domain: " + shown_domain + " (from " +
                      common::text::EscapeControlCharacters(candidate) + ")");
    return;
  }
  ReportTo(log, "No template site with settings.xml — domain " + shown_domain + " not registered");
}

void TemplateInstanceSeeder::CreateSiteCaseAliases(const fs::path& sites_dir,
                                                   logging::ProgressSink* log) {
  if (!IsRealDirectory(sites_dir)) return;
  for (const fs::directory_entry& entry : SortedEntriesOrNone(sites_dir)) {
    const fs::path& site = entry.path();
    // Where the file system ignores letter case, "pages" already finds "Pages", so NameExists is
    // true and no alias is made.
    if (!IsRealDirectory(site) || !IsRealDirectory(site / kUpperPages) ||
        NameExists(site / kLowerPages)) {
      continue;
    }
    try {
      // The link text is the bare name, which is resolved inside the site's folder, so the alias
      // still works after the tree is moved.
      Files().CreateLink(kUpperPages, site / kLowerPages);
      ReportTo(log, "Site case alias: " + site.filename().string() + "/pages -> Pages");
      continue;
    } catch (const fs::filesystem_error&) {
      // The link could not be made: the pages are copied under the other spelling.
    }
    try {
      // Unlike the link, this is a snapshot: later changes in "Pages" do not show up in "pages". A
      // failure part way is swallowed and leaves what was copied so far.
      CopyDirectory(site / kUpperPages, site / kLowerPages, {}, log);
    } catch (...) {
      // The site still answers under its own spelling.
    }
  }
}

bool TemplateInstanceSeeder::IsExcludedVersionFolder(std::string_view name) {
  // The four names must match whole and the prefixes only at the start: "Backup" and ".Backup-7"
  // are excluded, "Backups" and "backup-7" are kept.
  const std::string lower = ToLowerInvariant(name);
  if (std::find(kExcludedVersionFolders.begin(), kExcludedVersionFolders.end(), lower) !=
      kExcludedVersionFolders.end()) {
    return true;
  }
  return std::any_of(kExcludedVersionPrefixes.begin(), kExcludedVersionPrefixes.end(),
                     [&](std::string_view prefix) { return lower.starts_with(prefix); });
}

bool TemplateInstanceSeeder::IsExcludedVersionFile(std::string_view name) {
  // Only the end of the name counts: "Setup.LOG" is excluded, "setup.log.1" is kept.
  return ToLowerInvariant(name).ends_with(".log");
}

std::string TemplateInstanceSeeder::RewriteDatabaseHost(std::string_view text,
                                                        std::string_view host) {
  const std::string replacement = "Host=" + std::string(host);
  // The second pass reads the result of the first, so a text holding both forms ends up with one
  // host throughout. With the host "db1", "host=LOCALHOST;Port=1" becomes "Host=db1;Port=1": the
  // key takes the spelling of the replacement. If the host is itself "localhost", the second pass
  // puts the same text back.
  const std::string first = ReplaceHostSetting(text, "Host=127.0.0.1", replacement);
  return ReplaceHostSetting(first, "Host=localhost", replacement);
}

}  // namespace morvantel::core::provisioning
