#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/core/BodyCache.h"

namespace server {
namespace {

TBodyCache::TText Text(std::size_t n, char c = 'a') {
  return std::make_shared<const std::string>(n, c);
}

// A text is found only under the stamp it was kept with, for its own
// library, field and node; stamp 0 names no value.
TEST(BodyCacheTest, ATextIsFoundOnlyForItsOwnValue) {
  TBodyCache cache;
  const auto text = Text(10);
  cache.Keep("A.QLRY", "Doc", 2, 7, text);
  EXPECT_EQ(cache.Find("A.QLRY", "Doc", 2, 7), text);
  struct {
    const char* what;
    const char* library;
    const char* field;
    std::int64_t tid;
    std::uint64_t stamp;
  } const misses[] = {
      {"another stamp", "A.QLRY", "Doc", 2, 8},  {"another node", "A.QLRY", "Doc", 3, 7},
      {"another field", "A.QLRY", "Adjunct", 2, 7}, {"another library", "B.QLRY", "Doc", 2, 7},
      {"stamp 0", "A.QLRY", "Doc", 2, 0},
  };
  for (const auto& m : misses)
    EXPECT_EQ(cache.Find(m.library, m.field, m.tid, m.stamp), nullptr) << m.what;
  cache.Keep("A.QLRY", "Doc", 4, 0, Text(5));
  EXPECT_EQ(cache.Count(), 1u);
}

// FindAny answers the entry of the library, field and node with the stamp
// it was kept under, whatever stamp the caller will hold against it.
TEST(BodyCacheTest, FindAnyAnswersTheEntryWithItsStamp) {
  TBodyCache cache;
  const auto text = Text(10);
  cache.Keep("A.QLRY", "Doc", 2, 7, text);
  const TBodyCache::TKept kept = cache.FindAny("A.QLRY", "Doc", 2);
  EXPECT_EQ(kept.Stamp, 7u);
  EXPECT_EQ(kept.Text, text);
  struct {
    const char* what;
    const char* library;
    const char* field;
    std::int64_t tid;
  } const misses[] = {
      {"another node", "A.QLRY", "Doc", 3},
      {"another field", "A.QLRY", "Adjunct", 2},
      {"another library", "B.QLRY", "Doc", 2},
  };
  for (const auto& m : misses) {
    const TBodyCache::TKept none = cache.FindAny(m.library, m.field, m.tid);
    EXPECT_EQ(none.Stamp, 0u) << m.what;
    EXPECT_EQ(none.Text, nullptr) << m.what;
  }
}

// A newer value's text replaces an older one; a reader that took its stamp
// before a save and keeps its text after the saved value's does not put the
// older text back.
TEST(BodyCacheTest, ANewerValueWinsWhicheverTextIsKeptLast) {
  TBodyCache cache;
  const auto older = Text(10, 'o'), newer = Text(12, 'n');
  cache.Keep("A.QLRY", "Doc", 2, 5, older);
  cache.Keep("A.QLRY", "Doc", 2, 9, newer);
  cache.Keep("A.QLRY", "Doc", 2, 5, older);
  EXPECT_EQ(cache.Find("A.QLRY", "Doc", 2, 9), newer);
  EXPECT_EQ(cache.Find("A.QLRY", "Doc", 2, 5), nullptr);
  EXPECT_EQ(cache.Count(), 1u);
  EXPECT_EQ(cache.Bytes(), 12u);
}

// The texts stay within the capacity: the least recently used go first, and
// one above an eighth of the capacity is not kept at all. A text handed out
// stays whole after its entry is gone.
TEST(BodyCacheTest, TheLeastRecentlyUsedGoWhenTheCapacityIsReached) {
  TBodyCache cache(800);
  for (int tid = 1; tid <= 8; ++tid) cache.Keep("A.QLRY", "Doc", tid, 100 + tid, Text(100));
  EXPECT_EQ(cache.Bytes(), 800u);
  const auto first = cache.Find("A.QLRY", "Doc", 1, 101);  // now the most recently used
  ASSERT_NE(first, nullptr);
  cache.Keep("A.QLRY", "Doc", 9, 109, Text(100));
  EXPECT_EQ(cache.Bytes(), 800u);
  EXPECT_NE(cache.Find("A.QLRY", "Doc", 1, 101), nullptr);
  EXPECT_EQ(cache.Find("A.QLRY", "Doc", 2, 102), nullptr);
  EXPECT_NE(cache.Find("A.QLRY", "Doc", 9, 109), nullptr);

  cache.Keep("A.QLRY", "Doc", 10, 110, Text(101));
  EXPECT_EQ(cache.Find("A.QLRY", "Doc", 10, 110), nullptr);
  for (int tid = 3; tid <= 9; ++tid) cache.Keep("A.QLRY", "Doc", tid + 20, 200 + tid, Text(100));
  EXPECT_EQ(cache.Find("A.QLRY", "Doc", 1, 101), nullptr);
  EXPECT_EQ(*first, std::string(100, 'a'));
}

// A text whose buffer is far larger than the text (as escaping leaves it)
// is kept as a copy of its own size, so the capacity bounds memory, not
// only lengths; the caller's text stays as it was.
TEST(BodyCacheTest, AKeptTextHoldsNoSpareBuffer) {
  TBodyCache cache;
  for (const std::size_t spare : {std::size_t{0}, std::size_t{40000}}) {
    auto built = std::make_shared<std::string>(std::string(80000, 'b'));
    built->reserve(built->size() + spare);
    const std::size_t before = built->capacity();
    const TBodyCache::TText text = built;
    const auto answered = cache.Keep("A.QLRY", "Doc", 2, 10 + spare, text);
    const auto kept = cache.Find("A.QLRY", "Doc", 2, 10 + spare);
    ASSERT_NE(kept, nullptr) << spare;
    // The reply sends the very text the next reads find.
    EXPECT_EQ(answered, kept) << spare;
    EXPECT_EQ(*kept, *text);
    EXPECT_LE(kept->capacity(), kept->size() + kept->size() / 16) << spare;
    EXPECT_EQ(kept == text, spare == 0) << spare;
    EXPECT_EQ(text->capacity(), before);
  }
}

// Keep answers the text that stands for the value from then on: its own, the
// one another reader kept for the same value first, or the given one when
// the entry holds a newer value or the text is not kept.
TEST(BodyCacheTest, KeepAnswersTheTextTheNextReadsFind) {
  TBodyCache cache(1000);
  const auto first = Text(10), second = Text(10), older = Text(10), large = Text(200);
  EXPECT_EQ(cache.Keep("A.QLRY", "Doc", 2, 7, first), first);
  EXPECT_EQ(cache.Keep("A.QLRY", "Doc", 2, 7, second), first);
  EXPECT_EQ(cache.Keep("A.QLRY", "Doc", 2, 6, older), older);
  EXPECT_EQ(cache.Keep("A.QLRY", "Doc", 3, 7, large), large);
  EXPECT_EQ(cache.Keep("A.QLRY", "Doc", 4, 0, second), second);
  EXPECT_EQ(cache.Find("A.QLRY", "Doc", 2, 7), first);
  EXPECT_EQ(cache.Count(), 1u);
}

// The texts of libraries nobody has open go; those of open ones stay.
TEST(BodyCacheTest, LibrariesNobodyHasOpenLetTheirTextsGo) {
  TBodyCache cache;
  cache.Keep("Open.QLRY", "Doc", 2, 1, Text(100));
  cache.Keep("Open.QLRY", "Adjunct", 2, 2, Text(50));
  cache.Keep("Closed.QLRY", "Doc", 2, 3, Text(200));
  cache.Keep("Closed.QLRY", "Doc", 3, 4, Text(300));
  std::vector<std::string> asked;
  const auto open = [&](const std::string& library) {
    asked.push_back(library);
    return library == "Open.QLRY";
  };
  EXPECT_EQ(cache.DropLibrariesUnless(open), 2u);
  EXPECT_EQ(asked.size(), 2u) << "once per library";
  EXPECT_EQ(cache.Count(), 2u);
  EXPECT_EQ(cache.Bytes(), 150u);
  EXPECT_NE(cache.Find("Open.QLRY", "Doc", 2, 1), nullptr);
  EXPECT_EQ(cache.Find("Closed.QLRY", "Doc", 2, 3), nullptr);
  EXPECT_EQ(cache.DropLibrariesUnless(open), 0u);
  // The order of use stays whole: a later push-out still works.
  cache.Keep("Open.QLRY", "Doc", 9, 5, Text(TBodyCache::kDefaultCapacity / 8));
  EXPECT_LE(cache.Bytes(), TBodyCache::kDefaultCapacity);
}

}  // namespace
}  // namespace server
