#include <winsock2.h>
// After Winsock 2, which windows.h would otherwise bring in its old form (a unity batch may
// hold a file that speaks Winsock 2 after this one):
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "tests/support/file_protection.h"

namespace morvantel::testing {

namespace stdfs = std::filesystem;

stdfs::perms ModeAsKept(stdfs::perms given) {
  constexpr stdfs::perms kWritable =
      stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write;
  constexpr stdfs::perms kReadable =
      stdfs::perms::owner_read | stdfs::perms::group_read | stdfs::perms::others_read;
  return (given & stdfs::perms::owner_write) == stdfs::perms::none ? kReadable
                                                                   : kReadable | kWritable;
}

namespace {

// Whether the entry's trustee is one the secret may admit.
bool IsOwnerOrSystem(PSID sid, PSID owner) {
  return ::EqualSid(sid, owner) || ::IsWellKnownSid(sid, WinCreatorOwnerRightsSid) ||
         ::IsWellKnownSid(sid, WinLocalSystemSid);
}

std::string WhyDaclAdmitsOthers(PACL dacl, PSID owner) {
  if (dacl == nullptr) return "it has no DACL (everyone may reach it)";
  if (dacl->AceCount == 0) return "its DACL is empty";
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* entry = nullptr;
    if (!::GetAce(dacl, index, &entry)) return "its DACL cannot be read";
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (!IsOwnerOrSystem(reinterpret_cast<PSID>(&allowed->SidStart), owner)) {
      return "its DACL lets in a trustee other than its owner and SYSTEM";
    }
  }
  return "";
}

// The descriptor's DACL in SDDL, for the message of a check that failed.
std::string DaclText(PSECURITY_DESCRIPTOR descriptor) {
  char* text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorA(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return "(unreadable)";
  }
  std::string dacl(text);
  ::LocalFree(text);
  return dacl;
}

}  // namespace

std::string WhyNotOwnerOnly(const stdfs::path& file) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read = ::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                             &owner, nullptr, &dacl, nullptr, &descriptor);
  if (read != ERROR_SUCCESS)
    return "its security cannot be read (error " + std::to_string(read) + ")";
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  std::string why;
  if (!::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    why = "its security descriptor cannot be read";
  } else if ((control & SE_DACL_PROTECTED) == 0) {
    why = "its DACL inherits from the folder";
  } else {
    why = WhyDaclAdmitsOthers(dacl, owner);
  }
  if (!why.empty()) why += ": " + DaclText(descriptor);
  ::LocalFree(descriptor);
  return why;
}

}  // namespace morvantel::testing
