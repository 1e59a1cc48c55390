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

// One container layout to test under: page size, extent (pages per extent, per PrintTo) and
// password, where an empty password means a plain container.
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
  // Mode 34 with the member password, not the parameter, so after ChangeEncryption updates that
  // member the reopen uses the new password.
  std::unique_ptr<TVSContainer> Reopen() {
    return MakeContainer(dir / "m.QLRY", 34, password, GetParam().pageSize, GetParam().extent);
  }

  // Each model file must open, have the model's size and read back byte for byte. Then each of the
  // eight folder and name paths that the model lacks must not exist.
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

// Each step reopens the container, applies one operation, closes it, reopens it and compares with
// the model, so every change has to survive a close.
TEST_P(ContainerModelTest, RandomOperationsSurviveReopen) {
  MakeContainer(dir / "m.QLRY", fmCreate, GetParam().password, GetParam().pageSize,
                GetParam().extent);
  std::mt19937 rng(12345);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // The tests take each page as 32 bytes followed by D data bytes, for example 4096 gives 4064 and
  // 544 gives 512.
  const int64_t D = GetParam().pageSize - 32;
  for (int step = 0; step < 150; ++step) {
    auto c = Reopen();
    const std::string path = folders[pick(2)] + names[pick(4)];
    const bool exists = model.count(path) != 0;
    const int op = pick(10);
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " " + path);
    // A missing path always takes this branch and is created first, so the resize, rename and
    // delete branches only ever meet existing files.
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
      // Either the current end, or anywhere up to 2D past it. For example, with size 0 and D=512,
      // pos can be 0..1024, so a write can leave a hole.
      const int64_t pos = pick(3) == 0 ? static_cast<int64_t>(m.size())
                                       : pick(static_cast<int>(m.size() + 2 * D) + 1);
      // Either 1 to 40 whole multiples of D, or any length from 1 to 3D.
      const int32_t len = pick(4) == 0 ? static_cast<int32_t>(D * (1 + pick(40))) : 1 + pick(3 * D);
      auto data = containertest::Pattern(static_cast<size_t>(len), static_cast<uint32_t>(step));
      int32_t h = c->FileOpen(path, 0);
      ASSERT_GE(h, 0);
      ASSERT_EQ(c->FileSeek(h, pos, 0), pos);
      ASSERT_EQ(c->FileWrite(h, data.data(), len), len);
      c->FileClose(h);
      // The hole between the old end and pos is zero-filled in the model, so the container must
      // read it back as zeros.
      if (m.size() < static_cast<size_t>(pos + len)) m.resize(static_cast<size_t>(pos + len), 0);
      std::copy(data.begin(), data.end(), m.begin() + pos);
    } else if (op < 6) {
      auto& m = model[path];
      // Either a cut to 0..size, or growth by 0..3D-1 bytes.
      const int64_t size = pick(2) ? pick(static_cast<int>(m.size()) + 1)
                                   : static_cast<int64_t>(m.size()) + pick(3 * D);
      int32_t h = c->FileOpen(path, 0);
      ASSERT_EQ(c->FileSetSize(h, size), size);
      c->FileClose(h);
      m.resize(static_cast<size_t>(size), 0);
    } else if (op < 8) {
      const std::string target = folders[pick(2)] + names[pick(4)];
      // A taken target, including the path itself, skips the rest of the step, and the container
      // from this step is released at scope end.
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
    // The old instance is destroyed before the same file is opened again.
    c.reset();
    c = Reopen();
    CheckAgainstModel(*c);
    // A failed ASSERT inside CheckAgainstModel only leaves that helper, so the test has to stop
    // here.
    if (HasFatalFailure()) return;
  }
  // A compaction keeps every byte, and so does a change of password.
  auto c = Reopen();
  std::string log;
  ASSERT_TRUE(c->Repair(log, true)) << log;
  CheckAgainstModel(*c);
  // The member password is updated right after, so the reopen at the end opens with the new key.
  ASSERT_TRUE(c->ChangeEncryption(password + "2", "", ""));
  password += "2";
  CheckAgainstModel(*c);
  c.reset();
  c = Reopen();
  CheckAgainstModel(*c);
}

// The same with the container left open: files written in pieces that end
// and start inside pages (the next write takes the page it starts in from
// what the last one left in memory), interleaved with every call that could
// change such a page otherwise - writes through another handle, size
// changes, deletes and re-creation, renames and a compaction.
TEST_P(ContainerModelTest, PiecewiseWritesWithTheContainerOpen) {
  auto c = MakeContainer(dir / "m.QLRY", fmCreate, GetParam().password, GetParam().pageSize,
                         GetParam().extent);
  ASSERT_TRUE(c->ForceDirectories("\\sub"));
  std::mt19937 rng(777);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const int64_t D = GetParam().pageSize - 32;
  std::map<std::string, int32_t> handles;  // one open handle per file, kept across steps
  auto handle = [&](const std::string& path) {
    auto it = handles.find(path);
    // Opened with mode 2 on first use and kept until closeAll. Only the write branch asserts that
    // the handle is valid.
    if (it == handles.end()) it = handles.emplace(path, c->FileOpen(path, 2)).first;
    return it->second;
  };
  // Called before delete, re-create, rename and Repair, so these run with no handle of this test
  // open.
  auto closeAll = [&] {
    for (const auto& [path, h] : handles) c->FileClose(h);
    handles.clear();
  };
  for (int step = 0; step < 400; ++step) {
    const std::string path = folders[pick(2)] + names[pick(4)];
    // 0-9 write through the kept handle, 10-11 through a fresh handle, 12-14 resize, 15-16 delete,
    // 17 re-create, 18 rename, 19 compaction.
    const int op = pick(20);
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " " + path);
    if (!model.count(path)) {
      ASSERT_GE(c->FileCreate(path), 0);
      model[path];
    }
    auto& m = model[path];
    if (op < 12) {
      // Mostly on from where the file ends, in pieces of any length.
      const int32_t h = op < 10 ? handle(path) : c->FileOpen(path, 2);
      ASSERT_GE(h, 0);
      // Below 8 the write appends. Otherwise it lands anywhere from 0 to the current end, never
      // past it.
      const int64_t pos = op < 8 ? static_cast<int64_t>(m.size())
                                 : pick(static_cast<int>(m.size()) + 1);
      // 1..4D in a quarter of cases, otherwise 1..D. With D=512 that is 1..2048 or 1..512, so
      // pieces often end inside a page.
      const int32_t len = 1 + pick(pick(4) == 0 ? static_cast<int>(4 * D) : static_cast<int>(D));
      auto data = containertest::Pattern(static_cast<size_t>(len), static_cast<uint32_t>(step));
      ASSERT_EQ(c->FileSeek(h, pos, 0), pos);
      ASSERT_EQ(c->FileWrite(h, data.data(), len), len);
      // Only the fresh handle is closed, and the kept one carries its state into later steps.
      if (op >= 10) c->FileClose(h);
      if (m.size() < static_cast<size_t>(pos + len)) m.resize(static_cast<size_t>(pos + len), 0);
      std::copy(data.begin(), data.end(), m.begin() + pos);
    } else if (op < 15) {
      const int64_t size = pick(2) ? pick(static_cast<int>(m.size()) + 1)
                                   : static_cast<int64_t>(m.size()) + pick(static_cast<int>(D));
      ASSERT_EQ(c->FileSetSize(handle(path), size), size);
      m.resize(static_cast<size_t>(size), 0);
    } else if (op < 17) {
      closeAll();
      ASSERT_TRUE(c->DeleteFile(path));
      model.erase(path);
    } else if (op < 18) {
      // Re-created over itself: empty again.
      closeAll();
      ASSERT_GE(c->FileCreate(path), 0);
      m.clear();
    } else if (op < 19) {
      const std::string target = folders[pick(2)] + names[pick(4)];
      if (model.count(target)) continue;
      closeAll();
      ASSERT_TRUE(c->RenameFile(path, target));
      // m still refers to model[path], because inserting the target into the std::map does not
      // invalidate it. The moved-from entry is then erased.
      model[target] = std::move(m);
      model.erase(path);
    } else {
      closeAll();
      std::string log;
      ASSERT_TRUE(c->Repair(log, true)) << log;
    }
    // The check opens its own read handles (mode 0) while the kept write handles stay open.
    CheckAgainstModel(*c);
    if (HasFatalFailure()) return;
  }
  closeAll();
  c.reset();
  c = Reopen();
  CheckAgainstModel(*c);
}

// The test names come from page size and encryption. 544 with two pages per extent gives a small
// geometry where extents fill quickly.
INSTANTIATE_TEST_SUITE_P(Geometries, ContainerModelTest,
                         ::testing::Values(Geometry{4096, 8, ""}, Geometry{544, 2, ""},
                                           Geometry{8192, 16, ""}, Geometry{4096, 8, "key"}),
                         [](const auto& info) {
                           return std::to_string(info.param.pageSize) +
                                  (info.param.password[0] ? "_encrypted" : "_plain");
                         });

}  // namespace
}  // namespace dbengine
