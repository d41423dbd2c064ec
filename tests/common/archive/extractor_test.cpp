/*
 * Unpacks archives built on the spot in temporary folders and checks what reaches the disk and
 * which error reports a refusal. ZipBuilder writes the input, Extractor::ExtractZip unpacks it,
 * and ListFiles, ReadText or std::filesystem queries show the result. Refused archives raise
 * ArchiveError, whose text ErrorOf returns; clashes with what already lies on disk raise
 * filesystem_error, and a full disk raises FileWriteError. Clashing names, names Windows reads
 * otherwise, links and stop requests end the run with nothing written, while an entry with '..'
 * ends it at its turn and leaves earlier files in place. Tests share no state, since each makes
 * its own TempDir.
 */
#include "common/archive/extractor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "common/archive/entry_names.h"
#include "common/archive/zip_archive.h"
#include "common/errors/stop_requested.h"
#include "common/fs/disk_space.h"
#include "common/fs/file_write_error.h"
#include "common/text/ascii_text.h"
#include "tests/support/mvpck_builder.h"
#include "tests/support/nupkg_builder.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/zip_builder.h"

namespace morvantel::common::archive {
namespace {

using morvantel::testing::ListFiles;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using morvantel::testing::ZipBuilder;

// Unpacks with overwrite set and turns the outcome into text, so a table of cases can compare
// whole messages. ArchiveError is the one type caught: a filesystem_error passes through and fails
// the calling test instead of being mistaken for a refusal.
std::string ErrorOf(const std::filesystem::path& archive, const std::filesystem::path& dest) {
  try {
    Extractor::ExtractZip(archive, dest, true);
  } catch (const ArchiveError& error) {
    return error.what();
  }
  // A marker no expected message equals, so an archive that unpacks without complaint fails the
  // comparison in the caller.
  return "(no error)";
}

// An entry bigger than the room left fails for want of space, saying how big it is; its
// partial file goes again, so the disk has room by the time anyone looks.
TEST(ExtractorTest, AnEntryThatDoesNotFitFailsForWantOfSpaceAndLeavesNoPartialFile) {
  TempDir dir;
  // The disk holds 524288 bytes and big.dll needs 1048576, twice as much, while the four bytes of
  // small.txt fit. The order of the entries matters: small.txt has to be written before the
  // failure for the last check to mean anything.
  morvantel::testing::SmallDisk disk(dir / "disk", 512 * 1024);
  MORVANTEL_SKIP_WITHOUT_SMALL_DISK(disk);
  const auto archive = ZipBuilder()
                           .Add("small.txt", "fits")
                           .Add("bin/big.dll", std::string(1024 * 1024, 'b'))
                           .WriteTo(dir / "in.zip");
  const auto dest = disk.path() / "staging";

  // A handler is used rather than EXPECT_THROW because the error's code, path and size are
  // examined, and std::current_exception() gives the exception only while it is being handled.
  try {
    Extractor::ExtractZip(archive, dest, true);
    ADD_FAILURE() << "a megabyte fitted on a disk of half of one";
  } catch (const common::fs::FileWriteError& error) {
    EXPECT_EQ(error.code(), std::errc::no_space_on_device) << error.what();
    EXPECT_EQ(error.path1(), dest / "bin" / "big.dll");
    // The size reported is the whole entry's, 1048576 bytes, not the part that was written before
    // the room ran out.
    EXPECT_EQ(error.bytes(), 1024u * 1024u);
    EXPECT_EQ(common::fs::NameFullDisk(std::current_exception(), "x", {dest}),
              "The disk holding " + dest.string() + " is full (x)");
  }
  // The file finished before the failure stays; bin/big.dll would be listed here too if its
  // partial content had been left behind.
  EXPECT_EQ(ListFiles(dest), std::vector<std::string>{"small.txt"});
}

TEST(ExtractorTest, WritesFilesAndOnlyTheFoldersTheyNeed) {
  TempDir dir;
  // The entries cover a '/' name, a folder entry with nothing in it, a '\\' name and a name at the
  // top level. Stored() applies to the entry added just before it, so tool.dll goes in
  // uncompressed.
  const auto archive = ZipBuilder()
                           .Add("docs/readme.txt", "read me")
                           .AddDirectory("a/b/")
                           .Add("bin\\tool.dll", "tool")
                           .Stored()
                           .Add("top.json", "{}")
                           .WriteTo(dir / "in.zip");
  const auto dest = dir / "out";
  Extractor::ExtractZip(archive, dest, true);
  // ListFiles gives files relative to the folder in '/' form and in byte order, not in archive
  // order: bin comes first although docs was added first, and "bin\\tool.dll" shows up as
  // "bin/tool.dll".
  EXPECT_EQ(ListFiles(dest),
            (std::vector<std::string>{"bin/tool.dll", "docs/readme.txt", "top.json"}));
  EXPECT_EQ(ReadText(dest / "docs/readme.txt"), "read me");
  // The folder entry "a/b/" makes nothing by itself; folders appear as parents of written files,
  // so not even "a" exists.
  EXPECT_FALSE(std::filesystem::exists(dest / "a"));
}

TEST(ExtractorTest, RefusesEveryEntryThatWouldLeaveTheDestination) {
  TempDir dir;
  const auto dest = dir / "dest";
  const std::string root = dest.string();
  // Two rules are told apart by their messages. A '..' segment is refused for being there, even
  // where the result would stay inside: "bin\\..\\x" comes down to "x" below the root. The other
  // names have no '..' and are refused for where they land, "." because it is the root itself and
  // not something below it. These messages quote the entry as stored, backslashes included.
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {"bin/../../evil.dll", "ZIP entry 'bin/../../evil.dll' contains a '..' segment."},
      {"bin\\..\\x", "ZIP entry 'bin\\..\\x' contains a '..' segment."},
      {"..", "ZIP entry '..' contains a '..' segment."},
      {"/windows/x.dll", "ZIP entry '/windows/x.dll' would extract outside '" + root + "'."},
      {"C:/x.dll", "ZIP entry 'C:/x.dll' would extract outside '" + root + "'."},
      {"c:x.dll", "ZIP entry 'c:x.dll' would extract outside '" + root + "'."},
      {"//server/share/x", "ZIP entry '//server/share/x' would extract outside '" + root + "'."},
      {"\\\\server\\share\\x",
       "ZIP entry '\\\\server\\share\\x' would extract outside '" + root + "'."},
      {".", "ZIP entry '.' would extract outside '" + root + "'."},
      {dir.path().string() + "/dest-evil/x",
       "ZIP entry '" + dir.path().string() + "/dest-evil/x' would extract outside '" + root + "'."},
      // Not the same folder here, whatever a case-blind comparison would say.
      {common::text::ToUpperAscii(root) + "/x", "ZIP entry '" + common::text::ToUpperAscii(root) +
                                                    "/x' would extract outside '" + root + "'."},
  };
  // All cases share one TempDir, so the counter gives each archive its own file, case0.zip to
  // case10.zip, and the checks after the loop cover what any of the cases might have written.
  int index = 0;
  for (const auto& c : cases) {
    const auto archive = ZipBuilder()
                             .Add(c.name, "payload")
                             .WriteTo(dir / ("case" + std::to_string(index++) + ".zip"));
    EXPECT_EQ(ErrorOf(archive, dest), c.message) << c.name;
  }
  EXPECT_TRUE(ListFiles(dir.path() / "dest").empty());
  // This is where the first case would land: dest/bin/../../evil.dll goes up from bin to dest and
  // from dest to the temporary folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "evil.dll"));
  // The path of dest-evil begins with the text of dest, so a plain comparison of string prefixes
  // would take it for a path inside.
  EXPECT_FALSE(std::filesystem::exists(dir / "dest-evil"));
}

// On Windows names that differ only in letter case are one file, folder parts included:
// the later entry would replace the file the earlier put there (a proven program or
// configuration), so neither is written, nor anything before them.
TEST(ExtractorTest, EntriesThatNameOneFileOnWindowsAreRefusedBeforeAnythingIsWritten) {
  // The two notes go with two kinds of clash: case_note where both entries are files, name_note
  // where one puts a file and the other a folder. Pairs that clash without any difference in case
  // carry neither, such as "lib/x.dll" and "lib".
  const std::string case_note = " (names that differ only in letter case are one file on Windows).";
  const std::string name_note = " (names that differ only in letter case are one name on Windows).";
  // Names are compared after separators, "." segments and letter case are evened out.
  // "./binaries//HOST.exe" loses its "." and the doubled slash and then differs from
  // "Binaries/host.exe" in case alone, so it is the same file. The message still shows the "." and
  // the doubled slash, but turns '\\' into '/'. The error names the later entry first and the
  // earlier one as the one it clashes with.
  const struct {
    std::string first;
    std::string second;
    std::string error;
  } cases[] = {
      {"Web/Binaries/web.config", "Web/Binaries/Web.config",
       "ZIP entry 'Web/Binaries/Web.config' names the same file as 'Web/Binaries/web.config'" +
           case_note},
      {"ApplicationService/Binaries/Morvantel.Application.Service.dll",
       "ApplicationService/Binaries/morvantel.application.service.dll",
       "ZIP entry 'ApplicationService/Binaries/morvantel.application.service.dll' names the same "
       "file as 'ApplicationService/Binaries/Morvantel.Application.Service.dll'" +
           case_note},
      {"payload.version", "PAYLOAD.VERSION",
       "ZIP entry 'PAYLOAD.VERSION' names the same file as 'payload.version'" + case_note},
      {"Web/A/x", "web/a/X", "ZIP entry 'web/a/X' names the same file as 'Web/A/x'" + case_note},
      {"Web/A/x", "web\\a\\x", "ZIP entry 'web/a/x' names the same file as 'Web/A/x'" + case_note},
      {"\u00C4.txt", "\u00E4.txt",
       "ZIP entry '\u00E4.txt' names the same file as '\u00C4.txt'" + case_note},
      {"\u03A9mega/x", "\u03C9mega/x",
       "ZIP entry '\u03C9mega/x' names the same file as '\u03A9mega/x'" + case_note},
      {"Binaries/host.exe", "./binaries//HOST.exe",
       "ZIP entry './binaries//HOST.exe' names the same file as 'Binaries/host.exe'" + case_note},
      {"bin/x.dll", "bin/./x.dll",
       "ZIP entry 'bin/./x.dll' appears more than once in the archive."},
      {"a", "A/", "ZIP entry 'A/' puts a folder where 'a' puts a file" + name_note},
      {"A/", "a", "ZIP entry 'a' puts a file where 'A/' puts a folder" + name_note},
      {"bin", "BIN/x.dll",
       "ZIP entry 'BIN/x.dll' puts a folder where 'bin' puts a file" + name_note},
      {"lib/x.dll", "lib", "ZIP entry 'lib' puts a file where 'lib/x.dll' puts a folder."},
  };
  for (const auto& c : cases) {
    // A fresh folder for each pair keeps the emptiness check below from seeing anything of an
    // earlier case.
    TempDir dir;
    ZipBuilder builder;
    // This harmless entry comes first in the archive. If names were checked one by one while
    // writing, it would already be on disk when the pair is refused.
    builder.Add("readme.txt", "an entry before the two");
    for (const std::string& name : {c.first, c.second}) {
      // A trailing '/' in the table marks a folder entry, which has no content and therefore goes
      // through AddDirectory.
      if (name.ends_with('/')) {
        builder.AddDirectory(name);
      } else {
        builder.Add(name, "content of " + name);
      }
    }
    const auto archive = builder.WriteTo(dir / "pair.zip");
    EXPECT_EQ(ErrorOf(archive, dir / "dest"), c.error) << c.second;
    // std::filesystem::is_empty throws for a path that does not exist, so this also requires that
    // the destination folder itself has been made by the time the refusal comes.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "dest")) << c.second;
  }
}

// A name Windows reads otherwise would land on another file (a trailing dot or blank is
// dropped), on a device, in a stream, or fail half way: neither it nor anything before it
// is written, and the refusal names the entry and what Windows would do.
TEST(ExtractorTest, NamesWindowsReadsOtherwiseAreRefusedBeforeAnythingIsWritten) {
  // The text stops before its last word because the cases end it with "file." or "folder.",
  // depending on which part of the path is the device name. The text in dropped speaks of a file,
  // so the folder cases spell theirs out.
  const std::string device =
      ", which is the name of a Windows device (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, with or "
      "without an extension); Windows opens the device, not a ";
  const std::string dropped =
      "; Windows drops a trailing dot or blank, so the file made would have another name.";
  // The error may be just the beginning of the message: "Bin/C:evil.txt" stops at the ';' because
  // the case before it already pins the rest. Messages show separators as '/' and control
  // characters as escapes, so a real tab in the entry is expected as the four characters \x09.
  const struct {
    std::string entry;
    std::string error;
  } cases[] = {
      {"Bin/Morvantel.Application.Service.exe.",
       "ZIP entry 'Bin/Morvantel.Application.Service.exe.' has the file name "
       "'Morvantel.Application.Service.exe.', which ends in a dot" +
           dropped},
      {"Bin/Morvantel.Application.Service.exe ",
       "ZIP entry 'Bin/Morvantel.Application.Service.exe ' has the file name "
       "'Morvantel.Application.Service.exe ', which ends in a blank" +
           dropped},
      {"Bin/Scripts /uninstall-instance.ps1",
       "ZIP entry 'Bin/Scripts /uninstall-instance.ps1' has the folder name 'Scripts ', which "
       "ends in a blank; Windows drops a trailing dot or blank, so the folder made would have "
       "another name."},
      {"Bin\\Scripts.\\x.ps1",
       "ZIP entry 'Bin/Scripts./x.ps1' has the folder name 'Scripts.', which ends in a dot; "
       "Windows drops a trailing dot or blank, so the folder made would have another name."},
      {"CON", "ZIP entry 'CON' has the file name 'CON'" + device + "file."},
      {"Bin/nul.txt", "ZIP entry 'Bin/nul.txt' has the file name 'nul.txt'" + device + "file."},
      {"Bin/lpt1", "ZIP entry 'Bin/lpt1' has the file name 'lpt1'" + device + "file."},
      {"aux.tar.gz", "ZIP entry 'aux.tar.gz' has the file name 'aux.tar.gz'" + device + "file."},
      {"Bin/COM\u00B9",
       "ZIP entry 'Bin/COM\u00B9' has the file name 'COM\u00B9'" + device + "file."},
      {"Logs/COM1.log",
       "ZIP entry 'Logs/COM1.log' has the file name 'COM1.log'" + device + "file."},
      {"Com3/readme.txt",
       "ZIP entry 'Com3/readme.txt' has the folder name 'Com3'" + device + "folder."},
      {"Bin/appsettings.json:ads",
       "ZIP entry 'Bin/appsettings.json:ads' holds ':' in the file name 'appsettings.json:ads'; "
       "Windows allows ':' only right after the drive letter. Past it, NTFS takes the rest of "
       "the name for a stream of 'appsettings.json'."},
      {"Bin/C:evil.txt", "ZIP entry 'Bin/C:evil.txt' holds ':' in the file name 'C:evil.txt';"},
      {"Bin/a<b>.txt",
       "ZIP entry 'Bin/a<b>.txt' holds '<' in the file name 'a<b>.txt'; Windows allows none of < "
       "> \" | ? * in a file name."},
      {"Bin/q?.txt", "ZIP entry 'Bin/q?.txt' holds '?' in the file name 'q?.txt';"},
      {"Bin/tab\tname",
       "ZIP entry 'Bin/tab\\x09name' holds the control character U+0009 in "
       "the file name 'tab\\x09name'; Windows allows none in a file name."},
      // A control byte in a name without the UTF-8 flag is read as the control character it
      // is (code page 437), not as the DOS glyph "\u263A".
      {"Bin/a\x01"
       "b.txt",
       "ZIP entry 'Bin/a\\x01b.txt' holds the control character U+0001 in the file name "
       "'a\\x01b.txt'; Windows allows none in a file name."},
      {"Bin/esc\x1B[2J",
       "ZIP entry 'Bin/esc\\x1B[2J' holds the control character U+001B in the file name"},
      // The short (8.3) name of another file: "MORVAN~1.EXE" is the proven host itself.
      {"Bin/MORVAN~1.EXE",
       "ZIP entry 'Bin/MORVAN~1.EXE' has the file name 'MORVAN~1.EXE', which has the form of a "
       "Windows short (8.3) name; on a volume that keeps short names Windows opens the file "
       "whose short name it is, not a file of this name."},
      {"Bin/APPSET~1.JSO", "ZIP entry 'Bin/APPSET~1.JSO' has the file name 'APPSET~1.JSO',"},
      {"PROGRA~1/x.dll",
       "ZIP entry 'PROGRA~1/x.dll' has the folder name 'PROGRA~1', which has the form of a "
       "Windows short (8.3) name;"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto archive = ZipBuilder()
                             .Add("readme.txt", "an entry before it")
                             .Add(c.entry, "not what Windows would write")
                             .WriteTo(dir / "named.zip");
    // Cutting the message to the length of the expected text makes this a comparison of
    // beginnings. A message shorter than expected, "(no error)" included, is kept whole and still
    // fails.
    EXPECT_EQ(ErrorOf(archive, dir / "dest").substr(0, c.error.size()), c.error) << c.entry;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "dest")) << c.entry;
  }

  // Names that only look like those are Windows' own names.
  TempDir dir;
  // Each name misses a reserved form by a little: CONSOLE and con_1 go on after "con", com10 has
  // two digits, lpt has none, and ".nul" has nothing before its dot. "Morvantel~1" is eleven
  // characters long, while a short name has at most eight before the dot.
  const auto archive = ZipBuilder()
                           .Add("CONSOLE/con_1", "a")
                           .Add("com10/a.b", "b")
                           .Add("lpt/.nul", "c")
                           .Add("Morvantel~1.exe", "d")
                           .WriteTo(dir / "kept.zip");
  Extractor::ExtractZip(archive, dir / "dest", true);
  EXPECT_EQ(ListFiles(dir / "dest"), (std::vector<std::string>{"CONSOLE/con_1", "Morvantel~1.exe",
                                                               "com10/a.b", "lpt/.nul"}));
}

// Names alike but not one to Windows: each is its own file. Upper-casing maps each
// character on its own, so "ß" is no "SS"; two folder entries of one folder are one folder.
TEST(ExtractorTest, NamesThatAreDistinctOnWindowsAreAllWritten) {
  TempDir dir;
  const auto archive = ZipBuilder()
                           .Add("Web/Binaries/web.config", "genuine")
                           .Add("Web/Binaries/web.config.bak", "backup")
                           .Add("\u00DF.txt", "sharp s")
                           .Add("SS.txt", "two letters")
                           .AddDirectory("docs/")
                           .AddDirectory("Docs/")
                           .Add("docs/readme.txt", "read me")
                           .WriteTo(dir / "distinct.zip");
  Extractor::ExtractZip(archive, dir / "dest", true);
  EXPECT_EQ(ListFiles(dir / "dest"), (std::vector<std::string>{"SS.txt", "Web/Binaries/web.config",
                                                               "Web/Binaries/web.config.bak",
                                                               "docs/readme.txt", "\u00DF.txt"}));
  EXPECT_EQ(ReadText(dir / "dest/Web/Binaries/web.config"), "genuine");
}

TEST(ExtractorTest, AnAbsoluteNameInsideTheDestinationIsWritten) {
  TempDir dir;
  const auto dest = dir / "dest";
  // The entry's name is the full path of the target. A rooted name replaces the root when the two
  // are joined, and the result is still below dest, so it is accepted where "/windows/x.dll" is
  // not.
  const auto archive =
      ZipBuilder().Add((dest / "inner.txt").string(), "inside").WriteTo(dir / "abs.zip");
  Extractor::ExtractZip(archive, dest, true);
  EXPECT_EQ(ReadText(dest / "inner.txt"), "inside");
}

// Unlike clashing or reserved names, a '..' segment is found when its entry's turn comes. Nothing
// is rolled back, so a caller that needs all or nothing has to clear the destination itself after
// an error.
TEST(ExtractorTest, EntriesBeforeARefusalStayOnDisk) {
  TempDir dir;
  const auto archive =
      ZipBuilder().Add("first.txt", "1").Add("../second.txt", "2").WriteTo(dir / "mixed.zip");
  EXPECT_NE(ErrorOf(archive, dir / "dest"), "(no error)");
  EXPECT_EQ(ListFiles(dir / "dest"), std::vector<std::string>{"first.txt"});
}

TEST(ExtractorTest, EveryEntryBecomesARegularFileNeverALink) {
  TempDir dir;
  const auto dest = dir / "dest";
  // The extractor makes a missing destination itself, but the link planted below needs its parent
  // folder beforehand.
  std::filesystem::create_directories(dest);
  morvantel::testing::WriteFile(dir / "outside.txt", "untouched");
  // A link already at a target must be replaced, not written through.
  std::filesystem::create_symlink(dir / "outside.txt", dest / "planted.txt");
  // The mode 0100755 holds the type bits of a regular file and the permissions rwxr-xr-x, so an
  // entry that carries Unix type bits is still accepted when they say "file".
  const auto archive = ZipBuilder()
                           .Add("planted.txt", "from the archive")
                           .Add("run.sh", "#!/bin/sh")
                           .UnixMode(0100755)
                           .WriteTo(dir / "links.zip");
  Extractor::ExtractZip(archive, dest, true);
  for (const char* name : {"planted.txt", "run.sh"}) {
    // symlink_status looks at the link itself. Plain status would follow it to outside.txt and
    // report a regular file even if the link were still there.
    const auto status = std::filesystem::symlink_status(dest / name);
    EXPECT_EQ(status.type(), std::filesystem::file_type::regular) << name;
  }
  EXPECT_EQ(ReadText(dest / "planted.txt"), "from the archive");
  // Writing through the link would have put the archive's text here, outside the destination.
  EXPECT_EQ(ReadText(dir / "outside.txt"), "untouched");
}

// A link entry unpacked as a file would hold its target's name, and the folder the archive
// means to put below it ("lib/x.dll" under the link "lib") could not be made.
TEST(ExtractorTest, EntriesThatAreNoFileOrFolderAreRefusedByNameBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::uint32_t mode;
    std::string error;
  };
  // The high digits of the mode give the kind of the entry: 0120000 is a symbolic link and 0010000
  // a named pipe. The rest are ordinary permission bits and play no part in the expected text.
  const Case cases[] = {
      {"lib", 0120777, "ZIP entry 'lib' is a symbolic link; only files and folders are unpacked."},
      {"pipe", 0010644,
       "ZIP entry 'pipe' is neither a file nor a folder; only files and folders are unpacked."},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // UnixMode applies to the entry added just before it, so the special kind belongs to the
    // middle entry alone. The entry below it also puts a folder where that one puts a file; the
    // expected errors show that the kind is reported, not this clash.
    const auto archive = ZipBuilder()
                             .Add("first.txt", "written before the link in the archive")
                             .Add(c.name, "/etc")
                             .UnixMode(c.mode)
                             .Add(std::string(c.name) + "/x.dll", "below the link")
                             .WriteTo(dir / "links.zip");
    EXPECT_EQ(ErrorOf(archive, dir / "dest"), c.error);
    EXPECT_TRUE(ListFiles(dir / "dest").empty()) << c.name;
  }
}

// The checks of the entries' names come before anything is written and take a while over
// an archive of many entries: a triggered stop token ends them before the next entry, so
// nothing is written, and the same token ends the name passes when called on their own.
TEST(ExtractorTest, AStopRequestEndsTheNameChecksBeforeAnythingIsWritten) {
  TempDir dir;
  const auto archive = ZipBuilder().Add("a.txt", "a").Add("Web/b.txt", "b").WriteTo(dir / "in.zip");
  std::stop_source stop;
  // The stop is requested before the call, so the outcome does not depend on timing.
  stop.request_stop();
  std::vector<std::string> begun;
  Extractor::WriteObserver observer;
  // The observer records names through a reference to begun, which is declared first and so
  // outlives it. A single name in the list would mean that an entry had been started.
  observer.begin = [&](const std::string& name) { begun.push_back(name); };
  observer.stop = stop.get_token();

  EXPECT_THROW(Extractor::ExtractZip(archive, dir / "out", true, observer),
               common::errors::StopRequestedError);
  EXPECT_TRUE(begun.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "a.txt"));

  const ZipArchive opened = ZipArchive::Open(archive);
  // Neither absolute nor lexically_normal needs the folder to exist, so the root can be named
  // whether or not the stopped run above made it.
  const std::filesystem::path root = std::filesystem::absolute(dir / "out").lexically_normal();
  EXPECT_THROW(LandingEntriesBelow(opened, root, stop.get_token()),
               common::errors::StopRequestedError);
  // Without a token the pass runs to its end. The second pass needs this complete list, since the
  // stopped call threw and returned none.
  const std::vector<LandingEntry> entries = LandingEntriesBelow(opened, root);
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_THROW(RefuseEntriesWindowsCannotPlace(entries, stop.get_token()),
               common::errors::StopRequestedError);
  // A token whose source has made no request must not end the pass, which shows that the throw
  // above comes from the request and not from passing a token. The temporary source lives until
  // the call is over.
  EXPECT_NO_THROW(RefuseEntriesWindowsCannotPlace(entries, std::stop_source().get_token()));
}

TEST(ExtractorTest, OverwriteFlagDecidesAboutExistingFiles) {
  TempDir dir;
  const auto dest = dir / "dest";
  morvantel::testing::WriteFile(dest / "a.txt", "old");
  const auto archive = ZipBuilder().Add("a.txt", "new").WriteTo(dir / "a.zip");
  // The refusing run has to come first, while the old file is still there to be kept. The error is
  // a filesystem_error because the archive is sound and the obstacle lies on disk, so ErrorOf
  // could not be used here.
  EXPECT_THROW(Extractor::ExtractZip(archive, dest, false), std::filesystem::filesystem_error);
  EXPECT_EQ(ReadText(dest / "a.txt"), "old");
  Extractor::ExtractZip(archive, dest, true);
  EXPECT_EQ(ReadText(dest / "a.txt"), "new");
}

TEST(ExtractorTest, KeepsTheEntryTime) {
  TempDir dir;
  const std::time_t when = 1'700'000'000;  // even, as DOS times have two-second steps
  const auto archive = ZipBuilder().Add("a.txt", "x").Mtime(when).WriteTo(dir / "t.zip");
  Extractor::ExtractZip(archive, dir / "dest", true);
  const auto written = std::filesystem::last_write_time(dir / "dest/a.txt");
  // The file clock may count from another epoch than the system clock, so the time is converted
  // before its seconds are compared with a time_t.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  EXPECT_EQ(seconds.count(), when);
}

TEST(ExtractorTest, AnEntryThatInflatesPastItsDeclaredSizeIsRefused) {
  TempDir dir;
  // A run of 1048576 zero bytes deflates to very little, so the compressed size gives no hint of
  // how much comes out. The archive declares 1000 bytes.
  const std::string big(1 << 20, '\0');
  // Both methods are tried because a stored entry is copied rather than inflated and must meet the
  // same limit. Deflate is what the builder does unless told otherwise, so only the other case
  // needs a call.
  for (auto method : {ZipBuilder::Method::Deflate, ZipBuilder::Method::Store}) {
    ZipBuilder builder;
    builder.Add("bomb.bin", big).DeclaredSize(1000);
    if (method == ZipBuilder::Method::Store) builder.Stored();
    const auto archive = builder.WriteTo(dir / "bomb.zip");
    const std::string message = ErrorOf(archive, dir / "dest");
    EXPECT_NE(message.find("inflates past its declared size of 1000 bytes."), std::string::npos)
        << message;
    // The content is far larger than the limit, yet no cut-off file may remain under the entry's
    // name.
    EXPECT_FALSE(std::filesystem::exists(dir / "dest/bomb.bin"));
  }
}

TEST(ExtractorTest, NotAnArchiveIsAnArchiveError) {
  TempDir dir;
  morvantel::testing::WriteFile(dir / "junk.zip", "not a zip");
  morvantel::testing::WriteFile(dir / "empty.zip", "");
  // Wrong content, no content and no file at all must look the same to a caller: one error type
  // and one opening sentence. What follows the colon is left open, since the reason differs
  // between them.
  for (const char* name : {"junk.zip", "empty.zip", "missing.zip"}) {
    try {
      Extractor::ExtractZip(dir / name, dir / "dest", true);
      // ADD_FAILURE records the failure without throwing by default, so the handler below does not
      // swallow it and the loop goes on to the next name.
      ADD_FAILURE() << name << " was unpacked";
    } catch (const ArchiveError& error) {
      EXPECT_TRUE(
          std::string(error.what())
              .starts_with("Cannot open '" + (dir / name).string() + "' as a ZIP archive: "))
          << error.what();
    }
  }
}

TEST(ExtractorTest, ALinkAtATargetWithOverwriteClearFailsAndWhatItPointsToStays) {
  TempDir dir;
  const auto dest = dir / "dest";
  std::filesystem::create_directories(dest);
  morvantel::testing::WriteFile(dir / "outside.txt", "untouched");
  std::filesystem::create_symlink(dir / "outside.txt", dest / "planted.txt");
  const auto archive = ZipBuilder().Add("planted.txt", "from the archive").WriteTo(dir / "l.zip");
  // With overwrite clear, the link itself counts as something already there, whatever it points
  // to. With overwrite set, the same link is replaced by a regular file, as the test with run.sh
  // shows.
  EXPECT_THROW(Extractor::ExtractZip(archive, dest, false), std::filesystem::filesystem_error);
  // is_symlink does not follow the link, so this holds only while the planted link itself is still
  // in place.
  EXPECT_TRUE(std::filesystem::is_symlink(dest / "planted.txt"));
  EXPECT_EQ(ReadText(dir / "outside.txt"), "untouched");
}

// A folder where the archive puts a file is no file to replace, even an empty one.
TEST(ExtractorTest, AFolderAtAnEntrysTargetStaysAndTheEntryFails) {
  TempDir dir;
  const auto dest = dir / "dest";
  // The folder is left empty on purpose: std::filesystem::remove deletes an empty folder as
  // readily as a file, so clearing the target that way before writing would lose it. Overwrite is
  // set below and still does not extend to folders.
  std::filesystem::create_directories(dest / "bin");
  const auto archive =
      ZipBuilder().Add("bin", "a file named like the folder").WriteTo(dir / "f.zip");
  EXPECT_THROW(Extractor::ExtractZip(archive, dest, true), std::filesystem::filesystem_error);
  EXPECT_TRUE(std::filesystem::is_directory(dest / "bin"));
}

// Checks the test builders with a reader other than the project's own, so that an error shared by
// writing and reading cannot hide. It needs the unzip command: without it the shell returns a
// non-zero status and the test fails.
TEST(ZipBuilderTest, ArchivesPassUnzipTest) {
  TempDir dir;
  const auto archive = ZipBuilder()
                           .Add("manifest.json", "{\"version\":\"1.0.0\"}")
                           .Add("Binaries/a.dll", std::string(5000, 'a'))
                           .Add("stored.txt", "plain")
                           .Stored()
                           .AddDirectory("empty/")
                           .WriteTo(dir / "good.zip");
  const auto package = morvantel::testing::NupkgBuilder("A.B", "1.0.0")
                           .Lib("net8.0", "A.B.dll", "lib")
                           .Runtime("win-x64", "native", "n.dll", "native")
                           .WriteInto(dir.path());
  const auto key = morvantel::testing::TestKey::Generate("P-256");
  const auto framework = morvantel::testing::MvpckBuilder()
                             .SignWith(key)
                             .Binary("bin/A.dll", "a")
                             .Package(morvantel::testing::NupkgBuilder("C", "2.0.0"), dir)
                             .WriteTo(dir / "fw.mvpck");
  // The package and the signed framework file are ZIP archives too and have to pass the same test
  // as the plain one. The -t option reads each entry and checks it against its CRC without writing
  // anything.
  for (const auto& file : {archive, package, framework}) {
    const std::string command = "unzip -tqq '" + file.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << file;
  }
  const auto reopened = ZipArchive::Open(archive);
  // The folder entry "empty/" counts as an entry, which makes four. ASSERT ends the test here on a
  // wrong count, before the result of Find is dereferenced.
  ASSERT_EQ(reopened.Entries().size(), 4u);
  EXPECT_EQ(reopened.ReadAll(*reopened.Find("Binaries/a.dll")), std::string(5000, 'a'));
}

}  // namespace
}  // namespace morvantel::common::archive
