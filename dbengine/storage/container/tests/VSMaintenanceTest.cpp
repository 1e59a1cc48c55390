#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/container/VSDirectory.h"
#include "dbengine/storage/container/tests/VSContainerTestUtil.h"

namespace dbengine {
namespace {

using containertest::FastPasswords;
using containertest::MakeContainer;
using containertest::Pattern;
using containertest::ScratchFolder;

class MaintenanceTest : public ::testing::Test {
 protected:
  std::string Name() const { return dir / "lib.QLRY"; }
  static void Put(TVSContainer& c, const std::string& path, const std::vector<uint8_t>& data,
                  const std::string& pw = {}) {
    int32_t h = c.FileOpen(path, fmCreate, pw);
    ASSERT_GE(h, 0);
    ASSERT_EQ(c.FileWrite(h, data.data(), static_cast<int32_t>(data.size())),
              static_cast<int32_t>(data.size()));
    c.FileClose(h);
  }
  static std::vector<uint8_t> Get(TVSContainer& c, const std::string& path,
                                  const std::string& pw = {}) {
    int32_t h = c.FileOpen(path, 0, pw);
    if (h < 0) return {0xEE};
    std::vector<uint8_t> out(static_cast<size_t>(c.FileGetSize(h)));
    EXPECT_EQ(c.FileRead(h, out.data(), static_cast<int32_t>(out.size())),
              static_cast<int32_t>(out.size()));
    c.FileClose(h);
    return out;
  }
  bool OnlyTheContainerIsLeft() const {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.Path())) {
      (void)e;
      ++n;
    }
    return n == 1;
  }

  FastPasswords fast;
  ScratchFolder dir;
};

TEST_F(MaintenanceTest, EncryptedRepairKeepsContent) {
  auto c = MakeContainer(Name(), fmCreate, "key");
  Put(*c, "x", Pattern(10000, 1));
  std::string log;
  ASSERT_TRUE(c->Repair(log, true)) << log;
  EXPECT_EQ(Get(*c, "x"), Pattern(10000, 1));
  c.reset();
  c = MakeContainer(Name(), 34, "key");
  EXPECT_EQ(Get(*c, "x"), Pattern(10000, 1));
}

}  // namespace
}  // namespace dbengine
