/*
 * Builds small .nupkg files in a temporary directory, runs the pool install over them and compares
 * the pool's file list, the returned result and the log lines with exact expectations. The main
 * fixture holds the source folder, the pool and a capturing log; a test fills the source with
 * builders first, then installs, then inspects the pool. Choosing a target framework, reading an
 * identity, planning pool paths and copying shared trees are also called directly. Refusals are
 * compared as message text, so a reworded message breaks these tests. A derived fixture covers the
 * order of reports and writes when several packages are installed together.
 */
#include "core/framework/nuget_payload_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/archive/zip_archive.h"
#include "common/errors/argument_error.h"
#include "common/errors/stop_requested.h"
#include "common/text/ascii_text.h"
#include "common/trust/sha256.h"
#include "core/errors/setup_exceptions.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/native_path.h"
#include "tests/support/nupkg_builder.h"
#include "tests/support/stopping_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::framework {
namespace {

using morvantel::testing::CapturingSink;
using morvantel::testing::ListFiles;
using morvantel::testing::NupkgBuilder;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;

// A call that throws nothing must come back as "(no error)", the text the manifest cases compare
// with; this lets accepted and refused inputs share one table.
std::string Error(const std::function<void()>& call) {
  return morvantel::testing::ThrownMessage(call);
}

// What a refusal of the payload reads: the install's abort with code 6.
std::string PayloadRefusal(const std::string& text) {
  return "SETUP-E006: " + text;
}

using DeclaredPackages = std::vector<serialization::FrameworkManifestNuGetPackage>;

// A package as the framework manifest declares it.
serialization::FrameworkManifestNuGetPackage Package(const std::string& id,
                                                     const std::string& version,
                                                     const std::string& sha256) {
  // An empty sha256 declares a package without a digest, and the manifest cases expect it to be
  // accepted on id and version alone.
  serialization::FrameworkManifestNuGetPackage package;
  package.Id = id;
  package.Version = version;
  package.Sha256 = sha256;
  return package;
}

TEST(SelectTargetFrameworkTest, ChoosesTheBestLibraryFolder) {
  // The cases fix a ranking. A higher version beats a platform suffix (net10.0-windows over
  // net9.0), but at equal versions the plain name wins. Old .NET Framework names are read digit by
  // digit: net48 is 4.8 and beats net472, 4.7.2, which in turn loses to net4721. net11.0 and
  // net12.0 rank below netstandard2.1, and between those two the lower is taken. Matching ignores
  // case, yet the folder's own spelling is returned, as with NET10.0.
  const struct {
    std::vector<std::string> names;
    // nullopt is expected just for the empty list; unrecognised names alone still give a choice,
    // the ordinally greater uap10.0 rather than foo.
    std::optional<std::string> chosen;
    // Empty when every name is recognised, so a stray warning fails the case even if the right
    // folder was chosen.
    std::vector<std::string> log;
  } cases[] = {
      {{"netstandard2.0", "net8.0-windows"}, "net8.0-windows", {}},
      {{"netstandard2.0", "net8.0-windows", "net8.0"}, "net8.0", {}},
      {{"net11.0", "net12.0"}, "net11.0", {}},
      {{"net12.0", "net11.0", "netstandard2.1"}, "netstandard2.1", {}},
      {{"net48", "net472"}, "net48", {}},
      {{"net4721", "net472"}, "net4721", {}},
      {{"net45", "netstandard1.0"}, "netstandard1.0", {}},
      {{"netstandard2.1", "netcoreapp3.1"}, "netcoreapp3.1", {}},
      {{"netcoreapp3.1", "net6.0"}, "net6.0", {}},
      {{"net8.0.1", "net8.0"}, "net8.0.1", {}},
      {{"net9.0", "NET10.0", "net10.0"}, "NET10.0", {}},
      {{"net10.0-windows", "net9.0"}, "net10.0-windows", {}},
      {{"foo", "net8.0", "net8.0.1.2"},
       "net8.0",
       {"Ignored unrecognised target framework folder(s) [foo, net8.0.1.2] in favour of "
        "'lib/net8.0'."}},
      {{"uap10.0", "foo"},
       "uap10.0",
       {"No recognised target framework among [uap10.0, foo]; fell back to ordinal ordering and "
        "took 'lib/uap10.0'."}},
      {{}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // A new sink for each case, since the comparison covers the whole log and lines of an earlier
    // case would spoil it.
    CapturingSink log;
    EXPECT_EQ(NuGetPayloadLayout::SelectTargetFramework(c.names, &log), c.chosen)
        << ::testing::PrintToString(c.names);
    EXPECT_EQ(log.lines, c.log) << ::testing::PrintToString(c.names);
  }
}

class NuGetPayloadLayoutTest : public ::testing::Test {
 protected:
  // Nothing creates this folder up front; it appears when a builder first writes into it, and the
  // test of unusable payloads relies on it being absent at the start.
  std::filesystem::path Source() const { return dir_ / "NuGetPackages"; }
  // Lies three levels below the temporary directory, so a path that climbs two levels out of the
  // pool still ends inside the directory that a test can list.
  std::filesystem::path Pool() const { return dir_ / "Version" / "Current" / "Nugets"; }
  // Without a declared list there is no manifest to check against, and packages are accepted as
  // found. Runtime assets are on unless a test turns them off.
  NuGetPayloadInstallResult Install(const std::optional<DeclaredPackages>& declared = std::nullopt,
                                    bool runtimes = true) {
    return NuGetPayloadLayout::Install(Source(), Pool(), declared, &log_, runtimes);
  }

  // Source and pool share this one directory, so a single listing shows both the input and
  // whatever was written beside the pool.
  TempDir dir_;
  // Collects lines over all Install calls of one test and is not cleared between them; a test that
  // compares the full log must therefore install once.
  CapturingSink log_;
};

// A stop request is looked at before each package and each entry the pool install hashes
// or writes: before anything at all when it came first; after the first package, with the
// second one's runtime assets not written.
TEST_F(NuGetPayloadLayoutTest, AStopRequestEndsThePoolInstallBeforeItsNextPackageOrEntry) {
  NupkgBuilder("Alpha.Core", "1.0.0")
      .Lib("net8.0", "Alpha.Core.dll", "alpha 8")
      .WriteInto(Source());
  // Follows Alpha.Core in path order and carries a runtime asset but no library, so a stop after
  // the first package shows as a missing libbeta.so.
  NupkgBuilder("beta", "2.0.0")
      .Runtime("linux-x64", "native", "libbeta.so", "so")
      .WriteInto(Source());
  const struct {
    std::string prefix;  // "": the request came first
    // In the second case beta's .nupkg copy is already in the pool when Alpha.Core's line is
    // logged, while its runtime file is not. What was written before the stop stays there; the
    // install does not roll it back.
    std::vector<std::string> written;
  } cases[] = {
      {"", {}},
      {"Installed framework NuGet package: Alpha.Core",
       {"NugetLibs/Alpha.Core/1.0.0/Alpha.Core.dll", "NugetPkgs/Alpha.Core.1.0.0.nupkg",
        "NugetPkgs/beta.2.0.0.nupkg"}},
  };
  for (const auto& c : cases) {
    // Files left by the previous case would otherwise show up in this case's listing.
    std::filesystem::remove_all(Pool());
    // The sink is both the log and the source of the stop token, so the moment of the request is
    // tied to a log line and not to timing.
    morvantel::testing::StoppingSink sink(c.prefix);

    // A stop has its own exception type, distinct from the code 6 abort used for a bad payload.
    EXPECT_THROW(
        NuGetPayloadLayout::Install(Source(), Pool(), std::nullopt, &sink, true, sink.Token()),
        common::errors::StopRequestedError)
        << c.prefix;

    EXPECT_EQ(ListFiles(Pool()), c.written) << c.prefix;
  }
}

TEST_F(NuGetPayloadLayoutTest, InstallsLibrariesAndRuntimeAssetsIntoThePool) {
  // Four entries must leave no file of their own in the pool: the netstandard2.0 library loses to
  // net8.0, the .xml is not an assembly, the win-x86 path lacks the folder level between runtime
  // identifier and file, and the nuspec in a subfolder is not the package's description. The
  // German resource file loses its "de" folder and lands beside the main library.
  NupkgBuilder("Alpha.Core", "1.0.0")
      .Lib("netstandard2.0", "Alpha.Core.dll", "alpha ns")
      .Lib("net8.0", "Alpha.Core.dll", "alpha 8")
      .Lib("net8.0", "de/Alpha.Core.resources.dll", "alpha de")
      .Lib("net8.0", "Alpha.Core.xml", "docs")
      .Runtime("win-x64", "native", "shared.dll", "from alpha")
      .Entry("runtimes/win-x86/only-two.dll", "skipped")
      .Entry("sub/other.nuspec", "<package/>")
      .WriteInto(Source());
  // Writes the same win-x64 path as Alpha.Core with other content, to provoke the collision, and
  // has no lib folder at all.
  NupkgBuilder("beta", "2.0.0")
      .Runtime("win-x64", "native", "shared.dll", "from beta")
      .Runtime("linux-x64", "native", "libbeta.so", "so")
      .WriteInto(Source());

  const auto result = Install();

  const auto pool = Pool();
  EXPECT_EQ(result.PackagesDir, (pool / "NugetPkgs").string());
  EXPECT_EQ(result.RuntimesDir, (pool / "runtimes").string());
  EXPECT_EQ(ListFiles(pool),
            (std::vector<std::string>{
                "NugetLibs/Alpha.Core/1.0.0/Alpha.Core.dll",
                "NugetLibs/Alpha.Core/1.0.0/Alpha.Core.resources.dll",
                "NugetPkgs/Alpha.Core.1.0.0.nupkg", "NugetPkgs/beta.2.0.0.nupkg",
                "runtimes/linux-x64/native/libbeta.so", "runtimes/win-x64/native/shared.dll"}));
  // The library folder is made even for a package that has no libraries; the file listing above
  // cannot show that, as the folder is empty.
  EXPECT_TRUE(std::filesystem::is_directory(pool / "NugetLibs/beta/2.0.0"));
  EXPECT_EQ(ReadText(pool / "NugetLibs/Alpha.Core/1.0.0/Alpha.Core.dll"), "alpha 8");
  // beta comes later in path order, so its content replaces Alpha.Core's.
  EXPECT_EQ(ReadText(pool / "runtimes/win-x64/native/shared.dll"), "from beta");

  ASSERT_EQ(result.Packages.size(), 2u);
  const auto& alpha = result.Packages[0];
  EXPECT_EQ(alpha.TargetFramework, "net8.0");
  // Status 0 marks a package with managed libraries, 1 one that was only stored; Installed() and
  // Skipped() split the packages along the same line.
  EXPECT_EQ(alpha.Status, 0);
  EXPECT_EQ(alpha.RuntimeAssets.RuntimeIdentifiers, std::vector<std::string>{"win-x64"});
  // The stored .nupkg copy comes first in Files, ahead of libraries and runtime files, and is
  // spelt with the platform's own separators.
  EXPECT_EQ(alpha.Files.front(),
            morvantel::testing::NativeText(pool / "NugetPkgs/Alpha.Core.1.0.0.nupkg"));
  const auto& beta = result.Packages[1];
  EXPECT_EQ(beta.TargetFramework, std::nullopt);
  EXPECT_EQ(beta.Status, 1);
  // Sorted by name: win-x64 was added to the package first but is reported second.
  EXPECT_EQ(beta.RuntimeAssets.RuntimeIdentifiers,
            (std::vector<std::string>{"linux-x64", "win-x64"}));
  // "Skipped" covers a package whose copy and runtime files did reach the pool; it lacks managed
  // libraries, nothing more.
  EXPECT_EQ(result.Installed().size(), 1u);
  EXPECT_EQ(result.Skipped().size(), 1u);
  // Counts writes, not files on disk: one from Alpha.Core and two from beta make 3, though
  // shared.dll leaves just two runtime files in the pool.
  EXPECT_EQ(result.RuntimeAssetFileCount(), 3);
  EXPECT_EQ(result.RuntimeIdentifiers(), (std::vector<std::string>{"linux-x64", "win-x64"}));
  // Alpha: its copy, two libraries, one runtime file; beta: its copy, two runtime files.
  EXPECT_EQ(result.Files.size(), 7u);

  // Another package writing a path written already is a collision.
  EXPECT_EQ(log_.lines,
            (std::vector<std::string>{
                "Installed framework NuGet package: Alpha.Core 1.0.0 (lib/net8.0, 2 assembly "
                "file(s), 1 runtime file(s) for win-x64)",
                "Runtime asset written twice by different packages: runtimes/win-x64/native/"
                "shared.dll — 'Alpha.Core 1.0.0' then 'beta 2.0.0'; the second wins.",
                "Stored framework NuGet package with no managed libraries: beta 2.0.0, 2 runtime "
                "file(s) for linux-x64/win-x64",
                "Framework NuGet payload: 1 package(s) with managed libraries, 1 without, 3 "
                "runtime file(s) across 2 RID(s): linux-x64, win-x64."}));
}

TEST_F(NuGetPayloadLayoutTest, WithoutTheRuntimeFlagNoRuntimesFolderIsMade) {
  NupkgBuilder("A", "1.0.0")
      .Lib("net8.0", "A.dll", "a")
      .Runtime("win-x64", "native", "n.dll", "n")
      .WriteInto(Source());
  const auto result = Install(std::nullopt, false);
  // An empty string, not the path the folder would have had, tells the caller that no runtimes
  // were requested.
  EXPECT_EQ(result.RuntimesDir, "");
  EXPECT_FALSE(std::filesystem::exists(Pool() / "runtimes"));
  // The package does hold n.dll; with the flag off its runtime files are left out of the result as
  // well as out of the pool.
  EXPECT_TRUE(result.Packages[0].RuntimeAssets.Files.empty());
}

TEST_F(NuGetPayloadLayoutTest, ChecksEveryPackageAgainstTheManifest) {
  const auto file = NupkgBuilder("Gamma", "1.0.0").Lib("net8.0", "G.dll", "g").WriteInto(Source());
  std::string digest = common::trust::Sha256HexOfFile(file);
  const std::string upper = common::text::ToUpperAscii(digest);
  // Ids and digests match without regard to letter case, as gamma with an upper-case digest shows.
  // Versions are compared as text: 1.0 does not match 1.0.0. When several declared packages are
  // absent, one message names them all in the order declared, here "Delta 2.0, Eps 3".
  const struct {
    const char* label;
    DeclaredPackages expected;
    std::string error;
  } cases[] = {
      {"upper-case digest", {Package("gamma", "1.0.0", upper)}, "(no error)"},
      {"no digest", {Package("Gamma", "1.0.0", "")}, "(no error)"},
      {"version spelt otherwise",
       {Package("Gamma", "1.0", "")},
       PayloadRefusal("NuGet package 'Gamma 1.0.0' is not declared by the framework manifest.")},
      {"digest differs",
       {Package("Gamma", "1.0.0", std::string(64, '0'))},
       PayloadRefusal("NuGet package hash mismatch for 'Gamma 1.0.0'.")},
      {"declared but absent",
       {Package("Gamma", "1.0.0", ""), Package("Delta", "2.0", ""), Package("Eps", "3", "")},
       PayloadRefusal(
           "Framework payload is missing manifest-declared NuGet packages: Delta 2.0, Eps 3")},
  };
  // The cases share one pool, so an accepted install after the first also runs over files that are
  // already there.
  for (const auto& c : cases) {
    EXPECT_EQ(Error([&] { Install(c.expected); }), c.error) << c.label;
  }
  // An empty package list accepts every package unchecked.
  EXPECT_EQ(Error([&] { Install(DeclaredPackages{}); }), "(no error)");
}

TEST_F(NuGetPayloadLayoutTest, NamesFromInsideAPackageStayInsideThePool) {
  // A bad id, version or library name refuses the whole install, whereas a runtime entry that
  // leads outside is merely skipped, as the second half shows. The control character case also
  // expects the character to be written out as \x1B in the message.
  const struct {
    const char* label;
    NupkgBuilder package;
    // Looked for inside the message rather than compared with all of it, so a case can state just
    // the part that matters to it.
    std::string error_part;
  } refused[] = {
      {"id climbs", NupkgBuilder("../../evil", "1.0.0"), "cannot name a folder inside the pool"},
      {"id is a path", NupkgBuilder("a/b", "1.0.0"), "cannot name a folder inside the pool"},
      {"version climbs", NupkgBuilder("Safe", ".."), "cannot name a folder inside the pool"},
      {"rooted version", NupkgBuilder("Safe", "/tmp"), "cannot name a folder inside the pool"},
      {"drive version", NupkgBuilder("Safe", "C:x"), "cannot name a folder inside the pool"},
      // Names Windows reads otherwise: another package's folder, or a device.
      {"version with a trailing dot", NupkgBuilder("Safe", "1.0.0."),
       "cannot name a folder inside the pool: its version has the folder name '1.0.0.', which "
       "ends in a dot"},
      {"device id", NupkgBuilder("Aux", "1.0.0"),
       "cannot name a folder inside the pool: its id has the folder name 'Aux', which is the "
       "name of a Windows device"},
      {"control character", NupkgBuilder("Safe\x1b[2J", "1.0.0"),
       "NuGet package identity 'Safe\\x1B[2J 1.0.0' of "},
      // A drive inside a library's name is a name Windows reads otherwise.
      {"drive in a library name", NupkgBuilder("Safe", "1.0.0").Lib("net8.0", "C:evil.dll", "x"),
       "ZIP entry 'lib/net8.0/C:evil.dll' holds ':' in the file name 'C:evil.dll'"},
      // Another library's short name, and another package's folder by its short name.
      {"short library name", NupkgBuilder("Safe", "1.0.0").Lib("net8.0", "MORVAN~1.DLL", "x"),
       "ZIP entry 'lib/net8.0/MORVAN~1.DLL' has the file name 'MORVAN~1.DLL', which has the "
       "form of a Windows short (8.3) name"},
      {"short id", NupkgBuilder("MORVAN~1", "1.0.0"),
       "cannot name a folder inside the pool: its id has the folder name 'MORVAN~1', which has "
       "the form of a Windows short (8.3) name"},
  };
  int index = 0;
  for (const auto& c : refused) {
    // The package of the previous case has to go, or its refusal could be reported in place of
    // this one's.
    std::filesystem::remove_all(Source());
    // Works on a copy, since the table is const. Fixed names for the nuspec and the file,
    // p0.nupkg, p1.nupkg and so on, keep ids such as "a/b" out of the paths the test itself
    // writes.
    NupkgBuilder package = c.package;
    package.NuspecEntryName("p.nuspec")
        .WriteTo(Source() / ("p" + std::to_string(index++) + ".nupkg"));
    const std::string error = Error([&] { Install(); });
    EXPECT_NE(error.find(c.error_part), std::string::npos) << c.label << ": " << error;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "evil"));

  std::filesystem::remove_all(Source());
  // Traced from the pool, runtimes/../../../outside climbs to Version/outside, and
  // runtimes/win/native followed by four steps up ends at Version/Current/escape.dll. Both lie
  // outside the pool but inside the temporary directory.
  NupkgBuilder("Safe", "1.0.0")
      .Lib("net8.0", "ok.dll", "ok")
      .Entry("runtimes/../../../outside/native/x.dll", "x")
      .Entry("runtimes/win/native/../../../../escape.dll", "x")
      .WriteInto(Source());
  Install();
  // Lists the whole temporary directory instead of the pool, so a file written next to the pool
  // would appear here.
  EXPECT_EQ(ListFiles(dir_.path()),
            (std::vector<std::string>{"NuGetPackages/Safe.1.0.0.nupkg",
                                      "Version/Current/Nugets/NugetLibs/Safe/1.0.0/ok.dll",
                                      "Version/Current/Nugets/NugetPkgs/Safe.1.0.0.nupkg"}));
  // One line for each of the two entries that lead outside; neither is dropped silently.
  EXPECT_EQ(log_.StartingWith("Skipped a").size(), 2u);
  EXPECT_TRUE(
      log_.Has("Skipped a runtime entry that escapes the runtimes pool: Safe 1.0.0 -> "
               "runtimes/../../../outside/native/x.dll"));
}

// Where the package's files land is known before anything is written: the libraries and
// runtime assets the install then writes for it, in the same places.
TEST_F(NuGetPayloadLayoutTest, PoolPathsOfAPackageAreWhereTheInstallPutsItsFiles) {
  const std::filesystem::path package =
      NupkgBuilder("Alpha.Core", "1.0.0")
          .Lib("netstandard2.0", "Old.dll", "ns only")
          .Lib("net8.0", "Alpha.Core.dll", "alpha 8")
          .Lib("net8.0", "de/Alpha.Core.resources.dll", "alpha de")
          .Lib("net8.0", "Alpha.Core.xml", "docs")
          .Runtime("win-x64", "native", "shared.dll", "native")
          .Entry("runtimes/win-x86/only-two.dll", "skipped")
          .WriteInto(Source());

  // Planned before Install runs, from the archive alone, so the result cannot depend on files
  // already in the pool.
  std::vector<std::string> planned =
      NuGetPayloadLayout::PoolPathsOf(common::archive::ZipArchive::Open(package));
  // The plan covers libraries and runtime files but not the stored copy of the package, which is
  // added here to match the full listing.
  planned.push_back("NugetPkgs/" + package.filename().string());
  // The listing is compared element by element, so the plan has to be in sorted order too.
  std::sort(planned.begin(), planned.end());
  Install();

  EXPECT_EQ(planned, ListFiles(Pool()));
}

// One package naming one file twice as Windows compares names: the later entry would
// replace the earlier in the pool. The install stops before any package is written.
TEST_F(NuGetPayloadLayoutTest, APackageNamingOneFileTwiceOnWindowsIsRefusedBeforeAnyWrite) {
  const std::string note = " (names that differ only in letter case are one file on Windows).";
  // Names are compared after "." and ".." steps are resolved and without regard to case:
  // native/sub/../Shared.dll becomes native/Shared.dll and clashes with native/shared.dll. The
  // message names the later entry first, then the one it repeats.
  const struct {
    NupkgBuilder package;
    std::string error;
  } cases[] = {
      {NupkgBuilder("Twin", "1.0.0")
           .Lib("net8.0", "Twin.dll", "genuine")
           .Lib("net8.0", "twin.dll", "tampered"),
       "ZIP entry 'lib/net8.0/twin.dll' names the same file as 'lib/net8.0/Twin.dll'" + note},
      {NupkgBuilder("Twin", "1.0.0")
           .Runtime("win-x64", "native", "shared.dll", "genuine")
           .Runtime("WIN-X64", "native", "shared.dll", "tampered"),
       "ZIP entry 'runtimes/WIN-X64/native/shared.dll' names the same file as "
       "'runtimes/win-x64/native/shared.dll'" +
           note},
      {NupkgBuilder("Twin", "1.0.0")
           .Runtime("win-x64", "native", "shared.dll", "genuine")
           .Entry("runtimes/win-x64/native/sub/../Shared.dll", "tampered"),
       "ZIP entry 'runtimes/win-x64/native/sub/../Shared.dll' names the same file as "
       "'runtimes/win-x64/native/shared.dll'" +
           note},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // A good package that precedes Twin in path order. If checking and writing went package by
    // package, Alpha's files would be in the pool when Twin is refused.
    NupkgBuilder("Alpha", "1.0.0").Lib("net8.0", "Alpha.dll", "first").WriteInto(dir / "in");
    c.package.WriteInto(dir / "in");
    // Also runs the install with a null log, which has to be accepted.
    EXPECT_EQ(Error([&] {
                NuGetPayloadLayout::Install(dir / "in", dir / "pool", std::nullopt, nullptr, true);
              }),
              PayloadRefusal("NuGet package 'Twin 1.0.0' cannot be unpacked: " + c.error));
    EXPECT_EQ(ListFiles(dir / "pool"), std::vector<std::string>{});
  }
}

TEST_F(NuGetPayloadLayoutTest, RefusesUnusablePayloads) {
  const std::string source = Source().string();
  // No builder has run yet, so the source folder does not exist. The steps below build on each
  // other's state and cannot be reordered freely.
  EXPECT_EQ(Error([&] { Install(); }),
            PayloadRefusal("Framework payload does not contain NuGetPackages: " + source));
  // A folder with only these two still counts as empty: packages are looked for directly in it,
  // not in subfolders, and other file types are ignored.
  std::filesystem::create_directories(Source() / "nested");
  NupkgBuilder("Deep", "1.0.0").WriteInto(Source() / "nested");
  morvantel::testing::WriteFile(Source() / "readme.txt", "x");
  EXPECT_EQ(
      Error([&] { Install(); }),
      PayloadRefusal("Framework payload contains an empty NuGetPackages directory: " + source));
  // A .nuspec below the archive's root does not count as the package's description.
  const auto no_nuspec =
      NupkgBuilder("X", "1.0.0").NuspecEntryName("sub/X.nuspec").WriteInto(Source());
  EXPECT_EQ(Error([&] { Install(); }),
            PayloadRefusal("NuGet package has no root .nuspec: " + no_nuspec.string()));
  // Left in place, this file would be refused again and hide the next check.
  std::filesystem::remove(no_nuspec);
  // The id holds a single space, which is trimmed away and then counts as missing.
  const auto blank =
      NupkgBuilder("Y", "1.0.0")
          .NuspecText("<package><metadata><id> </id><version>1</version></metadata></package>")
          .WriteInto(Source());
  EXPECT_EQ(Error([&] { Install(); }),
            PayloadRefusal("NuGet package identity is incomplete: " + blank.string()));
  std::filesystem::remove(blank);
  NupkgBuilder("Z", "1.0.0").NuspecText("<package><metadata>").WriteInto(Source());
  // Just the fixed part of the message is checked, leaving the rest of its wording free.
  EXPECT_NE(Error([&] { Install(); }).find("is not readable XML"), std::string::npos);

  // Arguments are checked before the disk is touched, so "/x" need not exist. A root of one space
  // counts as missing, the same as an empty one.
  for (const auto& [source_dir, root, param] :
       {std::tuple{"", "/x", "packageSourceDir"}, std::tuple{"/x", " ", "nugetsRoot"}}) {
    try {
      NuGetPayloadLayout::Install(source_dir, root, std::nullopt, nullptr, true);
      ADD_FAILURE() << param;
    } catch (const common::errors::ArgumentError& error) {
      // A missing argument is the caller's mistake and has its own exception type, naming the
      // parameter, instead of the code 6 abort.
      EXPECT_EQ(error.ParamName(), param);
      EXPECT_EQ(std::string(error.what()), std::string(param) + " is required.");
    }
  }
}

TEST_F(NuGetPayloadLayoutTest, ReadsTheIdentityOfNamespacedAndPrefixedNuspecs) {
  // Covers three rules at once: elements are matched by local name whatever their prefix, white
  // space and line breaks around the id are trimmed, and the first id wins over the later
  // "Second". The builder's own id and version must not show through.
  const auto file = NupkgBuilder("ignored", "0")
                        .NuspecText(
                            "<?xml version=\"1.0\"?><n:package xmlns:n=\"urn:x\"><n:metadata>"
                            "<n:id>\n  Morvantel.Gate  \n</n:id><n:version>3.1.0</n:version>"
                            "<n:id>Second</n:id></n:metadata></n:package>")
                        .WriteInto(Source());
  const auto identity = NuGetPayloadLayout::ReadIdentity(file);
  EXPECT_EQ(identity.Id, "Morvantel.Gate");
  EXPECT_EQ(identity.Version, "3.1.0");
}

// A package from outside may nest its description as deep as it likes; reading it must
// not need a stack as deep as the nesting.
TEST_F(NuGetPayloadLayoutTest, ReadsTheIdentityBehindDeeplyNestedElements) {
  // Deep enough that a reader recursing once per element would be expected to exhaust an ordinary
  // thread stack.
  constexpr int kDepth = 200'000;
  std::string nested;
  for (int i = 0; i < kDepth; ++i) nested += "<x>";
  for (int i = 0; i < kDepth; ++i) nested += "</x>";
  // The nesting appears twice, before the metadata and inside the id, so both the search for the
  // metadata and the gathering of the id's text have to manage without recursion.
  const auto file = NupkgBuilder("ignored", "0")
                        .NuspecText("<package>" + nested + "<metadata><id>A<b>" + nested +
                                    "</b></id><version>1.0</version></metadata></package>")
                        .WriteInto(Source());
  const auto identity = NuGetPayloadLayout::ReadIdentity(file);
  EXPECT_EQ(identity.Id, "A");
  EXPECT_EQ(identity.Version, "1.0");
}

TEST_F(NuGetPayloadLayoutTest, FailuresAbortWithCodeSixAndARunWithRuntimesIsSummarised) {
  NupkgBuilder("A", "1.0.0")
      .Lib("net8.0", "A.dll", "a")
      .Runtime("win-x64", "native", "a.dll", "n")
      .Runtime("linux-x64", "native", "a.so", "n")
      .WriteInto(Source());
  serialization::FrameworkManifestNuGetPackage declared;
  declared.Id = "A";
  declared.Version = "1.0.0";
  declared.Sha256 = "";
  const auto result =
      NuGetPayloadLayout::Install(Source(), Pool(), std::vector{declared}, &log_, true);
  EXPECT_EQ(result.Installed().size(), 1u);
  // The summary is the last line of a run, after the lines of the single packages.
  EXPECT_EQ(log_.lines.back(),
            "Framework NuGet payload: 1 package(s) with managed libraries, 0 without, 2 runtime "
            "file(s) across 2 RID(s): linux-x64, win-x64.");

  // The package on disk stays 1.0.0, so the manifest now declares a version that is not there. The
  // undeclared package is what gets reported, not the missing 9.9.9.
  declared.Version = "9.9.9";
  // Catches the exception itself, because the numeric code has to be read from it and Error
  // returns text alone.
  try {
    NuGetPayloadLayout::Install(Source(), Pool(), std::vector{declared}, nullptr, true);
    ADD_FAILURE() << "no failure";
  } catch (const errors::InstallationAbortedException& error) {
    EXPECT_EQ(error.ErrorCode(), 6);
    EXPECT_STREQ(error.what(),
                 "SETUP-E006: NuGet package 'A 1.0.0' is not declared by the framework manifest.");
  }
}

TEST_F(NuGetPayloadLayoutTest, CopiesTheSharedPayloadTrees) {
  const auto binaries = dir_ / "Binaries";
  morvantel::testing::WriteFile(binaries / "NugetLibs/X/1.0/X.dll", "x");
  morvantel::testing::WriteFile(binaries / "runtimes/win-x64/native/n.dll", "n");
  morvantel::testing::WriteFile(binaries / "other/ignored.dll", "i");
  // An older file at the same path, to show that the copy overwrites it.
  morvantel::testing::WriteFile(Pool() / "NugetLibs/X/1.0/X.dll", "old");
  const auto written = NuGetPayloadLayout::CopySharedPayload(binaries, Pool());
  // Only the NugetLibs and runtimes trees are copied; other/ignored.dll is neither copied nor
  // reported.
  EXPECT_EQ(written,
            (std::vector<std::string>{
                morvantel::testing::NativeText(Pool() / "NugetLibs/X/1.0/X.dll"),
                morvantel::testing::NativeText(Pool() / "runtimes/win-x64/native/n.dll")}));
  EXPECT_EQ(ReadText(Pool() / "NugetLibs/X/1.0/X.dll"), "x");
  // A missing source directory yields an empty list, not an error.
  EXPECT_TRUE(NuGetPayloadLayout::CopySharedPayload(dir_ / "none", Pool()).empty());
}

}  // namespace
}  // namespace morvantel::core::framework

namespace morvantel::core::framework {
namespace {

// Packages are unpacked side by side; what they report and how they land must be what a
// run in path order gives.
class ParallelPayloadTest : public NuGetPayloadLayoutTest {};

TEST_F(ParallelPayloadTest, ManyPackagesReportInPathOrderAndEachLandsWhole) {
  DeclaredPackages declared;
  // Ids run from PkgA to PkgL, so creation order, path order and the expected order of reports are
  // the same.
  for (int i = 0; i < 12; ++i) {
    const std::string id = "Pkg" + std::string(1, static_cast<char>('A' + i));
    NupkgBuilder builder(id, "1.0.0");
    for (int f = 0; f < 5; ++f) {
      // Each library is filled with its own letter, file 0 with 'a' up to file 4 with 'e', so a
      // truncated or swapped file is noticed.
      builder.Lib("net8.0", id + "." + std::to_string(f) + ".dll", std::string(4096, 'a' + f));
    }
    // Loses to the plain net8.0 folder; were it taken as well, the counts of 5 assemblies and 6
    // files below would be off.
    builder.Lib("net8.0-windows", "other.dll", "x");
    const auto file = builder.WriteInto(Source());
    declared.push_back(Package(id, "1.0.0", common::trust::Sha256HexOfFile(file)));
  }

  const NuGetPayloadInstallResult result = Install(declared);

  std::vector<std::string> expected_lines;
  for (int i = 0; i < 12; ++i) {
    expected_lines.push_back("Installed framework NuGet package: Pkg" +
                             std::string(1, static_cast<char>('A' + i)) +
                             " 1.0.0 (lib/net8.0, 5 assembly file(s))");
  }
  expected_lines.push_back(
      "Framework NuGet payload: 12 package(s) with managed libraries, 0 without, 0 runtime "
      "file(s) across 0 RID(s).");
  EXPECT_EQ(log_.lines, expected_lines);
  ASSERT_EQ(result.Packages.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    const auto& placement = result.Packages[static_cast<std::size_t>(i)];
    EXPECT_EQ(placement.Id, "Pkg" + std::string(1, static_cast<char>('A' + i)));
    // The stored copy plus five libraries.
    ASSERT_EQ(placement.Files.size(), 6u);
    EXPECT_TRUE(placement.Files[0].ends_with(".nupkg"));
    // Index 0 is the .nupkg copy, so index 3 is the library numbered 2, which was filled with 'c'.
    EXPECT_EQ(ReadText(placement.Files[3]), std::string(4096, 'c'));
  }
}

TEST_F(ParallelPayloadTest, TwoFilesOfOneIdentityLandInPathOrderTheLaterWinning) {
  // The two files share one identity, so they need explicit names to exist side by side; a.nupkg
  // precedes b.nupkg.
  NupkgBuilder("Same", "1.0.0").Lib("net8.0", "Same.dll", "first").WriteTo(Source() / "a.nupkg");
  NupkgBuilder("Same", "1.0.0").Lib("net8.0", "Same.dll", "second").WriteTo(Source() / "b.nupkg");

  Install();

  // Both packages write this same path. Unpacking them at once without keeping their order could
  // leave "first" here.
  EXPECT_EQ(ReadText(Pool() / "NugetLibs" / "Same" / "1.0.0" / "Same.dll"), "second");
}

TEST_F(ParallelPayloadTest, AnUndeclaredPackageLaterInPathOrderStopsTheInstallBeforeAnyWrite) {
  // Alpha is declared with its correct digest, so nothing about it could stop the install; the
  // refusal comes from Zulu alone.
  const auto first =
      NupkgBuilder("Alpha", "1.0.0").Lib("net8.0", "Alpha.dll", "x").WriteInto(Source());
  NupkgBuilder("Zulu", "1.0.0").Lib("net8.0", "Zulu.dll", "x").WriteInto(Source());

  EXPECT_EQ(
      Error([&] {
        Install(DeclaredPackages{Package("Alpha", "1.0.0", common::trust::Sha256HexOfFile(first))});
      }),
      PayloadRefusal("NuGet package 'Zulu 1.0.0' is not declared by the framework manifest."));
  // Alpha passed its check and comes first, yet none of its files are in the pool: all packages
  // are checked before the first one is written.
  EXPECT_TRUE(ListFiles(Pool()).empty());
}

}  // namespace
}  // namespace morvantel::core::framework
