// Reads the identity of a NuGet package whose root ".nuspec" is the fuzzer's text. The
// reader gives an id and a version that are trimmed, not blank and each one folder name,
// or refuses the package with NuGetPayloadException or the XML reader's error; nothing
// else escapes. An identity it gives comes back the same from a plain ".nuspec" that
// states it.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/archive/contained_path.h"
#include "common/text/ascii_text.h"
#include "core/framework/nuget_payload_layout.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/zip_builder.h"

namespace framework = morvantel::core::framework;
namespace stdfs = std::filesystem;
using morvantel::fuzz::Require;
using morvantel::fuzz::ScratchFolder;

namespace {

stdfs::path WritePackage(std::string_view nuspec) {
  const stdfs::path file = ScratchFolder::Root() / "package.nupkg";
  morvantel::testing::ZipBuilder()
      .Add("package.nuspec", nuspec)
      .Stored()
      .Add("lib/net8.0/a.dll", "MZ")
      .Stored()
      .WriteTo(file);
  return file;
}

bool IsTrimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  return !text.empty() && !blank(text.front()) && !blank(text.back());
}

// Plain text the XML reader keeps as it stands: no control characters (a tab or line
// break inside a value would be kept, but the comparison is simpler without them).
bool IsPlainText(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ScratchFolder::Clear();
  framework::NuGetPayloadLayout::Identity identity;
  try {
    identity = framework::NuGetPayloadLayout::ReadIdentity(
        WritePackage(morvantel::fuzz::AsText(data, size)));
  } catch (const framework::NuGetPayloadException&) {
    return 0;
  } catch (const std::runtime_error& error) {
    Require(std::string_view(error.what()).find("is not readable XML") != std::string_view::npos,
            "the identity reader failed otherwise than on the XML");
    return 0;
  }
  Require(IsTrimmed(identity.Id) && IsTrimmed(identity.Version), "an identity part is not trimmed");
  Require(morvantel::common::archive::IsSinglePathSegment(identity.Id) &&
              morvantel::common::archive::IsSinglePathSegment(identity.Version),
          "an identity part is not one folder name");
  if (!IsPlainText(identity.Id) || !IsPlainText(identity.Version)) return 0;
  const std::string plain = "<?xml version=\"1.0\" encoding=\"utf-8\"?><package><metadata><id>" +
                            morvantel::common::text::EscapeMarkup(identity.Id) + "</id><version>" +
                            morvantel::common::text::EscapeMarkup(identity.Version) +
                            "</version></metadata></package>";
  ScratchFolder::Clear();
  const auto again = framework::NuGetPayloadLayout::ReadIdentity(WritePackage(plain));
  Require(again.Id == identity.Id && again.Version == identity.Version,
          "a plain .nuspec of the identity read gives another identity");
  return 0;
}
