#pragma once

// Install roots as installs leave them, on a simulated machine of their own: for the tests
// of the file step, of the neighbour guard and of the path rules they share.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "common/instance_layout/instance_layout.h"
#include "common/time/fake_clock.h"
#include "core/manifest/install_manifest_writer.h"
#include "core/serialization/install_manifest_records.h"
#include "core/uninstall/file_removal.h"
#include "platform/machine/machine.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/instance_names.h"
#include "tests/support/pool_ledger_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::core::uninstall {

inline std::string P(const std::filesystem::path& path) {
  return path.string();
}

// This machine's removal, except that the paths named refuse to go with the error given: a
// file a running service holds open (Windows refuses to delete a file in use; this file
// system would not), a read-only folder (root is let through any permission).
class RefusingRemoval final : public FileRemoval {
 public:
  RefusingRemoval(std::set<std::filesystem::path> refused, std::errc reason)
      : refused_(std::move(refused)), reason_(reason) {}
  void RemoveTree(const std::filesystem::path& target,
                  const std::filesystem::path& anchor) override {
    Refuse(target);
    own_.RemoveTree(target, anchor);
  }
  void RemoveEmptyDirectory(const std::filesystem::path& directory,
                            const std::filesystem::path& anchor) override {
    Refuse(directory);
    own_.RemoveEmptyDirectory(directory, anchor);
  }
  void RemoveFile(const std::filesystem::path& file, const std::filesystem::path& anchor) override {
    Refuse(file);
    own_.RemoveFile(file, anchor);
  }

 private:
  void Refuse(const std::filesystem::path& path) const {
    if (refused_.contains(path)) {
      throw std::filesystem::filesystem_error("cannot remove", path, std::make_error_code(reason_));
    }
  }
  std::set<std::filesystem::path> refused_;
  std::errc reason_;
  NoFollowFileRemoval own_;
};

// The files an install leaves for one instance under its install root, and the manifest
// that records them as the install flow writes it.
inline serialization::InstallManifest LayOutInstance(const std::filesystem::path& root,
                                                     const std::string& name,
                                                     const std::string& status = "complete") {
  using morvantel::testing::WriteFile;
  WriteFile(root / "Apps" / "Instance" / name / "Settings" / "settings.xml", name);
  WriteFile(root / "Services" / "Application Service" / "Morvantel.Application.Service.exe", "x");
  WriteFile(root / "Services" / "Application Service" / "Scripts" / "uninstall-instance.ps1", "x");
  WriteFile(root / "Services" / "Workflow Service" / "Morvantel.Workflow.Service.exe", "x");
  WriteFile(root / "Services" / "Update Service" / "Morvantel.Update.Service.exe", "x");
  WriteFile(root / "Web" / "index.html", "x");
  morvantel::testing::WritePoolLedger(root / "Apps" / "Instance" / name,
                                      {root / "Web" / "index.html"});
  WriteFile(root / "Logs" / std::string(morvantel::testing::kInstallLogName), "x");

  serialization::InstallManifest manifest;
  manifest.Status = status;
  manifest.InstanceName = name;
  manifest.InstallDir = P(root);
  manifest.Platform = "windows";
  serialization::InstallManifestPaths& paths = *manifest.Paths;
  paths.InstanceDir = P(root / "Apps" / "Instance" / name);
  paths.HostDirs = serialization::TextArray{
      P(root / "Services" / "Application Service"), P(root / "Services" / "Workflow Service"),
      P(root / "Web"), P(root / "Services" / "Update Service")};
  paths.WebDir = P(root / "Web");
  paths.LogsDir = P(root / "Logs");
  paths.ManifestPath =
      common::instance_layout::InstanceLayout(root, morvantel::testing::ParsedName(name))
          .ManifestPath()
          .string();
  paths.ScriptPath = manifest::InstallManifestWriter::ResolveUninstallScriptPath(P(root));
  std::filesystem::create_directories(root / "Setup");
  manifest::InstallManifestWriter::WriteAtomic(*paths.ManifestPath, manifest);
  return manifest;
}

// A simulated machine with drive C: and nothing else, so that the machine-wide scan sees
// only the install roots a test lays out.
class InstallRootsTest : public ::testing::Test {
 protected:
  InstallRootsTest() {
    morvantel::testing::WriteFile(scratch_ / "machine.json", "{}");
    std::filesystem::create_directories(scratch_ / "C");
  }

  platform::Machine Machine() const { return platform::Machine::Open(scratch_.path()); }
  std::filesystem::path Drive() const { return scratch_ / "C"; }
  // Two instances share this root; the third has one of its own.
  std::filesystem::path Shared() const { return Drive() / "Morvantel"; }
  std::filesystem::path Own() const { return Drive() / "Other"; }

  // Files of a root other than those the named paths lead to.
  static std::vector<std::string> FilesOf(const std::filesystem::path& root) {
    return morvantel::testing::ListFiles(root);
  }

  morvantel::testing::TempDir scratch_{"morvantel-uninstall"};
  morvantel::testing::CapturingSink sink_;
  common::time::FakeClock clock_;
};

}  // namespace morvantel::core::uninstall
