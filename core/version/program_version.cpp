#include "core/version/program_version.h"

namespace morvantel::core::version {

std::string_view ProgramVersion() {
#ifdef MORVANTEL_PROGRAM_VERSION
  constexpr std::string_view kStamped = MORVANTEL_PROGRAM_VERSION;
  if (!kStamped.empty()) return kStamped;
#endif
  return kUnknownProgramVersion;
}

}  // namespace morvantel::core::version
