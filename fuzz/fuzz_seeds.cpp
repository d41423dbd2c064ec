// Writes a small seed corpus for every fuzz target, one folder per target below the folder
// given: inputs that reach deep into each reader, so the fuzzer starts from well-formed
// shapes instead of finding them byte by byte. Made at each fuzzing run, never kept.
//   fuzz_seeds <corpus-root>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "tests/support/pe_builder.h"
#include "tests/support/zip_builder.h"

namespace stdfs = std::filesystem;
namespace builders = morvantel::testing;

namespace {

// The seed folder of one fuzz target. Each Add writes one file named after the seed, so names must
// differ within a target.
class Corpus {
 public:
  // Makes missing parent folders too and accepts a folder that already exists, so a corpus root
  // can be used again.
  Corpus(stdfs::path root, std::string_view target) : folder_(std::move(root) / target) {
    stdfs::create_directories(folder_);
  }
  void Add(std::string_view name, std::string_view bytes) const {
    builders::WriteFile(folder_ / name, bytes);
  }
  void Add(std::string_view name, const builders::Bytes& bytes) const {
    builders::WriteFile(folder_ / name, bytes);
  }
  const stdfs::path& folder() const { return folder_; }

 private:
  stdfs::path folder_;
};

void JsonSeeds(const Corpus& corpus) {
  corpus.Add("object", R"({"a":[1,2.5e3,"x\u00e9"],"b":{"c":null,"d":true}})");
  // Both comment styles and a trailing comma, none of which strict JSON allows.
  corpus.Add("lenient", "[ // c\n 1, /* d */ 2, ]");
}

void PeSeeds(const Corpus& corpus) {
  corpus.Add("pe32", builders::PeBuilder().ProductVersion("8.0.1+abc").Build());
  corpus.Add("pe32plus", builders::PeBuilder()
                             .Pe32Plus()
                             .ProductVersion("1.2.3")
                             .String("FileVersion", "1.2.3.4")
                             .Build());
  corpus.Add("other-table",
             builders::PeBuilder().StringTableKey("000004e4").ProductVersion("v2").Build());
  corpus.Add("no-resource", builders::PeBuilder().NoVersionResource().Build());
}

// An archive written by libzip, its bytes as the raw-archive input.
std::string RawArchive(const builders::ZipBuilder& zip, const stdfs::path& scratch) {
  const stdfs::path file = zip.WriteTo(scratch / "seed.zip");
  // The leading 'Z' marks a raw archive; the "entries" seeds below, which are plain text, do not
  // begin with it.
  return "Z" + builders::ReadText(file);
}

void ZipSeeds(const Corpus& corpus) {
  // The scratch folder lies inside the corpus folder, so it has to be removed before the function
  // ends or its archive would stay among the seeds. One file name serves all three archives
  // because each is read back before the next is written.
  const stdfs::path scratch = corpus.folder() / ".scratch";
  builders::ZipBuilder clean;
  clean.Add("bin/app.dll", "MZ").Add("docs/readme.txt", "hello").AddDirectory("empty/");
  corpus.Add("raw-clean", RawArchive(clean, scratch));
  builders::ZipBuilder stored;
  stored.Add("a.txt", std::string(300, 'a')).Stored();
  corpus.Add("raw-stored", RawArchive(stored, scratch));
  builders::ZipBuilder lying;
  // The declared size is 16 bytes while the content has 4096, so the two disagree.
  lying.Add("big.bin", std::string(4096, 'x')).DeclaredSize(16);
  corpus.Add("raw-declared-size", RawArchive(lying, scratch));
  stdfs::remove_all(scratch);
  // An entry is a name, a tab and its content, with an empty line between entries: here
  // "bin/app.dll" holds "MZ" and "docs/readme.txt" holds "hello".
  corpus.Add("entries-clean", "bin/app.dll\tMZ\n\ndocs/readme.txt\thello");
  // Names that would leave the target folder: parent steps with either slash, a rooted path, a
  // drive and a network share.
  corpus.Add("entries-hostile",
             "../evil\tx\n\nbin\\..\\..\\x\ty\n\n/abs\tz\n\nC:/x\tw\n\n//server/share/x\tv");
  // Dot segments, doubled slashes and a trailing slash: "a/./b" and "a//b" both come to "a/b", and
  // "." names the folder itself.
  corpus.Add("entries-dots", "a/./b\t1\n\na/.\t2\n\n.\t3\n\na//b\t4\n\na/b/\t5");
}

void NuspecSeeds(const Corpus& corpus) {
  corpus.Add(
      "plain",
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<package xmlns=\"http://schemas.microsoft.com/"
      "packaging/2013/05/nuspec.xsd\">\n  <metadata>\n    <id>Morvantel.Gate</id>\n    "
      "<version>8.1.0</version>\n    <authors>Morvantel</authors>\n  </metadata>\n</package>\n");
  // Prefixed element names, an id with spaces around it and a version inside CDATA.
  corpus.Add("prefixed",
             "<ns:package xmlns:ns=\"urn:x\"><ns:metadata><ns:id> A.B </ns:id><ns:version><![CDATA["
             "1.0.0-beta]]></ns:version></ns:metadata></ns:package>");
  // The metadata sits one level too deep, the id has a child element in its text, and the version
  // holds an entity that stands for "1&2".
  corpus.Add("nested",
             "<package><x><metadata><id>a<b>c</b></id><version>1&amp;2</version>"
             "</metadata></x></package>");
  // Well-formed XML whose id and version would mean a parent folder and a drive if used as parts
  // of a path.
  corpus.Add("hostile",
             "<package><metadata><id>..</id><version>C:x</version></metadata></package>");
}

void HttpHeadSeeds(const Corpus& corpus) {
  corpus.Add("final", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nRetry-After: 120\r\n\r\n");
  // An interim 100 block comes before the final 503 one, and the value of X-A continues on an
  // indented line.
  corpus.Add("interim",
             "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 503 Service Unavailable\r\n"
             "Retry-After: Sun, 06 Nov 1994 08:49:37 GMT\r\nX-A: one\r\n  two\r\n\r\n");
  // No reason phrase, a lower-case field name and the older date form with a two-digit year.
  corpus.Add("http2", "HTTP/2 429\r\nretry-after: Sunday, 06-Nov-94 08:49:37 GMT\r\n\r\n");
  // This seed and the next are bare values without a head, since the target also reads its whole
  // text as a date and as a Retry-After value.
  corpus.Add("asctime", "Sun Nov  6 08:49:37 1994");
  // One more than the largest unsigned 64-bit number, so a delay that overflows, with spaces
  // around it.
  corpus.Add("delay", " 18446744073709551616 ");
}

void UrlSeeds(const Corpus& corpus) {
  corpus.Add("relative", "https://store.example:8443/api/v1/release?x=1\n../files/a.mvpck#frag");
  // User information before the host, then an IPv6 host whose path reduces to "/b/d".
  corpus.Add("absolute", "http://user:pw@127.0.0.1/a\nhttps://[::1]:5005/b/./c/../d");
  corpus.Add("scheme-relative", "https://a.example/x\n//b.example:80/y");
  corpus.Add("listen", "http://*:5005\nhttp://+:80/");
}

// The selector byte is added as std::string(1, ...) because a zero byte at the head of a plain
// literal would end the text before its JSON. The selectors run from 0 to 7, one per seed except
// that each names another record.
void RecordSeeds(const Corpus& corpus) {
  // The first byte chooses the record; see record_binding_fuzz.cpp.
  corpus.Add("manifest", std::string(1, '\0') + R"({
  "schemaVersion": 2, "status": "partial", "instanceName": "A", "installDir": "C:\\Morvantel",
  "isMainInstance": true, "installedAtUtc": "2026-01-02T03:04:05.678Z",
  "services": [{"name": "MorvantelAppSvc-A", "kind": "windows-service", "unitPath": null}, null],
  "iis": {"siteName": "Morvantel-A", "appPoolName": "Morvantel-A", "createdSite": true},
  "ports": {"app": 5005, "workflow": 5006, "management": 5007}, // a comment
  "registration": {"status": "queued"},
})");
  corpus.Add("release", std::string(1, '\1') + R"({"Success": true, "Data": {"Id":
  "6f9619ff-8b86-d011-b42d-00c04fc964ff", "Version": "v8.01.0", "Major": 8, "Category": 1,
  "Status": 2, "UploadedAt": "2026-01-02T03:04:05.1234567+02:00", "PublishedAt": null}})");
  corpus.Add("session", std::string(1, '\2') + R"({"V": 1, "Payload": "AAAA", "Nonce": null})");
  corpus.Add("session-data",
             std::string(1, '\3') + R"({"AccessToken": "t", "CreatedAt": "2026-01-02T03:04:05"})");
  corpus.Add("catalogue", std::string(1, '\4') + R"({"success": true, "data": {"apps": [
  {"name": "Portal", "appKey": "mvportal", "latestVersion": ""}]}})");
  corpus.Add("grant", std::string(1, '\5') + R"({"Data": {"DownloadUrl": "https://x/a",
  "ManifestSha256": "ab"}, "Message": null})");
  // The key "a" comes twice, once with a text and once with null.
  corpus.Add("package", std::string(1, '\6') + R"({"checksum": {"files": {"a": "b", "a": null}}})");
  corpus.Add("marker", std::string(1, '\7') + R"({"version": "v1.02.3", "installedAt":
  "2026-01-02T03:04:05+00:00", "source": "offline-installed", "categories": ["Framework"]})");
}

void FrameworkManifestSeeds(const Corpus& corpus) {
  // A SHA-256 digest written in hex has 64 digits.
  const std::string digest(64, 'a');
  // The raw literal is broken off twice to splice the digest in. The sizeBytes value does not fit
  // in 32 bits.
  corpus.Add("full", R"({"manifestVersion": 1, "packageType": "framework", "category": "Framework",
  "version": "v8.01.2", "major": 8, "minor": 1, "revision": 2, "sizeBytes": 123456789012,
  "signature": "AAAA", "compatibility": {"minSupportedFramework": "v8.00.0", "dotnetTfm": "net8.0",
  "breakingChange": true}, "buildMetadata": {"commitSha": null, "builtAt": "x"},
  "packages": [{"id": "Morvantel.Gate", "version": "8.1.2", "sha256": ")" +
                         digest + R"("}],
  "checksum": {"algorithm": "SHA-256", "files": {"Binaries/a.dll": ")" +
                         digest + R"("}}})");
  // Loosely typed input: a boolean given as text, a number among the file objects, an empty path
  // and keys in mixed case.
  corpus.Add("legacy", R"({"Version": "1.2", "minFrameworkVersion": "1.0", "breakingChange": "true",
  "files": [{"path": "a", "sha256": "b"}, 3, {"path": ""}], "MANIFESTVERSION": 7})");
}

void RetryQueueSeeds(const Corpus& corpus) {
  // The UTF-8 byte order mark needs an ordinary literal of its own, since a raw literal would keep
  // its escapes as text; the compiler joins the two.
  corpus.Add("queue",
             "\xEF\xBB\xBF"
             R"({"V": 1, "pendingWebhooks": [{"payload": {"instanceId":
  "6f9619ff-8b86-d011-b42d-00c04fc964ff", "tenantId": "t", "hostname": "h", "createdAt":
  "2026-01-02T03:04:05.1234567+00:00"}, "attempt": 2, "nextAt": "2026-01-02T03:34:05+00:00"},
  {"payload": null, "attempt": 5, "nextAt": "9999-12-31T23:59:59.9999999+00:00"}], "Tag": null})");
  // An attempt that is text, a number in place of an entry and a date in month 13.
  corpus.Add("damaged", R"({"pendingWebhooks": [{"attempt": "x"}, 7, {"nextAt": "2026-13-01"}]})");
}

// A \x escape takes every hex digit that follows it; the '{' after each flag byte is what ends it.
void ReceiptSeeds(const Corpus& corpus) {
  // Flag byte, manifest, "\n#sig\n", signature entry; see receipt_fuzz.cpp.
  corpus.Add("profile-1", "\x02{\"appKey\":\"mvportal\",\"version\":\"1.0.0\"}\n#sig\nAAAA");
  corpus.Add("profile-2",
             "\x03{\"appType\":\"Service\",\"signatureProfile\":\"morvantel.service-package-"
             "signature@2\"}\n#sig\n{\"profile\":\"morvantel.service-package-signature@2\","
             "\"algorithm\":\"ecdsa-p256-sha256-der\",\"role\":\"store\",\"keyId\":\"k:1_a\","
             "\"scope\":\"service-package/manifest.json\",\"signature\":\"\"}");
  corpus.Add("unsigned", "\x01{\"appType\":null}\n#sig\n not base64 ");
}

void SocketTableSeeds(const Corpus& corpus) {
  corpus.Add("tcp",
             "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
             "timeout inode\n"
             "   0: 00000000:138D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 "
             "       0 5125 1 0000000000000000 100 0 0 10 0\n"
             "   1: 0100007F:94A9 0100007F:138D 01 00000000:00000000 03:00000D74 00000000  1000 "
             "       0 5126 3 0000000000000000\n");
  // An IPv6 address is four 32-bit words, each byte-reversed, so the local address here is ::1.
  corpus.Add("tcp6",
             "  sl  local_address                         remote_address                        st "
             "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
             "   0: 00000000000000000000000001000000:138D 00000000000000000000000000000000:0000 "
             "0A 00000000:00000000 00:00000000 00000000  1000        0 7001 1 0000000000000000\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus-root>\n");
    return 2;
  }
  const stdfs::path root = argv[1];
  // The key is the folder name that a target's seeds go to, so a new target needs a row here to
  // get any.
  const std::map<std::string_view, std::function<void(const Corpus&)>> seeds = {
      {"json_reader_fuzz", JsonSeeds},         {"pe_version_reader_fuzz", PeSeeds},
      {"zip_extract_fuzz", ZipSeeds},          {"nuspec_identity_fuzz", NuspecSeeds},
      {"http_head_fuzz", HttpHeadSeeds},       {"url_fuzz", UrlSeeds},
      {"record_binding_fuzz", RecordSeeds},    {"framework_manifest_fuzz", FrameworkManifestSeeds},
      {"retry_queue_fuzz", RetryQueueSeeds},   {"receipt_fuzz", ReceiptSeeds},
      {"socket_table_fuzz", SocketTableSeeds},
  };
  // The Corpus is built before the seed function runs, so the folder exists by the first Add.
  for (const auto& [target, write] : seeds) write(Corpus(root, target));
  return 0;
}
