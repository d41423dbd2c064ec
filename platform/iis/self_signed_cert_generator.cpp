#include "platform/iis/self_signed_cert_generator.h"

#include <algorithm>

#include "common/errors/argument_error.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "platform/process/tool_run_logging.h"
#include "platform/process/windows_command_line.h"

namespace morvantel::platform {

namespace {

// The UTF-8 length of a PowerShell single-quote character at text[i], or 0.
std::size_t SingleQuoteAt(std::string_view text, std::size_t i) {
  if (text[i] == '\'') return 1;
  if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
      static_cast<unsigned char>(text[i + 1]) == 0x80) {
    const auto third = static_cast<unsigned char>(text[i + 2]);
    if (third >= 0x98 && third <= 0x9B) return 3;  // U+2018 .. U+201B
  }
  return 0;
}

std::string SingleQuotedLiteral(std::string_view value) {
  std::string literal = "'";
  for (std::size_t i = 0; i < value.size();) {
    const std::size_t quote = SingleQuoteAt(value, i);
    if (quote > 0) {
      literal.append(value.substr(i, quote));
      literal.append(value.substr(i, quote));
      i += quote;
    } else {
      literal.push_back(value[i++]);
    }
  }
  return literal + "'";
}

// The SHA-1 digest of a certificate as Windows writes it: 40 hexadecimal digits.
bool IsThumbprint(std::string_view line) {
  constexpr std::size_t kThumbprintDigits = 40;
  return line.size() == kThumbprintDigits &&
         std::ranges::all_of(line, [](char c) { return common::text::IsAsciiHexDigit(c); });
}

}  // namespace

SelfSignedCertGenerator::SelfSignedCertGenerator(ToolRunner& runner) : runner_(runner) {}

std::string SelfSignedCertGenerator::Script(std::string_view dns_name, int years) {
  return "$c = New-SelfSignedCertificate -DnsName " + SingleQuotedLiteral(dns_name) +
         " -CertStoreLocation Cert:\\LocalMachine\\My -NotAfter (Get-Date).AddYears(" +
         std::to_string(years) + "); Write-Output $c.Thumbprint";
}

std::string SelfSignedCertGenerator::Arguments(std::string_view script) {
  return "-NonInteractive -NoProfile -ExecutionPolicy Bypass -Command " +
         EncloseWindowsArgument(script);
}

std::string SelfSignedCertGenerator::Create(std::string_view dns_name, int years) {
  if (common::text::IsBlank(dns_name)) {
    throw common::errors::ArgumentError("dnsName", "dnsName is required.");
  }
  ToolRequest request;
  request.file = "powershell.exe";
  request.arguments = Arguments(Script(dns_name, years));
  ToolResult result;
  try {
    result = runner_.Run(request);
  } catch (const ToolStartError&) {
    throw CertificateCreationError("Failed to start powershell.exe for self-signed cert.");
  }
  if (result.exit_code != 0) {
    throw CertificateCreationError("New-SelfSignedCertificate failed (" +
                                   std::to_string(result.exit_code) +
                                   "): " + ShownToolText(result.standard_error));
  }
  // The thumbprint is the only line that is 40 hexadecimal digits and nothing else: a
  // warning PowerShell writes before it may be as long, but it is words.
  for (const std::string_view written : common::text::SplitLines(result.standard_output)) {
    const std::string_view line = common::text::TrimAsciiWhiteSpace(written);
    if (IsThumbprint(line)) return std::string(line);
  }
  throw CertificateCreationError("New-SelfSignedCertificate produced no thumbprint on stdout.");
}

}  // namespace morvantel::platform
