#include "core/net/partial_file_transfer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "common/fs/file_system_plain.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::core::net {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;

// The plain file system, with a drive that says how much room it has left, counting how
// often the bytes of a file are waited for on the disk.
class RoomTellingFiles final : public common::fs::PlainFileSystem {
 public:
  explicit RoomTellingFiles(std::optional<std::uintmax_t> room) : room_(room) {}

  std::optional<std::uintmax_t> SpaceAvailable(const fs::path&) override { return room_; }
  std::unique_ptr<common::fs::OpenedFile> Open(const fs::path& file, common::fs::OpenMode mode,
                                               common::fs::FilePermissions permissions) override {
    return std::make_unique<Counted>(PlainFileSystem::Open(file, mode, permissions), syncs_);
  }
  int syncs() const { return *syncs_; }

 private:
  class Counted final : public common::fs::OpenedFile {
   public:
    Counted(std::unique_ptr<OpenedFile> inner, std::shared_ptr<int> syncs)
        : inner_(std::move(inner)), syncs_(std::move(syncs)) {}
    std::size_t Read(char* buffer, std::size_t size) override { return inner_->Read(buffer, size); }
    std::size_t ReadAt(std::uintmax_t offset, char* buffer, std::size_t size) override {
      return inner_->ReadAt(offset, buffer, size);
    }
    void Write(std::string_view bytes) override { inner_->Write(bytes); }
    void Sync() override {
      ++*syncs_;
      inner_->Sync();
    }
    void SetLastWriteTime(fs::file_time_type time) override { inner_->SetLastWriteTime(time); }
    void Close() override { inner_->Close(); }

   private:
    std::unique_ptr<OpenedFile> inner_;
    std::shared_ptr<int> syncs_;
  };

  std::optional<std::uintmax_t> room_;
  std::shared_ptr<int> syncs_ = std::make_shared<int>(0);
};

struct RoomCase {
  const char* name;
  std::optional<std::uintmax_t> room;
  int syncs;
};

class PartialFileTransferRoomTest : public ::testing::TestWithParam<RoomCase> {};

// A file moved into place as verified must be on the disk whole: where the drive's room is
// short for what the file holds (or cannot be told), its bytes are waited for before it is
// closed; a drive with room to spare takes them as they are written.
TEST_P(PartialFileTransferRoomTest, TheBytesAreWaitedForOnlyWhereTheRoomIsShort) {
  const TempDir dir{"morvantel-partial-transfer"};
  auto owned = std::make_unique<RoomTellingFiles>(GetParam().room);
  RoomTellingFiles& files = *owned;
  std::unique_ptr<common::fs::FileSystem> replaced = common::fs::InstallFiles(std::move(owned));
  const std::stop_source never;
  const std::stop_token cancel = never.get_token();
  std::string digest;
  {
    PartialFileTransfer transfer(dir / "package.part", 0, cancel, "cancelled");
    const HttpResponseHead head{.status_code = 200};
    transfer.Begin(head);
    transfer.Append(std::string(600, 'a'));
    transfer.Append(std::string(400, 'b'));
    digest = transfer.Finish(head);
  }
  const int syncs = files.syncs();
  common::fs::InstallFiles(std::move(replaced));
  EXPECT_EQ(syncs, GetParam().syncs) << GetParam().name;
  EXPECT_EQ(ReadText(dir / "package.part"), std::string(600, 'a') + std::string(400, 'b'));
  EXPECT_EQ(digest.size(), 64u);
}

INSTANTIATE_TEST_SUITE_P(Drives, PartialFileTransferRoomTest,
                         ::testing::Values(RoomCase{"room to spare", 1'000'000, 0},
                                           RoomCase{"room for the file itself", 1000, 0},
                                           RoomCase{"less room than the file holds", 999, 1},
                                           RoomCase{"room that cannot be told", std::nullopt, 1}));

}  // namespace
}  // namespace morvantel::core::net
