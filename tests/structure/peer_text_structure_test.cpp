// A peer's text (the identity service's, the application store's, the main instance's and
// its gate's, the release store's and the feed's) is shown as an operator's text is: its
// control characters escaped by the one escaping of common/text, in console lines, log
// files and JSON records alike. Each reader of a peer's answer that puts its words into a
// line or a message shows them through it, and no other file escapes text its own way.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/structure/layer_rules.h"

namespace morvantel::testing::structure {
namespace {

namespace stdfs = std::filesystem;

// The code of a file, its comments left out.
std::string CodeOf(const stdfs::path& file) {
  std::ifstream in(file);
  std::string code;
  std::string line;
  while (std::getline(in, line)) code += line.substr(0, line.find("//")) + "\n";
  return code;
}

// The readers whose messages and lines quote what a peer sent.
const std::vector<std::string_view> kPeerReaders = {
    "core/net/response_head_parser.cpp",               // every peer's reason phrase
    "core/serialization/json_read_error.cpp",          // records read from peers' bodies
    "core/registration/idm_device_login.cpp",          // address, code, error codes
    "core/registration/oauth_error.cpp",               // error codes and descriptions
    "core/orchestration/store_registration.cpp",       // the signed-in account
    "core/store/store_app_installer.cpp",              // the store's messages, content type
    "core/store/store_app_install.cpp",                // labels, download address, versions
    "core/store/store_app_install_step_exception.h",   // every step's message
    "core/store/instance_json_registration.cpp",       // the label in its warning
    "core/store/settings_xml_registration.cpp",        // the label in its warning
    "core/orchestration/base_app_install.cpp",         // the installed apps' names
    "core/federation/main_instance_probe.cpp",         // product, role, service address
    "core/federation/federation_register_client.cpp",  // the gate's refusal
    "core/orchestration/federation_registration.cpp",  // the node id and its status
};

// The shared escaping, or a helper built on it.
const std::vector<std::string_view> kShownThrough = {"EscapeControlCharacters(", "ShownInputText(",
                                                     "CompactForMessage("};

TEST(PeerTextStructureTest, EachPeerReaderShowsPeerTextThroughTheOneEscaping) {
  const stdfs::path root = MORVANTEL_SOURCE_DIR;
  for (const std::string_view reader : kPeerReaders) {
    SCOPED_TRACE(std::string(reader));
    const stdfs::path file = root / reader;
    ASSERT_TRUE(stdfs::is_regular_file(file));
    const std::string code = CodeOf(file);
    bool shown = false;
    for (const std::string_view call : kShownThrough) {
      shown = shown || code.find(call) != std::string::npos;
    }
    EXPECT_TRUE(shown) << "show the peer's text with common::text::EscapeControlCharacters";
  }
}

TEST(PeerTextStructureTest, NoFileButTheTextHelpersWritesAnEscapeOfItsOwn) {
  const stdfs::path root = MORVANTEL_SOURCE_DIR;
  int read = 0;
  std::string found;
  for (const auto& layer : kLayers) {
    for (const auto& entry : stdfs::recursive_directory_iterator(root / layer)) {
      const auto extension = entry.path().extension();
      if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
      ++read;
      const std::string tree_path = entry.path().lexically_relative(root).generic_string();
      if (tree_path == "common/text/unicode_text.cpp") continue;
      // A "\x" put together in code, the form of the shared escaping.
      if (CodeOf(entry.path()).find(R"("\\x")") != std::string::npos) found += tree_path + "\n";
    }
  }
  ASSERT_GT(read, 100) << "no sources read below " << MORVANTEL_SOURCE_DIR;
  EXPECT_TRUE(found.empty()) << "escape through common::text::EscapeControlCharacters:\n" << found;
}

}  // namespace
}  // namespace morvantel::testing::structure
