#include "frontend/retry_register_services.h"

#include "common/process/executable_path.h"

namespace morvantel::frontend {

RetryRegisterServices RetryRegisterServices::ForProcess(std::ostream& out, std::ostream& err,
                                                        common::time::Clock& clock,
                                                        common::random::RandomSource& random) {
  return RetryRegisterServices{
      .out = out,
      .err = err,
      .executable_folder = common::process::ExecutableDirectory(),
      .environment = platform::ProcessEnvironmentLookup(),
      .clock = clock,
      .random = random,
  };
}

}  // namespace morvantel::frontend
