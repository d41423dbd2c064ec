#include "core/errors/full_disk_failure.h"

#include "core/errors/exception_text.h"
#include "core/errors/setup_exceptions.h"

namespace morvantel::core::errors {

namespace {

constexpr std::string_view kCodeMark = "SETUP-E";
constexpr std::string_view kAfterCode = ": ";

std::optional<std::string> NamedFullDisk(const std::exception_ptr& failure,
                                         std::string_view message,
                                         const std::vector<std::filesystem::path>& folders,
                                         const common::fs::FreeSpaceProbe& probe) {
  return common::fs::NameFullDisk(failure, message, folders, probe, &InnerFailure);
}

}  // namespace

std::string MessageNamingAFullDisk(const std::exception_ptr& failure,
                                   const std::vector<std::filesystem::path>& folders,
                                   const common::fs::FreeSpaceProbe& probe) {
  const std::string message = ExceptionMessage(failure);
  return NamedFullDisk(failure, message, folders, probe).value_or(message);
}

std::optional<std::exception_ptr> FullDiskFailure(const std::exception_ptr& failure,
                                                  const std::vector<std::filesystem::path>& folders,
                                                  int code,
                                                  const common::fs::FreeSpaceProbe& probe) {
  std::string message = ExceptionMessage(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const InstallationAbortedException& aborted) {
    code = aborted.ErrorCode();
    // Its own text without the "SETUP-E<nnn>: " in front, which the new failure carries.
    if (const std::size_t colon = message.find(kAfterCode);
        message.starts_with(kCodeMark) && colon != std::string::npos) {
      message.erase(0, colon + kAfterCode.size());
    }
  } catch (...) {
  }
  const std::optional<std::string> named = NamedFullDisk(failure, message, folders, probe);
  if (!named) return std::nullopt;
  return std::make_exception_ptr(InstallationAbortedException(code, *named, failure));
}

void RethrowNamingAFullDisk(const std::vector<std::filesystem::path>& folders, int code,
                            const common::fs::FreeSpaceProbe& probe) {
  const std::exception_ptr failure = std::current_exception();
  std::rethrow_exception(FullDiskFailure(failure, folders, code, probe).value_or(failure));
}

}  // namespace morvantel::core::errors
