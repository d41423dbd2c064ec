// sample-payload OUT.zip [options]: writes a complete offline framework payload of the
// product, with the sample host program packed under each host's name, and the public half
// of the store key that signs its packages beside it. See Usage() for the options.

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/package_builders/signing_key.h"
#include "tools/sample_payload/sample_payload.h"

namespace {

namespace fs = std::filesystem;
using morvantel::tools::package_builders::SigningKey;
using morvantel::tools::sample_payload::SamplePayloadBuilder;
using morvantel::tools::sample_payload::SamplePayloadOptions;

// Parse prints this to standard output for --help, and UsageError prints it to standard error
// after its message. The defaults quoted here are plain text, while the values in force come from
// SamplePayloadOptions, main and kPublicKeyFileName, so a changed default has to be changed here
// as well.
constexpr std::string_view kUsage = R"(usage: sample-payload OUT.zip [options]

Writes an offline framework payload ("payload.zip") and the store key's public half
(Base64 SubjectPublicKeyInfo, for SetupCrypto:StorePublicKeyBase64) beside it.

  --host-binary PATH      the sample host program, packed under each host's name
  --version TEXT          the release version (default v1.04.2)
  --store-key PEM         sign with this private key instead of a fresh P-256 key
  --write-store-key PEM   also write the signing key (PEM) there
  --public-key-out PATH   where the public key goes (default: store-public-key.txt
                          beside OUT.zip)
  --recipe CATEGORY       also ship this host category as a recipe (repeatable)
  --no-recipes            ship every host category with its binaries
  --packages-at-top       Framework packages and manifest.json at the top level
  --store-packages DIR    also write the release store's category packages and the
                          feed's recipe packages (DIR/feed) for an online install
  --recipes-in-packages   keep the recipe packages inside the store's category packages
  --filler-mb N           add N MiB of library data in third-party packages
  --filler-packages N     spread the filler over N packages (default 8)
  --filler-files N        cut the filler into N library files over those packages
                          (default one per package)
  --level N               deflate level 1-9 (default 6)
  --checksum-algorithm NAME
                          the algorithm of the manifests' per-file digests (default
                          sha-256; sha-512 too; any other name gets digests no
                          installer can reproduce)
  --listed-in-lower-case CATEGORY
                          that category's manifest lists its file names in lower case
damaged payloads, for tests:
  --no-payload-version    leave "payload.version" out
  --omit-category NAME    leave a category folder out
  --no-manifest           leave the Framework manifest out
  --bad-digest            declare a wrong digest for one package
  --extra-entry NAME      add an entry of that raw name (e.g. ../evil.txt)
  --changed-host CATEGORY change one byte of that category's host executable (in its
                          host package for a recipe), leaving its manifest as it was
  --unlisted-file CATEGORY
                          add a file its manifest does not list to that category
)";

// What Parse hands to main. The payload options go to the builder as they are, and the paths
// around them steer main alone. An unset optional means either a default (a fresh key, the public
// key beside the output) or a skipped step (no private key file, no store release).
struct Arguments {
  fs::path out;
  SamplePayloadOptions payload;
  std::optional<fs::path> store_key;
  std::optional<fs::path> write_store_key;
  std::optional<fs::path> public_key_out;
  std::optional<fs::path> store_packages;
};

// Exits with status 2, which keeps a wrong command line apart from the status 1 of a failed build.
// Because it never returns, callers can go on as if their check had passed.
[[noreturn]] void UsageError(const std::string& message) {
  std::cerr << "sample-payload: " << message << "\n\n" << kUsage;
  std::exit(2);
}

// Reads the arguments once from left to right. A repeated option overwrites its earlier value,
// except --recipe, which adds to a set.
Arguments Parse(const std::vector<std::string>& args) {
  Arguments parsed;
  bool recipes_cleared = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the argument after the option and moves i onto it, so a branch must call this just
    // once. With "--level 9 out.zip" the option is at i = 0, the call returns "9" and leaves i =
    // 1, and the loop goes on at 2. A value that begins with a dash is taken as it is.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) UsageError(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else if (arg == "--host-binary") {
      parsed.payload.host_binary = value();
    } else if (arg == "--version") {
      parsed.payload.version = value();
    } else if (arg == "--store-key") {
      parsed.store_key = value();
    } else if (arg == "--write-store-key") {
      parsed.write_store_key = value();
    } else if (arg == "--public-key-out") {
      parsed.public_key_out = value();
    } else if (arg == "--recipe") {
      // The first --recipe replaces the default set and later ones add to it. The flag keeps the
      // second from wiping the first, so "--recipe A --recipe B" ends with both.
      if (!recipes_cleared) parsed.payload.recipe_categories.clear();
      recipes_cleared = true;
      parsed.payload.recipe_categories.insert(value());
    } else if (arg == "--no-recipes") {
      // Order counts: this drops the categories named before it, but a --recipe after it still
      // adds its own.
      parsed.payload.recipe_categories.clear();
      recipes_cleared = true;
    } else if (arg == "--packages-at-top") {
      parsed.payload.packages_at_top = true;
    } else if (arg == "--store-packages") {
      parsed.store_packages = value();
    } else if (arg == "--recipes-in-packages") {
      parsed.payload.recipes_from_feed = false;
    } else if (arg == "--filler-mb") {
      // The option counts MiB and the field bytes, so 200 becomes 209715200.
      parsed.payload.filler_bytes = std::stoull(value()) * 1024 * 1024;
    } else if (arg == "--filler-packages") {
      parsed.payload.filler_packages = std::stoi(value());
    } else if (arg == "--filler-files") {
      parsed.payload.filler_files = std::stoi(value());
    } else if (arg == "--level") {
      parsed.payload.compression_level = std::stoi(value());
    } else if (arg == "--checksum-algorithm") {
      parsed.payload.checksum_algorithm = value();
    } else if (arg == "--listed-in-lower-case") {
      parsed.payload.listed_in_lower_case_category = value();
    } else if (arg == "--no-payload-version") {
      parsed.payload.write_payload_version = false;
    } else if (arg == "--omit-category") {
      parsed.payload.omit_category = value();
    } else if (arg == "--no-manifest") {
      parsed.payload.omit_framework_manifest = true;
    } else if (arg == "--bad-digest") {
      parsed.payload.bad_package_digest = true;
    } else if (arg == "--changed-host") {
      parsed.payload.changed_host_category = value();
    } else if (arg == "--unlisted-file") {
      parsed.payload.unlisted_file_category = value();
    } else if (arg == "--extra-entry") {
      parsed.payload.extra_entry = value();
    } else if (arg.starts_with("-")) {
      // Has to come after the known options and before the plain argument, or a misspelt option
      // would be taken as the output file. An output name that starts with a dash needs a path in
      // front, as in "./-out.zip".
      UsageError("unknown option " + arg);
    } else if (parsed.out.empty()) {
      parsed.out = arg;
    } else {
      UsageError("more than one output file");
    }
  }
  // Checked after the loop because the output file may stand anywhere among the options. --help
  // exits inside the loop and so needs none.
  if (parsed.out.empty()) UsageError("no output file");
  return parsed;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = Parse(std::vector<std::string>(argv + 1, argv + argc));
  try {
    SigningKey key = arguments.store_key ? SigningKey::LoadPrivatePem(*arguments.store_key)
                                         : SigningKey::Generate("P-256");
    const SamplePayloadBuilder builder(arguments.payload, key);
    builder.WritePayload(arguments.out);
    // The path is made absolute first because the parent of a bare "out.zip" is empty. Run from
    // /tmp, "out.zip" puts the key file in /tmp.
    builder.WritePublicKey(
        arguments.public_key_out.value_or(fs::absolute(arguments.out).parent_path() /
                                          morvantel::tools::sample_payload::kPublicKeyFileName));
    // Writes the same key the builder was given, so a later run can pass this file to --store-key
    // and sign with it again.
    if (arguments.write_store_key) key.WritePrivatePem(*arguments.write_store_key);
    if (arguments.store_packages) builder.WriteStoreRelease(*arguments.store_packages);
  } catch (const std::exception& error) {
    std::cerr << "sample-payload: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
