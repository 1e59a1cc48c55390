// Bytes inserted into a container image or cut out of it, at every place: a
// copy that lost a piece or gained one. Page places follow from the page
// size alone and the check values cannot tell a page from bytes shifted into
// its place, so every open must either refuse the image or answer each file
// with exactly the bytes stored, never other bytes and never "no such file".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbengine/storage/container/MemoryEnv.h"
#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/container/tests/VSContainerTestUtil.h"

namespace dbengine {
namespace {

using namespace containertest;

constexpr int32_t kPage = 544;

struct StoredFile {
  const char* path;
  size_t size;
};
// A folder, an empty file, files ending inside and at the end of a page.
const StoredFile kFiles[] = {
    {"a", 1300}, {"b", 10}, {"dir/c", 600}, {"d", 0}, {"e", 2 * (kPage - PageHeaderSize)},
    {"f", 2000}};

std::vector<uint8_t> Content(size_t i) {
  return Pattern(kFiles[i].size, static_cast<uint32_t>(i + 1));
}

enum class Splice { Cut, InsertZeros, InsertCopy };

struct SpliceCase {
  Splice how;
  size_t size;
};
// Word-sized zero runs leave the word-XOR check values of the pages they
// shift as they were; whole pages shift every later page onto a neighbour
// with a sound header.
const SpliceCase kSplices[] = {
    {Splice::Cut, 1},          {Splice::Cut, 4},          {Splice::Cut, 32},
    {Splice::Cut, kPage},      {Splice::InsertZeros, 1},  {Splice::InsertZeros, 4},
    {Splice::InsertZeros, 32}, {Splice::InsertZeros, kPage}, {Splice::InsertCopy, 4},
    {Splice::InsertCopy, 32},  {Splice::InsertCopy, kPage},
};

// The image with `k` applied at `at`; false when it does not apply there.
bool Spliced(const std::vector<uint8_t>& good, const SpliceCase& k, size_t at,
             std::vector<uint8_t>& out) {
  out = good;
  const auto pos = out.begin() + static_cast<long>(at);
  switch (k.how) {
    case Splice::Cut:
      if (at + k.size > good.size()) return false;
      out.erase(pos, pos + static_cast<long>(k.size));
      return true;
    case Splice::InsertZeros:
      out.insert(pos, k.size, 0);
      return true;
    case Splice::InsertCopy:  // the bytes just before the place, once more
      if (at < k.size) return false;
      out.insert(pos, good.begin() + static_cast<long>(at - k.size),
                 good.begin() + static_cast<long>(at));
      return true;
  }
  return false;
}

// What an open of the image gives for each file: "" when every file reads
// back exactly or the container refused the image; otherwise what went wrong.
std::string Verdict(TMemoryEnv& env, const std::string& name, const std::string& password) {
  std::unique_ptr<TVSContainer> c;
  try {
    c = MakeContainer(name, 64, password, kPage, 2, &env);
  } catch (const platform::Exception&) {
    return {};  // refused as damaged
  }
  std::string wrong;
  for (size_t i = 0; i < std::size(kFiles); ++i) {
    try {
      const int32_t h = c->FileOpen(kFiles[i].path, 0);
      if (h < 0) {
        wrong += std::string(" missing ") + kFiles[i].path;
        continue;
      }
      std::vector<uint8_t> out(static_cast<size_t>(std::max<int64_t>(c->FileGetSize(h), 0)));
      const int32_t got = c->FileRead(h, out.data(), static_cast<int32_t>(out.size()));
      c->FileClose(h);
      if (got != static_cast<int32_t>(out.size())) {
        if (c->LastError() >= 0) wrong += std::string(" short read without error ") + kFiles[i].path;
        continue;  // reported as damage
      }
      if (out != Content(i)) wrong += std::string(" wrong bytes ") + kFiles[i].path;
    } catch (const platform::Exception&) {
      // reported as damage
    }
  }
  return wrong;
}

TEST(ContainerSpliceTest, InsertedOrCutBytesAreDamageOrHarmless) {
  FastPasswords fast;
  for (const char* password : {"", "pw"}) {
    SCOPED_TRACE(std::string("password \"") + password + "\"");
    TMemoryEnv env;
    const std::string name = "s.QLRY";
    {
      auto c = MakeContainer(name, fmCreate, password, kPage, 2, &env);
      ASSERT_TRUE(c->ForceDirectories("dir"));
      for (size_t i = 0; i < std::size(kFiles); ++i) PutFile(*c, kFiles[i].path, Content(i));
    }
    const auto good = env.Get(name);
    ASSERT_EQ(Verdict(env, name, password), "");
    int failures = 0;
    std::vector<uint8_t> bytes;
    for (const SpliceCase& k : kSplices) {
      for (size_t at = 0; at <= good.size() && failures < 10; ++at) {
        if (!Spliced(good, k, at, bytes)) continue;
        env.Put(name, bytes);
        const std::string wrong = Verdict(env, name, password);
        if (wrong.empty()) continue;
        ++failures;
        ADD_FAILURE() << (k.how == Splice::Cut ? "cut " : k.how == Splice::InsertZeros
                                                             ? "inserted zeros "
                                                             : "inserted copy ")
                      << k.size << " bytes at " << at << ":" << wrong;
      }
    }
  }
}

// A growth the header never recorded (a crash between the two) leaves whole
// zero-filled pages beyond the counted ones: harmless, the container opens.
TEST(ContainerSpliceTest, UnrecordedZeroPagesAtTheEndAreHarmless) {
  FastPasswords fast;
  TMemoryEnv env;
  const std::string name = "z.QLRY";
  {
    auto c = MakeContainer(name, fmCreate, "", kPage, 2, &env);
    for (size_t i = 0; i < std::size(kFiles); ++i)
      if (std::string(kFiles[i].path).find('/') == std::string::npos)
        PutFile(*c, kFiles[i].path, Content(i));
  }
  auto bytes = env.Get(name);
  bytes.resize(bytes.size() + 3 * kPage, 0);
  env.Put(name, bytes);
  auto c = MakeContainer(name, 34, "", kPage, 2, &env);
  EXPECT_EQ(GetFile(*c, "a"), Content(0));
  EXPECT_EQ(GetFile(*c, "f"), Content(5));
  // A byte that is not zero there is not what a growth leaves.
  c.reset();
  bytes[bytes.size() - kPage + 7] = 1;
  env.Put(name, bytes);
  EXPECT_THROW(MakeContainer(name, 34, "", kPage, 2, &env), platform::Exception);
}

}  // namespace
}  // namespace dbengine
