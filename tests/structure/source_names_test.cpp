#include "tests/structure/source_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvantel::testing::structure {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// "kind name" of each name, in the file's order.
std::vector<std::string> KindsAndNames(const std::vector<DefinedName>& names) {
  std::vector<std::string> out;
  for (const DefinedName& name : names) out.push_back(name.kind + " " + name.name);
  return out;
}

std::vector<std::string> TypesOf(const std::string& text) {
  return KindsAndNames(ReadSourceNames(text, "core/x/a.h").types);
}

std::vector<std::string> FileLocalOf(const std::string& text) {
  return KindsAndNames(ReadSourceNames(text, "core/x/a.cpp").file_local);
}

TEST(SourceNamesTypesTest, ClassesWithLinkageAreNamedWithTheClassesAroundThem) {
  EXPECT_THAT(
      TypesOf(R"(
namespace morvantel::core::x {
class Reader;                       // a declaration only
struct Options { int a = 0; };
class Reader final : public Base<int, 2> {
 public:
  struct Identity {
    std::string Id;
  };
  enum class Kind { A, B };
  Reader() : a_{1}, b_(2) {}
  void Read() const {
    struct Local {};                // inside a function
  }
};
template <>
struct JsonRecord<Options> {};      // a specialisation names no new type
template <class T>
class Box {};
enum class Mode : int { On };
}  // namespace morvantel::core::x
)"),
      ElementsAre("struct Options", "class Reader", "struct Reader::Identity", "class Box"));
}

TEST(SourceNamesTypesTest, AnonymousNamespacesAndOutOfLineNestedDefinitionsAreTold) {
  EXPECT_THAT(TypesOf(R"(
namespace {
struct Hidden {};
}
namespace a {
struct Outer::Inner {};
}
)"),
              ElementsAre("struct Outer::Inner"));
}

TEST(SourceNamesTypesTest, CommentsLiteralsAndDirectivesHoldNoNames) {
  EXPECT_THAT(TypesOf(R"cpp(
                // struct InAComment {};
                /* class InABlock {}; */
#define MAKE(x) \
                  struct x {};
#if 0 struct Continued{};
#endif
                const char* text = "struct InAString {};";
                const char* raw = R"x(struct InARaw {}; )" )x";
                const char c = '{';
                constexpr int kMany = 200'000;
                struct After {};
              )cpp"),
              ElementsAre("struct After"));
}

TEST(SourceNamesFileLocalTest, WhatTheAnonymousNamespaceDefinesDirectly) {
  EXPECT_THAT(
      FileLocalOf(R"(
namespace morvantel::core::x {
namespace {
namespace fs = std::filesystem;
using Reader = core::Reader;
using common::text::Split;          // a using-declaration defines nothing
typedef std::vector<int> Numbers;
constexpr int kLimit = 5;
const std::string kName{"x"};
const char* const kTable[] = {"a", "b"};
const std::regex kPattern("a+");
std::mutex lock;
enum class Outcome { Data, End };
struct Case {
  const char* name;
  void Describe() const {}
};
std::string Describe(const Case& c) {
  return c.name;
}
template <class T>
T First(const std::vector<T>& items) { return items.front(); }
constexpr MemberName N(const char* a, const char* b) { return {a, b}; }
std::string Later(int);             // a declaration only
bool operator==(const Case&, const Case&) { return true; }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
const auto kAnswer = [](int x) { return x; };
MATCHER_P(HasCode, code, "") { return arg.code == code; }
TEST_F(Fixture, Works) { int x = 1; }
INSTANTIATE_TEST_SUITE_P(Cases, Fixture, ::testing::Values(Case{"a"}));
namespace detail {
int Helper() { return 1; }
}
}  // namespace

int Public() { return 2; }
std::string Case::Name() const { return name; }
}  // namespace morvantel::core::x
)"),
      ElementsAre("alias fs", "alias Reader", "alias Numbers", "constant kLimit", "constant kName",
                  "constant kTable", "constant kPattern", "constant lock", "enum Outcome",
                  "struct Case", "function Describe", "function First", "function N",
                  "constant kAnswer", "matcher HasCode", "function detail::Helper"));
}

TEST(SourceNamesFileLocalTest, AliasesCarryWhatTheyName) {
  const auto names = ReadSourceNames(
      "namespace {\nnamespace text = common::text;\nusing Args = std::vector<std::string>;\n}",
      "a.cpp");
  ASSERT_EQ(names.file_local.size(), 2u);
  EXPECT_EQ(names.file_local[0].aliased, "namespace common :: text");
  EXPECT_EQ(names.file_local[1].aliased, "std :: vector < std :: string >");
  EXPECT_EQ(names.file_local[1].line, 3);
  EXPECT_EQ(Describe(names.file_local[1]), "a.cpp:3 (alias Args)");
}

TEST(SourceNamesFileLocalTest, NothingOutsideAnAnonymousNamespaceIsFileLocal) {
  EXPECT_THAT(FileLocalOf(R"(
namespace x {
constexpr int kShared = 1;
int Shared() { return kShared; }
struct Public {};
}
)"),
              IsEmpty());
}

}  // namespace
}  // namespace morvantel::testing::structure
