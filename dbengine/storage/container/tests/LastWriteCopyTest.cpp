// A kill ends a write at a memory-page boundary, and container pages lie
// across those boundaries: a page being rewritten in place is left half new
// and half old. The copy of the last write beside the container lets the next
// open for writing complete such a write; these tests tear writes as a kill
// does and check what the next open makes of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dbengine/storage/container/FaultInjectingEnv.h"
#include "dbengine/storage/container/LastWriteCopy.h"
#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/container/VSFSHugeFile.h"
#include "dbengine/storage/container/tests/VSContainerTestUtil.h"

namespace dbengine {
namespace {

using namespace containertest;
namespace fs = std::filesystem;

constexpr int64_t kMemoryPage = 4096;

// An environment that tears writes of one file as a kill does: when armed,
// each write of that file that crosses a memory-page boundary first puts out
// only its bytes up to the boundary, then calls the observer (which sees the
// files as a kill at that moment leaves them), then writes the rest.
class TTearingEnv : public TVSFSEnv {
 public:
  std::string Torn;  // the container whose volume files' writes tear
  std::function<void()> Observer;

  std::unique_ptr<IVSFSRawFile> Open(const std::string& name, bool create, bool readOnly,
                                     bool exclusive) override {
    auto file = Base()->Open(name, create, readOnly, exclusive);
    // The container's volume files: its name, then a part number.
    if (!file || name.rfind(Torn, 0) != 0 ||
        name.find_first_not_of("0123456789", Torn.size()) != std::string::npos)
      return file;
    return std::make_unique<TTearingFile>(*this, std::move(file));
  }
  bool FileExists(const std::string& name) override { return Base()->FileExists(name); }
  bool DeleteFile(const std::string& name) override { return Base()->DeleteFile(name); }
  bool RenameFile(const std::string& a, const std::string& b) override {
    return Base()->RenameFile(a, b);
  }
  bool CopyFile(const std::string& a, const std::string& b) override {
    return Base()->CopyFile(a, b);
  }
  int64_t DiskFree(const std::string& path) override { return Base()->DiskFree(path); }
  int64_t MaxFileSize(const std::string& path) override { return Base()->MaxFileSize(path); }

 private:
  static TVSFSEnv* Base() { return TVSFSEnv::Default(); }

  class TTearingFile : public IVSFSRawFile {
   public:
    TTearingFile(TTearingEnv& env, std::unique_ptr<IVSFSRawFile> base)
        : FEnv(env), FBase(std::move(base)) {}
    int64_t ReadAt(void* buffer, int64_t count, int64_t offset) override {
      return FBase->ReadAt(buffer, count, offset);
    }
    int64_t ReadAtV(const iovec* slices, int count, int64_t offset) override {
      return FBase->ReadAtV(slices, count, offset);
    }
    int64_t WriteAt(const void* buffer, int64_t count, int64_t offset) override {
      const iovec slice{const_cast<void*>(buffer), static_cast<size_t>(count)};
      return WriteAtV(&slice, 1, offset);
    }
    int64_t WriteAtV(const iovec* slices, int count, int64_t offset) override {
      std::vector<uint8_t> bytes;
      for (int i = 0; i < count; ++i) {
        const auto* p = static_cast<const uint8_t*>(slices[i].iov_base);
        bytes.insert(bytes.end(), p, p + slices[i].iov_len);
      }
      const auto total = static_cast<int64_t>(bytes.size());
      const int64_t first = kMemoryPage - offset % kMemoryPage;
      if (!FEnv.Observer || first >= total) return FBase->WriteAt(bytes.data(), total, offset);
      if (FBase->WriteAt(bytes.data(), first, offset) != first) return -1;
      FEnv.Observer();
      const int64_t rest = FBase->WriteAt(bytes.data() + first, total - first, offset + first);
      return rest < 0 ? first : first + rest;
    }
    int64_t GetSize() override { return FBase->GetSize(); }
    bool SetSize(int64_t size) override { return FBase->SetSize(size); }
    bool Flush() override { return FBase->Flush(); }

   private:
    TTearingEnv& FEnv;
    std::unique_ptr<IVSFSRawFile> FBase;
  };
};

// Every file of the container read whole; a file that does not read is
// missing from the result, its error in `failures`.
std::map<std::string, std::vector<uint8_t>> ReadEvery(TVSContainer& c,
                                                      const std::vector<std::string>& files,
                                                      std::string& failures) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& f : files) {
    const int32_t h = c.FileOpen(f, 0);
    if (h < 0) {
      failures += f + " does not open; ";
      continue;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(c.FileGetSize(h)));
    const int32_t got = c.FileRead(h, bytes.data(), static_cast<int32_t>(bytes.size()));
    c.FileClose(h);
    if (got != static_cast<int32_t>(bytes.size())) {
      failures += f + ": error " + std::to_string(c.LastError()) + "; ";
      continue;
    }
    out[f] = std::move(bytes);
  }
  return out;
}

// The files of the container `base` (its volume files and the copy of its
// last write, when there) copied into `folder` under the same names, as a
// kill leaves them there; without the copy when `withCopy` is false.
void Snapshot(const std::string& base, const std::string& folder, bool withCopy) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directory(folder);
  const std::string stem = fs::path(base).filename().string();
  for (const auto& e : fs::directory_iterator(fs::path(base).parent_path())) {
    const std::string file = e.path().filename().string();
    if (!e.is_regular_file() || file.rfind(stem, 0) != 0) continue;
    if (!withCopy && file == LastWriteCopyName(stem)) continue;
    fs::copy_file(e.path(), fs::path(folder) / file);
  }
}

// Rewrites in place (whole pages and pieces of them, the last partly filled
// page growing), appends, long writes of many pages (a flush's joined write
// of several values) and flushes on files of stored bytes, each write of
// the container torn at every memory-page boundary it crosses. What a kill
// leaves at each tear opens for writing, and then every file reads whole;
// the file being written holds, at each byte, its old or its new value, and
// the others hold what they held. Without the copy beside it, some of those
// states refuse a read: the tears are real. Plain and encrypted, in one file
// and in a chain of volume files (whose writes tear in each part).
TEST(LastWriteCopyTest, EveryWriteTornByAKillIsCompletedAtTheNextOpen) {
  FastPasswords fast;
  const struct {
    const char* Password;
    int64_t PartSize;
  } layouts[] = {{"", -1}, {"pw", -1}, {"", 48 * 1024}};
  for (const auto& layout : layouts) {
    const std::string password = layout.Password;
    SCOPED_TRACE((password.empty() ? "plain, parts of " : "encrypted, parts of ") +
                 std::to_string(layout.PartSize));
    ScratchFolder dir;
    const std::string name = dir / "lib.QLRY", killedDir = dir / "killed", bareDir = dir / "bare";
    const auto open = [&](const std::string& file, uint16_t mode, TVSFSEnv* env = nullptr) {
      return std::make_unique<TVSContainer>(file, mode, false, password, "", "", vsfsNone, 4096,
                                            8, mode == fmCreate ? layout.PartSize : -1, env);
    };
    const std::vector<std::string> files = {"a", "b", "c"};
    std::map<std::string, std::vector<uint8_t>> content;
    {
      auto c = open(name, fmCreate);
      for (size_t i = 0; i < files.size(); ++i) {
        content[files[i]] = Pattern(9000 + 5000 * i, static_cast<uint32_t>(i + 1));
        PutFile(*c, files[i], content[files[i]]);
      }
    }
    if (layout.PartSize > 0) {
      ASSERT_TRUE(fs::exists(name + "2")) << "a chain of volume files";
    }
    TTearingEnv env;
    env.Torn = name;
    auto c = open(name, 2, &env);
    std::mt19937 random(11);
    int tears = 0, refusedWithoutCopy = 0;
    std::string current;
    std::vector<uint8_t> before, after;
    env.Observer = [&] {
      ++tears;
      Snapshot(name, killedDir, true);
      Snapshot(name, bareDir, false);
      const std::string snapshot = killedDir + "/lib.QLRY";
      {
        auto killed = open(snapshot, 2);
        std::string failures;
        const auto got = ReadEvery(*killed, files, failures);
        EXPECT_EQ(failures, "") << "tear " << tears;
        for (const auto& [f, bytes] : got) {
          if (f != current) {
            EXPECT_EQ(bytes, content[f]) << "tear " << tears << ", " << f;
            continue;
          }
          ASSERT_GE(bytes.size(), std::min(before.size(), after.size()));
          for (size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] != (i < before.size() ? before[i] : 0) &&
                (i >= after.size() || bytes[i] != after[i])) {
              ADD_FAILURE() << "tear " << tears << ", " << f << ": byte " << i
                            << " is neither old nor new";
              break;
            }
        }
      }
      EXPECT_FALSE(fs::exists(LastWriteCopyName(snapshot))) << "the copy stays after the close";
      auto without = open(bareDir + "/lib.QLRY", 64);
      std::string failures;
      ReadEvery(*without, files, failures);
      if (!failures.empty()) ++refusedWithoutCopy;
    };
    for (int step = 0; step < 40 && !::testing::Test::HasFailure(); ++step) {
      current = files[random() % files.size()];
      before = content[current];
      const auto size = static_cast<int64_t>(before.size());
      const unsigned kind = random() % 5;
      // In place, from a page's start or inside one; the tail grown; an
      // append; a flush's joined write of several values (tens of KiB from
      // inside a page shared with stored bytes, over the file's end).
      const int64_t at = kind == 0   ? static_cast<int64_t>(random() % (size / 4064)) * 4064
                         : kind == 1 || kind == 4 ? static_cast<int64_t>(random() % size)
                         : kind == 2 ? size - static_cast<int64_t>(random() % 100)
                                     : size;
      const std::vector<uint8_t> data =
          Pattern(kind == 4 ? 20000 + random() % 30000 : 1 + random() % (kind == 0 ? 12000 : 5000),
                  static_cast<uint32_t>(random()));
      after = before;
      if (static_cast<int64_t>(after.size()) < at + static_cast<int64_t>(data.size()))
        after.resize(static_cast<size_t>(at) + data.size());
      std::copy(data.begin(), data.end(), after.begin() + at);
      const int32_t h = c->FileOpen(current, 2);
      ASSERT_GE(h, 0);
      ASSERT_EQ(c->FileSeek(h, at, 0), at);
      ASSERT_EQ(c->FileWrite(h, data.data(), static_cast<int32_t>(data.size())),
                static_cast<int32_t>(data.size()));
      if (random() % 2) c->FlushFileBuffers(h);
      c->FileClose(h);
      content[current] = after;
    }
    env.Observer = nullptr;
    EXPECT_GT(tears, 40);
    EXPECT_GT(refusedWithoutCopy, 0);
    c.reset();
    EXPECT_FALSE(fs::exists(LastWriteCopyName(name)));
  }
}

// The page the cases work on, as stored in the container file.
struct TStoredPage {
  int64_t Position = 0;  // logical
  std::vector<uint8_t> Bytes;
};

int64_t Physical(int64_t logical) { return logical + VSFSPartHeaderSize; }

std::vector<uint8_t> ReadAt(const std::string& name, int64_t at, size_t n) {
  const std::vector<uint8_t> all = testing::ReadAll(name);
  return {all.begin() + at, all.begin() + at + static_cast<int64_t>(n)};
}

void WriteAt(const std::string& name, int64_t at, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> all = testing::ReadAll(name);
  std::copy(bytes.begin(), bytes.end(), all.begin() + at);
  testing::WriteAll(name, all);
}

// What an open for writing does with each kind of record beside a page: it
// writes the record again only where the page fails its check.
TEST(LastWriteCopyTest, AnOpenCompletesOnlyAWriteThatLeftAPageTorn) {
  FastPasswords fast;
  struct Case {
    const char* Name;
    bool InPlaceNew;    // the new page stands in the file whole
    int TearAt;         // > 0: only the first TearAt bytes of the new page stand there
    bool RecordTorn;    // the record's own bytes are damaged
    bool ZeroPage;      // the page in place holds nothing yet
    int64_t Shift;      // the record names a place this far past the page
    TLastWriteOutcome Outcome;
    bool EndsNew;  // the page holds the new image afterwards (else what stood there)
  };
  const Case cases[] = {
      {"write landed", true, 0, false, false, 0, TLastWriteOutcome::None, true},
      {"write never began", false, 0, false, false, 0, TLastWriteOutcome::None, false},
      {"page torn", false, 3784, false, false, 0, TLastWriteOutcome::Completed, true},
      {"page torn after its header", false, 32, false, false, 0, TLastWriteOutcome::Completed,
       true},
      {"record torn too", false, 3784, true, false, 0, TLastWriteOutcome::None, false},
      {"a page nobody wrote yet", false, 0, false, true, 0, TLastWriteOutcome::None, false},
      {"record beyond the file", false, 3784, false, false, 1 << 20, TLastWriteOutcome::None,
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    ScratchFolder dir;
    const std::string name = dir / "lib.QLRY";
    int32_t pageNo;
    int32_t P;
    {
      auto c = MakeContainer(name, fmCreate);
      PutFile(*c, "a", Pattern(3 * 4064, 1));
      pageNo = DataPages(*c, "a")[1];
      P = c->PageFile().Header().PageSize;
    }
    const int64_t position = int64_t{pageNo} * P;
    const std::vector<uint8_t> old = ReadAt(name, Physical(position), static_cast<size_t>(P));
    // The new image: the same page rewritten with other bytes.
    std::vector<uint8_t> fresh;
    {
      auto c = MakeContainer(name, 2);
      const int32_t h = c->FileOpen("a", 2);
      c->FileSeek(h, 4064, 0);
      const std::vector<uint8_t> data = Pattern(4064, 2);
      c->FileWrite(h, data.data(), 4064);
      c->FileClose(h);
    }
    fresh = ReadAt(name, Physical(position), static_cast<size_t>(P));
    ASSERT_NE(fresh, old);
    // The record of that write, then the page as the case leaves it.
    {
      TLastWriteCopy copy(TVSFSEnv::Default(), name);
      const iovec slice{fresh.data(), fresh.size()};
      ASSERT_TRUE(copy.Record(position + k.Shift, &slice, 1));
    }
    if (k.RecordTorn) {
      const std::string copyName = LastWriteCopyName(name);
      WriteAt(copyName, kLastWriteHeaderSize + 100, {0x5A, 0xA5});
    }
    std::vector<uint8_t> inPlace = k.InPlaceNew ? fresh : old;
    if (k.ZeroPage) inPlace.assign(inPlace.size(), 0);
    if (k.TearAt > 0) std::copy(fresh.begin(), fresh.begin() + k.TearAt, inPlace.begin());
    WriteAt(name, Physical(position), inPlace);

    TVSFSHugeFile file(name, false, false, false, -1);
    ASSERT_TRUE(file.Open(false, false));
    EXPECT_EQ(file.LastWriteOutcome(), k.Outcome);
    file.Close();
    EXPECT_EQ(ReadAt(name, Physical(position), static_cast<size_t>(P)), k.EndsNew ? fresh : inPlace);
    EXPECT_FALSE(fs::exists(LastWriteCopyName(name)));
  }
}

std::string LeaveATornWrite(const std::string& folder);

TEST(LastWriteCopyTest, TheCopyLivesWhileTheContainerIsOpenForWritingAndGoesAtItsClose) {
  ScratchFolder dir;
  const std::string name = dir / "lib.QLRY";
  {
    auto c = MakeContainer(name, fmCreate);
    PutFile(*c, "a", Pattern(5000, 1));
    EXPECT_TRUE(fs::exists(LastWriteCopyName(name)));
  }
  EXPECT_FALSE(fs::exists(LastWriteCopyName(name))) << "the close leaves nothing to complete";
  {
    auto reader = MakeContainer(name, 64);
    EXPECT_EQ(GetFile(*reader, "a"), Pattern(5000, 1));
    EXPECT_FALSE(fs::exists(LastWriteCopyName(name))) << "a reader writes nothing";
  }
}

// The by-name operations open the chain for writing first, which settles
// what a kill left: the file they move or keep reads whole, and no copy is
// left under either name.
TEST(LastWriteCopyTest, ByNameOperationsSettleAKillsCopyFirst) {
  ScratchFolder dir;
  const std::string name = LeaveATornWrite(dir.Path()), moved = dir / "moved.QLRY";
  ASSERT_TRUE(RenameVSFS(name, moved));
  EXPECT_FALSE(fs::exists(LastWriteCopyName(name)));
  EXPECT_FALSE(fs::exists(LastWriteCopyName(moved)));
  {
    auto c = MakeContainer(moved, 64);
    EXPECT_EQ(GetFile(*c, "a"), Pattern(3 * 4064, 9));
  }
  testing::WriteAll(LastWriteCopyName(moved), {1, 2, 3});
  ASSERT_TRUE(DeleteVSFS(moved));
  EXPECT_FALSE(fs::exists(moved));
  EXPECT_FALSE(fs::exists(LastWriteCopyName(moved)));
}

// A rewrite of a file whose first data page a kill tore after the first
// memory-page boundary, its record whole: returns the container's name.
std::string LeaveATornWrite(const std::string& folder) {
  const std::string name = folder + "/lib.QLRY";
  {
    auto c = MakeContainer(name, fmCreate);
    PutFile(*c, "a", Pattern(3 * 4064, 1));
  }
  {
    auto c = MakeContainer(name, 2);
    PutFile(*c, "a", Pattern(3 * 4064, 9));
  }
  int64_t position;
  {
    auto c = MakeContainer(name, 64);
    position = int64_t{DataPages(*c, "a")[0]} * 4096;
  }
  const std::vector<uint8_t> fresh = ReadAt(name, Physical(position), 4096);
  // What stood there before: other bytes from the first memory-page
  // boundary on.
  std::vector<uint8_t> torn = fresh;
  const std::vector<uint8_t> before = Pattern(torn.size() - 3784, 77);
  std::copy(before.begin(), before.end(), torn.begin() + 3784);
  TLastWriteCopy copy(TVSFSEnv::Default(), name);
  const iovec slice{const_cast<uint8_t*>(fresh.data()), fresh.size()};
  EXPECT_TRUE(copy.Record(position, &slice, 1));
  WriteAt(name, Physical(position), torn);
  return name;
}

TEST(LastWriteCopyTest, AWriteThatCannotBeCompletedLeavesTheCopyAndSaysSo) {
  ScratchFolder dir;
  const std::string name = LeaveATornWrite(dir.Path());
  TFaultInjectingEnv env;
  env.SetFailWritesAfter(0);
  {
    TVSFSHugeFile file(name, false, false, false, -1, &env);
    EXPECT_THROW(file.Open(false, false), platform::EStreamError);
    EXPECT_FALSE(file.Opened());
  }
  EXPECT_TRUE(fs::exists(LastWriteCopyName(name)));
  // Once writes go through again, the next open completes it.
  env.Reset();
  auto c = MakeContainer(name, 2, "", 4096, 8, &env);
  EXPECT_EQ(GetFile(*c, "a"), Pattern(3 * 4064, 9));
}

TEST(LastWriteCopyTest, AStartUpSettlesWhatIsLeftBesideTheContainers) {
  ScratchFolder dir;
  {
    SCOPED_TRACE("a torn write");
    const std::string name = LeaveATornWrite(dir.Path());
    EXPECT_EQ(SettleLastWriteCopy(LastWriteCopyName(name)), TLastWriteSettled::Completed);
    EXPECT_FALSE(fs::exists(LastWriteCopyName(name)));
    auto c = MakeContainer(name, 64);
    EXPECT_EQ(GetFile(*c, "a"), Pattern(3 * 4064, 9));
  }
  {
    SCOPED_TRACE("nothing torn");
    const std::string name = dir / "lib.QLRY";
    testing::WriteAll(LastWriteCopyName(name), {1, 2, 3});
    EXPECT_EQ(SettleLastWriteCopy(LastWriteCopyName(name)), TLastWriteSettled::Nothing);
    EXPECT_FALSE(fs::exists(LastWriteCopyName(name)));
  }
  {
    SCOPED_TRACE("a container open for writing elsewhere");
    const std::string name = dir / "lib.QLRY";
    auto writer = MakeContainer(name, 2);
    PutFile(*writer, "b", Pattern(100, 3));
    ASSERT_TRUE(fs::exists(LastWriteCopyName(name)));
    EXPECT_EQ(SettleLastWriteCopy(LastWriteCopyName(name)), TLastWriteSettled::Busy);
    EXPECT_TRUE(fs::exists(LastWriteCopyName(name)));
  }
  {
    SCOPED_TRACE("no container");
    const std::string gone = dir / "gone.QLRY";
    testing::WriteAll(LastWriteCopyName(gone), {1, 2, 3});
    EXPECT_EQ(SettleLastWriteCopy(LastWriteCopyName(gone)), TLastWriteSettled::Orphan);
    EXPECT_FALSE(fs::exists(LastWriteCopyName(gone)));
  }
}

}  // namespace
}  // namespace dbengine
