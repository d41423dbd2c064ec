/*
 * Pins how a free text becomes an instance's name and how service and pool names are built from
 * it. Sanitising drops characters, composing a segment adds a fingerprint where something was
 * lost, and the scoped name joins prefix, segment and role; each stage has its own table.
 * InstanceName::Parse is stricter: it refuses what the composing functions would cut or replace by
 * a default. The expected texts, refusal messages included, are compared in full.
 */
#include "common/instance_layout/instance_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/param_names.h"

// The install's rule for an instance's name and the names scoped to it. The suites are
// named after the operations, so they live beside them rather than in their namespace.
namespace morvantel::instance_name_tests {
namespace {

namespace service_roles = common::instance_layout::service_roles;

// Counts units, not bytes: 64 times a three-byte letter gives 192 bytes. A count of zero or less
// gives an empty string.
std::string Repeat(std::string_view unit, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += unit;
  return out;
}

struct SanitizeCase {
  std::string text;
  std::string expected;

  // PrintToString quotes and escapes the text, so blanks and stray bytes stay visible in a
  // failure.
  friend void PrintTo(const SanitizeCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.text);
  }
};

class SanitizeInstanceName : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeInstanceName, KeepsLettersAndDecimalDigitsOnly) {
  // The qualification is needed: inside the test the bare name means the fixture class, not the
  // function.
  EXPECT_EQ(common::instance_layout::SanitizeInstanceName(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizeInstanceName,
    ::testing::Values(SanitizeCase{"Plant7", "Plant7"}, SanitizeCase{"Plant 7", "Plant7"},
                      SanitizeCase{"a.b-c_d/e\\f:g", "abcdefg"}, SanitizeCase{"", ""},
                      SanitizeCase{"--", ""}, SanitizeCase{"Caf\u00e9", "Caf\u00e9"},
                      // Combining mark (Mn), letter number (Nl) and symbols are dropped.
                      SanitizeCase{"e\u0301", "e"}, SanitizeCase{"\u216B7", "7"},
                      SanitizeCase{"$\u20AC\u00A9x", "x"},
                      // Titlecase, modifier and other letters, and non-ASCII decimal digits stay.
                      SanitizeCase{"\u01C5\u02B0\u4E2D\u0661\u0662",
                                   "\u01C5\u02B0\u4E2D\u0661\u0662"},
                      // A letter outside the BMP and bytes that are no UTF-8 are dropped.
                      SanitizeCase{"A\U0001D400B", "AB"},
                      SanitizeCase{"A\xff\xc3"
                                   "B",
                                   "AB"}),
    morvantel::test_names::NamedByText([](const SanitizeCase& c) { return c.text; }));

struct SegmentCase {
  // Becomes the test's name, so it must be unique and hold only letters, digits or underscores;
  // the instance text itself often could not serve.
  const char* name;
  std::string instance;
  std::string expected;

  friend void PrintTo(const SegmentCase& c, std::ostream* out) { *out << c.name; }
};

class ComposeInstanceSegment : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(ComposeInstanceSegment, IsNeverEmptyAndAtMost64Characters) {
  EXPECT_EQ(common::instance_layout::ComposeInstanceSegment(GetParam().instance),
            GetParam().expected);
}

// A fingerprint of the text as given is added once a character was dropped or cut, so "Plant7",
// "Plant 7" and "Plant-7" keep three different segments. "C0B454B3" is the fingerprint of "Plant
// 7", as the StableFingerprint table shows. A cut leaves 55 letters, a dash and 8 digits, 64 in
// all. With nothing left to keep, the result is plain "Default", without a fingerprint.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeInstanceSegment,
    ::testing::Values(
        SegmentCase{"CleanName", "Plant7", "Plant7"}, SegmentCase{"Empty", "", "Default"},
        SegmentCase{"NoLetterOrDigit", "--", "Default"},
        SegmentCase{"Blank", "Plant 7", "Plant7-C0B454B3"},
        SegmentCase{"Dash", "Plant-7", "Plant7-D0D4C18E"},
        SegmentCase{"NonAsciiLetterKept", "Caf\u00e9", "Caf\u00e9"},
        SegmentCase{"Exactly64Letters", Repeat("A", 64), Repeat("A", 64)},
        SegmentCase{"SixtyFiveLetters", Repeat("A", 65), Repeat("A", 55) + "-D612AF8C"},
        // Characters, not bytes: 64 CJK letters (192 bytes) stay whole.
        SegmentCase{"Exactly64CjkLetters", Repeat("\u4E2D", 64), Repeat("\u4E2D", 64)},
        SegmentCase{"SixtyFiveCjkLetters", Repeat("\u4E2D", 65),
                    Repeat("\u4E2D", 55) + "-833549B4"}),
    [](const ::testing::TestParamInfo<SegmentCase>& info) { return info.param.name; });

TEST(ComposeInstanceSegment, CutSegmentsAre64Characters) {
  EXPECT_EQ(common::instance_layout::ComposeInstanceSegment(Repeat("A", 65)).size(), 64u);
  // 300 characters, 200 of them letters, so this text is both stripped and cut; it must still get
  // one fingerprint only and end at 64. size() counts bytes, which equal characters here because
  // the text is ASCII.
  EXPECT_EQ(common::instance_layout::ComposeInstanceSegment(Repeat("Ab-", 100)).size(), 64u);
}

struct FingerprintCase {
  std::string text;
  const char* expected;

  friend void PrintTo(const FingerprintCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.text);
  }
};

class StableFingerprint : public ::testing::TestWithParam<FingerprintCase> {};

// Fixed digits: the fingerprint is part of names recorded on machines, so it must never
// depend on the run, the process or the platform.
TEST_P(StableFingerprint, IsFnv1aInUpperCaseHex) {
  EXPECT_EQ(common::instance_layout::StableFingerprint(GetParam().text), GetParam().expected);
}

// The empty text gives the 32-bit FNV-1a starting value, as no byte is mixed in. "Plant 7" and
// "Plant7" must differ, or the segments built on them could collide.
INSTANTIATE_TEST_SUITE_P(
    Cases, StableFingerprint,
    ::testing::Values(FingerprintCase{"", "811C9DC5"}, FingerprintCase{"abc", "1A47E90B"},
                      FingerprintCase{"Plant 7", "C0B454B3"}, FingerprintCase{"Plant7", "32C2BFDF"},
                      FingerprintCase{"Caf\u00e9", "CFC290A9"}),
    morvantel::test_names::NamedByText([](const FingerprintCase& c) { return c.text; }));

struct ScopedNameCase {
  std::string instance;
  // A view owns nothing, so the text behind it has to outlive the table, as a string literal does.
  std::string_view role;
  std::string expected;

  friend void PrintTo(const ScopedNameCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.instance) << " " << c.role;
  }
};

class ComposeInstanceScopedName : public ::testing::TestWithParam<ScopedNameCase> {};

TEST_P(ComposeInstanceScopedName, JoinsPrefixSegmentAndRole) {
  EXPECT_EQ(
      common::instance_layout::ComposeInstanceScopedName(GetParam().instance, GetParam().role),
      GetParam().expected);
}

// An empty instance falls back to "Default", and a lossy one brings its fingerprint along. The
// role gets none: "Web Portal.Pool" loses its blank and dot and becomes plain "WebPortalPool", so
// two roles that differ only in such characters would give the same name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeInstanceScopedName,
    ::testing::Values(
        ScopedNameCase{"Plant7", service_roles::kApplicationService,
                       "Morvantel.Plant7.ApplicationService"},
        ScopedNameCase{"Plant7", service_roles::kWorkflowService,
                       "Morvantel.Plant7.WorkflowService"},
        ScopedNameCase{"Plant7", service_roles::kWebPortal, "Morvantel.Plant7.WebPortal"},
        ScopedNameCase{"Plant7", service_roles::kWebPortalPool, "Morvantel.Plant7.WebPortalPool"},
        ScopedNameCase{"Plant7", service_roles::kUpdateService, "Morvantel.Plant7.UpdateService"},
        ScopedNameCase{"", service_roles::kApplicationService,
                       "Morvantel.Default.ApplicationService"},
        ScopedNameCase{"Plant 7", service_roles::kWebPortalPool,
                       "Morvantel.Plant7-C0B454B3.WebPortalPool"},
        // The role key is sanitised as well.
        ScopedNameCase{"Plant7", "Web Portal.Pool", "Morvantel.Plant7.WebPortalPool"}),
    morvantel::test_names::NamedByText([](const ScopedNameCase& c) {
      // Neither part tells the cases apart alone: "Plant7" stands in six rows, and two roles occur
      // twice.
      return c.instance + " " + std::string(c.role);
    }));

// The one rule every road and every reader of a recorded name parses a name by: what it
// makes of a text, or why it refuses it (and InstanceLayout, the run locks and the options
// take only what it made).
struct NameParseCase {
  std::string given;
  std::string text;  // the normalised name; empty: refused
  // Read only for refused rows, so accepted ones pass {} as a filler.
  common::instance_layout::InstanceName::Fault fault = {};
  std::string message;           // the refusal, when refused
  bool without_letters = false;  // refused keeping no letter or digit: a prompt asks again

  friend void PrintTo(const NameParseCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.given);
  }
};

class InstanceNameParse : public ::testing::TestWithParam<NameParseCase> {};

// Runs each text through Parse and through Read, so the two entry points cannot drift apart. A
// refused row checks fault, message and flag; an accepted one checks the text kept.
TEST_P(InstanceNameParse, MakesTheNameOrSaysWhyNot) {
  using common::instance_layout::InstanceName;
  const NameParseCase& c = GetParam();
  const InstanceName::Parsed parsed = InstanceName::Parse(c.given);
  // An empty expected text can mark a refusal because no accepted name is empty.
  if (c.text.empty()) {
    // ASSERT rather than EXPECT: if Parse took the text there would be no refusal to look into,
    // and the test has to stop here.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.Refusal().fault, c.fault);
    EXPECT_EQ(parsed.Refusal().message, c.message);
    EXPECT_EQ(parsed.Refusal().without_letters, c.without_letters);
    EXPECT_FALSE(InstanceName::Read(c.given)) << "a reader takes the same rule";
  } else {
    // Stops before the dereferences below, and shows the refusal when a name expected to pass was
    // turned down.
    ASSERT_TRUE(parsed) << parsed.Refusal().message;
    EXPECT_EQ(parsed->Text(), c.text);
    // The flag must agree with the two texts the name itself holds: set exactly when the kept text
    // differs from Given().
    EXPECT_EQ(parsed->WasNormalised(), parsed->Given() != c.text);
    EXPECT_EQ(InstanceName::Read(c.given), *parsed) << "a reader takes the same rule";
  }
}

using Fault = common::instance_layout::InstanceName::Fault;

// Builds the whole message for a device name. The text as typed and the folder name are passed
// apart because normalising can separate them: "P.R.N" is typed, "PRN" is the folder.
std::string DeviceRefusal(const std::string& given, const std::string& folder) {
  return "Instance name '" + given + "' is refused: the instance's folder has the folder name '" +
         folder +
         "', which is the name of a Windows device (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, with "
         "or without an extension); Windows opens the device, not a folder. Give the instance "
         "another name.";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstanceNameParse,
    ::testing::Values(
        NameParseCase{"Alpha", "Alpha", {}, ""}, NameParseCase{"Plant-7", "Plant7", {}, ""},
        NameParseCase{" Plant 7 ", "Plant7", {}, ""}, NameParseCase{"Zürich", "Zürich", {}, ""},
        NameParseCase{"a:b", "ab", {}, ""}, NameParseCase{Repeat("a", 64), Repeat("a", 64), {}, ""},
        NameParseCase{"\xFF", "", Fault::kInvalid,
                      "Instance name '\xEF\xBF\xBD' is not valid text: it holds bytes that are no "
                      "UTF-8 characters.",
                      true},
        NameParseCase{"", "", Fault::kInvalid,
                      "Instance name '' contains no ASCII letters or digits.", true},
        NameParseCase{"  ", "", Fault::kInvalid,
                      "Instance name '' contains no ASCII letters or digits.", true},
        NameParseCase{"*", "", Fault::kInvalid,
                      "Instance name '*' contains no ASCII letters or digits.", true},
        NameParseCase{"--", "", Fault::kInvalid,
                      "Instance name '--' contains no ASCII letters or digits.", true},
        NameParseCase{"..", "", Fault::kInvalid,
                      "Instance name '..' holds a path separator or a '..' segment; give the "
                      "instance's name as the install reported it.",
                      true},
        NameParseCase{"Apps\\Beta", "", Fault::kInvalid,
                      "Instance name 'Apps\\Beta' holds a path separator or a '..' segment; give "
                      "the instance's name as the install reported it."},
        NameParseCase{"Pl\xFF"
                      "ant",
                      "", Fault::kInvalid,
                      "Instance name 'Pl\xEF\xBF\xBD"
                      "ant' is not valid text: it holds bytes that "
                      "are no UTF-8 characters."},
        NameParseCase{Repeat("a", 65), "", Fault::kTooLong,
                      "Instance name '" + Repeat("a", 65) +
                          "' is 65 letters and digits long; at most 64 are allowed, the most that "
                          "the instance's scoped Windows service names (Morvantel.<name>.<role>) "
                          "carry whole."},
        // The name is the instance's folder and the run lock's file name: a device name
        // makes neither, in any letter case, also when it is what normalising leaves.
        NameParseCase{"CON", "", Fault::kInvalid, DeviceRefusal("CON", "CON")},
        NameParseCase{"nul", "", Fault::kInvalid, DeviceRefusal("nul", "nul")},
        NameParseCase{"Aux", "", Fault::kInvalid, DeviceRefusal("Aux", "Aux")},
        NameParseCase{"COM1", "", Fault::kInvalid, DeviceRefusal("COM1", "COM1")},
        NameParseCase{"lpt9", "", Fault::kInvalid, DeviceRefusal("lpt9", "lpt9")},
        NameParseCase{"P.R.N", "", Fault::kInvalid, DeviceRefusal("P.R.N", "PRN")},
        NameParseCase{"CONSOLE", "CONSOLE", {}, ""}, NameParseCase{"con_1", "con1", {}, ""},
        NameParseCase{"com10", "com10", {}, ""}, NameParseCase{"COM\u00B9", "COM", {}, ""},
        NameParseCase{"Nul7", "Nul7", {}, ""}),
    [](const ::testing::TestParamInfo<NameParseCase>& info) {
      // Named by position because the texts include blanks, symbols and raw bytes, which a test
      // name may not hold. Inserting a row therefore renames the cases after it.
      return "Case" + std::to_string(info.index);
    });

TEST(InstanceNameSameInstance, IgnoresLetterCaseAsWindowsComparesServiceNames) {
  using common::instance_layout::InstanceName;
  // The results are dereferenced unchecked, so these texts must be ones Parse accepts. "Plant-7"
  // and "PLANT7" differ in dash and case, yet are one instance, since the comparison works on the
  // normalised text.
  EXPECT_TRUE(InstanceName::Parse("Plant-7")->SameInstance(*InstanceName::Parse("PLANT7")));
  // Letter case has to be ignored beyond ASCII too, in step with the run lock's file name.
  EXPECT_TRUE(InstanceName::Parse("zürich")->SameInstance(*InstanceName::Parse("ZÜRICH")));
  EXPECT_FALSE(InstanceName::Parse("Plant7")->SameInstance(*InstanceName::Parse("Plant8")));
  EXPECT_EQ(InstanceName::Default().Text(), "Default");
}

}  // namespace
}  // namespace morvantel::instance_name_tests
