// The account binding record, merged with what an earlier registration wrote.
#include "core/orchestration/account_binding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/file_protection.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::CapturingSink;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using morvantel::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// 2026-12-14T07:55:00.1234567Z
const std::int64_t kBoundAt = *common::time::FromCivil({2026, 12, 14, 7, 55, 0, 1'234'567});

// GoogleTest builds a new fixture object for each test, so every test starts with its own scratch
// folder, an empty log and a clock standing at kBoundAt. That is why the expected "boundAt" can be
// written out as a constant.
class AccountBindingTest : public ::testing::Test {
 protected:
  std::string InstanceDir() const { return (scratch_ / "Apps" / "Instance" / "Default").string(); }
  // Nothing in the fixture creates these folders. A first binding therefore succeeds only if the
  // writer makes the missing ones itself.
  fs::path File() const { return fs::path(InstanceDir()) / "Cache" / "account-binding.json"; }
  void Write(std::optional<std::string_view> tenant, std::optional<std::string_view> email,
             std::optional<std::string_view> jwt, std::optional<std::string_view> organization) {
    // Whether it was written is told by the file and the log as well.
    const bool written = WriteAccountBindingRecord(InstanceDir(), "new-id", tenant, email, jwt,
                                                   organization, &log_, clock_);
    // The return value has to agree with the disk. This works for the failing cases because
    // neither has a regular file at this path beforehand: one has a folder there, the other a
    // plain file as its parent. A failing case that starts with a readable earlier record would
    // need another check, since the old file would still be found.
    EXPECT_EQ(written, fs::is_regular_file(File()));
  }

  TempDir scratch_;
  CapturingSink log_;
  common::time::FakeClock clock_{kBoundAt};
};

TEST_F(AccountBindingTest, FirstBindingHasTheMembersInOrderIndentedWithCrLf) {
  Write("acme", "ops@acme.example", "inst.jwt", "org-7");
  // The whole text is compared, so the absence of a line break after the closing brace counts too.
  // The clock's fraction of 1'234'567 appears with all seven digits, and UTC is written as +00:00,
  // not Z.
  EXPECT_EQ(ReadText(File()),
            "{\r\n"
            "  \"instanceId\": \"new-id\",\r\n"
            "  \"tenantId\": \"acme\",\r\n"
            "  \"email\": \"ops@acme.example\",\r\n"
            "  \"instanceJwt\": \"inst.jwt\",\r\n"
            "  \"boundAt\": \"2026-12-14T07:55:00.1234567+00:00\",\r\n"
            "  \"organizationKey\": \"org-7\"\r\n"
            "}");
  EXPECT_THAT(log_.lines, ElementsAre("Account binding persisted: " + File().string()));
}

// The instance token is a bearer credential of the instance.
TEST_F(AccountBindingTest, FileIsOwnerOnly) {
  Write("acme", std::nullopt, "inst.jwt", std::nullopt);
  EXPECT_EQ(morvantel::testing::WhyNotOwnerOnly(File()), "");
}

TEST_F(AccountBindingTest, EarlierValuesFillBlanksAndUnknownMembersFollowInTheirOrder) {
  // The earlier record is compact and in another order, so the layout expected below can only come
  // from a rewrite.
  WriteFile(File(), R"({"tenantId":"t1","custom":{"list":[1,2.50,"x"]},"instanceId":"old",)"
                    R"("boundAt":"2020-01-01T00:00:00+00:00","Extra":true})");
  // A tenant of one space counts as blank, so "t1" is kept. Email and token have no value on
  // either side, yet they end differently: null for the email, an empty string for the token. The
  // id and the time come from this call even though the earlier record holds both.
  Write(" ", std::nullopt, std::nullopt, std::nullopt);
  // Unknown members follow the program's own, and their numbers keep their spelling: 2.50 must not
  // become 2.5.
  EXPECT_EQ(ReadText(File()),
            "{\r\n"
            "  \"instanceId\": \"new-id\",\r\n"
            "  \"tenantId\": \"t1\",\r\n"
            "  \"email\": null,\r\n"
            "  \"instanceJwt\": \"\",\r\n"
            "  \"boundAt\": \"2026-12-14T07:55:00.1234567+00:00\",\r\n"
            "  \"organizationKey\": null,\r\n"
            "  \"custom\": {\r\n"
            "    \"list\": [\r\n"
            "      1,\r\n"
            "      2.50,\r\n"
            "      \"x\"\r\n"
            "    ]\r\n"
            "  },\r\n"
            "  \"Extra\": true\r\n"
            "}");
}

TEST_F(AccountBindingTest, OwnMembersAreFoundInAnyLetterCaseAndOnlyAsStrings) {
  // "Email" holds a number and is passed over, so the later "email" with a string supplies the
  // value. The other names differ from the written ones in letter case only.
  WriteFile(File(),
            R"({"TENANTID":"t1","InstanceId":"old","BOUNDAT":1,"Email":7,)"
            R"("email":"last@acme.example","organizationKey":"o1","INSTANCEJWT":"old.jwt"})");
  // An empty token is blank and gives way to "old.jwt", while the given "o2" wins over the earlier
  // "o1".
  Write(std::nullopt, std::nullopt, "", "o2");
  const std::string text = ReadText(File());
  EXPECT_THAT(text, HasSubstr("\"tenantId\": \"t1\""));
  EXPECT_THAT(text, HasSubstr("\"email\": \"last@acme.example\""));
  EXPECT_THAT(text, HasSubstr("\"instanceJwt\": \"old.jwt\""));
  EXPECT_THAT(text, HasSubstr("\"organizationKey\": \"o2\""));
  // The search is case-sensitive, so it finds only the old spellings. Were these carried over as
  // unknown members, the record would hold the same member twice.
  EXPECT_EQ(text.find("InstanceId"), std::string::npos);
  EXPECT_EQ(text.find("BOUNDAT"), std::string::npos);
  EXPECT_EQ(text.find("TENANTID"), std::string::npos);
}

TEST_F(AccountBindingTest, EarlierFileThatIsNotJsonIsReplacedWithoutAWarning) {
  WriteFile(File(), "not json at all");
  Write("acme", std::nullopt, "jwt", std::nullopt);
  EXPECT_THAT(ReadText(File()), StartsWith("{\r\n  \"instanceId\": \"new-id\""));
  EXPECT_THAT(log_.StartingWith("[warn]"), IsEmpty());
}

TEST_F(AccountBindingTest, TextsAreEscapedByTheSharedRules) {
  Write("a\"b<c>", "é@example", "x", std::nullopt);
  const std::string text = ReadText(File());
  EXPECT_THAT(text, HasSubstr(R"("tenantId": "a\u0022b\u003Cc\u003E")"));
  EXPECT_THAT(text, HasSubstr(R"("email": "\u00E9@example")"));
}

TEST_F(AccountBindingTest, BlankInstanceDirectoryWarnsAndWritesNothing) {
  // Called directly, because the fixture's helper always passes a usable instance directory.
  EXPECT_FALSE(WriteAccountBindingRecord(" ", "id", "acme", std::nullopt, "jwt", std::nullopt,
                                         &log_, clock_));
  EXPECT_THAT(log_.lines,
              ElementsAre("[warn] Account binding not persisted: no instance name was supplied, so "
                          "the instance root is unknown. Bind from the management console "
                          "instead."));
}

// A folder in the file's place cannot be read as the earlier binding: it is left as it is.
TEST_F(AccountBindingTest, UnreadableEarlierFileWarnsOnceAndIsLeftAlone) {
  fs::create_directories(File());
  Write("acme", std::nullopt, "jwt", std::nullopt);
  // Only the start of the message is compared; the reason after the colon is left open.
  const auto warnings = log_.StartingWith("[warn] Account binding could not be written to '" +
                                          File().string() + "' (non-fatal): ");
  EXPECT_EQ(warnings.size(), 1u);
  // One line in all means that no "persisted" message follows the warning.
  EXPECT_EQ(log_.lines.size(), 1u);
  EXPECT_TRUE(fs::is_directory(File()));
}

// A file standing where the "Cache" folder belongs keeps the record from being written.
TEST_F(AccountBindingTest, UnwritableFolderWarnsOnce) {
  WriteFile(fs::path(InstanceDir()) / "Cache", "a file, not a folder");
  Write("acme", std::nullopt, "jwt", std::nullopt);
  EXPECT_EQ(log_.StartingWith("[warn] Account binding could not be written to '").size(), 1u);
  EXPECT_EQ(log_.lines.size(), 1u);
}

}  // namespace
}  // namespace morvantel::core::orchestration
