#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/errors/setup_exceptions.h"

namespace morvantel::core::errors {

// An install refused because a name or folder it needs is another's: the instance's
// services run from another installation folder (ALREADY_INSTALLED), another program's
// service carries one of its names (SERVICE_NAME_TAKEN), or hosts of other instances run
// from a host folder it would change (HOST_FOLDERS_SHARED). Raised where the run finds it,
// also in the middle of the run, and reported as the install's refusal of an existing
// install, with its result code. Nothing of the other's is changed by the run that raises it.
class InstanceOwnershipRefusal : public InstallationAbortedException {
 public:
  InstanceOwnershipRefusal(std::string_view result_code, std::string_view message);

  // ALREADY_INSTALLED, SERVICE_NAME_TAKEN or HOST_FOLDERS_SHARED (result_codes.h).
  const std::string& ResultCode() const { return result_code_; }
  // The message without the numbered setup error's prefix, as the refusal shows it.
  const std::string& Message() const { return message_; }

 private:
  std::string result_code_;
  std::string message_;
};

// "An instance named 'X' is already installed in C:\A: its services run from there. ...":
// why an install into another folder is refused, with the folder as Windows names it, so
// that the command it suggests can be run as it stands.
std::string InstalledInAnotherFolderMessage(std::string_view instance, std::string_view folder);

// "Another program's Windows service carries a service name of instance 'X': <services>.
// ..., so <outcome>: ...": why an install is refused over another program's services, each
// described as DescribeOtherProgramsService gives it, with what the run did about it
// ("nothing was changed").
std::string ServiceNameTakenMessage(std::string_view instance,
                                    const std::vector<std::string>& services,
                                    std::string_view outcome);

// The refusals with those messages and their result codes.
InstanceOwnershipRefusal InstalledInAnotherFolder(std::string_view instance,
                                                  std::string_view folder);
InstanceOwnershipRefusal ServiceNameTaken(std::string_view instance,
                                          const std::vector<std::string>& services,
                                          std::string_view outcome);

}  // namespace morvantel::core::errors
