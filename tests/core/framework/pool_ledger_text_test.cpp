#include <gtest/gtest.h>

#include <string>

#include "common/json/json_reader.h"
#include "core/framework/instance_pool_router.h"

namespace morvantel::core::framework {
namespace {

// File names come from payloads and from the disk, and need not be UTF-8. The ledger is
// read back as JSON, so such a name is written with U+FFFD and the ledger still parses.
TEST(PoolLedgerTextTest, NameThatIsNoUtf8StillGivesAParsableLedger) {
  PoolPlacement placement;
  placement.File = "bad\xC3(\xFF.dll";
  placement.Target = "C:\\Host\\bad\xFF.dll";
  placement.Category = "Web";
  placement.Release = "1.2.3";

  const std::string text = InstancePoolRouter::BuildLedgerText({placement}, 0);

  const common::json::Value ledger = common::json::Parse(text);
  const common::json::Value* placements = ledger.FindFirstExact("placements");
  ASSERT_NE(placements, nullptr);
  ASSERT_EQ(placements->items().size(), 1u);
  EXPECT_EQ(placements->items()[0].FindFirstExact("file")->as_string(), "bad\uFFFD(\uFFFD.dll");
  EXPECT_EQ(InstancePoolRouter::JsonEscape("caf\u00E9"), "caf\u00E9");
}

}  // namespace
}  // namespace morvantel::core::framework
