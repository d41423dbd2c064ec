// The machine's data protection: what one machine protects only that machine gives back,
// and damage anywhere in the protected bytes is refused.

#include "platform/protection/machine_data_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/random/random_source.h"
#include "tests/support/platform_test_support.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using ::morvantel::testing::TempDir;
using testing::ReadText;
using testing::WriteText;

// Damage and a foreign key share this one message, and the tests compare it whole, so any
// rewording has to be made here as well.
constexpr std::string_view kNotHere =
    "The data cannot be unprotected on this machine: it is damaged or was protected on "
    "another machine.";

Bytes ToBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// A machine of its own: a root with machine.json and nothing else, which is all the
// protection needs.
Machine MakeMachine(const TempDir& scratch, const std::string& name) {
  WriteText(scratch / name / "machine.json", "{}");
  return Machine::Open(scratch / name);
}

// Turns a refusal into text that can be compared. When nothing is thrown the returned marker
// equals none of the expected messages, and an exception of another type passes through and fails
// the test.
std::string ThrownMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const DataProtectionError& error) {
    return error.what();
  }
  return "(no DataProtectionError)";
}

// Declaration order matters: members are built from top to bottom, and the machine needs the
// scratch folder just as the protection needs the machine and the random source.
class MachineDataProtectionTest : public ::testing::Test {
 protected:
  TempDir scratch_;
  Machine machine_ = MakeMachine(scratch_, "machine");
  // One source for every protection of a test, so no two keys or nonces repeat.
  common::random::SeededRandomSource random_{19};
  MachineDataProtection protection_{machine_, random_};
};

TEST_F(MachineDataProtectionTest, GivesBackWhatItProtectedAndHidesIt) {
  const Bytes secret = ToBytes(R"({"AccessToken":"eyJhbGciOi.secret-part.sig"})");
  const Bytes sealed = protection_.Protect(secret);
  EXPECT_EQ(protection_.Unprotect(sealed), secret);
  // A fresh nonce each time: the same data never protects to the same bytes.
  EXPECT_NE(protection_.Protect(secret), sealed);
  const std::string sealed_text(sealed.begin(), sealed.end());
  EXPECT_EQ(sealed_text.find("secret-part"), std::string::npos);
  // The layout is one format byte, a 24-byte nonce and a 16-byte tag, then content as long as the
  // input: 41 bytes of overhead.
  EXPECT_EQ(sealed.size(), 1 + 24 + 16 + secret.size());
  // Another instance over the same machine reads it too: the key is the machine's.
  EXPECT_EQ(MachineDataProtection(Machine::Open(machine_.root()), random_).Unprotect(sealed),
            secret);
  EXPECT_EQ(protection_.Unprotect(protection_.Protect({})), Bytes{});
}

TEST_F(MachineDataProtectionTest, TheFirstProtectionMakesAnOwnerOnlyKeyThatLaterOnesKeep) {
  const fs::path key = machine_.StateFolder() / "data-protection.key";
  EXPECT_EQ(protection_.KeyFile(), key);
  // Asking for the key's path must not create the key; the first Protect does that.
  EXPECT_FALSE(fs::exists(key));
  protection_.Protect(ToBytes("a"));
  ASSERT_TRUE(fs::is_regular_file(key));
  EXPECT_EQ(fs::file_size(key), 32u);
  struct stat info {};
  ASSERT_EQ(::stat(key.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const std::string first = ReadText(key);
  const Bytes sealed = protection_.Protect(ToBytes("b"));
  // A key drawn anew would make everything protected earlier unreadable.
  EXPECT_EQ(ReadText(key), first);
  EXPECT_EQ(protection_.Unprotect(sealed), ToBytes("b"));
}

// Differently seeded sources would draw different keys, so if two threads each kept their own,
// some results would not open with the key left on disk.
TEST_F(MachineDataProtectionTest, FirstProtectionsAtOnceAgreeOnOneKey) {
  std::vector<Bytes> sealed(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    threads.emplace_back([&, i] {
      // A source of each thread's own: every one of them may draw the key.
      common::random::SeededRandomSource random(100 + i);
      // The vector is sized beforehand and each thread writes just its own element, so the results
      // need no lock.
      sealed[i] = MachineDataProtection(machine_, random).Protect(ToBytes(std::to_string(i)));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    EXPECT_EQ(protection_.Unprotect(sealed[i]), ToBytes(std::to_string(i))) << i;
  }
}

TEST_F(MachineDataProtectionTest, AMachineWithoutAKeyUnprotectsNothingAndMakesNoKey) {
  MachineDataProtection other(MakeMachine(scratch_, "other"), random_);
  const Bytes sealed = other.Protect(ToBytes("from the other machine"));
  EXPECT_EQ(ThrownMessage([&] { protection_.Unprotect(sealed); }), kNotHere);
  // Unprotecting must not draw a key as a side effect: a new one could not open the data anyway.
  EXPECT_FALSE(fs::exists(protection_.KeyFile()));
}

TEST_F(MachineDataProtectionTest, DataProtectedOnAnotherMachineIsRefused) {
  // Gives this machine its own key first, so the refusal below cannot come from a missing key file
  // as in the previous test.
  protection_.Protect(ToBytes("this machine has a key too"));
  MachineDataProtection other(MakeMachine(scratch_, "other"), random_);
  const Bytes sealed = other.Protect(ToBytes("from the other machine"));
  EXPECT_EQ(ThrownMessage([&] { protection_.Unprotect(sealed); }), kNotHere);
}

struct Damage {
  const char* name;
  std::function<void(Bytes&)> apply;

  friend void PrintTo(const Damage& c, std::ostream* out) { *out << c.name; }
};

// WithParamInterface is used because TestWithParam would bring in a second ::testing::Test base
// beside the fixture's.
class DamagedDataTest : public MachineDataProtectionTest,
                        public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedDataTest, IsRefused) {
  Bytes sealed = protection_.Protect(ToBytes("session payload"));
  GetParam().apply(sealed);
  EXPECT_EQ(ThrownMessage([&] { protection_.Unprotect(sealed); }), kNotHere);
}

// Offsets follow the layout: byte 0 is the format, 1 to 24 the nonce, 25 to 40 the tag, and
// content starts at 41. Index 1+24+3 = 28 therefore hits the tag, and OnlyTheHeader keeps 40
// bytes, one fewer than even empty data takes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedDataTest,
    ::testing::Values(Damage{"FormatByte", [](Bytes& b) { b[0] = 2; }},
                      Damage{"Nonce", [](Bytes& b) { b[5] ^= 0x01; }},
                      Damage{"Tag", [](Bytes& b) { b[1 + 24 + 3] ^= 0x80; }},
                      Damage{"Content", [](Bytes& b) { b.back() ^= 0x01; }},
                      Damage{"Truncated", [](Bytes& b) { b.pop_back(); }},
                      Damage{"Extended", [](Bytes& b) { b.push_back(0); }},
                      Damage{"OnlyTheHeader", [](Bytes& b) { b.resize(1 + 24 + 15); }},
                      Damage{"Empty", [](Bytes& b) { b.clear(); }}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST_F(MachineDataProtectionTest, ADamagedKeyIsReportedAndNeverReplaced) {
  const Bytes sealed = protection_.Protect(ToBytes("kept"));
  const std::string key = ReadText(protection_.KeyFile());
  // Leaves 31 of the key's 32 bytes. Both directions must then name the key file instead of
  // blaming the data, and the file must stay as it is, since a replacement would lose what the old
  // key sealed.
  WriteText(protection_.KeyFile(), key.substr(0, 31));
  const std::string expected =
      "The machine's data protection key " + protection_.KeyFile().string() + " is damaged.";
  EXPECT_EQ(ThrownMessage([&] { protection_.Unprotect(sealed); }), expected);
  EXPECT_EQ(ThrownMessage([&] { protection_.Protect(ToBytes("new")); }), expected);
  EXPECT_EQ(ReadText(protection_.KeyFile()), key.substr(0, 31));

  // Put back whole, the key gives the data back again.
  WriteText(protection_.KeyFile(), key);
  EXPECT_EQ(protection_.Unprotect(sealed), ToBytes("kept"));
}

}  // namespace
}  // namespace morvantel::platform
