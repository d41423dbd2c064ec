// Libraries loaded on first use.
#include "common/process/shared_library.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace morvantel::common::process {
namespace {

TEST(SharedLibraryTest, LoadsTheLibraryOfThisSystemsNameAndFindsItsFunctions) {
  std::string error;
  const std::unique_ptr<SharedLibrary> sodium =
      LoadSharedLibrary(SharedLibraryFileName("sodium", 23), error);
  ASSERT_NE(sodium, nullptr) << error;
  EXPECT_NE(sodium->Symbol("sodium_init"), nullptr);
  EXPECT_EQ(sodium->Symbol("no_such_function_here"), nullptr);
  EXPECT_FALSE(sodium->SymbolError().empty());
}

TEST(SharedLibraryTest, AMissingLibraryIsNothingWithTheLoadersReason) {
  std::string error;
  EXPECT_EQ(LoadSharedLibrary(SharedLibraryFileName("morvantel-none", 1), error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace morvantel::common::process
