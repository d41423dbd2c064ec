/*
 * Runs AppServiceConfigWriter against real files in a temporary folder: each WriteModeBlock test
 * prepares a settings file, calls the writer and reads the result back. One test compares the raw
 * text and so pins indentation, line ends and number spelling; the others compare parsed or
 * compactly written JSON, where layout does not count but member order does. A table of refusals
 * checks that a failing call leaves the folder as it was. The last tests call ParseTolerant,
 * GetOrCreateObject and the ModeSpec value type directly.
 */
#include "core/provisioning/app_service_config_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/json/json_reader.h"
#include "common/json/json_writer.h"
#include "core/provisioning/instance_config_generator.h"
#include "tests/core/provisioning/counting_random.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::provisioning {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using morvantel::testing::ListFiles;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using morvantel::testing::ThrownMessage;
using morvantel::testing::WriteFile;

// The positional values are IsMain, ServicePort, UIPort, PrimaryGatePort, StartType and Type, so
// 5105 is the service port although the file lists the UI port first. Passing std::nullopt for the
// gate asks for a block that leaves Kestrel untouched.
ModeSpec MainMode(std::optional<std::int32_t> gate = 5005) {
  return ModeSpec{true, 5105, 5007, gate, "Always", "Test"};
}

json::Value ReadSettingsJson(const fs::path& file) {
  return json::Parse(ReadText(file));
}

// Keeps file order and repeated names, so comparing the result also pins where a new member was
// added.
std::vector<std::string> NamesOf(const json::Value& object) {
  std::vector<std::string> names;
  for (const json::Member& member : object.members()) names.push_back(member.name);
  return names;
}

TEST(WriteModeBlock, RewritesAHandEditedFileIndentedWithCrLfKeepingEveryOtherMember) {
  TempDir dir;
  const fs::path file = dir / "appsettings.json";
  WriteFile(
      file,
      "\xEF\xBB\xBF// edited by hand\n"
      "{\n"
      "  \"Custom\": { \"Ratio\": 1.50, \"City\": \"Z\xC3\xBCrich\", \"Html\": \"<b>&'\",\n"
      "              \"Quoted\": \"a\\\"b\\\\c\\u0001\", \"List\": [1, 2,], \"Empty\": {} },\n"
      "  /* the block below is replaced */\n"
      "  \"Settings\": { \"MainSite\": \"http://x\", \"Mode\": { \"Type\": \"Old\", \"Extra\": 1 },"
      " \"After\": true },\n"
      "  \"Kestrel\": { \"EndPoints\": { \"Http\": { \"Url\": \"http://0.0.0.0:1\","
      " \"Protocols\": \"Http1\" } } },\n"
      "}\n");

  AppServiceConfigWriter::WriteModeBlock(file, MainMode());

  EXPECT_EQ(ReadText(file),
            "{\r\n"
            "  \"Custom\": {\r\n"
            "    \"Ratio\": 1.50,\r\n"
            "    \"City\": \"Z\xC3\xBCrich\",\r\n"
            "    \"Html\": \"<b>&'\",\r\n"
            "    \"Quoted\": \"a\\\"b\\\\c\\u0001\",\r\n"
            "    \"List\": [\r\n"
            "      1,\r\n"
            "      2\r\n"
            "    ],\r\n"
            "    \"Empty\": {}\r\n"
            "  },\r\n"
            "  \"Settings\": {\r\n"
            "    \"MainSite\": \"http://x\",\r\n"
            "    \"Mode\": {\r\n"
            "      \"Type\": \"Test\",\r\n"
            "      \"Main\": true,\r\n"
            "      \"Management\": {\r\n"
            "        \"UIPOrt\": 5007,\r\n"
            "        \"ServicePort\": 5105,\r\n"
            "        \"StartType\": \"Always\"\r\n"
            "      }\r\n"
            "    },\r\n"
            "    \"After\": true\r\n"
            "  },\r\n"
            "  \"Kestrel\": {\r\n"
            "    \"EndPoints\": {\r\n"
            "      \"Http\": {\r\n"
            "        \"Url\": \"http://127.0.0.1:5005\",\r\n"
            "        \"Protocols\": \"Http1\"\r\n"
            "      }\r\n"
            "    }\r\n"
            "  }\r\n"
            "}");
}

// Ties the writer to the layout the generator really produces, so a renamed or moved member on
// either side shows up here.
TEST(WriteModeBlock, OnAGeneratedFileChangesOnlyTheModeAndTheListenUrl) {
  TempDir dir;
  const fs::path file = dir / "appsettings.json";
  ApplicationServiceConfigValues values;
  values.InstallPath = "/srv/morvantel";
  values.InstanceName = "Default";
  values.BindHost = "0.0.0.0";
  values.StoreBaseUrl = "https://store.example.test";
  testing::CountingRandom random;
  InstanceConfigGenerator(random).WriteApplicationServiceConfig(file, values);
  // Has to be read before the rewrite, because the expected document below is built from it.
  const json::Value before = ReadSettingsJson(file);

  AppServiceConfigWriter::WriteModeBlock(file, ModeSpec{true, 5101, 5020, 5005, "Manual", "Test"});

  json::Value after = ReadSettingsJson(file);
  const json::Value& mode = *after.FindLastExact("Settings")->FindLastExact("Mode");
  EXPECT_EQ(json::Write(mode),
            R"({"Type":"Test","Main":true,"Management":{"UIPOrt":5020,"ServicePort":5101,)"
            R"("StartType":"Manual"}})");
  EXPECT_EQ(after.FindLastExact("Kestrel")
                ->FindLastExact("EndPoints")
                ->FindLastExact("Http")
                ->FindLastExact("Url")
                ->as_string(),
            "http://127.0.0.1:5005");
  // Everything else is as the generator wrote it, in its order.
  json::Value expected = before;
  // Only the two intended changes are applied to the earlier document, so the comparison reports
  // any further difference. The mode comes from the result itself and proves nothing here; its
  // content is checked above.
  expected.FindLastExact("Settings")->Set("Mode", mode);
  expected.FindLastExact("Kestrel")
      ->FindLastExact("EndPoints")
      ->FindLastExact("Http")
      ->Set("Url", json::Value::String("http://127.0.0.1:5005"));
  EXPECT_EQ(after, expected);
  // The install flow's later text search for the empty node id slot still finds it.
  EXPECT_NE(ReadText(file).find("\"NodeId\": \"\""), std::string::npos);
}

// An absent gate port must not create or alter a listen address. The first file keeps its Kestrel
// URL and gains Settings at the end; the second, an empty object, gains Settings and no Kestrel
// member.
TEST(WriteModeBlock, WithoutAGatePortLeavesKestrelAlone) {
  TempDir dir;
  const fs::path file = dir / "appsettings.json";
  WriteFile(file, R"({"Kestrel":{"EndPoints":{"Http":{"Url":"http://0.0.0.0:9"}}}})");
  AppServiceConfigWriter::WriteModeBlock(file, MainMode(std::nullopt));
  const json::Value after = ReadSettingsJson(file);
  EXPECT_EQ(NamesOf(after), (std::vector<std::string>{"Kestrel", "Settings"}));
  EXPECT_EQ(json::Write(*after.FindLastExact("Kestrel")),
            R"({"EndPoints":{"Http":{"Url":"http://0.0.0.0:9"}}})");

  WriteFile(file, "{}");
  AppServiceConfigWriter::WriteModeBlock(file, MainMode(std::nullopt));
  EXPECT_EQ(NamesOf(ReadSettingsJson(file)), std::vector<std::string>{"Settings"});
}

// One starting document and the compact JSON expected after the rewrite. GoogleTest finds PrintTo
// through the argument type and prints the case name in place of the raw members.
struct ShapeCase {
  const char* name;
  const char* before;
  std::string after;  // compact

  friend void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.name; }
};

class WriteModeBlockShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(WriteModeBlockShape, MakesTheObjectsItNeeds) {
  TempDir dir;
  const fs::path file = dir / "appsettings.json";
  WriteFile(file, GetParam().before);
  // Small distinct numbers make a mix-up visible: 1 is the service port, 2 the UI port and 3 the
  // gate port, which appears only in the Kestrel URL.
  AppServiceConfigWriter::WriteModeBlock(file, ModeSpec{true, 1, 2, 3, "S", "T"});
  EXPECT_EQ(json::Write(ReadSettingsJson(file)), GetParam().after);
}

// The Mode block that results from the ModeSpec in the test body above; the two have to change
// together.
constexpr const char* kMode =
    R"({"Type":"T","Main":true,"Management":{"UIPOrt":2,"ServicePort":1,"StartType":"S"}})";

// A value of the wrong kind is replaced where it stands, so a string Settings keeps its position
// and a null Http becomes an object. Siblings such as Keep survive even when null. Names are
// matched by case: settings and kestrel stay as they are, and new Settings and Kestrel members
// follow them. The case names become part of the test names, so they must be unique and free of
// spaces and dashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteModeBlockShape,
    ::testing::Values(
        ShapeCase{"EmptyObject", "{}",
                  (std::string(R"({"Settings":{"Mode":)") + kMode +
                   R"(},"Kestrel":{"EndPoints":{"Http":{"Url":"http://127.0.0.1:3"}}}})")},
        ShapeCase{"SettingsAStringBecomesAnObjectHoldingOnlyMode",
                  R"({"Settings":"x","Kestrel":{"EndPoints":"y"}})",
                  (std::string(R"({"Settings":{"Mode":)") + kMode +
                   R"(},"Kestrel":{"EndPoints":{"Http":{"Url":"http://127.0.0.1:3"}}}})")},
        ShapeCase{
            "ModeOfAnotherKindReplaced",
            R"({"Settings":{"Mode":[1],"Keep":null},"Kestrel":{"EndPoints":{"Http":null}}})",
            (std::string(R"({"Settings":{"Mode":)") + kMode +
             R"(,"Keep":null},"Kestrel":{"EndPoints":{"Http":{"Url":"http://127.0.0.1:3"}}}})")},
        ShapeCase{"NamesAreExact", R"({"settings":{"mode":1},"kestrel":{}})",
                  (std::string(R"({"settings":{"mode":1},"kestrel":{},"Settings":{"Mode":)") +
                   kMode + R"(},"Kestrel":{"EndPoints":{"Http":{"Url":"http://127.0.0.1:3"}}}})")}),
    [](const auto& info) { return std::string(info.param.name); });

// The file starts as 0644, so the final 0600 shows that the old mode is not carried over to the
// replacement.
TEST(WriteModeBlock, ReplacesTheFileOwnerOnlyLeavingNothingBeside) {
  TempDir dir;
  const fs::path file = dir / "appsettings.json";
  WriteFile(file, "{}");
  ::chmod(file.c_str(), 0644);
  AppServiceConfigWriter::WriteModeBlock(file, MainMode());
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask removes the file type bits that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"appsettings.json"});
}

// The expected message is a function of the path because the temporary folder is known only while
// the test runs.
struct RefusalCase {
  const char* name;
  std::function<fs::path(const TempDir&)> prepare;
  std::function<std::string(const fs::path&)> message;

  friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

class WriteModeBlockRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(WriteModeBlockRefusal, FailsWithItsMessageAndChangesNothing) {
  TempDir dir;
  const fs::path path = GetParam().prepare(dir);
  // Taken after prepare and before the call, so that the later comparison shows only what
  // WriteModeBlock did.
  const std::vector<std::string> files = ListFiles(dir.path());
  // The blank path, the missing file and the folder have no text to read, so the content check
  // applies only to regular files.
  const std::string content = fs::is_regular_file(path) ? ReadText(path) : "";

  EXPECT_EQ(ThrownMessage([&] { AppServiceConfigWriter::WriteModeBlock(path, MainMode()); }),
            GetParam().message(path));
  EXPECT_EQ(ListFiles(dir.path()), files);
  if (fs::is_regular_file(path)) {
    EXPECT_EQ(ReadText(path), content);
  }
}

fs::path FileWith(const TempDir& dir, const char* content) {
  WriteFile(dir / "appsettings.json", content);
  return dir / "appsettings.json";
}

// A folder at the path is reported like a missing file. Valid JSON whose root is an array or a
// string gets its own message, apart from text that does not parse.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteModeBlockRefusal,
    ::testing::Values(
        RefusalCase{"BlankPath", [](const TempDir&) { return fs::path("  "); },
                    [](const fs::path&) { return std::string("appsettingsPath is required."); }},
        RefusalCase{"MissingFile", [](const TempDir& d) { return d / "appsettings.json"; },
                    [](const fs::path& p) {
                      return "appsettings.json not found for Application.Service at: " + p.string();
                    }},
        RefusalCase{"FolderInPlaceOfTheFile",
                    [](const TempDir& d) {
                      fs::create_directories(d / "appsettings.json");
                      return d / "appsettings.json";
                    },
                    [](const fs::path& p) {
                      return "appsettings.json not found for Application.Service at: " + p.string();
                    }},
        RefusalCase{"RootAnArray", [](const TempDir& d) { return FileWith(d, "[{}]"); },
                    [](const fs::path& p) {
                      return "Application.Service appsettings.json root is not a JSON object: " +
                             p.string();
                    }},
        RefusalCase{"RootAString", [](const TempDir& d) { return FileWith(d, "\"x\""); },
                    [](const fs::path& p) {
                      return "Application.Service appsettings.json root is not a JSON object: " +
                             p.string();
                    }},
        RefusalCase{"NotJson", [](const TempDir& d) { return FileWith(d, "{\"a\": }"); },
                    [](const fs::path&) {
                      // Takes the wording from ParseTolerant on the same text, which pins that the
                      // parser's message passes through unchanged without repeating it here.
                      return ThrownMessage(
                          [] { AppServiceConfigWriter::ParseTolerant("{\"a\": }"); });
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// The table above compares messages only; this test pins the exception type and the parameter
// name. FAIL is reached only when nothing is thrown, and an exception of another type escapes the
// catch and fails the test too.
TEST(WriteModeBlock, ABlankPathIsAnArgumentErrorNamingIt) {
  try {
    AppServiceConfigWriter::WriteModeBlock("", MainMode());
    FAIL() << "no error";
  } catch (const common::errors::ArgumentError& error) {
    EXPECT_EQ(error.ParamName(), "appsettingsPath");
  }
}

TEST(WriteModeBlock, AMissingFileIsANotFoundErrorKeepingThePath) {
  TempDir dir;
  try {
    AppServiceConfigWriter::WriteModeBlock(dir / "none.json", MainMode());
    FAIL() << "no error";
  } catch (const AppSettingsNotFoundError& error) {
    EXPECT_EQ(error.path(), dir / "none.json");
  }
}

// Both A members survive in order, so a caller has to choose between them, as FindLastExact does.
// Empty text is an error, not an empty object.
TEST(ParseTolerant, SkipsCommentsAndTrailingCommasAndKeepsRepeatedNames) {
  const json::Value value =
      AppServiceConfigWriter::ParseTolerant("/* a */ { \"A\": 1, // b\n \"A\": [2,], }");
  EXPECT_EQ(json::Write(value), R"({"A":1,"A":[2]})");
  EXPECT_THROW(AppServiceConfigWriter::ParseTolerant(""), json::ParseError);
}

// The result refers to the object inside the node, so Set on it changes the node itself. The
// string Str is replaced in its place, and New is appended although the returned object is not
// used.
TEST(GetOrCreateObject, ReturnsAnObjectOrReplacesTheValueByAnEmptyOne) {
  json::Value node = json::Parse(R"({"Obj":{"x":1},"Str":"s","Obj2":{}})");
  AppServiceConfigWriter::GetOrCreateObject(node, "Obj").Set("y", json::Value::Integer(2));
  AppServiceConfigWriter::GetOrCreateObject(node, "Str").Set("z", json::Value::Integer(3));
  AppServiceConfigWriter::GetOrCreateObject(node, "New");
  EXPECT_EQ(json::Write(node), R"({"Obj":{"x":1,"y":2},"Str":{"z":3},"Obj2":{},"New":{}})");
}

// An absent gate port is unequal to a given one and prints as nothing, which leaves a blank before
// the comma. Booleans print capitalised.
TEST(ModeSpecValue, ComparesMemberWiseAndListsItsMembers) {
  EXPECT_EQ(MainMode(), MainMode());
  EXPECT_NE(MainMode(5005), MainMode(std::nullopt));
  EXPECT_EQ(ToString(ModeSpec{true, 5105, 5007, 5005, "Always", "Production"}),
            "ModeSpec { IsMain = True, ServicePort = 5105, UIPort = 5007, PrimaryGatePort = 5005, "
            "StartType = Always, Type = Production }");
  EXPECT_EQ(ToString(ModeSpec{false, 1, 2, std::nullopt, "", "T"}),
            "ModeSpec { IsMain = False, ServicePort = 1, UIPort = 2, PrimaryGatePort = , "
            "StartType = , Type = T }");
}

}  // namespace
}  // namespace morvantel::core::provisioning
