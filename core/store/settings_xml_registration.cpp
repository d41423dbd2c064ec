// The application list of an instance's default site, "Sites/localhost/settings.xml":
// one ApplicationItem per application, in the layout the product's site editor writes.

#include "common/instance_layout/instance_layout.h"
#include "core/store/instance_files.h"

#include <pugixml.hpp>

#include <optional>
#include <sstream>
#include <string>

#include "common/fs/atomic_file.h"
#include "common/fs/whole_file.h"
#include "common/text/ascii_text.h"
#include "common/text/text_views.h"
#include "common/text/unicode_text.h"
#include "core/store/store_app_install_step_exception.h"

namespace morvantel::core::store {
namespace {

namespace fs = std::filesystem;
using common::text::FirstChildElement;

constexpr std::string_view kPrefixDeclaration = "xmlns:Morvantel";
// The namespace an item gets when the document binds none to its prefix.
constexpr std::string_view kDefaultNamespace = "1.0.0";

// The item as the site editor lays it out; the Name is filled in after parsing.
constexpr std::string_view kApplicationItem =
    "<Morvantel:Object Assembly=\"Morvantel.Application.Base\" "
    "Type=\"Morvantel.Application.Base.VirtualSites.ApplicationItem\" "
    "xmlns:Morvantel=\"1.0.0\">"
    "\n\t\t\t<Name Assembly=\"mscorlib\" Type=\"System.String\"></Name>"
    "\n\t\t\t<IsDefault Assembly=\"mscorlib\" Type=\"System.Boolean\">False</IsDefault>"
    "\n\t\t\t<Level Assembly=\"Morvantel.Application.Base\" "
    "Type=\"Morvantel.Application.Base.VirtualSites.ApplicationItem+Levels\">LOW</Level>"
    "\n\t\t\t<Libraries>"
    "\n\t\t\t\t<Morvantel:Object Assembly=\"Morvantel.Application.Base\" "
    "Type=\"Morvantel.Application.Base.VirtualSites.AppLibrary\">"
    "\n\t\t\t\t\t<IsDenied Assembly=\"mscorlib\" Type=\"System.Boolean\">False</IsDenied>"
    "\n\t\t\t\t\t<Items />"
    "\n\t\t\t\t</Morvantel:Object>"
    "\n\t\t\t</Libraries>"
    "\n\t\t</Morvantel:Object>";

// Whitespace text kept as it stands, markup decoded, nothing normalised, so that a save
// writes the file back as it was apart from the new item. The document type is parsed
// only to be refused.
constexpr unsigned kKeepEverything = pugi::parse_cdata | pugi::parse_escapes |
                                     pugi::parse_ws_pcdata | pugi::parse_declaration |
                                     pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;

[[noreturn]] void Fail(std::string message) {
  throw StoreAppInstallStepException(kSettingsXmlStep, message);
}

pugi::xml_node LastChildElement(const pugi::xml_node& parent) {
  pugi::xml_node last;
  for (const pugi::xml_node& child : parent.children()) {
    if (child.type() == pugi::node_element) last = child;
  }
  return last;
}

bool IsRegistered(const pugi::xml_node& applications, std::string_view name) {
  for (const pugi::xml_node& item : applications.children()) {
    if (item.type() != pugi::node_element) continue;
    const pugi::xml_node item_name = FirstChildElement(item, "Name");
    if (item_name && common::text::EqualsIgnoreCase(
                         common::text::TrimWhiteSpace(item_name.text().get()), name)) {
      return true;
    }
  }
  return false;
}

// Characters that XML 1.0 cannot carry at all, not even as a character reference.
bool HoldsCharacterXmlCannotCarry(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return true;
  }
  return false;
}

std::optional<std::string> NamespaceInScope(pugi::xml_node node) {
  for (; node && node.type() == pugi::node_element; node = node.parent()) {
    if (const pugi::xml_attribute binding = node.attribute(kPrefixDeclaration.data())) {
      return std::string(binding.value());
    }
  }
  return std::nullopt;
}

// The file as read, and the text around its root element as it stands there: the parser
// keeps no whitespace outside the root, and a save must not lose the file's own layout.
struct SettingsFile {
  pugi::xml_document document;
  std::string before_root;
  std::string after_root;
};

void LoadSettings(const fs::path& path, SettingsFile& file) {
  const std::string whole = common::fs::ReadWholeFile(path);
  const std::string_view text = common::text::StripUtf8Bom(whole);
  const pugi::xml_parse_result parsed =
      file.document.load_buffer(text.data(), text.size(), kKeepEverything, pugi::encoding_utf8);
  if (!parsed) Fail("Failed to parse " + path.string() + ": " + parsed.description());
  for (const pugi::xml_node& node : file.document.children()) {
    if (node.type() == pugi::node_doctype) {
      Fail("Failed to parse " + path.string() +
           ": a document type declaration is not accepted (its entities would be expanded).");
    }
  }
  const pugi::xml_node root = file.document.document_element();
  if (!root) return;
  // The root's offset is that of its name, just after its "<".
  const auto root_start = static_cast<std::size_t>(root.offset_debug());
  if (root_start > 0 && root_start <= text.size())
    file.before_root = text.substr(0, root_start - 1);
  const std::size_t last_markup = text.rfind('>');
  if (last_markup != std::string::npos) file.after_root = text.substr(last_markup + 1);
}

// The item in the namespace the document's root binds to the prefix (or the default one);
// a declaration is left on it only where the namespace in scope at its place differs, as
// an XML writer saving an element of that namespace there would put one.
pugi::xml_document BuildItem(const pugi::xml_node& root, const pugi::xml_node& applications,
                             std::string_view application_name) {
  pugi::xml_document item;
  item.load_buffer(kApplicationItem.data(), kApplicationItem.size(),
                   pugi::parse_default | pugi::parse_ws_pcdata);
  pugi::xml_node object = item.first_child();
  object.child("Name").text().set(std::string(application_name).c_str());
  object.remove_attribute(kPrefixDeclaration.data());

  const std::string item_namespace =
      NamespaceInScope(root).value_or(std::string(kDefaultNamespace));
  if (NamespaceInScope(applications) != item_namespace) {
    object.append_attribute(kPrefixDeclaration.data()).set_value(item_namespace.c_str());
  }
  return item;
}

void InsertItem(pugi::xml_node applications, const pugi::xml_document& item) {
  if (const pugi::xml_node last = LastChildElement(applications)) {
    pugi::xml_node gap = applications.insert_child_after(pugi::node_pcdata, last);
    gap.set_value("\n\t\t");
    applications.insert_copy_after(item.first_child(), gap);
    return;
  }
  applications.append_child(pugi::node_pcdata).set_value("\n\t\t");
  applications.append_copy(item.first_child());
  applications.append_child(pugi::node_pcdata).set_value("\n\t");
}

std::string Print(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

// The root element as it now is, between the text that stood around it; nodes after the
// root (comments, processing instructions) follow it as the parser holds them.
std::string Serialize(const SettingsFile& file) {
  const pugi::xml_node root = file.document.document_element();
  std::string text = file.before_root + Print(root);
  for (pugi::xml_node node = root.next_sibling(); node; node = node.next_sibling()) {
    text += Print(node);
  }
  return text + file.after_root;
}

}  // namespace

void EnsureSettingsXmlApplicationItem(const fs::path& instance_root,
                                      std::string_view application_name,
                                      logging::ProgressSink* progress) {
  namespace names = common::instance_layout::layout_names;
  const fs::path path =
      instance_root / names::kSitesFolder / names::kDefaultSiteName / names::kSiteSettingsFileName;
  std::error_code error;
  if (!fs::exists(path, error)) {
    if (progress != nullptr) {
      progress->Report("[" + common::text::EscapeControlCharacters(application_name) +
                       "] Warning: " + path.string() +
                       " not found — skipping ApplicationItem registration.");
    }
    return;
  }
  SettingsFile file;
  LoadSettings(path, file);
  const pugi::xml_node root = file.document.document_element();
  const pugi::xml_node applications =
      root ? FirstChildElement(root, "Applications") : pugi::xml_node();
  if (!applications) Fail(path.string() + " has no <Applications> element.");
  if (IsRegistered(applications, application_name)) return;
  if (HoldsCharacterXmlCannotCarry(application_name)) {
    Fail(path.string() +
         ": the application name holds a control character, which XML cannot carry.");
  }
  InsertItem(applications, BuildItem(root, applications, application_name));
  common::fs::WriteFileAtomically(path, Serialize(file));
}

}  // namespace morvantel::core::store
