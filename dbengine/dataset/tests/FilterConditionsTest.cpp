/*
 * Tests how filter texts select records. TSearchParser turns a text into operations with PreParse,
 * and only then do Operations, Parse and IsRecordMatches have anything to work on.
 * TVizuFilterConditions picks an index for one condition with ConditionIndex, turns value texts
 * into record-shaped buffers with PrepareValueBuffer and answers array queries with
 * GetMatchedRecordsArray. Every indexed field has an unindexed twin filled with the same value, so
 * the index path and the scan path can be compared on the same records. Throughout, a null sorts
 * below every value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "dbengine/dataset/FilterConditions.h"
#include "dbengine/dataset/tests/DatasetFilterTestSupport.h"

namespace dbengine {
namespace {

using testing::IndexDef;
using testing::TFilterTable;
using Records = std::vector<int32_t>;

// Several tests need a text whose two bytes form one character, so cutting, counting and like
// patterns must treat both bytes as a unit.
const std::string kZhong = "\xD6\xD0";  // a two-byte character of code page 936
const std::string kWen = "\xCE\xC4";

// The schema that every table in these tests shares. "Short" is only two characters wide so that
// cut texts and over-long patterns can be tested. ParentID and Deleted back the compound index.
TFieldDefs ConditionFields() {
  return {{"ID", ftAutoInc, 0, false},       {"Num", ftInteger, 0, false},
          {"Other", ftInteger, 0, false},    {"Name", ftString, 10, false},
          {"Plain", ftString, 10, false},    {"Sens", ftString, 10, false},
          {"Wide", ftWideString, 20, false}, {"WidePlain", ftWideString, 20, false},
          {"Flag", ftBoolean, 0, false},     {"Small", ftSmallint, 0, false},
          {"W", ftWord, 0, false},           {"Big", ftLargeint, 0, false},
          {"Money", ftFloat, 0, false},      {"Cash", ftCurrency, 0, false},
          {"Day", ftDate, 0, false},         {"Clock", ftTime, 0, false},
          {"Stamp", ftDateTime, 0, false},   {"Bcd", ftBCD, 0, false},
          {"Raw", ftBytes, 4, false},        {"Memo", ftMemo, 0, false},
          {"ParentID", ftInteger, 0, false}, {"Deleted", ftInteger, 0, false},
          {"Short", ftString, 2, false},     {"Folded", ftString, 10, false}};
}

// Num, Name (both case rules), Wide and ParentID are indexed; Other, Plain
// and WidePlain are their unindexed twins; Sens has only a case-sensitive
// index, and a descending one that conditions must not take; Folded's only
// index folds case through its per-field flag, not the whole-index option.
TIndexDefs ConditionIndexes() {
  // The fifth IndexDef argument names the field whose case is folded. Only ixFolded passes it, so
  // that index differs from ixNameCI only in how it folds case.
  return {IndexDef("ixNum", "Num"),
          IndexDef("ixName", "Name"),
          IndexDef("ixNameCI", "Name", ixCaseInsensitive),
          IndexDef("ixSensDesc", "Sens", ixDescending),
          IndexDef("ixSens", "Sens"),
          IndexDef("ixWide", "Wide"),
          IndexDef("ixParent", "ParentID;Deleted"),
          IndexDef("ixFolded", "Folded", 0, "", "Folded")};
}

// Fixture that holds one empty table. Each test fills it through AddNumbers or AddTexts. Record
// numbers follow the order of the additions across all calls, so a second AddTexts call continues
// from where the first one stopped.
class FilterConditionsTest : public ::testing::Test {
 protected:
  // The initializer list reads t.Table() to build source. It relies on t being declared before
  // source, because members are built in declaration order.
  FilterConditionsTest() : t(ConditionFields(), ConditionIndexes()), source(t.Table()) {}

  // The records a filter text selects. Every answer of the whole-table pass
  // is checked against the one-record pass on each record.
  Records Select(const std::string& filter, TFilterOptions options = 0) {
    // A new parser per call keeps one filter's operations out of the next.
    TSearchParser parser(source);
    parser.PreParse(filter, options);
    const TBitsArray& bits = parser.Parse();
    Records selected;
    for (int32_t r = 0; r < bits.Count(); ++r) {
      const auto record = t.Record(r);
      // Parse fills the bits for the whole table, possibly through an index, while IsRecordMatches
      // tests one record image. Any disagreement is reported with the filter text and the record
      // number.
      EXPECT_EQ(bits.GetBit(r), parser.IsRecordMatches(record.data())) << filter << " record " << r;
      if (bits.GetBit(r)) selected.push_back(r);
    }
    return selected;
  }
  // The one condition of a filter text, parsed.
  TSearchOperation Condition(const std::string& filter, TFilterOptions options = 0) {
    TSearchParser parser(source);
    parser.PreParse(filter, options);
    // A compound text such as "a and b" would give more operations. This helper serves only single
    // conditions and returns a copy of the first operation.
    EXPECT_EQ(parser.Operations().size(), 1u);
    return parser.Operations().at(0);
  }
  // Writes each value into both the field and its twin. A nullopt leaves both fields null. When
  // wide is true, SetWide is used so that the text lands in a wide-string field.
  void AddTexts(const std::string& field, const std::string& twin,
                const std::vector<std::optional<std::string>>& values, bool wide = false) {
    for (const auto& v : values) {
      auto r = t.NewRecord();
      if (v) {
        // When field and twin are the same, as in the Short test, the value is simply written
        // twice.
        for (const auto& f : {field, twin}) wide ? t.SetWide(r, f, *v) : t.SetText(r, f, *v);
      }
      t.Add(r);
    }
  }
  // The same as AddTexts for the Num/Other pair. Num is indexed and Other is not, so both paths
  // see identical data.
  void AddNumbers(const std::vector<std::optional<int32_t>>& values) {
    for (const auto& v : values) {
      auto r = t.NewRecord();
      if (v) {
        t.Set<int32_t>(r, "Num", *v);
        t.Set<int32_t>(r, "Other", *v);
      }
      t.Add(r);
    }
  }
  // Reads one field out of a full record-layout buffer at the field's offset. memcpy avoids a
  // misaligned read of an int32, int64 or double.
  template <class T>
  T ValueOf(const std::vector<uint8_t>& buffer, const std::string& field) {
    T value;
    const int32_t f = t.FieldNo(field);
    std::memcpy(&value, buffer.data() + t.Geometry().FieldOffsets[static_cast<size_t>(f)],
                sizeof value);
    return value;
  }

  // The helper table that owns the schema, the records and the indexes.
  TFilterTable t;
  // Built over t's table. Every Select and Condition in a test shares it, and it sees records
  // added after it was built.
  TVizuFilterConditions source;
};

// ---- the operator grid ------------------------------------------------------

struct GridCase {
  // Label for SCOPED_TRACE.
  const char* what;
  // The Num/Other value for each record in order, where nullopt leaves both fields null.
  std::vector<std::optional<int32_t>> values;
};

// The comparison value is always 5. The cases put 5 below, above, among or equal to every stored
// value, and some cases include nulls.
TEST_F(FilterConditionsTest, OperatorGridOnAnIndexedFieldGivesComplementarySetsLikeTheScan) {
  const GridCase cases[] = {
      {"5 absent", {1, 3, 7, 9, 3}},    {"all 5", {5, 5, 5, 5}},
      {"5 below all", {6, 7, 8, 6}},    {"5 above all", {1, 2, 3, 2}},
      {"mixed", {5, 1, 5, 9, 3, 5, 7}}, {"with nulls", {std::nullopt, 5, std::nullopt, 2, 8, 5}},
  };
  // One filter operator and its reference predicate over an optional value, where a missing value
  // stands for null.
  struct Op {
    const char* text;
    bool (*holds)(std::optional<int32_t>);
  };
  // A null sorts before every value.
  const Op ops[] = {
      {"<", [](std::optional<int32_t> v) { return !v || *v < 5; }},
      {"<=", [](std::optional<int32_t> v) { return !v || *v <= 5; }},
      {"=", [](std::optional<int32_t> v) { return v && *v == 5; }},
      {">=", [](std::optional<int32_t> v) { return v && *v >= 5; }},
      {">", [](std::optional<int32_t> v) { return v && *v > 5; }},
      {"<>", [](std::optional<int32_t> v) { return !v || *v != 5; }},
  };
  // Each case gets a fresh table so that record numbers start at 0 and match the positions in
  // c.values.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TFilterTable table(ConditionFields(), ConditionIndexes());
    TVizuFilterConditions conditions(table.Table());
    for (const auto& v : c.values) {
      auto r = table.NewRecord();
      if (v) {
        table.Set<int32_t>(r, "Num", *v);
        table.Set<int32_t>(r, "Other", *v);
      }
      table.Add(r);
    }
    // Remembers each operator's expected set so the complement identities can be checked once
    // every operator has run.
    std::map<std::string, Records> found;
    for (const auto& op : ops) {
      SCOPED_TRACE(op.text);
      Records expected;
      for (size_t r = 0; r < c.values.size(); ++r)
        if (op.holds(c.values[r])) expected.push_back(static_cast<int32_t>(r));
      // Only Num has an index, so the same text runs once through the index path and once through
      // the scan path.
      for (const char* field : {"Num", "Other"}) {
        TSearchParser parser(conditions);
        parser.PreParse(std::string(field) + " " + op.text + " 5");
        const TSearchOperation& condition = parser.Operations().at(0);
        // ConditionIndex returns a non-negative index number when it can bound the condition and
        // -1 otherwise.
        EXPECT_EQ(conditions.ConditionIndex(condition, 0) >= 0, std::string(field) == "Num");
        Records selected;
        const TBitsArray& bits = parser.Parse();
        for (int32_t r = 0; r < bits.Count(); ++r)
          if (bits.GetBit(r)) selected.push_back(r);
        EXPECT_EQ(selected, expected) << field;
      }
      found[op.text] = expected;
    }
    const auto n = c.values.size();
    // With "with nulls" ({null,5,null,2,8,5}), "<" holds for records 0, 2 and 3 and ">=" for 1, 4
    // and 5, so 3 + 3 gives all 6 records. Nulls fall on the "<" side.
    EXPECT_EQ(found["<"].size() + found[">="].size(), n);
    EXPECT_EQ(found["<="].size() + found[">"].size(), n);
    EXPECT_EQ(found["="].size() + found["<>"].size(), n);
    // Splitting "<=" into "<" plus "=" checks that the equal records are counted exactly once.
    EXPECT_EQ(found["<"].size() + found["="].size(), found["<="].size());
  }
}

// 7 lies above every stored value, so a lookup for it runs past the last key. Num >= 3 must still
// find record 2, whose value is exactly the largest key.
TEST_F(FilterConditionsTest, AValueAboveEveryRecordSelectsNothingWithGreaterOperators) {
  AddNumbers({1, 2, 3});
  EXPECT_EQ(Select("Num > 7"), Records{});
  EXPECT_EQ(Select("Num >= 7"), Records{});
  EXPECT_EQ(Select("Num >= 3"), Records{2});
  EXPECT_EQ(Select("Num < 7"), (Records{0, 1, 2}));
}

// ---- index path against scan path ------------------------------------------

TEST(FilterConditionsRandom, TheIndexPathSelectsWhatTheScanOfTheSameTableSelects) {
  // A fixed seed makes every run build the same tables.
  std::mt19937 random(4142);
  // Mixed case, shared prefixes and the empty text exercise partial, case-folded and null
  // compares.
  const char* letters[] = {"a", "b", "A", "B", "ab", "aB", "Ab", "ba", "abc", ""};
  for (int round = 0; round < 12; ++round) {
    TFilterTable t(ConditionFields(), ConditionIndexes());
    TVizuFilterConditions source(t.Table());
    // n ranges from 0 to 59, so some rounds test an empty table.
    const int n = static_cast<int>(random() % 60);
    for (int i = 0; i < n; ++i) {
      auto r = t.NewRecord();
      // About one record in five is left null on each group of fields.
      if (random() % 5) {
        // Stored values run from -4 to 4, while the filter values run from -5 to 5. The ends
        // therefore fall below and above every key.
        const auto v = static_cast<int32_t>(random() % 9) - 4;
        t.Set<int32_t>(r, "Num", v);
        t.Set<int32_t>(r, "Other", v);
      }
      if (random() % 5) {
        const std::string s = letters[random() % 10];
        for (const char* f : {"Name", "Plain", "Folded"}) t.SetText(r, f, s);
        for (const char* f : {"Wide", "WidePlain"}) t.SetWide(r, f, s);
      }
      t.Add(r);
    }
    for (const char* op : {"<", "<=", "=", ">=", ">", "<>"}) {
      for (int v = -5; v <= 5; ++v) {
        const std::string value = std::to_string(v);
        // An indexed filter text and its unindexed twin, parsed with the same options so that only
        // the access path differs.
        struct Pair {
          std::string indexed, scanned;
          TFilterOptions options;
        };
        std::vector<Pair> pairs = {
            {"Num " + std::string(op) + " " + value, "Other " + std::string(op) + " " + value, 0}};
        // (v + 5) % 10 walks all ten letters as v runs from -5 to 4. v = 4 picks the empty text,
        // and v = 5 wraps back to "a".
        const std::string text = "'" + std::string(letters[(v + 5) % 10]) + "'";
        for (int options : {0, 1, 2, 3}) {  // every combination of the two options
          pairs.push_back({"Name " + std::string(op) + " " + text,
                           "Plain " + std::string(op) + " " + text,
                           static_cast<TFilterOptions>(options)});
          // Folded has no unindexed twin of its own. Plain holds the same text, so it serves as
          // the scan reference.
          pairs.push_back({"Folded " + std::string(op) + " " + text,
                           "Plain " + std::string(op) + " " + text,
                           static_cast<TFilterOptions>(options)});
          pairs.push_back({"Wide " + std::string(op) + " " + text,
                           "WidePlain " + std::string(op) + " " + text,
                           static_cast<TFilterOptions>(options)});
        }
        for (const auto& pair : pairs) {
          SCOPED_TRACE(pair.indexed + " options " + std::to_string(pair.options));
          TSearchParser indexed(source), scanned(source);
          indexed.PreParse(pair.indexed, pair.options);
          scanned.PreParse(pair.scanned, pair.options);
          const TBitsArray& a = indexed.Parse();
          const TBitsArray& b = scanned.Parse();
          // Parse gives one bit per record, so the count must equal n even when no bit is set.
          ASSERT_EQ(a.Count(), n);
          for (int32_t r = 0; r < n; ++r) EXPECT_EQ(a.GetBit(r), b.GetBit(r)) << "record " << r;
        }
      }
    }
  }
}

// Nulls are stored among the values so that the null tests and the "<" and "<>" sets include them.
TEST_F(FilterConditionsTest, DroppingTheIndexChangesNoAnswer) {
  AddNumbers({4, std::nullopt, 9, 4, -2, 7, std::nullopt, 4});
  std::vector<Records> before;
  const char* filters[] = {"Num < 4",  "Num <= 4",    "Num = 4",         "Num >= 4", "Num > 4",
                           "Num <> 4", "Num is null", "Num is not null", "ID > 3",   "ID = 2"};
  for (const char* f : filters) before.push_back(Select(f));
  // Both conditions start out able to use an index.
  EXPECT_GE(source.ConditionIndex(Condition("Num = 4"), 0), 0);
  EXPECT_GE(source.ConditionIndex(Condition("ID = 2"), 0), 0);
  // Only ixNum is removed. The answers afterwards come from the scan and must equal the index
  // answers saved before.
  t.Table().DeleteIndex("ixNum", true);
  EXPECT_EQ(source.ConditionIndex(Condition("Num = 4"), 0), -1);
  for (size_t i = 0; i < std::size(filters); ++i)
    EXPECT_EQ(Select(filters[i]), before[i]) << filters[i];
  // Num = 4 selects the records holding 4, which are 0, 3 and 7.
  EXPECT_EQ(before[2], (Records{0, 3, 7}));
  EXPECT_EQ(before[8], (Records{3, 4, 5, 6, 7}));  // ids 4 to 8
}

// ---- nulls, partial texts, like -------------------------------------------

TEST_F(FilterConditionsTest, IsNullAndIsNotNullSplitTheTableAndNullsAreBelowEveryValue) {
  // Records 0 and 3 are null, and the rest hold 0, 1 and 2.
  AddNumbers({std::nullopt, 0, 1, std::nullopt, 2});
  EXPECT_EQ(Select("Num is null"), (Records{0, 3}));
  EXPECT_EQ(Select("Num is not null"), (Records{1, 2, 4}));
  // Num < 1 takes the two nulls along with record 1 (value 0), because nulls sort below every
  // value. The unindexed Other gives the same set.
  EXPECT_EQ(Select("Num < 1"), (Records{0, 1, 3}));
  EXPECT_EQ(Select("Other < 1"), (Records{0, 1, 3}));
  EXPECT_EQ(Select("Other is null"), (Records{0, 3}));
  // An empty text means null unless partial compares are off.
  AddTexts("Name", "Plain", {std::nullopt, "", "x"});
  // Records 0 to 4 never had Name set, and record 5 was added null, so all six are null. Record 6
  // holds an empty text, which is not null, so it falls on the <> side with record 7.
  EXPECT_EQ(Select("Name = ''"), (Records{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(Select("Name <> ''"), (Records{6, 7}));
}

// The values include a case variant ("aB"), a longer match ("abc", "abd"), a shorter one ("a") and
// a null.
TEST_F(FilterConditionsTest, APartialTextMatchesTheValuesThatBeginWithIt) {
  AddTexts("Name", "Plain", {"ab", "abc", "a", "aB", "b", std::nullopt, "abd"});
  for (const char* field : {"Name", "Plain"}) {
    SCOPED_TRACE(field);
    const std::string f = field;
    // By default 'ab' matches every value that begins with ab, so "ab", "abc" and "abd" match. A
    // trailing * gives the same result.
    EXPECT_EQ(Select(f + " = 'ab'"), (Records{0, 1, 6}));
    EXPECT_EQ(Select(f + " = 'ab*'"), (Records{0, 1, 6}));
    // With partial compares off, only the exact value matches.
    EXPECT_EQ(Select(f + " = 'ab'", foNoPartialCompare), Records{0});
    // Folding case adds record 3, "aB".
    EXPECT_EQ(Select(f + " = 'ab'", foCaseInsensitive), (Records{0, 1, 3, 6}));
    // "<>" is the complement of "=" and includes the null record 5.
    EXPECT_EQ(Select(f + " <> 'ab'"), (Records{2, 3, 4, 5}));
  }
  // A partial text is never bounded through an index; a whole one is.
  EXPECT_EQ(source.ConditionIndex(Condition("Name = 'ab'"), 0), -1);
  // The options passed to ConditionIndex must agree with those the condition was parsed with for
  // the index to be chosen.
  EXPECT_GE(source.ConditionIndex(Condition("Name = 'ab'", foNoPartialCompare), foNoPartialCompare),
            0);
}

// Record 3 is null. The Name and Plain twins must give identical like and not-like sets.
TEST_F(FilterConditionsTest, LikeGivesTheSameSetOnIndexedAndUnindexedFields) {
  AddTexts("Name", "Plain", {"apple", "Apricot", "banana", std::nullopt, "grape", "a"});
  // Each case pairs a pattern and its options with the expected like set and not-like set.
  const struct {
    const char* pattern;
    TFilterOptions options;
    Records like, notLike;
  } cases[] = {
      {"a%", 0, {0, 5}, {1, 2, 4}},
      {"a%", foCaseInsensitive, {0, 1, 5}, {2, 4}},
      {"%an%", 0, {2}, {0, 1, 4, 5}},
      {"_", 0, {5}, {0, 1, 2, 4}},
  };
  // Each like set and its not-like set together cover every record except the null one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    for (const char* field : {"Name", "Plain"}) {
      const std::string f = field;
      // '%' matches any run of characters and '_' exactly one, so '_' selects only record 5, "a".
      EXPECT_EQ(Select(f + " like '" + c.pattern + "'", c.options), c.like);
      // "not like" never matches a null either.
      EXPECT_EQ(Select(f + " not like '" + c.pattern + "'", c.options), c.notLike);
    }
  }
}

// Records 0 to 2 combine the two two-byte characters, records 3 and 4 differ only in case, and
// record 5 is null.
TEST_F(FilterConditionsTest, WideStringLikeAnswersTheSameOverTheTableAndPerRecord) {
  // The final true routes the texts through SetWide.
  AddTexts("Wide", "WidePlain",
           {kZhong + kWen, kZhong, kWen + kZhong, "Quill", "quiLL", std::nullopt}, true);
  EXPECT_EQ(Select("Wide like '" + kZhong + "%'"), (Records{0, 1}));
  EXPECT_EQ(Select("WidePlain like '%" + kZhong + "'"), (Records{1, 2}));
  // '_' matches record 2 only, which shows that each two-byte character counts as a single
  // character in the wide compare.
  EXPECT_EQ(Select("Wide like '_" + kZhong + "'"), Records{2});
  EXPECT_EQ(Select("Wide like 'quill'"), Records{});
  // Without foCaseInsensitive, "quill" matches neither record. With it, both case variants match.
  EXPECT_EQ(Select("Wide like 'quill'", foCaseInsensitive), (Records{3, 4}));
  // The case-sensitive 'q%' excludes only record 4. The null record 5 is excluded from not like as
  // well.
  EXPECT_EQ(Select("Wide not like 'q%'"), (Records{0, 1, 2, 3}));
}

TEST_F(FilterConditionsTest, ALikePatternLongerThanTheFieldKeepsItsMeaning) {
  // Field and twin are the same here because Short has no twin.
  AddTexts("Short", "Short", {"ab", "a", "b"});
  // "Short" holds two characters; the pattern has five and must not be cut
  // to "ab" (which would select the value ab).
  EXPECT_EQ(Select("Short like 'abcd%'"), Records{});
  // "%%b" matches the values ending in b: record 0 ("ab") and record 2 ("b").
  EXPECT_EQ(Select("Short like '%%b'"), (Records{0, 2}));
}

// Sens has a case-sensitive ascending index, so a case-insensitive condition on it must fall back
// to the scan.
TEST_F(FilterConditionsTest, ACaseInsensitiveRequestOnACaseSensitiveIndexScans) {
  AddTexts("Sens", "Plain", {"ab", "AB", "Ab", "b", "aa"});
  // Partial compares are turned off because a partial text is never bounded through an index.
  const TSearchOperation ci = Condition("Sens = 'ab'", foNoPartialCompare);
  EXPECT_EQ(source.ConditionIndex(ci, foCaseInsensitive | foNoPartialCompare), -1);
  EXPECT_EQ(source.ConditionIndex(ci, foNoPartialCompare), t.IndexNo("ixSens"));
  EXPECT_EQ(Select("Sens = 'ab'", foCaseInsensitive | foNoPartialCompare), (Records{0, 1, 2}));
  // Folding case, "b" sorts above "ab" and "aa" below it, so record 3 joins the three case
  // variants.
  EXPECT_EQ(Select("Sens >= 'ab'", foCaseInsensitive | foNoPartialCompare), (Records{0, 1, 2, 3}));
  EXPECT_EQ(Select("Sens = 'ab'", foNoPartialCompare), Records{0});
  // An index that folds case through the field's own flag serves only
  // case-insensitive requests.
  AddTexts("Folded", "Plain", {"ab", "AB", "Ab", "b", "aa"});
  // The Folded values are records 5 to 9. Records 0 to 4 were added without Folded, so they are
  // null there.
  const TSearchOperation folded = Condition("Folded = 'ab'", foNoPartialCompare);
  EXPECT_EQ(source.ConditionIndex(folded, foNoPartialCompare), -1);
  EXPECT_EQ(source.ConditionIndex(folded, foCaseInsensitive | foNoPartialCompare),
            t.IndexNo("ixFolded"));
  EXPECT_EQ(Select("Folded = 'ab'", foNoPartialCompare), Records{5});
  // As these results show, the case-sensitive scan puts "AB", "Ab" and "b" above "ab" and "aa"
  // below it.
  EXPECT_EQ(Select("Folded > 'ab'", foNoPartialCompare), (Records{6, 7, 8}));
  // The case-folded request uses ixFolded and selects all three spellings of ab.
  EXPECT_EQ(Select("Folded = 'ab'", foCaseInsensitive | foNoPartialCompare), (Records{5, 6, 7}));
  // The index that orders the field case-insensitively serves such requests.
  EXPECT_EQ(source.ConditionIndex(Condition("Name = 'ab'", foNoPartialCompare),
                                  foCaseInsensitive | foNoPartialCompare),
            t.IndexNo("ixNameCI"));
}

// Rows pair a ParentID with a Deleted flag. Some rows have a null in either field, and 112 checks
// that = 12 is a whole-number compare, not a prefix compare.
TEST_F(FilterConditionsTest, TheServersParentFilterThroughTheParser) {
  // Each pair gives the ParentID and Deleted of one record, in order, where nullopt leaves that
  // field null.
  const std::vector<std::pair<std::optional<int32_t>, std::optional<int32_t>>> rows = {
      {12, 0}, {12, 1}, {13, 0}, {12, std::nullopt}, {12, 0}, {std::nullopt, 0}, {112, 0}};
  for (const auto& [parent, deleted] : rows) {
    auto r = t.NewRecord();
    if (parent) t.Set<int32_t>(r, "ParentID", *parent);
    if (deleted) t.Set<int32_t>(r, "Deleted", *deleted);
    t.Add(r);
  }
  // ParentID is only the first field of the compound ixParent, and that is enough for the
  // condition to be bounded through it.
  EXPECT_GE(source.ConditionIndex(Condition("ParentID=12"), 0), 0);
  // Record 3 passes because its null Deleted is unequal to 1. Record 1 fails because it is flagged
  // deleted.
  EXPECT_EQ(Select("ParentID=12 and Deleted<>1"), (Records{0, 3, 4}));
  EXPECT_EQ(Select("ParentID=13 and Deleted<>1"), Records{2});
  EXPECT_EQ(Select("ParentID=14 and Deleted<>1"), Records{});
}

// ---- the array form and its modes -------------------------------------------

TEST_F(FilterConditionsTest, ArrayModesReturnAllTheCountOrOneRecord) {
  // Three records hold 5, so the index path may return them in any order.
  AddNumbers({5, 1, 5, 9, 3, 5});
  // Index order among equal keys is whatever the index upkeep left, so the
  // index path's answers are compared as sets.
  struct {
    // A filter text for the single condition.
    const char* filter;
    // Every matching record, sorted ascending before it is compared.
    Records all;
    // For example, Num > 3 goes through the index in key order, where the 5s come first. Other = 5
    // is scanned in record order, so record 0 must come first.
    std::set<int32_t> firsts;  // the records that may come first
  } cases[] = {
      {"Num = 5", {0, 2, 5}, {0, 2, 5}}, {"Num > 3", {0, 2, 3, 5}, {0, 2, 5}},
      {"Num <> 5", {1, 3, 4}, {1}},      {"Num < 1", {}, {}},
      {"Other = 5", {0, 2, 5}, {0}},     {"Other <> 5", {1, 3, 4}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    const TSearchOperation condition = Condition(c.filter);
    Records records;
    int32_t count = -1;
    // In array mode, records receives every match and count receives their number.
    source.GetMatchedRecordsArray(condition, 0, vzgmrReturnArray, records, count);
    EXPECT_EQ(count, static_cast<int32_t>(c.all.size()));
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records, c.all);
    // In count-only mode, records is not compared. Only count must match the full array.
    source.GetMatchedRecordsArray(condition, 0, vzgmrReturnCountOnly, records, count);
    EXPECT_EQ(count, static_cast<int32_t>(c.all.size()));
    // In one-record mode, at most the first match is returned, and count is 0 or 1 to match.
    source.GetMatchedRecordsArray(condition, 0, vzgmrReturnOneRecordOnly, records, count);
    EXPECT_EQ(count, c.all.empty() ? 0 : 1);
    ASSERT_EQ(records.size(), c.all.empty() ? 0u : 1u);
    if (!records.empty()) {
      EXPECT_EQ(c.firsts.count(records[0]), 1u) << records[0];
    }
  }
}

// The scan walks each cache page's records by address; over a table of many
// pages (the last one part full), in the large form and in the replacing form
// a small cap forces, every answer must be the one-record answer, and the
// first match and the count must agree with it.
TEST(FilterConditionsPages, TheScanOverManyCachePagesAnswersAsEachRecordDoes) {
  // Sets the cache cap for the scope and restores the default on exit, even when an assertion
  // fails.
  struct TCap {
    explicit TCap(int64_t bytes) { SetRecordCacheCapBytes(bytes); }
    ~TCap() { SetRecordCacheCapBytes(kDefaultRecordCacheCapBytes); }
  };
  // The checks below make this many records span more than three cache pages, with the last page
  // only partly filled.
  constexpr int32_t kRecords = 1237;
  // The default cap keeps the large form. The 16 KiB cap makes the cache replace pages.
  for (const int64_t cap : {kDefaultRecordCacheCapBytes, int64_t{16 * 1024}}) {
    SCOPED_TRACE(cap);
    TCap setting(cap);
    TFilterTable t(ConditionFields(), ConditionIndexes());
    TVizuFilterConditions source(t.Table());
    // A fixed seed keeps the table the same for both caps.
    std::mt19937 random(77);
    const char* texts[] = {"a", "b", "ab", "B", kZhong.c_str()};
    for (int32_t i = 0; i < kRecords; ++i) {
      auto r = t.NewRecord();
      if (random() % 7) t.Set<int32_t>(r, "Other", static_cast<int32_t>(random() % 11) - 5);
      if (random() % 7) t.Set<int16_t>(r, "Small", static_cast<int16_t>(random() % 5) - 2);
      // Values are 0 to 4 times 2^33, which lies beyond 32 bits. The filter value 8589934592 is
      // 2^33 itself.
      if (random() % 7) t.Set<int64_t>(r, "Big", static_cast<int64_t>(random() % 5) << 33);
      // The stored byte can be 0, 1 or 2. IsRecordMatches is the reference for every Flag answer.
      if (random() % 7) t.Set<uint8_t>(r, "Flag", static_cast<uint8_t>(random() % 3));
      if (random() % 7) t.SetText(r, "Plain", texts[random() % 5]);
      t.Add(r);
    }
    {
      // The guard lives only inside this block, so it is released before any filter runs.
      TEngineGuard guard(t.Table().Section());
      TvzRecordsArray& cache = *t.Table().RecordCache();
      // The cache should replace pages exactly when the cap is below the default.
      EXPECT_EQ(cache.Replacing(), cap != kDefaultRecordCacheCapBytes);
      EXPECT_LT(cache.RecordsPerPage(), kRecords / 3);
      // A nonzero remainder leaves the last page part full.
      EXPECT_NE(kRecords % cache.RecordsPerPage(), 0);
    }
    // Record images are copied once so that the per-record answers do not depend on the cache
    // while the filters run.
    std::vector<std::vector<uint8_t>> images;
    for (int32_t r = 0; r < kRecords; ++r) images.push_back(t.Record(r));
    std::vector<std::string> filters;
    for (const char* op : {"<", "<=", "=", ">=", ">", "<>"}) {
      for (const char* v : {"-6", "-2", "0", "3", "5"}) {
        filters.push_back(std::string("Other ") + op + " " + v);
        filters.push_back(std::string("Small ") + op + " " + v);
      }
      // Compared with 2^33, the Big values fall on both sides of the filter value.
      filters.push_back(std::string("Big ") + op + " 8589934592");
      filters.push_back(std::string("Flag ") + op + " true");
      filters.push_back(std::string("Plain ") + op + " 'ab'");
    }
    // Also covered: null tests, a like pattern, a false boolean, a value no record holds, and
    // Small > -3, which every non-null record meets.
    for (const char* f : {"Other is null", "Other is not null", "Plain like '%b'", "Flag = false",
                          "Other = 99", "Small > -3"})
      filters.push_back(f);
    for (const std::string& filter : filters) {
      SCOPED_TRACE(filter);
      TSearchParser parser(source);
      // The expected list is built from the images before Parse runs, and it is in ascending
      // record order.
      parser.PreParse(filter);
      Records expected;
      for (int32_t r = 0; r < kRecords; ++r)
        if (parser.IsRecordMatches(images[static_cast<size_t>(r)].data())) expected.push_back(r);
      const TBitsArray& bits = parser.Parse();
      Records selected;
      for (int32_t r = 0; r < bits.Count(); ++r)
        if (bits.GetBit(r)) selected.push_back(r);
      EXPECT_EQ(selected, expected);
      const TSearchOperation& condition = parser.Operations().at(0);
      Records records;
      int32_t count = -1;
      source.GetMatchedRecordsArray(condition, 0, vzgmrReturnCountOnly, records, count);
      EXPECT_EQ(count, static_cast<int32_t>(expected.size()));
      // In the scan, the first match returned must be the lowest record number that matches.
      source.GetMatchedRecordsArray(condition, 0, vzgmrReturnOneRecordOnly, records, count);
      EXPECT_EQ(records, expected.empty() ? Records{} : Records{expected[0]});
    }
  }
}

TEST_F(FilterConditionsTest, AnEmptyTableSelectsNothing) {
  // An or of an indexed and an unindexed condition must still give an empty, well-formed result on
  // a table with no records.
  EXPECT_EQ(Select("Num = 1 or Other <> 1"), Records{});
  // records and count start out non-empty and -1 to show that GetMatchedRecordsArray clears and
  // sets them.
  Records records{7};
  int32_t count = -1;
  source.GetMatchedRecordsArray(Condition("Num <> 1"), 0, vzgmrReturnArray, records, count);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(records.empty());
}

// ---- value texts -------------------------------------------------------------

TEST_F(FilterConditionsTest, ValueTextsBecomeTheStoredFormOfTheirField) {
  // PrepareValueBuffer returns a whole record-layout buffer with the converted value at the
  // field's offset.
  const auto prepare = [&](const std::string& field, const std::string& text) {
    return source.PrepareValueBuffer(t.FieldNo(field), TSearchOperator::soEQ, text);
  };
  // Both ends of each integer range must convert without overflow, and a leading + is accepted.
  EXPECT_EQ(ValueOf<int32_t>(prepare("Num", "-2147483648"), "Num"), INT32_MIN);
  EXPECT_EQ(ValueOf<int32_t>(prepare("Num", "+17"), "Num"), 17);
  EXPECT_EQ(ValueOf<int16_t>(prepare("Small", "-32768"), "Small"), -32768);
  EXPECT_EQ(ValueOf<uint16_t>(prepare("W", "65535"), "W"), 65535);
  EXPECT_EQ(ValueOf<int64_t>(prepare("Big", "-9223372036854775808"), "Big"), INT64_MIN);
  // Money and Cash are both read back as doubles here. Exponent forms and a leading '.' are
  // accepted.
  EXPECT_EQ(ValueOf<double>(prepare("Money", "-1.25"), "Money"), -1.25);
  EXPECT_EQ(ValueOf<double>(prepare("Cash", "2e3"), "Cash"), 2000.0);
  EXPECT_EQ(ValueOf<double>(prepare("Money", ".5"), "Money"), 0.5);
  // "TRUE" stores 1 in the Flag byte, while "yes" stores 0.
  EXPECT_EQ(prepare("Flag", "TRUE")[t.Geometry().FieldOffsets[t.FieldNo("Flag")]], 1);
  EXPECT_EQ(prepare("Flag", "yes")[t.Geometry().FieldOffsets[t.FieldNo("Flag")]], 0);
  // Day numbers count from 1 January of year 1 as day 1 (Python's toordinal).
  EXPECT_EQ(ValueOf<int32_t>(prepare("Day", "2024-02-29"), "Day"), 738945);
  // Dates before 1900 convert on the same count.
  EXPECT_EQ(ValueOf<int32_t>(prepare("Day", "1850-06-01"), "Day"), 675485);
  // A time is milliseconds since midnight: 13:45:30.5 is 13·3600000 + 45·60000 + 30500 = 49530500.
  // 7:05 gives 25500000, since seconds may be left out.
  EXPECT_EQ(ValueOf<int32_t>(prepare("Clock", "13:45:30.5"), "Clock"), 49530500);
  EXPECT_EQ(ValueOf<int32_t>(prepare("Clock", "7:05"), "Clock"), 25500000);
  // A date-time is its day number times 86400000 plus the time's milliseconds.
  EXPECT_EQ(ValueOf<double>(prepare("Stamp", "2024-02-29 13:45:30"), "Stamp"),
            738945.0 * 86400000.0 + 49530000.0);
  EXPECT_EQ(ValueOf<double>(prepare("Stamp", "1850-06-01 06:00:00"), "Stamp"),
            675485.0 * 86400000.0 + 21600000.0);
  // Texts: cut to the field without splitting a two-byte character.
  const auto name = prepare("Short", "a" + kZhong);
  // "a" followed by the two-byte character is three bytes, but Short holds two. Keeping two bytes
  // would split the character, so only "a" remains.
  EXPECT_STREQ(
      reinterpret_cast<const char*>(name.data() + t.Geometry().FieldOffsets[t.FieldNo("Short")]),
      "a");
  // The wide field stores 16-bit code units low byte first, and 'x' follows as the second unit.
  const auto wide = prepare("Wide", kZhong + "x");
  const int32_t wideAt = t.Geometry().FieldOffsets[t.FieldNo("Wide")];
  EXPECT_EQ(wide[wideAt], 0x2D);  // U+4E2D
  EXPECT_EQ(wide[wideAt + 1], 0x4E);
  EXPECT_EQ(wide[wideAt + 2], 'x');
  EXPECT_EQ(wide[wideAt + 4], 0);
  // The record id slot for the record-id field.
  const auto id = source.PrepareValueBuffer(-1, TSearchOperator::soEQ, "42");
  // Field number -1 means the record id, which is written where t.Id reads it.
  EXPECT_EQ(t.Id(id.data()), 42);
  // The null bitmap: all set for the null operators, all clear otherwise.
  const uint8_t* bits = id.data() + t.Geometry().BitmapOffset;
  // The buffer checked here was made for soEQ, so no field is marked null.
  EXPECT_TRUE(std::all_of(bits, bits + t.Geometry().BitmapSize, [](uint8_t b) { return b == 0; }));
  // For a null operator the value text is empty and ignored. Only the bitmap matters.
  const auto null = source.PrepareValueBuffer(t.FieldNo("Num"), TSearchOperator::soIsNotNull, "");
  bits = null.data() + t.Geometry().BitmapOffset;
  EXPECT_TRUE(
      std::all_of(bits, bits + t.Geometry().BitmapSize, [](uint8_t b) { return b == 0xFF; }));
}

// Each case expects platform::EConvertError. Spaces, overflow, out-of-range dates and times, and
// non-finite doubles are all rejected.
TEST_F(FilterConditionsTest, ValueTextsThatDoNotSuitTheFieldRaise) {
  const struct {
    const char* field;
    TSearchOperator op;
    const char* text;
    // When a message is given, it must match exactly.
    const char* message;  // empty: any EConvertError
  } cases[] = {
      {"Num", TSearchOperator::soEQ, "abc", "'abc' is not a valid integer value"},
      {"Num", TSearchOperator::soEQ, "1.5", "'1.5' is not a valid integer value"},
      {"Num", TSearchOperator::soEQ, "2147483648", ""},
      {"Num", TSearchOperator::soEQ, "1-2", ""},
      {"Num", TSearchOperator::soEQ, " 5", ""},
      {"Small", TSearchOperator::soEQ, "40000", ""},
      {"W", TSearchOperator::soEQ, "-1", ""},
      {"Big", TSearchOperator::soEQ, "9223372036854775808", ""},
      {"Money", TSearchOperator::soEQ, "1.2.3", "'1.2.3' is not a valid floating point value"},
      {"Money", TSearchOperator::soEQ, "inf", ""},
      {"Money", TSearchOperator::soEQ, "1e999", ""},
      {"Money", TSearchOperator::soEQ, "-", ""},
      {"Day", TSearchOperator::soEQ, "29/02/2024", "'29/02/2024' is not a valid date and time"},
      {"Day", TSearchOperator::soEQ, "2023-02-29", ""},
      {"Stamp", TSearchOperator::soEQ, "2024-01-01T10:00", ""},
      {"Clock", TSearchOperator::soEQ, "24:00", ""},
  };
  // Reaching ADD_FAILURE means the conversion accepted the text.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.text);
    try {
      source.PrepareValueBuffer(t.FieldNo(c.field), c.op, c.text);
      ADD_FAILURE() << "no exception";
    } catch (const platform::EConvertError& e) {
      // An empty message string skips the text check.
      if (*c.message) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
  // These failures come from the field type or the operator rather than the text, so only the base
  // platform::Exception is caught.
  const struct {
    const char* field;
    TSearchOperator op;
    const char* message;
  } errors[] = {
      {"Num", TSearchOperator::soLike,
       "Error in TVizuDataSet.PrepareValueBuffer - 'like / not like' operation call with not "
       "string field!"},
      {"Bcd", TSearchOperator::soEQ,
       "Error in TVizuDataSet.PrepareValueBuffer - unsupported field type!"},
      {"Raw", TSearchOperator::soEQ,
       "Error in TVizuDataSet.PrepareValueBuffer - unsupported field type!"},
  };
  // The value "1" would be valid for a number, so each error comes from the operator or the type
  // alone.
  for (const auto& e : errors) {
    SCOPED_TRACE(e.field);
    try {
      source.PrepareValueBuffer(t.FieldNo(e.field), e.op, "1");
      ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& x) {
      EXPECT_STREQ(x.what(), e.message);
    }
  }
  // Null tests need no value and suit every field.
  EXPECT_NO_THROW(source.PrepareValueBuffer(t.FieldNo("Memo"), TSearchOperator::soIsNull, ""));
}

// Each value is written raw from its prepared buffer, so the filters compare stored bytes against
// values converted the same way.
TEST_F(FilterConditionsTest, OtherFieldTypesCompareInTheirStoredOrder) {
  const struct {
    const char* field;
    // Values are listed in ascending order with none repeated, so value i's position is also its
    // record number.
    std::vector<const char*> values;  // ascending, every one distinct
  } cases[] = {
      {"Small", {"-300", "-1", "2", "300"}},
      {"W", {"0", "2", "40000", "65535"}},
      {"Big", {"-9000000000", "-1", "0", "9000000000"}},
      {"Money", {"-1.5", "0", "0.25", "1e10"}},
      {"Flag", {"false", "true"}},
      {"Day", {"1850-06-01", "1899-12-30", "2024-02-29"}},
      {"Clock", {"00:00", "07:05:00.001", "23:59:59.999"}},
      {"Stamp", {"1850-06-01 23:00", "2024-02-29", "2024-02-29 00:00:00.001"}},
  };
  // A fresh table per field makes record r hold value r.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    TFilterTable table(ConditionFields(), ConditionIndexes());
    TVizuFilterConditions conditions(table.Table());
    for (const char* v : c.values) {
      auto r = table.NewRecord();
      const auto prepared =
          conditions.PrepareValueBuffer(table.FieldNo(c.field), TSearchOperator::soEQ, v);
      const int32_t f = table.FieldNo(c.field);
      const int32_t at = table.Geometry().FieldOffsets[static_cast<size_t>(f)];
      // Copies exactly the field's width from the prepared buffer into the new record.
      table.SetBytes(
          r, c.field, prepared.data() + at,
          static_cast<size_t>(table.Table().FieldHeaders()[static_cast<size_t>(f)].Width));
      table.Add(r);
    }
    for (size_t i = 0; i < c.values.size(); ++i) {
      // Boolean literals are written bare, and every other value is quoted as text.
      const std::string quoted =
          c.field == std::string("Flag") ? c.values[i] : "'" + std::string(c.values[i]) + "'";
      TSearchParser parser(conditions);
      parser.PreParse(std::string(c.field) + " >= " + quoted);
      const TBitsArray& bits = parser.Parse();
      for (size_t r = 0; r < c.values.size(); ++r)
        EXPECT_EQ(bits.GetBit(static_cast<int32_t>(r)), r >= i) << c.values[i] << " record " << r;
    }
  }
}

TEST_F(FilterConditionsTest, AnUnknownOperatorRaisesWhenARecordIsTested) {
  AddNumbers({1});
  // The condition is valid when parsed, and only its operator is then replaced with a value
  // outside the known operators.
  TSearchOperation condition = Condition("Num = 1");
  condition.Operator = static_cast<TSearchOperator>(42);
  const auto record = t.Record(0);
  try {
    // The bad operator is found only when a record is tested, not when it is set.
    source.IsRecordMatches(condition, 0, record.data());
    ADD_FAILURE() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(),
                 "TVizuDataSet.IsRecordMatches - Unsupported search operation in "
                 "TVizuDataSet.IsRecordMatches");
  }
}

// PreParse raises when a field name is not in the table.
TEST_F(FilterConditionsTest, UnknownFieldNamesRaiseThroughTheParser) {
  TSearchParser parser(source);
  EXPECT_THROW(parser.PreParse("Missing = 1"), platform::Exception);
  // "id" yields -1, the number that PrepareValueBuffer takes for the record-id slot. "num" finds
  // Num despite its lower case.
  EXPECT_EQ(source.InternalGetFieldNo("id"), -1);
  EXPECT_EQ(source.InternalGetFieldNo("num"), 0);
}

}  // namespace
}  // namespace dbengine
