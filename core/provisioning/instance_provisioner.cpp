/*
 * Fills a new instance's folder tree and registers what was put there. ProvisionAsync drives the
 * steps in a fixed order: base apps are copied from a seed, the database provider file is written,
 * the default site is copied from the installed package, and only then are the apps registered,
 * because registration reads the version folders found on disk. Apps, provider file and site are
 * each created only when absent, so a repeated run fills gaps and does not overwrite them. A
 * missing embedded site and a cancellation end the run with an exception, while a missing seed, a
 * refused connection string or a failed registration is only reported.
 */
#include "core/provisioning/instance_provisioner.h"

#include <algorithm>
#include <regex>
#include <system_error>

#include "common/fs/atomic_file.h"
#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/instance_layout/instance_layout.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/provisioning/instance_config_generator.h"
#include "core/provisioning/postgres_connection_string.h"
#include "core/provisioning/template_instance_seeder.h"
#include "core/store/instance_files.h"
#include "core/store/version_folder_sibling.h"

namespace morvantel::core::provisioning {
namespace {

namespace fs = std::filesystem;
using common::text::IsBlank;

using logging::ReportTo;

// The error_code overload makes a missing or unreadable path answer false instead of throwing, so
// optional folders can be probed freely.
bool IsDirectory(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

// As the machine resolves the name: on one whose names ignore case, "mvportal" is there
// when "MVPortal" is.
bool Exists(const fs::path& path) {
  return common::fs::Files().Exists(path);
}

// Cancellation is cooperative: work already done stays on disk, and the exception surfaces at the
// next point that asks.
void ThrowIfCancelled(const std::stop_token& cancellation) {
  if (cancellation.stop_requested()) throw ProvisioningCancelledError();
}

// The folder's subfolders by name, so that "the first" is the same on every run.
std::vector<fs::path> SubfoldersByName(const fs::path& folder) {
  std::vector<fs::path> folders;
  // This iterator throws when the folder cannot be opened, so callers test with IsDirectory first.
  // Its order is unspecified, hence the sort below.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    // An entry whose type cannot be read is left out rather than ending the whole listing.
    std::error_code ignored;
    if (entry.is_directory(ignored)) folders.push_back(entry.path());
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

// Counts regular files at every depth; folders themselves are not counted. The number only feeds
// the log line after the site copy.
std::size_t CountFiles(const fs::path& folder) {
  std::size_t count = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    std::error_code ignored;
    if (entry.is_regular_file(ignored)) ++count;
  }
  return count;
}

// Three dot-separated numbers, then an optional "-" part and an optional "+" part. "1.4.0" and
// "1.4.0-rc.1+7" pass; "1.4", "v1.4.0" and "latest" do not. It is looser than the SemVer standard:
// "01.2.3" passes too. The pattern is static, so it is compiled once, on the first call.
bool IsSemVer(std::string_view name) {
  static const std::regex kSemVer(R"(^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?(?:\+[0-9A-Za-z.-]+)?$)");
  return std::regex_match(name.begin(), name.end(), kSemVer);
}

// The version folder written last (the first by name among equal times), or nothing. A
// store install leaves staging, rollback and set-aside folders beside the versions, often
// written later than the version itself; they are no versions and never registered.
std::optional<fs::path> LatestVersionFolder(const fs::path& app_dir) {
  std::optional<fs::path> latest;
  fs::file_time_type latest_time{};
  for (const fs::path& folder : SubfoldersByName(app_dir)) {
    if (store::IsVersionFolderSibling(folder.filename().string())) continue;
    const fs::file_time_type written = fs::last_write_time(folder);
    // The strict comparison keeps the earlier name on a tie: with "1.0.0" and "1.1.0" written at
    // the same moment, "1.0.0" stays. The test for an empty latest is needed because latest_time
    // starts at the clock's epoch, and a real write time can lie before that.
    if (!latest || written > latest_time) {
      latest = folder;
      latest_time = written;
    }
  }
  return latest;
}

// A JSON array with one provider entry. Both placeholders stand inside quotes, so whatever
// replaces them must be the inside of a JSON string, already escaped and without quotes of its
// own.
constexpr std::string_view kProviderTemplate =
    "[\n"
    "  {\n"
    "    \"$attributes\": {\n"
    "      \"Assembly\": \"Morvantel.Data.Ombrelith.Abstractions\",\n"
    "      \"Type\": \"Morvantel.Data.Ombrelith.Abstractions.Configs.Provider\"\n"
    "    },\n"
    "    \"Type\": \"Morvantel.Data.Ombrelith.Providers.IProvider\",\n"
    "    \"Name\": \"Morvantel PostgreSQL DB\",\n"
    "    \"Default\": true,\n"
    "    \"Description\": \"Platform database written by Setup (--db-connection)\",\n"
    "    \"RedirectTo\": null,\n"
    "    \"Source\": {\n"
    "      \"$attributes\": {\n"
    "        \"Assembly\": \"Morvantel.Data.Ombrelith\",\n"
    "        \"Type\": \"Morvantel.Data.Ombrelith.Providers.Connection\"\n"
    "      },\n"
    "      \"ConnectionString\": \"__CONNECTION__\",\n"
    "      \"Type\": \"__PROVIDER_TYPE__\"\n"
    "    },\n"
    "    \"Authorization\": {\n"
    "      \"$attributes\": {\n"
    "        \"Assembly\": \"Morvantel.Data.Ombrelith.Abstractions\",\n"
    "        \"Type\": \"Morvantel.Data.Ombrelith.Abstractions.Configs.Authorization\"\n"
    "      },\n"
    "      \"Type\": \"Everyone\",\n"
    "      \"Allow\": null,\n"
    "      \"Deny\": null\n"
    "    }\n"
    "  }\n"
    "]";
// Must match the template's text exactly, or the placeholder would end up in the written file.
// Neither placeholder is a prefix of the other, so the order in which they are tested does not
// matter.
constexpr std::string_view kConnectionPlaceholder = "__CONNECTION__";
constexpr std::string_view kProviderTypePlaceholder = "__PROVIDER_TYPE__";
// Inserted without escaping, so it must not contain a quote or a backslash.
constexpr std::string_view kPostgreSqlProviderType =
    "Morvantel.Data.Ombrelith.PostgreSql.PostgreSql";

}  // namespace

InstanceProvisioner::InstanceProvisioner(const platform::NetworkInterfaceLookup& interfaces,
                                         common::time::Clock& clock,
                                         common::random::RandomSource& random)
    : interfaces_(interfaces), clock_(clock), random_(random) {}

// The steps run one after another on the calling thread, and the call returns when the last is
// done. An exception leaves the finished steps in place, and a later run skips the copies and
// files it finds present.
void InstanceProvisioner::ProvisionAsync(const fs::path& install_dir,
                                         const common::instance_layout::InstanceName& instance_name,
                                         std::string_view site_name,
                                         std::optional<std::string_view> seed_root,
                                         logging::ProgressSink* log, std::stop_token cancellation,
                                         std::optional<std::string_view> db_connection) const {
  const common::instance_layout::InstanceLayout layout(install_dir, instance_name);
  const fs::path instance_root = layout.InstanceDir();
  common::fs::Files().CreateFolders(instance_root);

  fs::path seed = seed_root ? common::fs::PathFromUtf8(*seed_root) : fs::path();
  const fs::path bundled_seed = layout.ApplicationServiceDir() / "BaseApps";
  // A given seed root wins when it is an existing folder. When it is absent, blank or not a
  // folder, the bundled one is used if it exists. If neither is usable, seed keeps its value and
  // ProvisionBaseApps reports it and skips the copying.
  if ((!seed_root || IsBlank(*seed_root) || !IsDirectory(seed)) && IsDirectory(bundled_seed)) {
    ReportTo(log, "[provision] using bundled base-app seed: " + bundled_seed.string());
    seed = bundled_seed;
  }
  ProvisionBaseApps(instance_root, instance_name.Text(), seed, cancellation, log);
  WritePlatformDbProvider(instance_root, db_connection, log);
  // Throws when the package carries no Management Site, in which case neither the apps nor the
  // site are registered in this run.
  MaterializeDefaultSite(install_dir, instance_root, site_name, cancellation, log);
  RegisterProvisionedApps(instance_root, log);
  // A failure here becomes a warning, so the remaining folders are still created and the caller
  // sees a completed run.
  try {
    RegisterManagedDefaultSite(instance_root, log);
  } catch (const std::exception& error) {
    ReportTo(log, std::string("[provision] WARNING: registering the managed default site failed "
                              "(non-fatal): ") +
                      error.what());
  }
  for (const char* folder : {"Apps", "Downloads", "Logs"}) {
    common::fs::Files().CreateFolders(instance_root / common::fs::PathFromUtf8(folder));
  }
}

// Without a usable seed this only reports and returns, so the later steps still run. An app folder
// that already exists is neither merged nor updated, even when the seed holds a newer version.
void InstanceProvisioner::ProvisionBaseApps(const fs::path& instance_root,
                                            std::string_view instance_name,
                                            const fs::path& seed_root, std::stop_token cancellation,
                                            logging::ProgressSink* log) const {
  if (IsBlank(seed_root.string()) || !IsDirectory(seed_root)) {
    ReportTo(log, "[provision] seed root '" + seed_root.string() +
                      "' not found — skipping base-app provisioning. Management UI needs MVPortal; "
                      "set Seed:Root or provision manually.");
    return;
  }
  const std::optional<fs::path> seed_instance = ResolveSeedInstanceDir(seed_root);
  if (!seed_instance) {
    ReportTo(log, "[provision] no Apps/Instance/* (or Applications/Sites) under seed root '" +
                      seed_root.string() + "' — skipping base apps.");
    return;
  }
  ReportTo(log, "[provision] seeding instance '" + std::string(instance_name) + "' from '" +
                    seed_instance->string() + "'");
  for (const std::string_view app_view : kBaseApps) {
    // Checked before each app, so a cancelled run stops even when the remaining apps would only be
    // skipped. CopyTree gets the same token for stopping within a copy.
    ThrowIfCancelled(cancellation);
    const std::string app(app_view);
    const fs::path source = *seed_instance / "Applications" / common::fs::PathFromUtf8(app);
    const fs::path target = instance_root / "Applications" / common::fs::PathFromUtf8(app);
    if (!IsDirectory(source)) {
      ReportTo(log, "[provision] base app '" + app + "' not in seed — skip.");
    } else if (Exists(target)) {
      ReportTo(log, "[provision] base app '" + app + "' already present — skip.");
    } else {
      ReportTo(log, "[provision] copying base app '" + app + "'");
      CopyTree(source, target, cancellation, log);
    }
  }
  ReportTo(log, "[provision] instance '" + std::string(instance_name) +
                    "' base-app provisioning complete.");
}

// Accepts two layouts: a root with instances under Apps/Instance, or a root that is itself an
// instance. With Apps/Instance/Alpha and Apps/Instance/default the result is "default", whatever
// its case; with Alpha and Beta it is Alpha, the first by name.
std::optional<fs::path> InstanceProvisioner::ResolveSeedInstanceDir(const fs::path& seed_root) {
  const fs::path instances = seed_root / "Apps" / "Instance";
  if (IsDirectory(instances)) {
    const std::vector<fs::path> folders = SubfoldersByName(instances);
    for (const fs::path& folder : folders) {
      if (common::text::EqualsIgnoreCase(folder.filename().string(), "Default")) return folder;
    }
    if (!folders.empty()) return folders.front();
    // An Apps/Instance folder without subfolders ends the search: an Applications or Sites folder
    // beside it is not considered.
    return std::nullopt;
  }
  if (IsDirectory(seed_root / "Applications") || IsDirectory(seed_root / "Sites")) return seed_root;
  return std::nullopt;
}

// Turns the seeder's own cancellation exception into ProvisioningCancelledError, so callers of
// this class handle one type for a cancelled run. Other copy errors pass through unchanged.
void InstanceProvisioner::CopyTree(const fs::path& source, const fs::path& target,
                                   std::stop_token cancellation, logging::ProgressSink* log) {
  ThrowIfCancelled(cancellation);
  common::fs::Files().CreateFolders(target.parent_path());
  try {
    TemplateInstanceSeeder::CopyDirectory(source, target, cancellation, log);
  } catch (const TemplateSeedingCancelledError&) {
    throw ProvisioningCancelledError();
  }
}

// An existing provider file takes precedence over a supplied connection, which is then only
// mentioned in the log. A missing or refused connection also returns normally, leaving the
// instance without a provider file, so a later run with a valid connection can still write it.
void InstanceProvisioner::WritePlatformDbProvider(const fs::path& instance_root,
                                                  std::optional<std::string_view> connection,
                                                  logging::ProgressSink* log) {
  const fs::path settings = instance_root / common::instance_layout::layout_names::kSettingsFolder;
  common::fs::Files().CreateFolders(settings);
  const fs::path file = settings / common::instance_layout::layout_names::kProvidersFileName;
  const bool given = connection && !IsBlank(*connection);
  if (Exists(file)) {
    ReportTo(log,
             given
                 ? "[provision] Settings/Providers.json already present — left untouched; the "
                   "supplied --db-connection was NOT applied."
                 : "[provision] Settings/Providers.json already present — DB provider untouched.");
    return;
  }
  if (!given) {
    ReportTo(log,
             "[provision] no platform database provider written (no --db-connection / "
             "MORVANTEL_DB_CONNECTION). Configure a PostgreSQL provider in the management console; "
             "until then the instance has no database.");
    return;
  }
  if (const auto refusal = PostgreSqlConnectionStringRefusal(connection)) {
    ReportTo(log, "[provision] WARNING: platform database provider NOT written — " + *refusal);
    return;
  }
  // The connection string can hold a password, so the file is readable by its owner only. The
  // atomic write matters for reruns: a half-written file would count as present in the check above
  // and never be replaced.
  common::fs::WriteFileAtomically(file,
                                  PlatformDbProviderText(common::text::TrimWhiteSpace(*connection)),
                                  common::fs::FilePermissions::OwnerOnly);
  ReportTo(log,
           "[provision] platform database provider written: PostgreSQL (Settings/Providers.json, "
           "Default=true).");
}

// The connection is escaped once, before it is inserted: Password=a"b becomes Password=a\"b in the
// file. A connection that happens to contain "__PROVIDER_TYPE__" keeps that text, because only the
// template is searched.
std::string InstanceProvisioner::PlatformDbProviderText(std::string_view connection) {
  const std::string escaped = JsonEscape(connection);
  std::string text;
  std::string_view rest = kProviderTemplate;
  // One pass over the template: what a value brings in is never looked at again.
  while (!rest.empty()) {
    if (rest.starts_with(kConnectionPlaceholder)) {
      text += escaped;
      rest.remove_prefix(kConnectionPlaceholder.size());
    } else if (rest.starts_with(kProviderTypePlaceholder)) {
      text += kPostgreSqlProviderType;
      rest.remove_prefix(kProviderTypePlaceholder.size());
    } else {
      text += rest.front();
      rest.remove_prefix(1);
    }
  }
  return text;
}

// Shares the generator's rules, so the provider file and the hosts' configuration files escape
// strings alike.
std::string InstanceProvisioner::JsonEscape(std::string_view text) {
  return InstanceConfigGenerator::JsonEscape(text);
}

void InstanceProvisioner::MaterializeDefaultSite(const fs::path& install_dir,
                                                 const fs::path& instance_root,
                                                 std::string_view site_name,
                                                 std::stop_token cancellation,
                                                 logging::ProgressSink* log) {
  const std::string name(site_name);
  const fs::path target = instance_root / "Sites" / common::fs::PathFromUtf8(name);
  // An existing site ends the whole step, so no settings snapshot is added to it either.
  if (Exists(target)) {
    ReportTo(log, "[provision] site '" + name + "' already present — skip.");
    return;
  }
  const fs::path embedded =
      common::instance_layout::InstallFolderLayout(install_dir).ApplicationServiceDir() /
      "BaseSites" / "ManagementSite" / "Site";
  // Unlike a missing base app, this is an error, since without the site there is no console to
  // render.
  if (!IsDirectory(embedded)) {
    throw ProvisioningError(
        "embedded Management Site not found under '" + embedded.string() +
        "'. The framework package does not carry BaseSites/ManagementSite/Site (Pentacord "
        "category Morvantel.BaseApp.ManagementSite); the default site '" +
        name + "' was NOT materialized and the management console will not render.");
  }
  CopyTree(embedded, target, cancellation, log);
  ReportTo(log, "[provision] site '" + name + "' materialized from embedded Management Site → " +
                    target.string() + " (" + std::to_string(CountFiles(target)) + " files)");
  // Taken right after the copy, while settings.xml is still as delivered. A snapshot taken after
  // local edits would record them as part of the merge base.
  WriteSettingsBaseSnapshot(target, log);
}

void InstanceProvisioner::WriteSettingsBaseSnapshot(const fs::path& site_dir,
                                                    logging::ProgressSink* log) {
  const fs::path settings = site_dir / "settings.xml";
  if (!Exists(settings)) {
    throw ProvisioningError("embedded Management Site has no settings.xml ('" + settings.string() +
                            "') — no merge base can be written.");
  }
  const fs::path snapshot = site_dir / ".morvantel" / "settings.base.xml";
  // The fresh copy may already bring a snapshot along; that one is kept.
  if (Exists(snapshot)) {
    ReportTo(log, "[provision] settings.xml merge base already present — left untouched.");
    return;
  }
  common::fs::Files().CreateFolders(snapshot.parent_path());
  // FailIfExists backs up the check above: a snapshot that appears in between causes an error
  // instead of being overwritten.
  common::fs::Files().CopyFile(settings, snapshot, common::fs::CopyMode::FailIfExists);
  ReportTo(log, "[provision] settings.xml merge base written → " + snapshot.string());
}

// Goes by what is on disk, not by what this run copied, so apps left from an earlier run are
// registered again. Base apps without a folder are passed over silently.
void InstanceProvisioner::RegisterProvisionedApps(const fs::path& instance_root,
                                                  logging::ProgressSink* log) const {
  for (const std::string_view app_view : kBaseApps) {
    const std::string app(app_view);
    const fs::path app_dir = instance_root / "Applications" / common::fs::PathFromUtf8(app);
    if (!IsDirectory(app_dir)) continue;
    const std::optional<fs::path> latest = LatestVersionFolder(app_dir);
    if (!latest) {
      ReportTo(log, "[provision] '" + app +
                        "' has no version directory under Applications — registration skipped.");
      continue;
    }
    std::string version = latest->filename().string();
    // A folder name that is no version is replaced by kSeedVersion, so that the registered version
    // can be compared later. A folder named "2.1.0" is registered as it is; one named "latest"
    // goes through the rename.
    if (IsBlank(version) || !IsSemVer(version)) {
      const fs::path seed_version = app_dir / kSeedVersion;
      const std::string seed(kSeedVersion);
      // With a seed version folder already there, nothing is renamed: that folder is registered,
      // and the one written last stays beside it under its old name.
      if (Exists(seed_version)) {
        ReportTo(log, "[provision] '" + app + "': seed version directory '" + seed +
                          "' already present.");
        version = seed;
      } else {
        // Keeps the failure past the catch, so both outcomes are handled in one place below.
        // Version changes only after a successful rename and otherwise still names the folder that
        // exists.
        std::error_code error;
        try {
          common::fs::Files().Rename(*latest, seed_version);
        } catch (const fs::filesystem_error& failure) {
          error = failure.code();
        }
        if (error) {
          ReportTo(log, "[provision] WARNING: '" + app + "' could not be renamed from '" + version +
                            "' to '" + seed + "' (" + error.message() +
                            "); it will be registered as '" + version +
                            "' and skipped by update detection.");
        } else {
          ReportTo(log, "[provision] '" + app + "': seed marker '" + version + "' renamed to '" +
                            seed + "' so the first update check can compare it against the Store.");
          version = seed;
        }
      }
    }
    // Each app has its own try, so one failure does not keep the next app from being registered.
    // The two writes are separate: if the settings.xml step fails, the instance.json entry is not
    // rolled back here.
    try {
      store::UpsertInstanceJson(instance_root, app, app, version, log, clock_, random_);
      store::EnsureSettingsXmlApplicationItem(instance_root, app, log);
      ReportTo(log, "[provision] registered base app '" + app + "' " + version +
                        " (instance.json + settings.xml)");
    } catch (const std::exception& error) {
      ReportTo(log, "[provision] WARNING: registering '" + app +
                        "' failed (non-fatal): " + error.what());
    }
  }
}

}  // namespace morvantel::core::provisioning
