// Registration of an application version in the instance's files: the solution list
// "Version/instance.json" and the default site's "settings.xml".

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json/json_reader.h"
#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "core/serialization/record_binding.h"
#include "core/serialization/setup_json_context.h"
#include "core/store/instance_files.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/civil_ticks.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::store {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using common::random::SeededRandomSource;
using common::time::FakeClock;
using morvantel::testing::CapturingSink;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using morvantel::testing::ThrownMessage;
using morvantel::testing::WriteFile;

// Lower case with hyphens, the form that ToString gives, so results can be compared with it
// directly.
constexpr const char* kSolutionId = "6f1c2a3b-4d5e-4f60-8a71-92b3c4d5e6f7";

using ::morvantel::testing::Ticks;

// Gives each test its own scratch folder and an instance root below it. The clock stands at a
// fixed time and the random source has a fixed seed, so a written entry can be compared exactly.
class InstanceJsonTest : public ::testing::Test {
 protected:
  fs::path root() const { return scratch_ / "Apps" / "Instance" / "Default"; }
  fs::path file() const { return root() / "Version" / "instance.json"; }

  // Passes the same name for both name arguments of UpsertInstanceJson, so these tests do not tell
  // the two apart. Without a sink, warnings are not captured.
  void Upsert(std::string_view name, std::string_view version, CapturingSink* sink = nullptr) {
    UpsertInstanceJson(root(), name, name, version, sink, clock_, random_);
  }
  // Puts app.xml at Applications/<app>/<version>/app.xml below the root, where the solution id is
  // looked up. Name and version must therefore equal those given to the upsert.
  void WriteAppXml(std::string_view app, std::string_view version, std::string_view xml) {
    WriteFile(root() / "Applications" / std::string(app) / std::string(version) / "app.xml", xml);
  }
  json::Value Read() const { return json::Parse(ReadText(file())); }
  // The reference points into the document, which must outlive it. Calling it on a temporary from
  // Read() is fine only within one full expression. "Solutions" must exist, as the lookup result
  // is dereferenced unchecked; an index out of range throws.
  const json::Value& Entry(const json::Value& document, std::size_t index) const {
    return document.FindLastExact("Solutions")->items().at(index);
  }

  TempDir scratch_;
  FakeClock clock_{Ticks(2026, 3, 1, 8, 15, 0)};
  SeededRandomSource random_{7};
};

TEST_F(InstanceJsonTest, AMissingFileIsCreatedWithHashSolutionsAndServicesInThatOrder) {
  // The id is wrapped in blanks and braces and sits below a Meta element, yet it must come out as
  // plain kSolutionId. This covers trimming and the search below the top level.
  WriteAppXml(
      "MVPortal", "1.4.2",
      std::string("<App><Meta><SolutionId> {") + kSolutionId + "} </SolutionId></Meta></App>");
  Upsert("MVPortal", "1.4.2");

  const std::string text = ReadText(file());
  const json::Value document = json::Parse(text);
  std::vector<std::string> names;
  for (const auto& member : document.members()) names.push_back(member.name);
  // Members are listed in document order, so this checks the order in the file and not only that
  // the names are present.
  EXPECT_EQ(names, (std::vector<std::string>{"Hash", "Solutions", "Services"}));
  const json::Value& entry = Entry(document, 0);
  std::vector<std::string> entry_names;
  for (const auto& member : entry.members()) entry_names.push_back(member.name);
  EXPECT_EQ(entry_names,
            (std::vector<std::string>{"SolutionName", "OrganizationId", "SolutionId", "PackageId",
                                      "PreviosVersion", "Version", "LastUpdate"}));
  EXPECT_EQ(entry.FindLastExact("SolutionId")->as_string(), kSolutionId);
  EXPECT_EQ(entry.FindLastExact("OrganizationId")->as_string(),
            "00000000-0000-0000-0000-000000000000");
  // A first registration has no earlier version, which is written as an explicit null instead of
  // leaving the member out.
  EXPECT_TRUE(entry.FindLastExact("PreviosVersion")->is_null());
  // The fixture's clock reading, 08:15:00 on 1 March 2026, written as UTC in whole seconds.
  EXPECT_EQ(entry.FindLastExact("LastUpdate")->as_string(), "2026-03-01T08:15:00Z");
  // Indented by two blanks, CR LF line ends, no byte-order mark.
  EXPECT_EQ(text.substr(0, 18), "{\r\n  \"Hash\": \"\",\r\n");
}

TEST_F(InstanceJsonTest, AnEntryOfTheSameNameInOtherCaseIsUpdatedInPlace) {
  // The number 7 is no solution entry. It must be passed over in the search without an error and
  // stay where it is, so the entry to update is at index 1.
  WriteFile(file(),
            "{\"Hash\":\"h\",\"Solutions\":[7,{\"SolutionName\":\"mvportal\",\"OrganizationId\":"
            "\"o\",\"SolutionId\":\"s\",\"Version\":\"1.0.0\",\"Extra\":true}],\"Tail\":1}");
  Upsert("MVPortal", "1.1.0");

  const json::Value document = Read();
  EXPECT_EQ(document.FindLastExact("Tail")->number_text(), "1");
  EXPECT_EQ(document.FindLastExact("Solutions")->items().size(), 2u);
  EXPECT_EQ(Entry(document, 0).number_text(), "7");
  const json::Value& entry = Entry(document, 1);
  // The stored spelling of the name is kept; the caller's "MVPortal" serves only to find the
  // entry.
  EXPECT_EQ(entry.FindLastExact("SolutionName")->as_string(), "mvportal");
  // No app.xml exists in this test, and the id already stored is not overwritten by the all-zero
  // one.
  EXPECT_EQ(entry.FindLastExact("SolutionId")->as_string(), "s");
  // The old Version moves here before the new one is written: 1.0.0 becomes the previous version
  // and 1.1.0 the current one.
  EXPECT_EQ(entry.FindLastExact("PreviosVersion")->as_string(), "1.0.0");
  EXPECT_EQ(entry.FindLastExact("Version")->as_string(), "1.1.0");
  std::vector<std::string> names;
  for (const auto& member : entry.members()) names.push_back(member.name);
  // Members that were present keep their places, including the unknown Extra. The three that were
  // missing are appended after them.
  EXPECT_EQ(names,
            (std::vector<std::string>{"SolutionName", "OrganizationId", "SolutionId", "Version",
                                      "Extra", "PreviosVersion", "PackageId", "LastUpdate"}));
}

// An object under "Solutions" cannot hold entries, so a new array takes its place. Its content is
// dropped, but the member keeps position 1 between Hash and Services.
TEST_F(InstanceJsonTest, SolutionsOfAnotherKindIsReplacedInItsPlace) {
  WriteFile(file(), "{\"Hash\":\"\",\"Solutions\":{\"x\":1},\"Services\":[]}");
  Upsert("Workflow", "2.0.0");
  const json::Value document = Read();
  EXPECT_EQ(document.members().at(1).name, "Solutions");
  ASSERT_EQ(document.FindLastExact("Solutions")->items().size(), 1u);
  EXPECT_EQ(Entry(document, 0).FindLastExact("SolutionName")->as_string(), "Workflow");
}

struct AppXmlCase {
  const char* name;
  const char* app_xml;  // nullptr: no file
};

// Runs the same check for each way in which app.xml can fail to give an id. The base fixture
// supplies the files and the clock, and the parameter supplies the XML.
class SolutionIdFallback : public InstanceJsonTest,
                           public ::testing::WithParamInterface<AppXmlCase> {};

// A missing id does not stop the registration: the entry is still written, and exactly one warning
// tells the operator. A file that is absent, lacks the element, holds no GUID or is not
// well-formed is treated alike.
TEST_P(SolutionIdFallback, WritesTheAllZeroGuidWithTheWarning) {
  if (GetParam().app_xml != nullptr) WriteAppXml("Management", "3.0.0", GetParam().app_xml);
  CapturingSink sink;
  Upsert("Management", "3.0.0", &sink);
  EXPECT_EQ(Entry(Read(), 0).FindLastExact("SolutionId")->as_string(),
            "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(sink.lines, (std::vector<std::string>{
                            "[Management] Warning: SolutionId not found in extracted app.xml — "
                            "writing Guid.Empty."}));
}

// The last argument turns the case name into the test's suffix. GoogleTest accepts only letters,
// digits and underscores there, so new case names must keep to that.
INSTANTIATE_TEST_SUITE_P(
    AppXml, SolutionIdFallback,
    ::testing::Values(AppXmlCase{"Missing", nullptr},
                      AppXmlCase{"NoElement", "<App><Name>x</Name></App>"},
                      AppXmlCase{"NotAGuid", "<App><SolutionId>not-a-guid</SolutionId></App>"},
                      AppXmlCase{"NotXml", "<App><SolutionId>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstanceJsonTest, AppXmlWithADocumentTypeIsRefusedWithoutExpandingIt) {
  // Holds a valid id on purpose. If the entity were expanded, the reader would return that id and
  // the check for an empty one would fail.
  const fs::path secret = scratch_ / "secret.txt";
  WriteFile(secret, kSolutionId);
  // An external entity would bring the file's content in as the id; an internal one
  // would spell it out. Neither may count.
  WriteAppXml("Ext", "1.0.0",
              "<?xml version=\"1.0\"?>\n<!DOCTYPE App [<!ENTITY id SYSTEM \"file://" +
                  secret.string() + "\">]>\n<App><SolutionId>&id;</SolutionId></App>");
  WriteAppXml("Int", "1.0.0",
              std::string("<!DOCTYPE App [<!ENTITY id \"") + kSolutionId +
                  "\">]><App><SolutionId>&id;</SolutionId></App>");
  EXPECT_TRUE(TryReadSolutionIdFromAppXml(root(), "Ext", "1.0.0").IsEmpty());
  EXPECT_TRUE(TryReadSolutionIdFromAppXml(root(), "Int", "1.0.0").IsEmpty());
}

// Bare, braced, parenthesized and 32 upper-case digits without hyphens all give the same
// lower-case hyphenated text. The prefixed elements show that a SolutionId in a namespace is found
// too.
TEST_F(InstanceJsonTest, SolutionIdTakesTheUsualGuidForms) {
  for (const std::string& form :
       {std::string(kSolutionId), "{" + std::string(kSolutionId) + "}",
        "(" + std::string(kSolutionId) + ")", std::string("6F1C2A3B4D5E4F608A7192B3C4D5E6F7")}) {
    // Every form goes to the same path, so each turn replaces the app.xml of the turn before.
    WriteAppXml("A", "1.0.0",
                "<a:App xmlns:a=\"x\"><a:SolutionId>" + form + "</a:SolutionId></a:App>");
    EXPECT_EQ(TryReadSolutionIdFromAppXml(root(), "A", "1.0.0").ToString(), kSolutionId) << form;
  }
}

// The two failures differ in type. Valid JSON with the wrong root, "[1]", gives a step exception
// that names the file, while text that does not parse, here because of a trailing comma, lets the
// parser's own error through. In both cases the old text must survive.
TEST_F(InstanceJsonTest, ARootThatIsNotAnObjectOrNotJsonFailsAndLeavesTheFile) {
  WriteFile(file(), "[1]");
  try {
    Upsert("MVPortal", "1.0.0");
    FAIL() << "an array root was accepted";
  } catch (const StoreAppInstallStepException& error) {
    EXPECT_EQ(error.Step(), "instance-json");
    EXPECT_EQ(std::string(error.what()), file().string() + " did not parse as a JSON object.");
  }
  EXPECT_EQ(ReadText(file()), "[1]");
  WriteFile(file(), "{\"Solutions\": [1,]}");
  EXPECT_THROW(Upsert("MVPortal", "1.0.0"), json::ParseError);
  EXPECT_EQ(ReadText(file()), "{\"Solutions\": [1,]}");
}

TEST_F(InstanceJsonTest, ALinkOnTheWayIsRefusedBeforeTheVersionFolderIsMade) {
  const fs::path elsewhere = scratch_ / "elsewhere";
  fs::create_directories(elsewhere);
  // Only the parent folders are made, because "Default" itself has to be free for the link.
  fs::create_directories(scratch_ / "Apps/Instance");
  fs::create_directory_symlink(elsewhere, root());
  try {
    Upsert("MVPortal", "1.0.0");
    FAIL() << "a linked instance root was written through";
  } catch (const StoreAppInstallStepException& error) {
    EXPECT_EQ(error.Step(), "instance-json");
    EXPECT_STREQ(error.what(),
                 "Version/instance.json cannot be written through a link or reparse point.");
  }
  // The link check has to come before any folder is created. Otherwise "Version" would appear in
  // the link's target even though the call failed.
  EXPECT_FALSE(fs::exists(elsewhere / "Version"));
}

TEST_F(InstanceJsonTest, AnUpdateReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  Upsert("MVPortal", "1.4.2");
  // The first call creates the file and this one replaces it, so both ways of saving have run
  // before the folder is counted.
  Upsert("MVPortal", "1.5.0");
  EXPECT_EQ(Entry(Read(), 0).FindLastExact("Version")->as_string(), "1.5.0");
  // One entry means that instance.json is alone in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "Version"), fs::directory_iterator()), 1);
}

TEST(InstanceJsonOptionsTest, TheFileIsIndentedAndItsLockIsMadeOnce) {
  const serialization::JsonOptionSet& options = InstanceJsonOptions();
  EXPECT_TRUE(options.indented);
  EXPECT_EQ(&serialization::SourceOf(options), &serialization::SetupJsonContext::Default());
  // Comparing addresses shows that repeated calls give the same object.
  EXPECT_EQ(&InstanceJsonOptions(), &options);
  // The lock must be one shared object: callers that each got their own would not exclude one
  // another.
  EXPECT_EQ(&InstanceJsonLock(), &InstanceJsonLock());
}

// settings.xml of the default site.

constexpr const char* kItemBody =
    " Assembly=\"Morvantel.Application.Base\" "
    "Type=\"Morvantel.Application.Base.VirtualSites.ApplicationItem\"%NS%>"
    "\n\t\t\t<Name Assembly=\"mscorlib\" Type=\"System.String\">%NAME%</Name>"
    "\n\t\t\t<IsDefault Assembly=\"mscorlib\" Type=\"System.Boolean\">False</IsDefault>"
    "\n\t\t\t<Level Assembly=\"Morvantel.Application.Base\" "
    "Type=\"Morvantel.Application.Base.VirtualSites.ApplicationItem+Levels\">LOW</Level>"
    "\n\t\t\t<Libraries>"
    "\n\t\t\t\t<Morvantel:Object Assembly=\"Morvantel.Application.Base\" "
    "Type=\"Morvantel.Application.Base.VirtualSites.AppLibrary\">"
    "\n\t\t\t\t\t<IsDenied Assembly=\"mscorlib\" Type=\"System.Boolean\">False</IsDenied>"
    "\n\t\t\t\t\t<Items/>"
    "\n\t\t\t\t</Morvantel:Object>"
    "\n\t\t\t</Libraries>"
    "\n\t\t</Morvantel:Object>";

// Builds the expected element text. The name is inserted as it stands, so a caller must pass it
// already escaped, and ns_attribute must bring its own leading blank or be empty. The lengths 4
// and 6 are those of the placeholders %NS% and %NAME%.
std::string Item(const std::string& name, const std::string& ns_attribute) {
  std::string body = kItemBody;
  body.replace(body.find("%NS%"), 4, ns_attribute);
  body.replace(body.find("%NAME%"), 6, name);
  return "<Morvantel:Object" + body;
}

class SettingsXmlTest : public ::testing::Test {
 protected:
  fs::path root() const { return scratch_ / "Apps" / "Instance" / "Default"; }
  fs::path file() const { return root() / "Sites" / "localhost" / "settings.xml"; }
  void Ensure(std::string_view name, CapturingSink* sink = nullptr) {
    EnsureSettingsXmlApplicationItem(root(), name, sink);
  }
  // Gives the step and the message as one string, so a single comparison covers both. Exceptions
  // of other types pass through and fail the test, and a call that succeeds yields "(no error)",
  // which matches no expected text.
  std::string StepFailure(std::string_view name) {
    try {
      Ensure(name);
    } catch (const StoreAppInstallStepException& error) {
      return error.Step() + ": " + error.what();
    }
    return "(no error)";
  }
  TempDir scratch_;
};

TEST_F(SettingsXmlTest, TheItemFollowsTheLastItemInTheRootsNamespaceAndTheRestStaysByteForByte) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!-- site -->\r\n"
      "<Morvantel:Object xmlns:Morvantel=\"urn:mv\" Type=\"Site\">\r\n"
      "\t<Name>localhost</Name>\r\n\t<Applications>\r\n\t\t<Morvantel:Object>"
      "<Name>Other &amp; co</Name></Morvantel:Object>";
  const std::string tail = "\r\n\t</Applications>\r\n</Morvantel:Object>\r\n";
  // The text is split right behind the last item, so the expected result is the head, the new item
  // and the tail. The root declares the Morvantel prefix, so the item needs no declaration of its
  // own. The inserted line ends are plain LF even though this file uses CR LF.
  WriteFile(file(), head + tail);
  Ensure("MVPortal");
  EXPECT_EQ(ReadText(file()), head + "\n\t\t" + Item("MVPortal", "") + tail);
}

TEST_F(SettingsXmlTest, TheSaveReplacesTheFileWholeInsteadOfWritingIntoIt) {
  const std::string text = "<Site><Applications></Applications></Site>";
  WriteFile(file(), text);
  // A second name for the old file keeps what it held only when the save goes through a
  // new file and a rename; a write in place would change it too.
  const fs::path old_name = scratch_ / "old-settings.xml";
  // The second name lies outside the site folder, so it does not disturb the count of files there
  // below.
  fs::create_hard_link(file(), old_name);
  Ensure("MVPortal");
  EXPECT_EQ(ReadText(old_name), text);
  EXPECT_NE(ReadText(file()), text);
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()),
            1);
}

TEST_F(SettingsXmlTest, AnEmptyApplicationsElementGetsTheItemInTheDefaultNamespace) {
  WriteFile(file(), "<Site><Applications></Applications></Site>");
  // No element here declares the prefix, so the item must carry xmlns:Morvantel="1.0.0" itself. As
  // there is no earlier item to follow, a line end and one tab are also added before the closing
  // tag.
  Ensure("Workflow");
  EXPECT_EQ(ReadText(file()), "<Site><Applications>\n\t\t" +
                                  Item("Workflow", " xmlns:Morvantel=\"1.0.0\"") +
                                  "\n\t</Applications></Site>");
}

// "  mvPORTAL " equals "MVPortal" once trimmed and compared without case, so no second item is
// added and the file stays as it was. The entry's element is called Item, so the match rests on
// its Name and not on the element around it.
TEST_F(SettingsXmlTest, ANameMatchingTrimmedAndIgnoringCaseCountsAsRegistered) {
  const std::string text =
      "<Site><Applications><Item><Name>  mvPORTAL </Name></Item></Applications></Site>";
  WriteFile(file(), text);
  Ensure("MVPortal");
  EXPECT_EQ(ReadText(file()), text);
}

TEST_F(SettingsXmlTest, AMissingFileIsOnlyAWarning) {
  CapturingSink sink;
  // No exception is expected: a site without settings only loses the registration, and the file is
  // not created for it.
  Ensure("MVPortal", &sink);
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"[MVPortal] Warning: " + file().string() +
                                                  " not found — skipping ApplicationItem "
                                                  "registration."}));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsXmlTest, UnreadableShapesFailTheStepAndLeaveTheFile) {
  WriteFile(file(), "<Site><Other/></Site>");
  EXPECT_EQ(StepFailure("MVPortal"),
            "settings-xml: " + file().string() + " has no <Applications> element.");
  WriteFile(file(), "<Site><Applications>");
  // rfind with position 0 tests for a prefix. The rest of the message is the parser's own detail
  // and is left open.
  EXPECT_EQ(
      StepFailure("MVPortal").rfind("settings-xml: Failed to parse " + file().string() + ": ", 0),
      0u);
  const std::string with_dtd =
      "<!DOCTYPE Site [<!ENTITY x \"MVPortal\">]><Site><Applications><I><Name>&x;</Name></I>"
      "</Applications></Site>";
  WriteFile(file(), with_dtd);
  // Asks for "Workflow", which the entity's text does not match, so the refusal is due to the
  // document type alone and not to a name already registered.
  EXPECT_EQ(StepFailure("Workflow"),
            "settings-xml: Failed to parse " + file().string() +
                ": a document type declaration is not accepted (its entities would be expanded).");
  EXPECT_EQ(ReadText(file()), with_dtd);
}

TEST_F(SettingsXmlTest, MarkupInANameIsEscapedAndAControlCharacterIsRefused) {
  WriteFile(file(), "<Site><Applications></Applications></Site>");
  // The characters <, > and & are escaped. The quotes stay as they are, since they need no escape
  // in element text.
  Ensure("A<b>&\"c\"");
  EXPECT_NE(ReadText(file()).find("<Name Assembly=\"mscorlib\" Type=\"System.String\">"
                                  "A&lt;b&gt;&amp;\"c\"</Name>"),
            std::string::npos);
  // The hex escape ends at "n", which is no hex digit, so the name holds the single control
  // character 1. The file is well-formed at this point, so only the name can cause the failure.
  EXPECT_EQ(StepFailure(std::string("bad\x01name")),
            "settings-xml: " + file().string() +
                ": the application name holds a control character, which XML cannot carry.");
}

}  // namespace
}  // namespace morvantel::core::store
