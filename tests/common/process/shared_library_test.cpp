// Libraries loaded on first use.
#include "common/process/shared_library.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace morvantel::common::process {
namespace {

TEST(SharedLibraryTest, LoadsTheLibraryOfThisSystemsNameAndFindsItsFunctions) {
  LoadedLibrary loaded = LoadSharedLibrary(SharedLibraryFileName("sodium", 23));
  ASSERT_TRUE(loaded) << loaded.Refusal();
  const std::unique_ptr<SharedLibrary> sodium = std::move(*loaded);
  ASSERT_NE(sodium, nullptr);
  EXPECT_NE(sodium->Symbol("sodium_init"), nullptr);
  EXPECT_EQ(sodium->Symbol("no_such_function_here"), nullptr);
  EXPECT_FALSE(sodium->SymbolError().empty());
}

TEST(SharedLibraryTest, AMissingLibraryIsNothingWithTheLoadersReason) {
  const LoadedLibrary loaded = LoadSharedLibrary(SharedLibraryFileName("morvantel-none", 1));
  ASSERT_FALSE(loaded);
  EXPECT_FALSE(loaded.Refusal().empty());
}

}  // namespace
}  // namespace morvantel::common::process
