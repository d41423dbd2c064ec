/*
 * Holds the setup errors to their exact texts. It starts with the code format and the table of
 * assigned codes, then goes on to the exception types, which put their code in front of the
 * message and may carry an inner failure as an exception_ptr. The last part turns such pointers
 * back into text: ExceptionFullText names the type and follows the inner failures, while
 * ExceptionMessage gives the outermost message alone.
 */
#include "core/errors/setup_error.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors/exception_text.h"
#include "core/errors/setup_exceptions.h"
#include "tests/support/param_names.h"

namespace morvantel::core::errors {
namespace {

struct CodeCase {
  int number;
  std::string text;

  // GoogleTest finds this friend by argument-dependent lookup and prints the number in place of a
  // dump of the object's bytes.
  friend void PrintTo(const CodeCase& c, std::ostream* out) { *out << c.number; }
};

class SetupErrorCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(SetupErrorCodeTest, PadsToThreeDigitsAndKeepsLongerNumbersWhole) {
  EXPECT_EQ(SetupError::Code(GetParam().number), GetParam().text);
}

// Padding fills up to three digits and cuts nothing: 4 gives 004, 17 gives 017 and 1234 stays
// whole. The minus sign does not count towards the width, so -4 gives -004.
INSTANTIATE_TEST_SUITE_P(
    Numbers, SetupErrorCodeTest,
    ::testing::Values(CodeCase{4, "SETUP-E004"}, CodeCase{17, "SETUP-E017"},
                      CodeCase{100, "SETUP-E100"}, CodeCase{0, "SETUP-E000"},
                      CodeCase{1234, "SETUP-E1234"}, CodeCase{-4, "SETUP-E-004"}),
    morvantel::test_names::NamedByText([](const CodeCase& c) { return std::to_string(c.number); }));

TEST(SetupErrorTest, FormatPrefixesTheMessageWithItsCode) {
  EXPECT_EQ(SetupError::Format(6, "x"), "SETUP-E006: x");
  // An empty message still leaves the colon and the blank, so the prefix has the same shape for
  // any text.
  EXPECT_EQ(SetupError::Format(6, ""), "SETUP-E006: ");
}

TEST(SetupErrorTest, TheBracketedFormClosesAText) {
  EXPECT_EQ(SetupError::BracketedCode(setup_error_codes::kPortConflict), "[SETUP-E005]");
}

TEST(SetupErrorTest, TheTablePublishesExactlyTheAssignedCodesInOrder) {
  std::vector<int> numbers;
  for (const SetupErrorEntry& entry : SetupErrorTable()) {
    numbers.push_back(entry.number);
    EXPECT_FALSE(entry.name.empty());
    EXPECT_FALSE(entry.meaning.empty());
  }
  // The whole list is compared, so a code that is added, removed or moved in the table fails here
  // until this list is changed with it. The gaps (2, 3, 7 and 11 to 16) are part of what is
  // pinned.
  EXPECT_EQ(numbers, (std::vector<int>{1, 4, 5, 6, 8, 9, 10, 17}));
}

TEST(SetupExceptionsTest, PayloadCorruptNamesTheFileAndBothDigests) {
  const PayloadCorruptException failure("a.zip", "ab", "cd");
  EXPECT_STREQ(failure.what(), "SETUP-E004: File 'a.zip' hash mismatch \u2014 expected ab, got cd");
  EXPECT_EQ(failure.FileName(), "a.zip");
}

TEST(SetupExceptionsTest, FrameworkAlreadyInstalledCarriesVersionAndDirectory) {
  const FrameworkAlreadyInstalledException failure("1.2.3", "C:\\Morvantel");
  EXPECT_STREQ(failure.what(),
               "SETUP-E010: Framework version 1.2.3 is already installed at C:\\Morvantel. "
               "Remove it manually if you want to reinstall.");
  EXPECT_EQ(failure.Version(), "1.2.3");
  EXPECT_EQ(failure.InstallDir(), "C:\\Morvantel");
}

TEST(SetupExceptionsTest, InstallationAbortedCarriesItsCodeAndInnerFailure) {
  const InstallationAbortedException plain(9, "m");
  EXPECT_EQ(plain.ErrorCode(), 9);
  EXPECT_STREQ(plain.what(), "SETUP-E009: m");
  // Without an inner failure the pointer is null, so a caller has to test it before rethrowing,
  // because std::rethrow_exception requires a non-null pointer.
  EXPECT_EQ(plain.InnerException(), nullptr);

  const InstallationAbortedException wrapped(
      4, "download failed", std::make_exception_ptr(PayloadCorruptException("p.zip", "a", "b")));
  EXPECT_EQ(wrapped.ErrorCode(), 4);
  // Rethrowing shows that the inner failure kept its concrete type and was not reduced to a
  // message or a base class.
  EXPECT_THROW(std::rethrow_exception(wrapped.InnerException()), PayloadCorruptException);
}

TEST(SetupExceptionsTest, SessionCorruptUsesCodeEightWithOrWithoutInnerFailure) {
  EXPECT_STREQ(SessionCorruptException("bad session").what(), "SETUP-E008: bad session");
  const SessionCorruptException wrapped("bad", std::make_exception_ptr(std::runtime_error("io")));
  EXPECT_THROW(std::rethrow_exception(wrapped.InnerException()), std::runtime_error);
}

TEST(SetupExceptionsTest, EveryTypeIsCaughtAsAStandardException) {
  // Runs a callable that throws and gives back the text seen through the base class. The last
  // return is reached only if the callable comes back normally; something not derived from
  // std::exception would leave the lambda and fail the test.
  const auto caught_message = [](auto&& throw_it) {
    try {
      throw_it();
    } catch (const std::exception& failure) {
      return std::string(failure.what());
    }
    return std::string("not caught");
  };
  // Eleven characters are exactly the code with its colon, "SETUP-E004:", so this check does not
  // depend on the wording that follows.
  EXPECT_EQ(caught_message([] { throw PayloadCorruptException("f", "e", "a"); }).substr(0, 11),
            "SETUP-E004:");
  EXPECT_EQ(caught_message([] { throw SessionCorruptException("s"); }), "SETUP-E008: s");
  EXPECT_EQ(caught_message([] { throw InstallationAbortedException(17, "r"); }), "SETUP-E017: r");
  EXPECT_EQ(
      caught_message([] { throw FrameworkAlreadyInstalledException("v", "d"); }).substr(0, 11),
      "SETUP-E010:");
}

// One failure with its two renderings: full_text has type names and inner failures, message has
// neither.
struct FullTextCase {
  std::string name;
  std::exception_ptr failure;
  std::string full_text;
  std::string message;

  friend void PrintTo(const FullTextCase& c, std::ostream* out) { *out << c.name; }
};

class ExceptionTextTest : public ::testing::TestWithParam<FullTextCase> {};

TEST_P(ExceptionTextTest, NamesTypeMessageAndInnerFailures) {
  EXPECT_EQ(ExceptionFullText(GetParam().failure), GetParam().full_text);
  EXPECT_EQ(ExceptionMessage(GetParam().failure), GetParam().message);
}

// Builds an exception with another nested in it by the standard mechanism. std::throw_with_nested
// has to run inside the inner handler, since it captures the exception being handled there; the
// outer handler then returns the combined one as a pointer.
std::exception_ptr NestedFailure() {
  try {
    try {
      throw std::invalid_argument("inner");
    } catch (...) {
      std::throw_with_nested(std::runtime_error("outer"));
    }
  } catch (...) {
    return std::current_exception();
  }
}

// Inner failures are joined by " ---> " whether they come from InnerException() or from standard
// nesting. The nested case shows libstdc++'s wrapper class as the outer type, so that expected
// text is tied to this library. A thrown int has a type name but no message, and a null pointer
// gives two empty texts.
INSTANTIATE_TEST_SUITE_P(
    Failures, ExceptionTextTest,
    ::testing::Values(FullTextCase{"Standard", std::make_exception_ptr(std::runtime_error("boom")),
                                   "std::runtime_error: boom", "boom"},
                      FullTextCase{
                          "SetupWithInner",
                          std::make_exception_ptr(InstallationAbortedException(
                              6, "copy failed", std::make_exception_ptr(std::logic_error("disk")))),
                          "morvantel::core::errors::InstallationAbortedException: SETUP-E006: copy "
                          "failed ---> std::logic_error: disk",
                          "SETUP-E006: copy failed"},
                      FullTextCase{"Nested", NestedFailure(),
                                   "std::_Nested_exception<std::runtime_error>: outer ---> "
                                   "std::invalid_argument: inner",
                                   "outer"},
                      FullTextCase{"NotAStandardException", std::make_exception_ptr(42), "int", ""},
                      FullTextCase{"NoFailure", nullptr, "", ""}),
    [](const ::testing::TestParamInfo<FullTextCase>& info) { return info.param.name; });

}  // namespace
}  // namespace morvantel::core::errors
