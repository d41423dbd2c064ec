#include "platform/winsim_tools/powershell_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fstream>

#include "common/fs/atomic_file.h"
#include "common/text/ascii_text.h"
#include "platform/machine_state/certificate_store.h"
#include "platform/machine_state/state_files.h"
#include "platform/winsim_tools/self_signed_certificate.h"

extern char** environ;

namespace morvantel::platform::winsim {

namespace fs = std::filesystem;

namespace {

// A script's words are separated by ASCII white space.
using common::text::IsAsciiWhiteSpace;

// Ticks (100 ns) from 0001-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 621355968000000000LL;

// The end of the statement that starts at begin: the first ';' outside quotes.
std::size_t StatementEnd(std::string_view script, std::size_t begin) {
  char quote = '\0';
  for (std::size_t i = begin; i < script.size(); ++i) {
    const char c = script[i];
    if (quote != '\0') {
      if (c == quote) {
        if (i + 1 < script.size() && script[i + 1] == quote) {
          ++i;  // a doubled quote stays inside the string
        } else {
          quote = '\0';
        }
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      return i;
    }
  }
  return script.size();
}

// One string of a parameter value at pos: quoted (a doubled quote is one quote) or bare
// up to a blank or comma.
std::optional<std::string> ReadString(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && IsAsciiWhiteSpace(text[pos])) ++pos;
  if (pos >= text.size()) return std::nullopt;
  const char quote = text[pos];
  std::string value;
  if (quote == '\'' || quote == '"') {
    ++pos;
    while (pos < text.size()) {
      if (text[pos] == quote) {
        if (pos + 1 < text.size() && text[pos + 1] == quote) {
          value.push_back(quote);
          pos += 2;
          continue;
        }
        ++pos;
        return value;
      }
      value.push_back(text[pos++]);
    }
    return std::nullopt;  // unterminated
  }
  while (pos < text.size() && !IsAsciiWhiteSpace(text[pos]) && text[pos] != ',') {
    value.push_back(text[pos++]);
  }
  if (value.empty() || value[0] == '-') return std::nullopt;
  return value;
}

bool ReadNotAfter(std::string_view token, SelfSignedScript& script) {
  const std::string lower = common::text::ToLowerAscii(token);
  constexpr std::string_view kPrefix = "(get-date).add";
  if (lower.rfind(kPrefix, 0) != 0) return false;
  const std::string_view rest = std::string_view(lower).substr(kPrefix.size());
  const auto open = rest.find('(');
  const auto close = rest.find(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return false;
  }
  int amount = 0;
  const std::string_view digits = rest.substr(open + 1, close - open - 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), amount);
  if (error != std::errc() || end != digits.data() + digits.size()) return false;
  const std::string_view unit = rest.substr(0, open);
  script.add_years = script.add_months = script.add_days = 0;
  if (unit == "years") {
    script.add_years = amount;
  } else if (unit == "months") {
    script.add_months = amount;
  } else if (unit == "days") {
    script.add_days = amount;
  } else {
    return false;
  }
  return true;
}

std::int64_t AddCalendar(std::int64_t unix_seconds, const SelfSignedScript& script) {
  const time_t now = static_cast<time_t>(unix_seconds);
  std::tm parts{};
  gmtime_r(&now, &parts);
  parts.tm_year += script.add_years;
  parts.tm_mon += script.add_months;
  parts.tm_mday += script.add_days;
  return static_cast<std::int64_t>(timegm(&parts));
}

int PowershellError(ToolContext& context, const std::string& message) {
  context.output.ErrLine(message);
  return 1;
}

int RunSelfSignedScript(ToolContext& context, const std::string& script_text) {
  const auto script = ParseSelfSignedScript(script_text);
  if (!script) {
    return PowershellError(context,
                           "The simulated powershell.exe runs New-SelfSignedCertificate commands "
                           "and -File scripts only; it could not read: " +
                               script_text);
  }
  const auto where = ParseCertificateStoreLocation(script->store_location);
  if (!where) {
    return PowershellError(context, "New-SelfSignedCertificate : Cannot find path '" +
                                        script->store_location + "' because it does not exist.");
  }
  if (where->location == "LocalMachine" && !context.elevated) {
    return PowershellError(
        context,
        "New-SelfSignedCertificate : CertEnroll::CX509Enrollment::_CreateRequest: "
        "Access is denied. 0x80070005 (WIN32: 5 ERROR_ACCESS_DENIED)");
  }
  const std::int64_t now = (context.clock.UtcNowTicks() - kUnixEpochTicks) / 10000000;
  SelfSignedRequest request;
  request.dns_names = script->dns_names;
  request.not_before = now;
  request.not_after = AddCalendar(now, *script);
  const SelfSignedCertificate certificate = CreateSelfSignedCertificate(request);
  const fs::path folder = CertificateStoreFolder(context.machine, *where);
  fs::create_directories(folder);
  common::fs::WriteFileAtomically(folder / (certificate.thumbprint + ".key"),
                                  certificate.private_key_pem,
                                  common::fs::FilePermissions::OwnerOnly);
  common::fs::WriteFileAtomically(folder / (certificate.thumbprint + ".pem"),
                                  certificate.certificate_pem);
  if (script->writes_thumbprint) {
    context.output.OutLine(certificate.thumbprint);
  } else {
    context.output.OutLine();
    context.output.OutLine("   PSParentPath: Microsoft.PowerShell.Security\\Certificate::" +
                           where->location + "\\" + where->store);
    context.output.OutLine();
    context.output.OutLine("Thumbprint                                Subject");
    context.output.OutLine("----------                                -------");
    context.output.OutLine(certificate.thumbprint + "  CN=" + script->dns_names.front());
  }
  return 0;
}

// Runs the script in place of this process: its output reaches the caller as it is
// written and its exit code is the tool's.
int RunScriptFile(ToolContext& context, const std::string& file,
                  const std::vector<std::string>& script_arguments) {
  const fs::path script = context.machine.ToNativePath(file);
  std::error_code error;
  if (!fs::is_regular_file(script, error)) {
    context.output.ErrLine("The argument '" + file +
                           "' to the -File parameter does not exist. Provide the path to an "
                           "existing '.ps1' file as an argument to the -File parameter.");
    return kPowershellMissingFile;
  }
  std::ifstream in(script, std::ios::binary);
  char start[2] = {0, 0};
  in.read(start, 2);
  if (start[0] != '#' || start[1] != '!') {
    return PowershellError(context,
                           "This machine runs a script only when it is a program that "
                           "starts with a '#!' line: " +
                               script.string());
  }
  struct stat info {};
  if (::stat(script.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) == 0) {
    ::chmod(script.c_str(), info.st_mode | S_IXUSR | S_IXGRP | S_IXOTH);
  }
  std::vector<std::string> argv_text{script.string()};
  argv_text.insert(argv_text.end(), script_arguments.begin(), script_arguments.end());
  std::vector<char*> argv;
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  ::execve(argv[0], argv.data(), environ);
  return PowershellError(context, "Could not run " + script.string() + ": " + std::strerror(errno));
}

}  // namespace

std::optional<SelfSignedScript> ParseSelfSignedScript(std::string_view script) {
  const std::string lower = common::text::ToLowerAscii(script);
  const auto call = lower.find("new-selfsignedcertificate");
  if (call == std::string::npos) return std::nullopt;
  const std::size_t end = StatementEnd(script, call);
  const std::string_view statement = script.substr(call, end - call);
  SelfSignedScript result;
  result.writes_thumbprint =
      common::text::ToLowerAscii(script.substr(end)).find("thumbprint") != std::string::npos;

  std::size_t pos = std::string_view("New-SelfSignedCertificate").size();
  while (pos < statement.size()) {
    while (pos < statement.size() && IsAsciiWhiteSpace(statement[pos])) ++pos;
    if (pos >= statement.size()) break;
    if (statement[pos] != '-') return std::nullopt;
    std::size_t name_end = pos;
    while (name_end < statement.size() && !IsAsciiWhiteSpace(statement[name_end])) ++name_end;
    const std::string parameter =
        common::text::ToLowerAscii(statement.substr(pos + 1, name_end - pos - 1));
    pos = name_end;
    if (parameter == "dnsname") {
      while (true) {
        auto name = ReadString(statement, pos);
        if (!name) return std::nullopt;
        result.dns_names.push_back(std::move(*name));
        while (pos < statement.size() && IsAsciiWhiteSpace(statement[pos])) ++pos;
        if (pos < statement.size() && statement[pos] == ',') {
          ++pos;
          continue;
        }
        break;
      }
    } else if (parameter == "certstorelocation") {
      auto location = ReadString(statement, pos);
      if (!location) return std::nullopt;
      result.store_location = *location;
    } else if (parameter == "notafter") {
      while (pos < statement.size() && IsAsciiWhiteSpace(statement[pos])) ++pos;
      std::size_t token_end = pos;
      while (token_end < statement.size() && !IsAsciiWhiteSpace(statement[token_end])) ++token_end;
      if (!ReadNotAfter(statement.substr(pos, token_end - pos), result)) return std::nullopt;
      pos = token_end;
    } else {
      // Other parameters (-Subject, -KeyAlgorithm, ...) take one value, not used here.
      if (!ReadString(statement, pos)) return std::nullopt;
    }
  }
  if (result.dns_names.empty()) return std::nullopt;
  return result;
}

int RunPowershell(ToolContext& context) {
  const auto& arguments = context.arguments;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string option = common::text::ToLowerAscii(arguments[i]);
    if (option == "-noprofile" || option == "-noninteractive" || option == "-nologo" ||
        option == "-mta" || option == "-sta") {
      continue;
    }
    if (option == "-executionpolicy" || option == "-windowstyle" || option == "-inputformat" ||
        option == "-outputformat" || option == "-version") {
      ++i;
      continue;
    }
    if (option == "-file" || option == "-f") {
      if (i + 1 >= arguments.size()) return PowershellError(context, "-File needs a script path.");
      return RunScriptFile(
          context, arguments[i + 1],
          std::vector<std::string>(arguments.begin() + static_cast<long>(i) + 2, arguments.end()));
    }
    // -Command, or the first word that is no option: the rest is the command text.
    const std::size_t first = (option == "-command" || option == "-c") ? i + 1 : i;
    std::string script;
    for (std::size_t j = first; j < arguments.size(); ++j) {
      if (!script.empty()) script += ' ';
      script += arguments[j];
    }
    return RunSelfSignedScript(context, script);
  }
  return PowershellError(context, "The simulated powershell.exe has no interactive session.");
}

}  // namespace morvantel::platform::winsim
