// Random sequences of file operations, with the container closed and reopened
// after every step, checked against a plain in-memory model.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/container/tests/VSContainerTestUtil.h"

namespace dbengine {
namespace {

using namespace containertest;

struct Geometry {
  int32_t pageSize;
  int32_t extent;
  const char* password;
};

void PrintTo(const Geometry& g, std::ostream* os) {
  *os << g.pageSize << "-byte pages, " << g.extent << " per extent, "
      << (g.password[0] ? "encrypted" : "plain");
}

class ContainerModelTest : public ::testing::TestWithParam<Geometry> {
 protected:
  std::unique_ptr<TVSContainer> Reopen() {
    return MakeContainer(dir / "m.QLRY", 34, password, GetParam().pageSize, GetParam().extent);
  }

  void CheckAgainstModel(TVSContainer& c) {
    for (const auto& [path, bytes] : model) {
      int32_t h = c.FileOpen(path, 0);
      ASSERT_GE(h, 0) << path;
      ASSERT_EQ(c.FileGetSize(h), static_cast<int64_t>(bytes.size())) << path;
      std::vector<uint8_t> back(bytes.size());
      ASSERT_EQ(c.FileRead(h, back.data(), static_cast<int32_t>(back.size())),
                static_cast<int32_t>(back.size()));
      if (back != bytes) {
        size_t k = 0;
        while (back[k] == bytes[k]) ++k;
        ADD_FAILURE() << path << " differs at " << k << " of " << bytes.size();
      }
      c.FileClose(h);
    }
    for (const auto& name : names)
      for (const auto& folder : folders)
        if (!model.count(folder + name)) {
          ASSERT_FALSE(c.FileExists(folder + name)) << folder + name;
        }
  }

  FastPasswords fast;
  ScratchFolder dir;
  std::string password = GetParam().password;
  std::map<std::string, std::vector<uint8_t>> model;
  const std::vector<std::string> names{"a.dat", "b.idx", "c.bif", "d.bdf"};
  const std::vector<std::string> folders{"\\", "\\sub\\"};
};

TEST_P(ContainerModelTest, RandomOperationsSurviveReopen) {
  MakeContainer(dir / "m.QLRY", fmCreate, GetParam().password, GetParam().pageSize,
                GetParam().extent);
  std::mt19937 rng(12345);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const int64_t D = GetParam().pageSize - 32;
  for (int step = 0; step < 150; ++step) {
    auto c = Reopen();
    const std::string path = folders[pick(2)] + names[pick(4)];
    const bool exists = model.count(path) != 0;
    const int op = pick(10);
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " " + path);
    if (op < 4 || !exists) {
      // Write somewhere around the end, often across page boundaries.
      if (!exists) {
        if (path.rfind("\\sub\\", 0) == 0) {
          ASSERT_TRUE(c->ForceDirectories("\\sub"));
        }
        ASSERT_GE(c->FileCreate(path), 0);
        model[path];
      }
      auto& m = model[path];
      const int64_t pos = pick(3) == 0 ? static_cast<int64_t>(m.size())
                                       : pick(static_cast<int>(m.size() + 2 * D) + 1);
      const int32_t len = pick(4) == 0 ? static_cast<int32_t>(D * (1 + pick(40))) : 1 + pick(3 * D);
      auto data = containertest::Pattern(static_cast<size_t>(len), static_cast<uint32_t>(step));
      int32_t h = c->FileOpen(path, 0);
      ASSERT_GE(h, 0);
      ASSERT_EQ(c->FileSeek(h, pos, 0), pos);
      ASSERT_EQ(c->FileWrite(h, data.data(), len), len);
      c->FileClose(h);
      if (m.size() < static_cast<size_t>(pos + len)) m.resize(static_cast<size_t>(pos + len), 0);
      std::copy(data.begin(), data.end(), m.begin() + pos);
    } else if (op < 6) {
      auto& m = model[path];
      const int64_t size = pick(2) ? pick(static_cast<int>(m.size()) + 1)
                                   : static_cast<int64_t>(m.size()) + pick(3 * D);
      int32_t h = c->FileOpen(path, 0);
      ASSERT_EQ(c->FileSetSize(h, size), size);
      c->FileClose(h);
      m.resize(static_cast<size_t>(size), 0);
    } else if (op < 8) {
      const std::string target = folders[pick(2)] + names[pick(4)];
      if (model.count(target)) continue;
      if (target.rfind("\\sub\\", 0) == 0) {
        ASSERT_TRUE(c->ForceDirectories("\\sub"));
      }
      ASSERT_TRUE(c->RenameFile(path, target));
      model[target] = std::move(model[path]);
      model.erase(path);
    } else {
      ASSERT_TRUE(c->DeleteFile(path));
      model.erase(path);
    }
    c.reset();
    c = Reopen();
    CheckAgainstModel(*c);
    if (HasFatalFailure()) return;
  }
  // A compaction keeps every byte, and so does a change of password.
  auto c = Reopen();
  std::string log;
  ASSERT_TRUE(c->Repair(log, true)) << log;
  CheckAgainstModel(*c);
  ASSERT_TRUE(c->ChangeEncryption(password + "2", "", ""));
  password += "2";
  CheckAgainstModel(*c);
  c.reset();
  c = Reopen();
  CheckAgainstModel(*c);
}

INSTANTIATE_TEST_SUITE_P(Geometries, ContainerModelTest,
                         ::testing::Values(Geometry{4096, 8, ""}, Geometry{544, 2, ""},
                                           Geometry{8192, 16, ""}, Geometry{4096, 8, "key"}),
                         [](const auto& info) {
                           return std::to_string(info.param.pageSize) +
                                  (info.param.password[0] ? "_encrypted" : "_plain");
                         });

}  // namespace
}  // namespace dbengine
