#include "frontend/retry_register_lines.h"

#include <string>

#include "common/process/new_line.h"

namespace morvantel::frontend {

void WriteRetryRegisterLine(std::ostream& stream, std::string_view text) {
  std::string line = "[retry-register] " + std::string(text);
  line += common::process::kNewLine;
  stream.write(line.data(), static_cast<std::streamsize>(line.size()));
  stream.flush();
}

}  // namespace morvantel::frontend
