/*
 * Runs the deploy on real temporary folders and checks what is left on disk, the placements it
 * returns and the lines it logs. In a deploy the previous install is carried into the target, the
 * payload is laid over it, preserved configuration is put back, and leftovers are kept or purged.
 * The returned placements are the input of the ledger, whose exact text and file are tested next,
 * followed by the naming rules and error descriptions that deploys and warnings rely on. The tests
 * that touch the disk build their own temporary folder, so they share no state and can run in any
 * order.
 */
#include "core/framework/instance_pool_router.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include <utility>
#include <vector>

#include <stop_token>
#include <string>
#include <system_error>

#include "common/errors/argument_error.h"
#include "common/errors/stop_requested.h"
#include "common/fs/file_system_errors.h"
#include "common/json/json_reader.h"
#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "core/framework/host_files.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/civil_ticks.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::core::framework {
namespace {

using morvantel::testing::CapturingSink;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using morvantel::testing::WriteFile;

using ::morvantel::testing::Ticks;

// A Unix socket bound at the path: an entry of the folder that is neither a folder nor a
// file anyone can open.
bool BindSocketAt(const std::filesystem::path& path) {
  // The socket serves just to make a file system entry; nothing listens on it or connects to it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // sun_path is a fixed array. A path exactly as long as the array is refused too, which leaves
  // room for the terminating zero that the zeroed address already holds after the copied text.
  if (text.size() >= sizeof address.sun_path) {
    ::close(fd);
    return false;
  }
  std::copy(text.begin(), text.end(), address.sun_path);
  // Binding is what creates the entry at the path. Closing the descriptor does not unlink it, so
  // the entry is still there for the test after this function returns.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// Looks for the first placement whose File matches exactly, case included, and gives nullptr when
// there is none. The pointer leads into the caller's vector, so it is valid as long as that vector
// lives and is not changed.
const PoolPlacement* Find(const std::vector<PoolPlacement>& placements, std::string_view file) {
  for (const auto& placement : placements) {
    if (placement.File == file) return &placement;
  }
  return nullptr;
}

// An operator's links in the previous install are the operator's: each comes across as the
// link it was (a dangling one too), and nothing is read, written or listed through one, so
// nothing outside the host directory changes. Only a payload file whose folder is a link
// makes that folder a real one.
TEST(InstancePoolRouterTest, LinksComeAcrossAsLinksAndNothingIsWrittenThroughThem) {
  TempDir dir;
  const auto outside = dir / "outside";
  WriteFile(outside / "shared/logo.png", "operator logo");
  WriteFile(outside / "shared.config", "operator shared config");
  WriteFile(outside / "assets/theirs.js", "theirs");
  WriteFile(outside / "notes.txt", "operator notes");
  const auto previous = dir / "backup";
  std::filesystem::create_directories(previous);
  // Pairs of link name and link target. The first points at nothing, the second at a folder, and
  // the last two share their names with payload files, one of a preserved kind (shared.config) and
  // one not (notes.txt), so the two must end differently.
  const std::vector<std::pair<std::string, std::filesystem::path>> links = {
      {"dangling.txt", dir / "gone/nothing.txt"},
      {"shared", outside / "shared"},
      {"notes.txt", outside / "notes.txt"},
      {"shared.config", outside / "shared.config"},
  };
  for (const auto& [name, to] : links) std::filesystem::create_symlink(to, previous / name);
  // Kept out of the table because the payload ships assets/app.js: this link has to give way to a
  // real folder, so the loop over the links below would not hold for it.
  std::filesystem::create_directory_symlink(outside / "assets", previous / "assets");
  const auto payload = dir / "payload";
  WriteFile(payload / "App.dll", "new app");
  WriteFile(payload / "shared.config", "payload config");
  WriteFile(payload / "notes.txt", "payload notes");
  WriteFile(payload / "assets/app.js", "payload js");
  const auto target = dir / "target";

  // The null log is part of the case: a deploy has to work without a sink.
  InstancePoolRouter::DeployHostDir({.BinariesDir = payload,
                                     .TargetDir = target,
                                     .PreviousDir = previous,
                                     .Label = "Web",
                                     .Release = "1.2.3"},
                                    nullptr);

  for (const auto& [name, to] : links) {
    if (name == "notes.txt") continue;  // a payload file, not preserved: the payload's wins
    // is_symlink looks at the entry itself and not at what it leads to, so it holds for the
    // dangling link too. It must stop the test on failure, since read_symlink throws on anything
    // that is not a link.
    ASSERT_TRUE(std::filesystem::is_symlink(target / name)) << name;
    EXPECT_EQ(std::filesystem::read_symlink(target / name), to) << name;
  }
  EXPECT_FALSE(std::filesystem::is_symlink(target / "notes.txt"));
  EXPECT_EQ(ReadText(target / "notes.txt"), "payload notes");
  // Had the link survived, app.js would have been copied through it into the operator's own assets
  // folder, which the check on outside/assets/app.js further down would catch.
  EXPECT_FALSE(std::filesystem::is_symlink(target / "assets"));
  EXPECT_EQ(ReadText(target / "assets/app.js"), "payload js");
  // The payload has a shared.config as well, so a copy made through the link would have left
  // "payload config" here.
  EXPECT_EQ(ReadText(outside / "shared.config"), "operator shared config");
  EXPECT_EQ(ReadText(outside / "notes.txt"), "operator notes");
  EXPECT_EQ(ReadText(outside / "shared/logo.png"), "operator logo");
  EXPECT_FALSE(std::filesystem::exists(outside / "assets/app.js"));
  EXPECT_FALSE(std::filesystem::exists(outside / "shared/App.dll"));
}

// Covers the three fates of a file on update: configuration in both folders keeps the operator's
// text, configuration missing from the payload is carried over, and everything else takes the
// payload's version.
TEST(InstancePoolRouterTest, AnUpdateKeepsTheOperatorsConfiguration) {
  TempDir dir;
  const auto previous = dir / "backup";
  WriteFile(previous / "appsettings.json", "operator settings");
  WriteFile(previous / "web.config", "operator web");
  WriteFile(previous / "Logging.config", "operator logging");
  WriteFile(previous / "sub/appsettings.Production.json", "operator production");
  WriteFile(previous / "App.runtimeconfig.json", "old runtime");
  const auto payload = dir / "payload";
  WriteFile(payload / "appsettings.json", "payload settings");
  WriteFile(payload / "web.config", "payload web");
  WriteFile(payload / "Logging.config", "payload logging");
  WriteFile(payload / "App.runtimeconfig.json", "new runtime");
  WriteFile(payload / "App.dll", "new app");
  const auto target = dir / "host";
  CapturingSink log;

  const auto placements = InstancePoolRouter::DeployHostDir({.BinariesDir = payload,
                                                             .TargetDir = target,
                                                             .PreviousDir = previous,
                                                             .Label = "Web",
                                                             .Release = "1.2.3"},
                                                            &log);

  EXPECT_EQ(ReadText(target / "appsettings.json"), "operator settings");
  EXPECT_EQ(ReadText(target / "web.config"), "operator web");
  EXPECT_EQ(ReadText(target / "Logging.config"), "operator logging");
  EXPECT_EQ(ReadText(target / "sub/appsettings.Production.json"), "operator production");
  // The name ends in .json and contains "config", yet it is not of the preserved kind. It
  // describes the runtime the new binaries need, so the old text must not come back over it.
  EXPECT_EQ(ReadText(target / "App.runtimeconfig.json"), "new runtime");
  EXPECT_EQ(ReadText(target / "App.dll"), "new app");
  // Five payload files plus sub/appsettings.Production.json, which exists in the previous install
  // alone. A file present in both folders gets one placement, not two.
  ASSERT_EQ(placements.size(), 6u);
  const PoolPlacement* app = Find(placements, "App.dll");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->Target, (target / "App.dll").string());
  EXPECT_EQ(app->Category, "Web");
  EXPECT_EQ(app->Release, "1.2.3");
  EXPECT_EQ(app->Action, PlacementAction::Added);
  EXPECT_EQ(app->Pool, PoolDestination::HostDirectory);
  EXPECT_EQ(app->Flag, std::nullopt);
  const PoolPlacement* kept = Find(placements, "sub/appsettings.Production.json");
  ASSERT_NE(kept, nullptr);
  // A file carried over without a payload counterpart still gets a placement, and the flag is what
  // tells it apart from a deployed one.
  EXPECT_EQ(kept->Flag, "retained-not-in-payload");
  EXPECT_TRUE(log.Has("deploy[Web]: restored " + previous.string() + " -> " + target.string() +
                      "; payload will be overlaid on top"));
  // The counts overlap. 5 and 1 add up to the six placements, while the 4 preserved files are
  // appsettings.json, web.config, Logging.config and the one under sub, which is also the retained
  // one.
  EXPECT_TRUE(
      log.Has("deploy[Web]: 5 from payload, 1 retained from the previous install, 0 "
              "purged (not in payload), 4 config file(s) preserved, 0 executable "
              "mode(s) carried"));
  EXPECT_TRUE(log.StartingWith("[warn]").empty());
}

// A copy says when its content was written, as a copy on the server does: what a deploy
// carries over, from the previous install or the payload, keeps its time (the operator's
// configuration too, though it is put back over the payload's), so a host directory that a
// killed deploy was still filling never looks newer than the backup it came from.
TEST(InstancePoolRouterTest, WhatTheDeployCopiesKeepsTheTimeItsContentWasWritten) {
  TempDir dir;
  const auto previous = dir / "backup";
  const auto payload = dir / "payload";
  // Custom.config is in both folders with different times, and the payload's is the later one. A
  // deploy that restored the operator's text but left the payload's time on it would show 20
  // February instead of 7 February.
  const std::vector<std::pair<std::filesystem::path, std::int64_t>> written = {
      {previous / "notes.txt", Ticks(2026, 1, 5, 10, 0, 0)},
      {previous / "sub/Custom.config", Ticks(2026, 2, 7, 11, 30, 0)},
      {payload / "sub/Custom.config", Ticks(2026, 2, 20, 9, 0, 0)},
      {payload / "App.dll", Ticks(2026, 2, 20, 9, 0, 0)},
  };
  for (const auto& [file, ticks] : written) {
    // Each file holds its own path as content, so reading a deployed copy tells which folder it
    // came from.
    WriteFile(file, file.string());
    // Has to follow the write, because writing the file sets its time to now.
    morvantel::testing::SetWrittenAtUtc(file, ticks);
  }
  const auto target = dir / "host";

  InstancePoolRouter::DeployHostDir({.BinariesDir = payload,
                                     .TargetDir = target,
                                     .PreviousDir = previous,
                                     .Label = "Web",
                                     .Release = "1.0.0"},
                                    nullptr);

  EXPECT_EQ(host_files::LastWriteUtcTicks(target / "notes.txt"), Ticks(2026, 1, 5, 10, 0, 0));
  EXPECT_EQ(ReadText(target / "sub/Custom.config"), (previous / "sub/Custom.config").string());
  EXPECT_EQ(host_files::LastWriteUtcTicks(target / "sub/Custom.config"),
            Ticks(2026, 2, 7, 11, 30, 0));
  EXPECT_EQ(host_files::LastWriteUtcTicks(target / "App.dll"), Ticks(2026, 2, 20, 9, 0, 0));
}

// Without a PreviousDir there is nothing to carry over, so even a file of a preserved kind,
// appsettings.json, comes from the payload and is not counted as preserved.
TEST(InstancePoolRouterTest, AFirstInstallRestoresNothing) {
  TempDir dir;
  WriteFile(dir / "payload/appsettings.json", "payload");
  WriteFile(dir / "payload/bin/A.dll", "a");
  CapturingSink log;
  const auto placements = InstancePoolRouter::DeployHostDir({.BinariesDir = dir / "payload",
                                                             .TargetDir = dir / "host",
                                                             .Label = "WorkflowService",
                                                             .Release = "2.0.0"},
                                                            &log);
  EXPECT_EQ(placements.size(), 2u);
  EXPECT_EQ(ReadText(dir / "host/appsettings.json"), "payload");
  // Compares the whole log, which also proves that no "restored" line and no warning is written on
  // a first install.
  EXPECT_EQ(log.lines, std::vector<std::string>{
                           "deploy[WorkflowService]: 2 from payload, 0 retained from the previous "
                           "install, 0 purged (not in payload), 0 config file(s) preserved, 0 "
                           "executable mode(s) carried"});
}

// A stop request is looked at before each payload file is copied: none is, and nothing is
// reported as deployed.
TEST(InstancePoolRouterTest, AStopRequestEndsTheBuildBeforeThePayloadsNextFile) {
  TempDir dir;
  WriteFile(dir / "payload/appsettings.json", "payload");
  WriteFile(dir / "payload/bin/A.dll", "a");
  std::stop_source stop;
  // Requested before the deploy begins, so the very first check finds it and the result does not
  // depend on timing.
  stop.request_stop();
  CapturingSink log;

  EXPECT_THROW(InstancePoolRouter::DeployHostDir({.BinariesDir = dir / "payload",
                                                  .TargetDir = dir / "host",
                                                  .Label = "WorkflowService",
                                                  .Release = "2.0.0",
                                                  .Cancellation = stop.get_token()},
                                                 &log),
               common::errors::StopRequestedError);

  EXPECT_TRUE(ListFiles(dir / "host").empty());
  EXPECT_TRUE(log.lines.empty());
}

// Deploys the same folders with the purge on and off. Stale .dll and .pdb files follow the switch;
// other leftovers stay in both cases.
TEST(InstancePoolRouterTest, LeftOversArePurgedOnlyWhenAskedAndOnlyManagedFiles) {
  const struct {
    bool purge;
    const char* old_dll_flag;
    bool old_dll_exists;
  } cases[] = {{true, "purged-not-in-payload", false}, {false, "retained-not-in-payload", true}};
  for (const auto& c : cases) {
    TempDir dir;
    // Old.PDB shows that the extension is matched without regard to case. Keep.dll.config has .dll
    // inside its name but ends in .config, so it must not be taken for a managed file.
    for (const char* name : {"Old.dll", "Old.PDB", "notes.txt", "Keep.dll.config"}) {
      WriteFile(dir / "previous" / name, "old");
    }
    WriteFile(dir / "payload/New.dll", "new");
    CapturingSink log;
    const auto placements = InstancePoolRouter::DeployHostDir({.BinariesDir = dir / "payload",
                                                               .TargetDir = dir / "host",
                                                               .PreviousDir = dir / "previous",
                                                               .Label = "ApplicationService",
                                                               .Release = "1.0.0",
                                                               .PurgeStaleManagedFiles = c.purge},
                                                              &log);
    EXPECT_EQ(std::filesystem::exists(dir / "host/Old.dll"), c.old_dll_exists);
    EXPECT_EQ(std::filesystem::exists(dir / "host/Old.PDB"), c.old_dll_exists);
    EXPECT_TRUE(std::filesystem::exists(dir / "host/notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "host/Keep.dll.config"));
    for (const char* name : {"Old.dll", "Old.PDB"}) {
      const PoolPlacement* placement = Find(placements, name);
      ASSERT_NE(placement, nullptr) << name;
      EXPECT_EQ(placement->Flag, c.old_dll_flag) << name;
      // A leftover that stays is reported as Added, the same action as a fresh file, so a reader
      // of the placements has to look at Flag to tell them apart.
      EXPECT_EQ(placement->Action, c.purge ? PlacementAction::Removed : PlacementAction::Added)
          << name;
    }
    EXPECT_EQ(Find(placements, "notes.txt")->Flag, "retained-not-in-payload");
    EXPECT_EQ(Find(placements, "Keep.dll.config")->Flag, "retained-not-in-payload");
  }
}

// One file that cannot be deleted must not end the deploy or hide the purge of the others: it is
// kept, flagged as retained, and warned about.
TEST(InstancePoolRouterTest, AFailedPurgeKeepsTheFileAndSaysSo) {
  TempDir dir;
  WriteFile(dir / "previous/Old.dll", "locked");
  WriteFile(dir / "previous/Gone.dll", "stale");
  WriteFile(dir / "payload/New.dll", "new");
  CapturingSink log;
  // Handed to the deploy as its way of deleting a file. It refuses Old.dll as if another process
  // held it, which gives the same failure on every run without needing a real lock.
  const auto locked = [](const std::filesystem::path& file) {
    if (file.filename() == "Old.dll") {
      throw std::filesystem::filesystem_error(
          "cannot remove", file, std::make_error_code(std::errc::device_or_resource_busy));
    }
    // The other files really are deleted, since the test looks for Gone.dll on disk afterwards.
    std::filesystem::remove(file);
  };
  const auto placements = InstancePoolRouter::DeployHostDir({.BinariesDir = dir / "payload",
                                                             .TargetDir = dir / "host",
                                                             .PreviousDir = dir / "previous",
                                                             .Label = "ApplicationService",
                                                             .Release = "1.0.0",
                                                             .PurgeStaleManagedFiles = true},
                                                            &log, locked);
  EXPECT_TRUE(std::filesystem::exists(dir / "host/Old.dll"));
  EXPECT_FALSE(std::filesystem::exists(dir / "host/Gone.dll"));
  EXPECT_EQ(Find(placements, "Old.dll")->Flag, "retained-not-in-payload");
  EXPECT_EQ(Find(placements, "Gone.dll")->Flag, "purged-not-in-payload");
  const auto warnings = log.StartingWith("[warn] ");
  // One warning names the file that failed, and one closing warning gives the total.
  ASSERT_EQ(warnings.size(), 2u);
  // EBUSY is 16 on Linux. The result code is 0x80070000 with the error number in its low bits, and
  // 16 is 0x10, hence 0x80070010.
  EXPECT_EQ(warnings[0],
            "[warn] deploy[ApplicationService]: could not purge 'Old.dll': "
            "std::filesystem::__cxx11::filesystem_error errno=16 hresult=0x80070010. Kept and "
            "reported as retained.");
  EXPECT_EQ(warnings[1],
            "[warn] deploy[ApplicationService]: 1 stale managed file(s) could not be deleted and "
            "remain in the host directory. They stay eligible for local assembly resolution, so "
            "a stale copy may still win over the pooled one.");
  // Old.dll moves from the purged count to the retained one, so 1 retained is the failed purge and
  // 1 purged is Gone.dll. The summary thus agrees with the flags and with the disk.
  EXPECT_TRUE(
      log.Has("deploy[ApplicationService]: 1 from payload, 1 retained from the previous "
              "install, 1 purged (not in payload), 0 config file(s) preserved, 0 "
              "executable mode(s) carried"));
}

// With no PreviousDir given, the configuration to preserve is looked for in the target folder
// itself. An entry there that cannot be read is logged and passed over, and the deploy goes on.
TEST(InstancePoolRouterTest, AnUnreadableConfigFileIsReportedAndThePayloadWins) {
  TempDir dir;
  // The folder must exist before the bind, which does not create parent folders.
  std::filesystem::create_directories(dir / "host");
  // A socket is listed like a file but cannot be opened for reading (a link to nothing no
  // longer serves: a link is carried as a link and never read).
  ASSERT_TRUE(BindSocketAt(dir / "host/broken.config"));
  WriteFile(dir / "payload/a.dll", "a");
  CapturingSink log;
  InstancePoolRouter::DeployHostDir({.BinariesDir = dir / "payload",
                                     .TargetDir = dir / "host",
                                     .Label = "Web",
                                     .Release = "1.0.0"},
                                    &log);
  // Opening a socket entry fails with ENXIO, 6 on Linux, so the result code ends in 0006. The
  // lines are checked by position because the single file is reported before the totals; at()
  // throws if a line is absent.
  EXPECT_EQ(log.lines.at(0),
            "[config] snapshot skipped 'broken.config': std::filesystem::__cxx11::filesystem_error "
            "errno=6 hresult=0x80070006");
  EXPECT_EQ(log.lines.at(1),
            "[warn] config snapshot incomplete: 1 of 1 preserved config file(s) could not be "
            "read; the payload's copy of each will survive this deploy.");
  // Zero preserved files is ordinary on a first install. This warning appears because the target
  // does hold a file with a matching name, which sets a failed read apart from an instance without
  // configuration.
  EXPECT_EQ(log.lines.at(2),
            "[warn] 0 config file(s) preserved — payload config will win. The target directory "
            "does hold preserved-shape config files, so this is a snapshot failure, not an "
            "empty instance.");
}

// Each row blanks one of the two folders, and the error must name that one. The second row shows
// that a path made of spaces counts as blank too.
TEST(InstancePoolRouterTest, BlankFoldersAreArgumentErrors) {
  const struct {
    std::filesystem::path binaries, target;
    const char* param;
    const char* message;
  } cases[] = {{"", "/x", "binariesDir", "binariesDir is required."},
               {"  ", "/x", "binariesDir", "binariesDir is required."},
               {"/x", "", "targetDir", "targetDir is required."}};
  for (const auto& c : cases) {
    try {
      InstancePoolRouter::DeployHostDir(
          {.BinariesDir = c.binaries, .TargetDir = c.target, .Label = "Web", .Release = "1"},
          nullptr);
      // Reached just when nothing was thrown. An exception of another type is not caught here and
      // fails the test by itself.
      ADD_FAILURE() << c.param;
    } catch (const common::errors::ArgumentError& error) {
      EXPECT_EQ(error.ParamName(), c.param);
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

// Sets the texts and leaves Action, Pool and Flag at their defaults, which the ledger writes as
// Added and HostDirectory with no flag entry.
PoolPlacement Placement(std::string file, std::string target, std::string category) {
  PoolPlacement placement;
  placement.File = std::move(file);
  placement.Target = std::move(target);
  placement.Category = std::move(category);
  placement.Release = "1.2.3";
  return placement;
}

// Pins the ledger down to its spacing and key order, so any change of layout, escaping or
// duplicate handling shows up here.
TEST(InstancePoolRouterTest, LedgerTextIsExactAndValidJson) {
  PoolPlacement first = Placement("a.dll", "C:\\Host\\a.dll", "Web");
  PoolPlacement purged = Placement("old.dll", "C:\\Host\\old.dll", "Web");
  purged.Action = PlacementAction::Removed;
  purged.Flag = "purged-not-in-payload";
  purged.CollidedWith = "other";
  // Holds a quote, a tab, a control character and a two-byte UTF-8 letter, with a line break in
  // the category, to exercise the escaping of more than one field.
  PoolPlacement odd = Placement("q\"t\tx\x01\xc3\xa9.dll", "C:\\Host\\odd.dll", "We\nb");
  // Same target in another case: one record, the later content in the first's place.
  PoolPlacement again = Placement("A.DLL", "C:\\HOST\\A.DLL", "Web");
  again.Flag = "";
  // The extra ticks come to less than a second. The expected time is still 08:15:00Z, so the
  // fraction is dropped and not rounded or printed.
  const std::int64_t ticks = Ticks(2026, 3, 1, 8, 15, 0) + 1234567;
  const std::string text = InstancePoolRouter::BuildLedgerText({first, purged, odd, again}, ticks);
  EXPECT_EQ(text,
            "{\n"
            "  \"schema\": \"morvantel.instance.pool-ledger@1\",\n"
            "  \"updatedUtc\": \"2026-03-01T08:15:00Z\",\n"
            "  \"placements\": [\n"
            "    { \"file\": \"A.DLL\", \"target\": \"C:\\\\HOST\\\\A.DLL\", \"pool\": "
            "\"HostDirectory\", \"category\": \"Web\", \"release\": \"1.2.3\", \"action\": "
            "\"Added\" },\n"
            "    { \"file\": \"old.dll\", \"target\": \"C:\\\\Host\\\\old.dll\", \"pool\": "
            "\"HostDirectory\", \"category\": \"Web\", \"release\": \"1.2.3\", \"action\": "
            "\"Removed\", \"flag\": \"purged-not-in-payload\", \"collidedWith\": \"other\" },\n"
            "    { \"file\": \"q\\\"t\\tx\\u0001\xc3\xa9.dll\", \"target\": "
            "\"C:\\\\Host\\\\odd.dll\", \"pool\": \"HostDirectory\", \"category\": \"We\\nb\", "
            "\"release\": \"1.2.3\", \"action\": \"Added\" }\n"
            "  ]\n"
            "}\n");
  // The comparison above proves the text is the expected one; parsing it proves that the expected
  // text is itself JSON.
  EXPECT_NO_THROW(common::json::Parse(text));
  // With no placements the array is still written, with an empty line between its brackets, so
  // readers find the same keys either way.
  EXPECT_EQ(InstancePoolRouter::BuildLedgerText({}, ticks),
            "{\n  \"schema\": \"morvantel.instance.pool-ledger@1\",\n  \"updatedUtc\": "
            "\"2026-03-01T08:15:00Z\",\n  \"placements\": [\n\n  ]\n}\n");
}

TEST(InstancePoolRouterTest, WriteLedgerWritesTheFileAndCounts) {
  TempDir dir;
  // A clock that stands still lets the test build the same text again after the write and compare
  // it whole, time included.
  common::time::FakeClock clock(Ticks(2026, 1, 2, 3, 4, 5));
  CapturingSink log;
  // The third target differs from the first in case alone, so the ledger holds two records. The
  // logged count must be 2, the records written, and not 3, the placements passed in.
  const std::vector<PoolPlacement> placements = {
      Placement("a", "/h/a", "Web"), Placement("b", "/h/b", "Web"), Placement("a", "/h/A", "Web")};
  // The test does not create this folder, so the call has to make it before writing.
  InstancePoolRouter::WriteLedger(dir / "Version/Current", placements, &log, clock);
  const auto file = dir / "Version/Current/pool-manifest.json";
  EXPECT_EQ(ReadText(file), InstancePoolRouter::BuildLedgerText(placements, clock.UtcNowTicks()));
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"ledger: 2 placement(s) written to " + file.string()});
  InstancePoolRouter::WriteLedger("", placements, &log, clock);
  // Still the one line from the first call: this second call reported no ledger as written.
  EXPECT_EQ(log.lines.size(), 1u);
}

// Checks the rules by name on both sides of their limits, then the choice of the binaries folder
// and the description of an error without a code.
TEST(InstancePoolRouterTest, NameRules) {
  // Two shapes are preserved, both regardless of case: names ending in .config, and names that
  // begin with appsettings and end in .json.
  for (const char* name : {"web.config", "WEB.CONFIG", "Logging.config", "App.dll.config",
                           "appsettings.json", "AppSettings.Production.json", "appsettings.json"}) {
    EXPECT_TRUE(InstancePoolRouter::IsPreservedConfigFile(name)) << name;
  }
  // Near misses: a .json file that does not begin with appsettings, a further extension after
  // .json, and the bare word config without a dot before it.
  for (const char* name :
       {"App.runtimeconfig.json", "settings.json", "appsettings.json.bak", "config", "App.dll"}) {
    EXPECT_FALSE(InstancePoolRouter::IsPreservedConfigFile(name)) << name;
  }
  for (const char* id : {"Morvantel.Gate", "morvantel.core", "MV_Tools", "mv_x"}) {
    EXPECT_TRUE(InstancePoolRouter::IsPlatformOwned(id)) << id;
  }
  // The separator belongs to the prefix. MVX begins with the same letters as MV_Tools but lacks
  // the underscore, and the first name lacks the dot that must follow it.
  for (const char* id : {"Morvantel", "Newtonsoft.Json", "MVX", ""}) {
    EXPECT_FALSE(InstancePoolRouter::IsPlatformOwned(id)) << id;
  }
  TempDir dir;
  // Asked before and after the Binaries folder is made, in that order: without it the folder
  // itself is the answer, and once it exists the subfolder takes over.
  EXPECT_EQ(InstancePoolRouter::ResolveBinariesDir(dir.path()), dir.path());
  std::filesystem::create_directories(dir / "Binaries");
  EXPECT_EQ(InstancePoolRouter::ResolveBinariesDir(dir.path()), dir / "Binaries");
  // An exception that carries no error code gives zeros for both numbers, not a made-up failure
  // code.
  EXPECT_EQ(
      InstancePoolRouter::DescribeIoError(std::make_exception_ptr(std::runtime_error("no code"))),
      "std::runtime_error errno=0 hresult=0x00000000");
}

// A refusal of the machine's file system carries Windows' error number, as the result code
// of a Windows file error does.
TEST(InstancePoolRouterErrorTest, AWindowsFileErrorGivesItsNumberAndResultCode) {
  // The error number comes with a category of its own instead of the system's, since 32 means a
  // sharing violation on Windows but a broken pipe on Linux.
  const std::filesystem::filesystem_error refused(
      "cannot rename", "/m/C/A",
      std::error_code(static_cast<int>(common::fs::WindowsFileError::kSharingViolation),
                      common::fs::WindowsFileErrorCategory()));
  // The number is printed as it is and placed in the low bits of the result code: 32 is 0x20,
  // which gives 0x80070020.
  EXPECT_EQ(InstancePoolRouter::DescribeIoError(std::make_exception_ptr(refused)),
            "std::filesystem::__cxx11::filesystem_error errno=32 hresult=0x80070020");
}

}  // namespace
}  // namespace morvantel::core::framework
