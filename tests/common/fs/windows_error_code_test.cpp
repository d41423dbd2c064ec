// Win32 error codes as the file interface of the Windows build reports them.
#include "common/fs/windows_error_code.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "common/fs/file_system_errors.h"

namespace morvantel::common::fs {
namespace {

struct PortableCase {
  const char* name;
  std::uint32_t windows;
  std::errc condition;
};

class WindowsErrorPortableTest : public ::testing::TestWithParam<PortableCase> {};

TEST_P(WindowsErrorPortableTest, ComparesAsItsPortableCondition) {
  EXPECT_EQ(WindowsErrorCode(GetParam().windows), GetParam().condition);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, WindowsErrorPortableTest,
    ::testing::Values(PortableCase{"FileNotFound", 2, std::errc::no_such_file_or_directory},
                      PortableCase{"PathNotFound", 3, std::errc::no_such_file_or_directory},
                      PortableCase{"AccessDenied", 5, std::errc::permission_denied},
                      PortableCase{"FileExists", 80, std::errc::file_exists},
                      PortableCase{"AlreadyExists", 183, std::errc::file_exists},
                      PortableCase{"NotEmpty", 145, std::errc::directory_not_empty},
                      PortableCase{"OtherDrive", 17, std::errc::cross_device_link}),
    [](const auto& info) { return std::string(info.param.name); });

struct WindowsRuleCase {
  const char* name;
  std::uint32_t windows;
  WindowsFileError rule;
};

class WindowsErrorRuleTest : public ::testing::TestWithParam<WindowsRuleCase> {};

TEST_P(WindowsErrorRuleTest, IsTheWindowsRuleCallersTellApart) {
  EXPECT_TRUE(IsWindowsFileError(WindowsErrorCode(GetParam().windows), GetParam().rule));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, WindowsErrorRuleTest,
    ::testing::Values(WindowsRuleCase{"InUse", 32, WindowsFileError::kSharingViolation},
                      WindowsRuleCase{"Locked", 33, WindowsFileError::kSharingViolation},
                      WindowsRuleCase{"DiskFull", 112, WindowsFileError::kDiskFull},
                      WindowsRuleCase{"InvalidName", 123, WindowsFileError::kInvalidName},
                      WindowsRuleCase{"PastTheLimit", 206, WindowsFileError::kPathNotFound}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsErrorCodeTest, AnyOtherKeepsWindowsOwnCode) {
  const std::error_code code = WindowsErrorCode(1224);  // a mapped section in use
  EXPECT_EQ(code.value(), 1224);
  EXPECT_EQ(&code.category(), &std::system_category());
}

}  // namespace
}  // namespace morvantel::common::fs
