// The container's page keys and time stamps come through the system seam, so a
// container written twice the same way under a fixed seam is the same file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/container/tests/VSContainerTestUtil.h"
#include "dbengine/storage/container/tests/VSFSTestFolder.h"
#include "platform/SystemSeam.h"
#include "platform/tests/FakeSystemSeam.h"

namespace dbengine {
namespace {

using namespace containertest;
using platform::testing::TFakeSystemSeam;

struct SeamSettings {
  std::uint32_t randomSeed = 1;
  std::int64_t time = 1700000000;
};

// An encrypted container with a folder, a plain file and a file with its own
// password: page keys are drawn for the container and the protected file, and
// every element is stamped.
std::vector<uint8_t> WriteContainer(const std::string& name, const SeamSettings& settings) {
  TFakeSystemSeam seam;
  seam.RandomState = settings.randomSeed;
  seam.Time = settings.time;
  platform::TScopedSystemSeam install(seam);
  {
    auto c = MakeContainer(name, fmCreate, "outer secret");
    EXPECT_TRUE(c->CreateDir("\\Books"));
    PutFile(*c, "\\Books\\one.dat", Pattern(10000, 1));
    PutFile(*c, "\\Books\\two.dat", Pattern(3000, 2), "inner secret");
  }
  EXPECT_GT(seam.RandomCalls, 0u);
  return testing::ReadAll(name);
}

TEST(ContainerSeam, FixedSeamGivesByteIdenticalContainers) {
  FastPasswords fast;
  ScratchFolder dir;
  const SeamSettings fixed;
  const auto first = WriteContainer(dir.Path() + "/a.QLRY", fixed);
  const auto second = WriteContainer(dir.Path() + "/b.QLRY", fixed);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second);
}

// The controls: the seam really feeds the page keys and the time stamps.
TEST(ContainerSeam, RandomAndTimeOfTheSeamReachTheFile) {
  FastPasswords fast;
  ScratchFolder dir;
  const auto base = WriteContainer(dir.Path() + "/a.QLRY", {});
  EXPECT_NE(base, WriteContainer(dir.Path() + "/b.QLRY", {.randomSeed = 2}));
  // A day later, so the stamp differs in any time zone and at DOS resolution.
  EXPECT_NE(base, WriteContainer(dir.Path() + "/c.QLRY", {.time = 1700000000 + 86400}));
}

}  // namespace
}  // namespace dbengine
