// A NuGet package's identity, read from the ".nuspec" at its root: the id and version that
// name its folders in the pool.
#include "core/framework/nuget_package_identity.h"

#include <pugixml.hpp>

#include <optional>
#include <stdexcept>
#include <utility>

#include "common/archive/contained_path.h"
#include "common/fs/windows_names.h"
#include "common/text/ascii_text.h"
#include "common/text/text_views.h"
#include "common/text/unicode_text.h"

namespace morvantel::core::framework {

namespace text = common::text;
using common::archive::ZipArchive;

namespace {

// A package may nest its description deeper than any stack holds, so the tree is walked
// by pugixml's own loops, never by recursion.

// Every text and CDATA below the node, in document order.
std::string XmlText(pugi::xml_node node) {
  struct TextCollector : pugi::xml_tree_walker {
    std::string text;
    bool for_each(pugi::xml_node& descendant) override {
      const auto type = descendant.type();
      if (type == pugi::node_pcdata || type == pugi::node_cdata) text += descendant.value();
      return true;
    }
  } collector;
  node.traverse(collector);
  return collector.text;
}

// The first element child (or, with `recursive`, the first element anywhere below, in
// document order) whose local name is the one given.
pugi::xml_node FirstElementNamed(const pugi::xml_node& parent, std::string_view local,
                                 bool recursive) {
  const auto named = [local](const pugi::xml_node& node) {
    return node.type() == pugi::node_element && common::text::XmlLocalName(node.name()) == local;
  };
  if (recursive) return parent.find_node(named);
  return parent.find_child(named);
}

}  // namespace

NuGetPayloadLayout::Identity ReadNuGetIdentity(const ZipArchive& archive, const std::string& path) {
  const common::archive::ZipEntryInfo* nuspec = nullptr;
  for (const auto& entry : archive.Entries()) {
    if (text::EndsWithIgnoreCase(entry.name, ".nuspec") &&
        entry.name.find('/') == std::string::npos) {
      nuspec = &entry;
      break;
    }
  }
  if (nuspec == nullptr) throw NuGetPayloadException("NuGet package has no root .nuspec: " + path);
  const std::string xml = archive.ReadAll(*nuspec);
  pugi::xml_document document;
  const auto parsed = document.load_buffer(xml.data(), xml.size());
  if (!parsed) {
    throw std::runtime_error("The .nuspec of " + path +
                             " is not readable XML: " + parsed.description() + " at offset " +
                             std::to_string(parsed.offset) + ".");
  }
  NuGetPayloadLayout::Identity identity;
  if (const auto metadata = FirstElementNamed(document, "metadata", true)) {
    if (const auto id = FirstElementNamed(metadata, "id", false)) {
      // XML white space is ASCII only.
      identity.Id = std::string(text::TrimAsciiWhiteSpace(XmlText(id)));
    }
    if (const auto version = FirstElementNamed(metadata, "version", false)) {
      identity.Version = std::string(text::TrimAsciiWhiteSpace(XmlText(version)));
    }
  }
  if (identity.Id.empty() || identity.Version.empty()) {
    throw NuGetPayloadException("NuGet package identity is incomplete: " + path);
  }
  // The identity names the package's folders below "NugetLibs"; one that is not a plain
  // folder name ("..", a separator, a drive) would send the libraries elsewhere, and one
  // Windows reads otherwise (a trailing dot, a device name) would put them into another
  // package's folder, or a device.
  const std::string shown = "NuGet package identity '" +
                            text::EscapeControlCharacters(identity.Id) + " " +
                            text::EscapeControlCharacters(identity.Version) + "' of " + path +
                            " cannot name a folder inside the pool";
  if (!common::archive::IsSinglePathSegment(identity.Id) ||
      !common::archive::IsSinglePathSegment(identity.Version)) {
    throw NuGetPayloadException(shown + "; refusing to place it.");
  }
  for (const auto& [what, name] : {std::pair<std::string_view, std::string_view>{"id", identity.Id},
                                   {"version", identity.Version}}) {
    if (const std::optional<common::fs::WindowsNameFinding> finding =
            common::fs::JudgeWindowsNameToMake(name)) {
      throw NuGetPayloadException(shown + ": its " + std::string(what) + " " +
                                  common::fs::DescribeWindowsNameFinding(
                                      *finding, name, common::fs::WindowsNameKind::kFolder));
    }
  }
  return identity;
}

NuGetPayloadLayout::Identity NuGetPayloadLayout::ReadIdentity(
    const std::filesystem::path& package_path) {
  const auto archive = ZipArchive::Open(package_path);
  return ReadNuGetIdentity(archive, package_path.string());
}

}  // namespace morvantel::core::framework
