// A kill of the process can come between any two writes of the container:
// what is on the file then (a copy of it, taken after every step of seeded
// random writes, appends, flushes, closes, deletes and size changes on a
// few inner files) opens, and every inner file reads whole, without a page
// the container refuses.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/container/tests/VSContainerTestUtil.h"

namespace dbengine {
namespace {

using namespace containertest;

TEST(ContainerKillSnapshot, EveryCopyTakenBetweenTwoStepsReadsWhole) {
  FastPasswords fast;
  ScratchFolder dir;
  for (const char* password : {"", "pw"}) {
    SCOPED_TRACE(password[0] ? "encrypted" : "plain");
    const std::string name = dir / (std::string(password) + "t.QLRY"), copy = dir / "copy.QLRY";
    { auto made = MakeContainer(name, fmCreate, password); }
    auto c = MakeContainer(name, 34, password);
    std::mt19937 random(5);
    std::map<std::string, int32_t> handles;
    for (int step = 0; step < 500 && !::testing::Test::HasFailure(); ++step) {
      const std::string file = "f" + std::to_string(random() % 4);
      const unsigned op = random() % 10;
      if (!handles.count(file)) {
        const int32_t h = c->FileOpen(file, c->FileExists(file) && op < 7 ? 2 : fmCreate);
        ASSERT_GE(h, 0);
        handles[file] = h;
      }
      const int32_t h = handles[file];
      if (op < 6) {
        // Appends mostly, some of many pages; writes inside the file.
        const int64_t size = c->FileGetSize(h);
        const int64_t at = op < 4 ? size : (size > 0 ? static_cast<int64_t>(random() % size) : 0);
        const std::vector<uint8_t> data = Pattern(1 + random() % (op == 0 ? 20000 : 3000), random());
        ASSERT_EQ(c->FileSeek(h, at, 0), at);
        ASSERT_EQ(c->FileWrite(h, data.data(), static_cast<int32_t>(data.size())),
                  static_cast<int32_t>(data.size()));
      } else if (op == 6) {
        c->FlushFileBuffers(h);
      } else if (op == 7) {
        c->FileClose(h);
        handles.erase(file);
      } else if (op == 8) {
        c->FileClose(h);
        handles.erase(file);
        ASSERT_TRUE(c->DeleteFile(file));
      } else {
        c->FileSetSize(h, static_cast<int64_t>(random() % (c->FileGetSize(h) + 1)));
      }
      testing::WriteAll(copy, testing::ReadAll(name));
      auto killed = MakeContainer(copy, 64, password);
      for (int k = 0; k < 4; ++k) {
        const std::string other = "f" + std::to_string(k);
        if (!killed->FileExists(other)) continue;
        const int32_t r = killed->FileOpen(other, 0);
        ASSERT_GE(r, 0);
        std::vector<uint8_t> bytes(static_cast<size_t>(killed->FileGetSize(r)));
        EXPECT_EQ(killed->FileRead(r, bytes.data(), static_cast<int32_t>(bytes.size())),
                  static_cast<int32_t>(bytes.size()))
            << "step " << step << ", " << other << ": error " << killed->LastError();
        killed->FileClose(r);
      }
    }
  }
}

}  // namespace
}  // namespace dbengine
