// The self-signed certificate request: the script PowerShell receives, whatever the DNS
// name holds, and the thumbprint read from its output; once against the simulated
// machine's PowerShell and certificate store.

#include "platform/iis/self_signed_cert_generator.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/errors/argument_error.h"
#include "platform/machine_state/certificate_store.h"
#include "platform/process/windows_command_line.h"
#include "tests/support/scripted_tool_runner.h"
#include "tests/support/simulated_machine.h"

namespace morvantel::platform {
namespace {

using Strings = std::vector<std::string>;

using ScriptedRunner = platform::testing::ScriptedToolRunner;

// Forty hex digits, the shape the generator looks for in the tool's output.
constexpr std::string_view kThumbprint = "0123456789ABCDEF0123456789ABCDEF01234567";

// Runs each name through Create with a scripted runner and checks two layers apart: how PowerShell
// will read the name inside the script, and how Windows will split the command line that carries
// the script.
TEST(SelfSignedCertGeneratorTest, EveryQuoteOfTheNameIsDoubledAndTheScriptStaysOneArgument) {
  struct Case {
    std::string dns_name;
    std::string literal;  // the name as the script writes it
  };
  // PowerShell takes the curly quotes U+2018 to U+201B as single quotes too, so each is doubled
  // like the plain one. A name that ends in a quote gives a literal ending in three: two for the
  // quote and one that closes the string. Double quotes and backslashes mean nothing inside single
  // quotes and stay as they are.
  const std::vector<Case> cases{
      {"portal.example.com", "'portal.example.com'"},
      {"o'hara", "'o''hara'"},
      {"a\u2018b\u2019c\u201Ad\u201Be", "'a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be'"},
      {"x'; Remove-Item C:\\ -Recurse; '", "'x''; Remove-Item C:\\ -Recurse; '''"},
      {"say \"hi\" \\\"", "'say \"hi\" \\\"'"},
      {"ends\\", "'ends\\'"},
  };
  for (const auto& c : cases) {
    ScriptedRunner runner;
    runner.answer.exit_code = 0;
    runner.answer.standard_output = std::string(kThumbprint) + "\r\n";
    EXPECT_EQ(SelfSignedCertGenerator(runner).Create(c.dns_name, 5), kThumbprint);
    ASSERT_EQ(runner.requests.size(), 1u);
    EXPECT_EQ(runner.requests[0].file, "powershell.exe");
    const std::string script = "$c = New-SelfSignedCertificate -DnsName " + c.literal +
                               " -CertStoreLocation Cert:\\LocalMachine\\My -NotAfter "
                               "(Get-Date).AddYears(5); Write-Output $c.Thumbprint";
    // The arguments are split back by the Windows rules instead of being compared as raw text. A
    // double quote or a trailing backslash that was escaped wrongly would cut the script in two or
    // change it, and the last element would no longer equal the script.
    EXPECT_EQ(SplitWindowsCommandLine(runner.requests[0].arguments),
              (Strings{"-NonInteractive", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                       script}))
        << runner.requests[0].arguments;
  }
}

// The earlier lines come close in one respect each: forty characters that are not hex, then 39 and
// 41 hex digits. A search for a long enough line, or for forty digits anywhere in one, would
// return the wrong text.
TEST(SelfSignedCertGeneratorTest, TheThumbprintIsTheLineOfFortyHexDigitsAndFailuresSayWhy) {
  // Lines as long as a thumbprint, or longer, that are not one come before it.
  for (const std::string before :
       {"short\r\n", "WARNING: the certificate store is not the one the profile names.\r\n",
        "WARNING: forty characters and not a hash\r\n",
        "0123456789ABCDEF0123456789ABCDEF0123456\r\n",
        "0123456789ABCDEF0123456789ABCDEF012345678\r\n"}) {
    ScriptedRunner runner;
    runner.answer.exit_code = 0;
    // The blanks around the thumbprint must be trimmed before its length is judged. The line of
    // A's after it is hex as well, so taking the last line would fail here.
    runner.answer.standard_output = before + "  " + std::string(kThumbprint) +
                                    "  \r\nAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n";
    EXPECT_EQ(SelfSignedCertGenerator(runner).Create("h", 1), kThumbprint) << before;
  }

  struct Failure {
    ToolResult result;
    bool cannot_start;
    std::string message;
  };
  ToolResult failed;
  failed.exit_code = 1;
  failed.standard_error = "  Access denied.\r\n";
  // An exit code of zero is not enough: without a thumbprint in the output, Create still throws.
  ToolResult silent;
  silent.exit_code = 0;
  silent.standard_output = "WARNING: a line of forty characters or more\r\n";
  // The first message carries the exit code and the trimmed error output. The last case needs no
  // result, since the tool never starts.
  const std::vector<Failure> failures{
      {failed, false, "New-SelfSignedCertificate failed (1): Access denied."},
      {silent, false, "New-SelfSignedCertificate produced no thumbprint on stdout."},
      {{}, true, "Failed to start powershell.exe for self-signed cert."},
  };
  for (const auto& f : failures) {
    ScriptedRunner failing;
    failing.answer = f.result;
    failing.cannot_start = f.cannot_start;
    try {
      SelfSignedCertGenerator(failing).Create("h", 1);
      // Reached only when Create returns. An exception of another type passes the handler below
      // and fails the test as well.
      ADD_FAILURE() << f.message;
    } catch (const CertificateCreationError& error) {
      EXPECT_EQ(error.what(), f.message);
    }
  }
  ScriptedRunner unused;
  try {
    SelfSignedCertGenerator(unused).Create("  ", 5);
    ADD_FAILURE();
  } catch (const common::errors::ArgumentError& error) {
    EXPECT_EQ(std::string(error.what()), "dnsName is required.");
    EXPECT_EQ(error.ParamName(), "dnsName");
  }
  // A blank name is refused before PowerShell is asked for anything.
  EXPECT_TRUE(unused.requests.empty());
}

TEST(SelfSignedCertGeneratorTest, TheCertificateLandsInTheMachinesPersonalStore) {
  testing::SimulatedMachine machine;
  const std::string thumbprint =
      SelfSignedCertGenerator(machine.runner()).Create("o'hara.example.com", 5);
  EXPECT_EQ(thumbprint.size(), 40u);
  EXPECT_TRUE(FindCertificateFile(machine.machine(), CertificateStoreLocation{}, thumbprint));
  const std::string pem = testing::ReadText(
      *FindCertificateFile(machine.machine(), CertificateStoreLocation{}, thumbprint));
  EXPECT_NE(pem.find("BEGIN CERTIFICATE"), std::string::npos);
  // The name on the certificate is exactly the one asked for, quote included.
  const auto file = *FindCertificateFile(machine.machine(), CertificateStoreLocation{}, thumbprint);
  // Reads the name back with openssl, so the check rests on the certificate file itself and not on
  // the script that asked for it.
  FILE* pipe =
      ::popen(("openssl x509 -noout -ext subjectAltName -in '" + file.string() + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string names;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) names += buffer;
  ::pclose(pipe);
  // The newline belongs to the search: it shows that the name ends there and that nothing was
  // added to it.
  EXPECT_NE(names.find("DNS:o'hara.example.com\n"), std::string::npos) << names;
}

}  // namespace
}  // namespace morvantel::platform
