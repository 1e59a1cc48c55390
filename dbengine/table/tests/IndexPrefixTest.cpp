// The key prefixes beside index entries: their order agrees with the key
// order for every key type, direction, null and kind of text (the records'
// own compare is the oracle), searches that use them find what record
// compares find, and an order stored out of order is still refused at its
// first use.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "dbengine/table/IndexProbe.h"
#include "dbengine/table/tests/IndexTestSupport.h"
#include "dbengine/table/tests/TableTestSupport.h"

namespace dbengine {
namespace {

using testing::ModelCompare;
using testing::TRecordImage;

class IndexPrefixTest : public testing::TIndexTableTest {
 protected:
  // Creates the table and opens it.
  void CreateOpen(const TFieldDefs& defs, const TIndexDefs& indexes) {
    Create(defs, indexes);
    Open();
  }
  // The first position whose record does not sort before the key, by the
  // probe (prefixes first) or by records alone.
  int32_t LowerBound(int32_t index, const uint8_t* key, bool prefixes,
                     const TKeyCompareOptions& options = {}) {
    m->BuildIndex(index);
    const TIndexKeyProbe probe(*m, index, key, options);
    const TvzIndexOrder& order = m->IndexArray(index);
    int32_t first = 0, count = order.Count();
    while (count > 0) {
      const int32_t half = count / 2;
      const int c = prefixes ? probe(first + half)
                             : m->CompareIndexKeys(
                                   index, m->RecordCache()->GetRecordDataPtr(order[first + half]),
                                   key, options);
      if (c > 0) {
        first += half + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    return first;
  }
};

const TFieldDefs kAllTypes{
    {"ID", ftAutoInc, 0, false},  {"S", ftString, 12, false},   {"W", ftWideString, 12, false},
    {"I", ftInteger, 0, false},   {"Sm", ftSmallint, 0, false}, {"L", ftLargeint, 0, false},
    {"Wd", ftWord, 0, false},     {"B", ftBoolean, 0, false},   {"F", ftFloat, 0, false},
    {"DT", ftDateTime, 0, false}, {"D", ftDate, 0, false}};
const TIndexDefs kAllIndexes{{"ByS", "S", 0, "", ""},
                             {"BySCI", "S", ixCaseInsensitive, "", ""},
                             {"BySDown", "S", ixDescending, "", ""},
                             {"ByW", "W", 0, "", ""},
                             {"ByWCI", "W", 0, "", "W"},
                             {"ByI", "I", 0, "", ""},
                             {"ByIDown", "I", ixDescending, "", ""},
                             {"BySm", "Sm", 0, "", ""},
                             {"ByL", "L", 0, "", ""},
                             {"ByWd", "Wd", 0, "", ""},
                             {"ByB", "B", 0, "", ""},
                             {"ByF", "F", 0, "", ""},
                             {"ByFDown", "F", ixDescending, "", ""},
                             {"ByDT", "DT", 0, "", ""},
                             {"ByD", "D", 0, "", ""},
                             {"ByIS", "I;S", 0, "", ""},
                             {"BySI", "S;I", 0, "S", ""}};

// Texts that share beginnings, differ in case only, run past the prefix,
// are empty, or hold what the prefix cannot hold (CP936 characters, a
// combining mark, a control character) early or late.
const char* const kTexts[] = {"",
                              "a",
                              "A",
                              "ab",
                              "aB",
                              "abcdefg",
                              "abcdefgh",
                              "abcdefgH",
                              "abcdefgz",
                              "abcdefg\xb0\xa1",
                              "abcdefgh\xb0\xa1",
                              "\xb0\xa1",
                              "a\xb0\xa1",
                              "zz",
                              "Zz",
                              "a b",
                              "a-b",
                              "ab\t",
                              "9",
                              "~~~~~~~~~~~"};
const char16_t* const kWides[] = {u"",
                                  u"a",
                                  u"A",
                                  u"ab",
                                  u"abcdefg",
                                  u"abcdefgh",
                                  u"abcdefgH",
                                  u"abcdefg\u0301",
                                  u"abcdefgh\u0301",
                                  u"a\u0301",
                                  u"\u4e2d",
                                  u"a\u4e2d",
                                  u"zz",
                                  u"ZZ",
                                  u"a\u00e9",
                                  u"~"};

void RandomRecord(std::mt19937& rng, TRecordImage& r) {
  const auto pick = [&](uint32_t n) { return rng() % n; };
  const auto maybe = [&](const char* field, auto set) {
    if (pick(8) == 0)
      r.Null(field);
    else
      set();
  };
  maybe("S", [&] { r.Text("S", kTexts[pick(std::size(kTexts))]); });
  maybe("W", [&] { r.Wide("W", kWides[pick(std::size(kWides))]); });
  const int32_t ints[] = {INT32_MIN, -7, -1, 0, 1, 7, INT32_MAX};
  maybe("I", [&] { r.Value<int32_t>("I", ints[pick(7)]); });
  maybe("Sm", [&] { r.Value<int16_t>("Sm", static_cast<int16_t>(ints[pick(7)])); });
  const int64_t longs[] = {INT64_MIN, -256, -255, -1, 0, 1, 255, 256, 257, INT64_MAX};
  maybe("L", [&] { r.Value<int64_t>("L", longs[pick(10)]); });
  maybe("Wd", [&] { r.Value<uint16_t>("Wd", static_cast<uint16_t>(pick(3) * 40000)); });
  maybe("B", [&] { r.Value<uint8_t>("B", static_cast<uint8_t>(pick(3) * 100)); });
  const double inf = std::numeric_limits<double>::infinity();
  const double reals[] = {-inf,
                          -1e300,
                          -1.5,
                          -0.0,
                          0.0,
                          5e-324,
                          1.5,
                          1.5000000000000002,
                          inf,
                          std::numeric_limits<double>::quiet_NaN(),
                          -std::numeric_limits<double>::quiet_NaN()};
  maybe("F", [&] { r.Value("F", reals[pick(std::size(reals))]); });
  maybe("DT", [&] { r.Value("DT", 86400000.0 * 700000 + pick(6) * 0.3 - 0.6); });
  maybe("D", [&] { r.Value<int32_t>("D", static_cast<int32_t>(pick(5)) - 2); });
}

// Where two records' prefixes differ, the record compare agrees; where an
// exact prefix is equal, the records are equal.
TEST_F(IndexPrefixTest, PrefixOrderAgreesWithTheKeyOrder) {
  CreateOpen(kAllTypes, kAllIndexes);
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> records;
  for (int32_t k = 0; k < 400; ++k) {
    TRecordImage r(*m);
    r.Id(k + 1);
    RandomRecord(rng, r);
    records.push_back(r.Bytes());
    m->vzAddRecord(r.Data(), 0);
  }
  int decided = 0;
  for (int32_t i = 0; i < m->IndexCount(); ++i) {
    SCOPED_TRACE(m->IndexHeader(i).Name);
    m->BuildIndex(i);
    for (const bool ignoreCase : {false, true}) {
      TKeyCompareOptions options;
      options.CaseInsensitive = ignoreCase;
      for (size_t a = 0; a < records.size(); ++a)
        for (size_t b = 0; b < records.size(); b += 3) {
          bool exact = false;
          const uint64_t pa = m->SearchKeyPrefix(i, records[a].data(), options, exact);
          const uint64_t pb = m->SearchKeyPrefix(i, records[b].data(), options, exact);
          if (pa == 0 || pb == 0) continue;
          const int c = m->CompareIndexKeys(i, records[a].data(), records[b].data(), options);
          if (pa != pb) {
            ++decided;
            ASSERT_EQ(c, pa < pb ? 1 : -1) << a << " " << b;
          } else if (exact) {
            ASSERT_EQ(c, 0) << a << " " << b;
          }
        }
    }
    // The entries carry their records' prefixes, and the built order is the
    // order of the prefixes where they differ.
    const TvzIndexOrder& order = m->IndexArray(i);
    bool exact = false;
    for (int32_t k = 0; k < order.Count(); ++k)
      ASSERT_EQ(order.Prefix(k),
                m->SearchKeyPrefix(i, records[static_cast<size_t>(order[k])].data(), {}, exact));
    EXPECT_EQ(m->CheckIndex(i), -1);
  }
  EXPECT_GT(decided, 100000);  // the prefixes decide most compares
}

// A partial text compare (a key that matches the texts beginning with it)
// cannot go by prefixes; neither can a compare of no field.
TEST_F(IndexPrefixTest, PartialTextKeysCompareRecords) {
  CreateOpen(kAllTypes, kAllIndexes);
  for (const char* text : {"abc", "abd", "ab", "b"}) {
    Add(TRecordImage(*m).Id(m->Header().RecordCount + 1).Text("S", text).Value<int32_t>("I", 1));
  }
  const int32_t byS = m->GetIndexNo("ByS");
  m->BuildIndex(byS);
  TRecordImage key(*m);
  key.Text("S", "ab");
  TKeyCompareOptions partial;
  partial.Partial = true;
  bool exact = true;
  EXPECT_EQ(m->SearchKeyPrefix(byS, key.Data(), partial, exact), 0u);
  EXPECT_NE(m->SearchKeyPrefix(byS, key.Data(), {}, exact), 0u);
  TKeyCompareOptions none;
  none.KeyFieldCount = 0;
  EXPECT_EQ(m->SearchKeyPrefix(byS, key.Data(), none, exact), 0u);
  // "ab" partially equals "ab", "abc" and "abd": the first of them is found.
  const int32_t p = LowerBound(byS, key.Data(), true, partial);
  EXPECT_EQ(p, LowerBound(byS, key.Data(), false, partial));
  EXPECT_EQ(m->CompareIndexKeys(byS, m->RecordCache()->GetRecordDataPtr(m->IndexArray(byS)[p]),
                                key.Data(), partial),
            0);
  EXPECT_EQ(p, 0);
}

// Searches with prefixes land where searches over records do, for keys in
// the table and between them, through inserts, rewrites and deletes that
// carry the prefixes along (the orders grow past the flat form), and after
// the table is reopened.
TEST_F(IndexPrefixTest, SearchesAgreeWithRecordComparesThroughChanges) {
  CreateOpen({{"ID", ftAutoInc, 0, false}, {"S", ftString, 10, false}, {"I", ftInteger, 0, false}},
         {{"ByS", "S", 0, "", ""}, {"ByI", "I", ixDescending, "", ""}});
  std::mt19937 rng(99);
  const auto text = [&] {
    std::string t;
    const size_t n = rng() % 9;
    for (size_t k = 0; k < n; ++k) t += "aAbB\xb0\xa1z"[rng() % 7];
    if (!t.empty() && static_cast<uint8_t>(t.back()) == 0xb0) t.pop_back();
    return t;
  };
  const auto record = [&](int32_t id) {
    TRecordImage r(*m);
    r.Id(id).Text("S", text());
    if (rng() % 10 == 0)
      r.Null("I");
    else
      r.Value<int32_t>("I", static_cast<int32_t>(rng() % 3000) - 1500);
    return r;
  };
  int32_t id = 0;
  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    for (int32_t i = 0; i < m->IndexCount(); ++i) {
      EXPECT_EQ(m->CheckIndex(i), -1) << i;
      for (int k = 0; k < 60; ++k) {
        const TRecordImage key = record(0);
        ASSERT_EQ(LowerBound(i, key.Data(), true), LowerBound(i, key.Data(), false)) << i;
      }
    }
  };
  for (int step = 0; step < 9000; ++step) {
    const int32_t n = m->Header().RecordCount;
    const uint32_t op = rng() % 10;
    const int32_t current = static_cast<int32_t>(rng() % 3);
    if (n < 10 || op < 7) {
      m->vzAddRecord(record(++id).Data(), current);
    } else if (op < 9) {
      const int32_t r = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
      int32_t oldId;
      std::memcpy(&oldId, m->RecordCache()->GetRecordDataPtr(r) + m->Geometry().IdOffset, 4);
      m->vzUpdateRecord(record(oldId).Data(), current, r);
    } else {
      m->vzDeleteRecord(current, static_cast<int32_t>(rng() % static_cast<uint32_t>(n)));
    }
    if (step % 3000 == 2999) check("changes");
  }
  EXPECT_GT(m->Header().RecordCount, TvzIndexOrder::kFlatLimit);
  EXPECT_FALSE(m->IndexArray(1).IsFlat());
  Open();
  check("reopened");
}

// The engine's probe search lands on the very position with the prefixes
// and the order's sample as with record compares alone, equal keys
// included (which of them it lands on decides where a new entry goes):
// keys of the table and between them, the first and last entries, keys
// below and above every entry, prefixes shared by many keys, texts without
// a prefix, searches of some key fields and case-insensitive ones; through
// inserts, rewrites and deletes in the runs form and after a reopen (flat).
TEST_F(IndexPrefixTest, ProbeSearchesLandWhereRecordComparesLand) {
  CreateOpen({{"ID", ftAutoInc, 0, false}, {"S", ftString, 12, false}, {"I", ftInteger, 0, false}},
             {{"ByI", "I", 0, "", ""},
              {"ByIDown", "I", ixDescending, "", ""},
              {"ByS", "S", 0, "", ""},
              {"ByIS", "I;S", 0, "", ""}});
  std::mt19937 rng(31337);
  const auto text = [&] {
    // Few beginnings, so that many texts share their seven-character prefix.
    static const char* const kStarts[] = {"Alpha-B", "alpha-b", "Zeta", "\xb0\xa1\xb0\xa2", ""};
    std::string t = kStarts[rng() % std::size(kStarts)];
    for (size_t k = rng() % 4; k > 0; --k) t += "aAbz9"[rng() % 5];
    return t;
  };
  const auto record = [&](int32_t id) {
    TRecordImage r(*m);
    r.Id(id).Text("S", text());
    if (rng() % 15 == 0)
      r.Null("I");
    else
      r.Value<int32_t>("I", static_cast<int32_t>(rng() % 400) * 1000);  // many equal keys
    return r;
  };
  const auto probe = [&](int32_t i, const uint8_t* key, const TKeyCompareOptions& options,
                         bool prefixes) {
    m->BuildIndex(i);
    const int32_t n = m->Header().RecordCount;
    if (prefixes) return vzProbeSearch(n, TIndexKeyProbe(*m, i, key, options));
    const TvzIndexOrder& order = m->IndexArray(i);
    return vzProbeSearch(n, [&](int32_t p) {
      return m->CompareIndexKeys(i, m->RecordCache()->GetRecordDataPtr(order[p]), key, options);
    });
  };
  TKeyCompareOptions firstField, noCase;
  firstField.KeyFieldCount = 1;
  noCase.CaseInsensitive = true;
  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    const int32_t n = m->Header().RecordCount;
    std::vector<std::vector<uint8_t>> keys;
    for (int k = 0; k < 40; ++k) keys.push_back(record(0).Bytes());
    for (int k = 0; k < 40; ++k) {
      const auto r = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
      const uint8_t* at = m->RecordCache()->GetRecordDataPtr(r);
      keys.emplace_back(at, at + m->Geometry().RecordSize);
    }
    keys.push_back(TRecordImage(*m).Value<int32_t>("I", INT32_MIN).Text("S", "").Bytes());
    keys.push_back(TRecordImage(*m).Value<int32_t>("I", INT32_MAX).Text("S", "~~~~~~~~").Bytes());
    keys.push_back(TRecordImage(*m).Bytes());  // every field null
    for (int32_t i = 0; i < m->IndexCount(); ++i) {
      // The first and last entries' own keys.
      for (const int32_t p : {0, n - 1}) {
        const uint8_t* at = m->RecordCache()->GetRecordDataPtr(m->IndexArray(i)[p]);
        keys.emplace_back(at, at + m->Geometry().RecordSize);
      }
      for (const auto& key : keys)
        for (const TKeyCompareOptions& options : {TKeyCompareOptions{}, firstField, noCase})
          ASSERT_EQ(probe(i, key.data(), options, true), probe(i, key.data(), options, false))
              << m->IndexHeader(i).Name << " " << options.KeyFieldCount;
      keys.resize(keys.size() - 2);
    }
  };
  int32_t id = 0;
  for (int step = 0; step < 12000; ++step) {
    const int32_t n = m->Header().RecordCount;
    const uint32_t op = rng() % 10;
    const auto current = static_cast<int32_t>(rng() % 4);
    if (n < 10 || op < 7) {
      m->vzAddRecord(record(++id).Data(), current);
    } else if (op < 9) {
      const auto r = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
      int32_t oldId;
      std::memcpy(&oldId, m->RecordCache()->GetRecordDataPtr(r) + m->Geometry().IdOffset, 4);
      m->vzUpdateRecord(record(oldId).Data(), current, r);
    } else {
      m->vzDeleteRecord(current, static_cast<int32_t>(rng() % static_cast<uint32_t>(n)));
    }
    if (step % 1500 == 999) check("changes");
  }
  ASSERT_GT(m->Header().RecordCount, TvzIndexOrder::kFlatLimit);
  EXPECT_FALSE(m->IndexArray(1).IsFlat());
  Open();
  check("reopened");
  EXPECT_TRUE(m->IndexArray(1).IsFlat());
  // An empty index answers 0 either way.
  while (m->Header().RecordCount > 0) m->vzDeleteRecord(0, m->Header().RecordCount - 1);
  const TRecordImage key = record(0);
  for (int32_t i = 0; i < m->IndexCount(); ++i) EXPECT_EQ(probe(i, key.Data(), {}, true), 0);
}

// A stored order is checked when the index is first used, not at open; one
// found out of order (another program's text order, or damage that keeps
// every record once) is sorted again before any search sees it.
TEST_F(IndexPrefixTest, StoredOrderIsCheckedAtFirstUse) {
  CreateOpen({{"ID", ftAutoInc, 0, false}, {"S", ftString, 6, false}, {"I", ftInteger, 0, false}},
         {{"ByS", "S", 0, "", ""}, {"ByI", "I", 0, "", ""}});
  const char* texts[] = {"d", "b", "a", "c", "e"};
  for (int32_t r = 0; r < 5; ++r)
    Add(TRecordImage(*m).Id(r + 1).Text("S", texts[r]).Value<int32_t>("I", 10 - r));
  Close();
  // ByS (second array) stored as d, b, a, c, e: every record once, out of order.
  auto& b = store.Bytes("T.idx");
  const size_t byS = 16 + 3 * 269 + 5 * 4;
  for (int32_t k = 0; k < 5; ++k) {
    const int32_t r = k;
    std::memcpy(&b[byS + 4 * static_cast<size_t>(k)], &r, 4);
  }
  Open();
  EXPECT_FALSE(m->IndexUpToDate(1));  // not checked yet
  EXPECT_FALSE(m->IndexUpToDate(2));
  // The first search brings it in order and finds every key.
  for (const char* t : texts) {
    TRecordImage key(*m);
    key.Text("S", t);
    const int32_t p = LowerBound(1, key.Data(), true);
    ASSERT_LT(p, 5);
    EXPECT_EQ(
        m->CompareIndexKeys(1, m->RecordCache()->GetRecordDataPtr(m->IndexArray(1)[p]), key.Data()),
        0)
        << t;
  }
  EXPECT_TRUE(m->IndexUpToDate(1));
  const TvzIndexOrder& order = m->IndexArray(1);
  EXPECT_EQ((std::vector<int32_t>{order[0], order[1], order[2], order[3], order[4]}),
            (std::vector<int32_t>{2, 1, 3, 0, 4}));
  // ByI was stored in order: kept as it was.
  EXPECT_EQ(m->CheckIndex(2), -1);
  // The sorted order is what the next close stores.
  Open();
  const TvzIndexOrder& again = m->IndexArray(1);
  EXPECT_EQ(again[0], 2);
  EXPECT_EQ(m->CheckIndex(1), -1);
}

}  // namespace
}  // namespace dbengine
