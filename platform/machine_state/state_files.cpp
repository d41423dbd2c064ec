#include "platform/machine_state/state_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/json/json_writer.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "platform/machine/machine.h"

namespace morvantel::platform {

namespace fs = std::filesystem;
namespace json = morvantel::common::json;

std::optional<json::Value> ReadStateFile(const fs::path& file) {
  const std::optional<std::string> content = common::fs::TryReadWholeFile(file);
  if (!content) return std::nullopt;
  try {
    return json::Parse(common::text::StripUtf8Bom(*content));
  } catch (const json::ParseError& error) {
    throw std::runtime_error("The machine state file " + file.string() +
                             " is not valid JSON: " + error.what());
  }
}

void WriteStateFile(const fs::path& file, const json::Value& value,
                    common::fs::FilePermissions permissions) {
  fs::create_directories(file.parent_path());
  json::WriteOptions options;
  options.escaping = json::Escaping::Relaxed;
  options.indented = true;
  options.newline = "\n";
  common::fs::WriteFileAtomically(file, json::Write(value, options) + "\n", permissions);
}

std::string StateFileName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : common::text::WindowsNameKey(name)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z') {
      out.push_back(common::text::ToLowerAscii(c));
    } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
               byte == '_' || byte == ' ' || byte == '.') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  // "", "." and ".." are no names of their own in a folder.
  if (out.empty() || out.find_first_not_of('.') == std::string::npos) {
    std::string dots;
    for (std::size_t i = 0; i < out.size(); ++i) dots += "%2E";
    return "%" + dots;
  }
  return out;
}

StateLock::StateLock(const Machine& machine) {
  fs::create_directories(machine.StateFolder());
  const fs::path file = machine.StateFolder() / ".lock";
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw std::runtime_error("Cannot open the machine's state lock " + file.string());
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) throw std::runtime_error("Cannot lock " + file.string());
  }
}

StateLock::~StateLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace morvantel::platform
