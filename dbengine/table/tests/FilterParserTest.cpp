/*
 * Tests the filter parser in its two stages. PreParse turns filter text into a flat list of
 * entries (conditions plus NOT, AND, OR and parentheses), asking the source for field numbers and
 * prepared values. Parse, or IsRecordMatches for one record, then evaluates those entries against
 * the source. TFakeSource plays the table, with each record a map from field name to optional
 * text. The tests check entry lists, exact error messages, agreement between Parse's bit array and
 * the per-record answer, and limits on nesting and pattern length; they also cover the bit array
 * class on its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dbengine/table/FilterParser.h"
#include "dbengine/table/StrCompare.h"
#include "platform/CodePage.h"

namespace dbengine {
namespace {

using Record = std::map<std::string, std::optional<std::string>>;

// A table in memory: named text fields, values compared as numbers when both
// sides are numbers. The prepared value is simply the value text.
class TFakeSource : public ISearchSource {
 public:
  // Positions here are the field numbers the parser stores, so "Size" is 7. "es" lets unbracketed
  // "notes" read as NOT es, and "1" makes a bare "1" resolve as a field.
  std::vector<std::string> Fields{"ID",   "A",     "B",  "C",        "Title",   "Name", "Flag",
                                  "Size", "notes", "es", "ParentID", "Deleted", "1"};
  std::vector<Record> Records;
  std::vector<std::string> PreparedTexts;

  // "ID" maps to -1, and an unknown name throws platform::Exception, which escapes PreParse as it
  // is.
  std::int32_t InternalGetFieldNo(const std::string& name) override {
    if (name == "ID") return -1;
    for (size_t i = 0; i < Fields.size(); ++i)
      if (Fields[i] == name) return static_cast<std::int32_t>(i);
    throw platform::Exception("Field '" + name + "' not found");
  }
  // Records every value the parser prepares, after quote undoubling and partial-marker stripping,
  // so tests can see it. The bytes are returned unchanged, so evaluation later compares plain
  // text.
  std::vector<std::uint8_t> PrepareValueBuffer(std::int32_t, TSearchOperator,
                                               const std::string& text) override {
    PreparedTexts.push_back(text);
    return {text.begin(), text.end()};
  }
  std::int32_t RecordCount() override { return static_cast<std::int32_t>(Records.size()); }
  // Sets a bit for each record that IsRecordMatches accepts, so Parse's flags agree with the
  // per-record pass only if the parser combines the entries the same way.
  void GetMatchedRecords(const TSearchOperation& c, TFilterOptions options,
                         TBitsArray& bits) override {
    for (size_t r = 0; r < Records.size(); ++r)
      if (IsRecordMatches(c, options, &Records[r])) bits.SetBit(static_cast<std::int32_t>(r), true);
  }
  // A field is null when its key is missing or holds no value. The two null tests are decided
  // before anything else, and every other operator fails on null. Like patterns go to
  // IsAnsiStrMatchPattern; otherwise both sides are compared as numbers when stod reads both, so
  // "10" > "9", and as raw bytes when it cannot.
  bool IsRecordMatches(const TSearchOperation& c, TFilterOptions options,
                       const void* buffer) override {
    const Record& record = *static_cast<const Record*>(buffer);
    const std::string field = c.FieldNo < 0 ? "ID" : Fields[static_cast<size_t>(c.FieldNo)];
    const auto it = record.find(field);
    const bool isNull = it == record.end() || !it->second;
    if (c.Operator == TSearchOperator::soIsNull) return isNull;
    if (c.Operator == TSearchOperator::soIsNotNull) return !isNull;
    if (isNull) return false;
    const std::string value(c.PreparedValue.begin(), c.PreparedValue.end());
    const std::string& have = *it->second;
    const bool ignoreCase = options & foCaseInsensitive;
    if (c.Operator == TSearchOperator::soLike)
      return IsAnsiStrMatchPattern(have, value, ignoreCase);
    if (c.Operator == TSearchOperator::soNotLike)
      return !IsAnsiStrMatchPattern(have, value, ignoreCase);
    int cmp;
    try {
      const double x = std::stod(have), y = std::stod(value);
      cmp = x < y ? -1 : (x > y ? 1 : 0);
    } catch (const std::exception&) {
      cmp = have.compare(value);
    }
    switch (c.Operator) {
      case TSearchOperator::soEQ:
        return cmp == 0;
      case TSearchOperator::soNEQ:
        return cmp != 0;
      case TSearchOperator::soLTE:
        return cmp <= 0;
      case TSearchOperator::soGTE:
        return cmp >= 0;
      case TSearchOperator::soLT:
        return cmp < 0;
      case TSearchOperator::soGT:
        return cmp > 0;
      default:
        return false;
    }
  }
};

// A compact picture of the entries: conditions as "Name op value", the others
// as NOT AND OR ( ).
std::vector<std::string> Describe(const TSearchParser& parser) {
  // Each condition prints as "Field op value", with " ~" appended when it is partial. Null tests
  // print an empty value, hence "Name is null " with a trailing space.
  std::vector<std::string> out;
  for (const auto& e : parser.Operations()) {
    switch (e.BoolOperator) {
      case TBoolOperator::boNot:
        out.push_back("NOT");
        break;
      case TBoolOperator::boAnd:
        out.push_back("AND");
        break;
      case TBoolOperator::boOr:
        out.push_back("OR");
        break;
      case TBoolOperator::boOpenParenthesis:
        out.push_back("(");
        break;
      case TBoolOperator::boCloseParenthesis:
        out.push_back(")");
        break;
      case TBoolOperator::boNone:
        out.push_back(e.FieldName + " " + SearchOperators[static_cast<int>(e.Operator)] + " " +
                      std::string(e.PreparedValue.begin(), e.PreparedValue.end()) +
                      (e.Partial ? " ~" : ""));
        break;
    }
  }
  return out;
}

// Declared here because the random test uses them; they are defined further down.
std::vector<int> Flags(TSearchParser& parser);
std::vector<int> PerRecord(TSearchParser& parser, TFakeSource& source);

struct ParseCase {
  const char* text;
  TFilterOptions options;
  std::vector<std::string> entries;
};

TEST(FilterParser, EntriesOfValidFilters) {
  // Rows to note: a trailing * in a quoted value is stripped and marks the entry partial, and
  // quoted values and like patterns are partial while bare numbers are not. Comparing with ''
  // becomes a null test unless foNoPartialCompare is set. Parentheses around a single condition
  // vanish, but those around "A=1or B=1" stay. Unbracketed "notes" splits into NOT and es.
  const ParseCase cases[] = {
      {"[Title] like 'abc%' and not ([Flag] = true or [Size] > 10)",
       0,
       {"Title like abc% ~", "AND", "NOT", "(", "Flag = true", "OR", "Size > 10", ")"}},
      {"ParentID=12 and Deleted<>1", 0, {"ParentID = 12", "AND", "Deleted <> 1"}},
      {"([Size] > 10)", 0, {"Size > 10"}},
      {"([Name] = 'x*')", 0, {"Name = x ~"}},
      {"((A = 1))", 0, {"A = 1"}},
      {"Name = ''", 0, {"Name is null "}},
      {"Name <> ''", 0, {"Name is not null "}},
      {"Name = ''", foNoPartialCompare, {"Name = "}},
      {"Name = 'x*'", foNoPartialCompare, {"Name = x*"}},
      {"Name = 'it''s'", 0, {"Name = it's ~"}},
      {"Name = \"say \"\"hi\"\"\"", 0, {"Name = say \"hi\" ~"}},
      {"Name = 'x'' or A = 1'", 0, {"Name = x' or A = 1 ~"}},
      {"A = 1  ", 0, {"A = 1"}},
      {"notes = 1", 0, {"NOT", "es = 1"}},
      {"[notes] = 1", 0, {"notes = 1"}},
      {"[ Title\t] = -1.5", 0, {"Title = -1.5"}},
      {"A = 1 AND B = 2 Or NOT C = 3", 0, {"A = 1", "AND", "B = 2", "OR", "NOT", "C = 3"}},
      {"Title LIKE 'a_' and Name Is Not Null and Size isnull",
       0,
       {"Title like a_ ~", "AND", "Name is not null ", "AND", "Size is null "}},
      {"Title not like 'x%'", 0, {"Title not like x% ~"}},
      {"Flag = FALSE or Flag = True", 0, {"Flag = false", "OR", "Flag = true"}},
      {"A <= 1 or A >= 2 or A < 3 or A > 4",
       0,
       {"A <= 1", "OR", "A >= 2", "OR", "A < 3", "OR", "A > 4"}},
      {"ID = 7", 0, {"ID = 7"}},
      {"A = 1\r\nand B = 2", 0, {"A = 1", "AND", "B = 2"}},
      // Nesting that needs more entries than half the text's length.
      {"((A=1or B=1))", 0, {"(", "(", "A = 1", "OR", "B = 1", ")", ")"}},
  };
  for (const auto& c : cases) {
    TFakeSource source;
    TSearchParser parser(source);
    parser.PreParse(c.text, c.options);
    EXPECT_EQ(Describe(parser), c.entries) << c.text;
  }
}

TEST(FilterParser, FieldNumbersComeFromTheSource) {
  TFakeSource source;
  TSearchParser parser(source);
  parser.PreParse("ID = 3 and [Size] = 4");
  ASSERT_EQ(parser.Operations().size(), 3u);
  EXPECT_EQ(parser.Operations()[0].FieldNo, -1);
  // Entry 2 is the second condition, because AND sits at index 1.
  EXPECT_EQ(parser.Operations()[2].FieldNo, 7);
}

TEST(FilterParser, MalformedFiltersRaiseTheirMessages) {
  // Messages are compared byte for byte, including the doubled space some of them carry.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"[A = 1", "Closing square bracket \"]\" expected, but not found in \"A = 1\""},
      {"[ ] = 1", "Invalid field name \" \""},
      {"A ~ 1", "Operator expected, but \"~ 1\"  found"},
      {"(A = 1", "Closing bracket \")\" expected, but \"\" found"},
      {"(A = 1 B", "Closing bracket \")\" expected, but \"B\" found"},
      {"A = 'abc", "Unterminated string abc'abc"},
      {"A = 'it''s", "Unterminated string it's'it''s"},
      {"A = maybe", "Number expected, but \"maybe\"  found"},
      {"A = tru", "Unexpected meet of \"tru\"  found"},
      {"A = fals", "Unexpected meet of \"fals\"  found"},
      {"A = 1 x", "End of line expected, but \"x\" found"},
      {"A = 1 B = 2", "End of line expected, but \"B = 2\" found"},
      {"A =", "Number expected, but \"\"  found"},
      {"A = 1 and [B]", "Operator expected, but \"\"  found"},
  };
  for (const auto& c : cases) {
    TFakeSource source;
    TSearchParser parser(source);
    try {
      parser.PreParse(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const ESearchParserError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
    // A refused filter leaves no entries behind.
    EXPECT_TRUE(parser.Operations().empty()) << c.text;
  }
}

TEST(FilterParser, UnknownFieldFailsThroughTheSource) {
  TFakeSource source;
  TSearchParser parser(source);
  EXPECT_THROW(parser.PreParse("Nope = 1"), platform::Exception);
  // "1" is a field of the fake table; "= 1" with no field name is not.
  EXPECT_THROW(parser.PreParse("= 1"), platform::Exception);
}

// A random filter of the language, of at most the given depth.
std::string RandomFilter(std::mt19937& random, int depth) {
  // Bracketed names with inner spaces and the special ID field are mixed in with plain names.
  static const char* const fields[] = {"A", "[B]", "[ A ]", "ID"};
  static const char* const operators[] = {"=",    "<>",       "<=",      ">",
                                          "like", "not like", "is null", "is not null"};
  static const char* const values[] = {"1",    "-2.5", "'x'",  "'it''s'",
                                       "true", "''",   "'a%'", "\"2\""};
  auto pick = [&](auto& list) { return list[random() % std::size(list)]; };
  // At depth 0 it always yields one condition; above that it picks one of five shapes, one of
  // which is again a plain condition.
  switch (depth > 0 ? random() % 5 : 0) {
    case 1:
      return "not " + RandomFilter(random, depth - 1);
    case 2:
      return "(" + RandomFilter(random, depth - 1) + ")";
    case 3:
      return RandomFilter(random, depth - 1) + " and " + RandomFilter(random, depth - 1);
    case 4:
      return RandomFilter(random, depth - 1) + " or " + RandomFilter(random, depth - 1);
    default: {
      const std::string op = pick(operators);
      std::string c = std::string(pick(fields)) + " " + op;
      // The two null operators take no value.
      if (op.find("null") == std::string::npos) c += std::string(" ") + pick(values);
      return c;
    }
  }
}

// Valid filters and damaged copies of them (cut short, a byte dropped, a stray
// piece put in): every text either parses or is refused with a clean error;
// under the address sanitizer this also shows that no text is read past its
// end. What parses evaluates alike in both passes.
TEST(FilterParser, RandomTextsParseOrFailCleanly) {
  // Pieces that break brackets, quotes, operators or the byte encoding when inserted anywhere.
  const char* strays[] = {"[", "]", "(", ")", "'", "\"", "=", "not ", " and", "\x81", "x"};
  TFakeSource source;
  source.Records = {{{"A", "1"}, {"B", "x"}}, {{"A", "2"}}, {{"B", "it's"}}};
  std::mt19937 random(3);
  int parsed = 0, refused = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string text = RandomFilter(random, 4);
    // Damage 0 leaves the text intact. Damage 1 cuts it to a random length that may be zero, 2
    // drops one byte and 3 inserts a stray piece. RandomFilter never returns empty text, so the
    // erase index is always valid.
    const unsigned damage = random() % 4;
    if (damage == 1) text.resize(random() % (text.size() + 1));
    if (damage == 2) text.erase(random() % text.size(), 1);
    if (damage == 3)
      text.insert(random() % (text.size() + 1), strays[random() % std::size(strays)]);
    TSearchParser parser(source);
    try {
      parser.PreParse(text);
    } catch (const platform::Exception& e) {
      // Only a damaged text may be refused.
      ASSERT_NE(damage, 0u) << "a valid filter was refused: " << text << ": " << e.what();
      ++refused;
      ASSERT_TRUE(parser.Operations().empty()) << text;
      continue;
    }
    // A text damaged down to blanks parses to no entries and cannot be evaluated, so it is
    // skipped.
    if (parser.Operations().empty()) continue;
    ++parsed;
    ASSERT_EQ(Flags(parser), PerRecord(parser, source)) << text;
  }
  // The thresholds make sure both the parse path and the refusal path were really exercised.
  EXPECT_GT(parsed, 1000);
  EXPECT_GT(refused, 500);
}

TEST(FilterParser, BlankFilterHasNoEntriesAndCannotBeEvaluated) {
  TFakeSource source;
  source.Records.resize(2);
  TSearchParser parser(source);
  // Whitespace alone yields no entries, and Parse on no entries throws.
  parser.PreParse("  \t ");
  EXPECT_TRUE(parser.Operations().empty());
  try {
    parser.Parse();
    FAIL();
  } catch (const ESearchParserError& e) {
    EXPECT_STREQ(e.what(), "TSearchParser.Parse - Expression is blank.");
  }
}

TEST(FilterParser, FailedParseLeavesNoEarlierEntries) {
  TFakeSource source;
  source.Records.resize(1);
  TSearchParser parser(source);
  parser.PreParse("A = 1");
  // The failed PreParse must also drop the entries of "A = 1"; otherwise Parse would evaluate them
  // instead of throwing.
  EXPECT_THROW(parser.PreParse("A = "), ESearchParserError);
  EXPECT_THROW(parser.Parse(), ESearchParserError);
}

TEST(FilterParser, DeepNestingIsRefusedNotOverflowed) {
  TFakeSource source;
  TSearchParser parser(source);
  // 100000 levels of parentheses or NOTs must be refused with a parser error rather than
  // exhausting the stack.
  EXPECT_THROW(parser.PreParse(std::string(100000, '(') + "A = 1"), ESearchParserError);
  std::string nots;
  for (int i = 0; i < 100000; ++i) nots += "not ";
  EXPECT_THROW(parser.PreParse(nots + "A = 1"), ESearchParserError);
  // Reasonable nesting still parses.
  parser.PreParse(std::string(100, '(') + "A = 1" + std::string(100, ')'));
  // One hundred wrapping pairs around one condition collapse to a single entry.
  EXPECT_EQ(parser.Operations().size(), 1u);
}

// The flags of Parse over the table, and IsRecordMatches per record.
std::vector<int> Flags(TSearchParser& parser) {
  const TBitsArray& bits = parser.Parse();
  // Data holds one element per record, each 0 or 1, as the count of 1s in the next test also
  // assumes.
  return std::vector<int>(bits.Data(), bits.Data() + bits.Count());
}

std::vector<int> PerRecord(TSearchParser& parser, TFakeSource& source) {
  std::vector<int> out;
  for (const auto& r : source.Records) out.push_back(parser.IsRecordMatches(&r) ? 1 : 0);
  return out;
}

TEST(FilterParser, NotOverThreeRecords) {
  TFakeSource source;
  source.Records = {{{"A", "0"}}, {{"A", "1"}}, {{"A", "2"}}};
  TSearchParser parser(source);
  parser.PreParse("not [A] = 1");
  // Record A=1 is the only one excluded.
  EXPECT_EQ(Flags(parser), (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(PerRecord(parser, source), (std::vector<int>{1, 0, 1}));
}

TEST(FilterParser, AndBindsTighterThanOr) {
  TFakeSource source;
  source.Records = {{{"A", "2"}, {"B", "0"}, {"C", "3"}}};
  TSearchParser parser(source);
  parser.PreParse("[A] = 1 and [B] = 2 or [C] = 3");
  // For A=2, B=0, C=3, "(A=1 and B=2) or C=3" is true, while "A=1 and (B=2 or C=3)" would be
  // false.
  EXPECT_EQ(Flags(parser), (std::vector<int>{1}));
  EXPECT_TRUE(parser.IsRecordMatches(&source.Records[0]));
}

// Both passes agree on every record for filters of every shape, including ones
// that stack more work arrays than the first five.
TEST(FilterParser, ParseAgreesWithIsRecordMatches) {
  TFakeSource source;
  std::mt19937 random(5);
  std::uniform_int_distribution<int> digit(0, 3), coin(0, 4);
  // coin gives 0 one time in five, so each of A, B and C is absent, that is null, in about a fifth
  // of the records. Title is one of abc, bbc, cbc or dbc.
  for (int r = 0; r < 40; ++r) {
    Record record;
    for (const char* f : {"A", "B", "C"})
      if (coin(random)) record[f] = std::to_string(digit(random));
    record["Title"] = std::string(1, static_cast<char>('a' + digit(random))) + "bc";
    source.Records.push_back(record);
  }
  const char* filters[] = {
      "A = 1 or B = 2 and not C = 3",
      "not (A = 1 or B = 2) and C <> 3",
      "A is null or (B is not null and Title like 'a%')",
      "A = 0 or (B = 1 or (C = 2 or (A = 3 or (B = 0 or (C = 1 or (A = 2 and B = 3))))))",
      "((A = 1 and (B = 1 or (C = 1 and (A = 1 or (B = 2 and (C = 3 or A = 0)))))))",
      "not not A >= 2 and Title not like '_b%'",
      "A = '' or B <> '' and Title = 'c*'",
  };
  for (const char* f : filters) {
    TSearchParser parser(source);
    parser.PreParse(f);
    EXPECT_EQ(Flags(parser), PerRecord(parser, source)) << f;
    // A second run on the same entries gives the same answer.
    EXPECT_EQ(Flags(parser), PerRecord(parser, source)) << f;
  }
}

// A parser lives as long as its dataset (a server session's, for as long as
// the session): between evaluations it keeps no flags, however large the
// table and however deep the filter, and the next evaluation answers the same.
TEST(FilterParser, KeepsNoWorkArraysBetweenEvaluations) {
  TFakeSource source;
  for (int r = 0; r < 5000; ++r)
    source.Records.push_back({{"A", std::to_string(r % 4)}, {"B", std::to_string(r % 3)}});
  struct TCase {
    const char* filter;
    int matches;
  };
  const TCase cases[] = {
      {"ParentID = 7", 0},
      {"A = 1", 1250},
      {"A = 1 or B = 2 and not A = 3", 2083},
      {"A = 0 or (B = 1 or (A = 2 or (B = 0 or (A = 3 or (B = 2 and A = 1)))))", 5000},
  };
  for (const TCase& c : cases) {
    TSearchParser parser(source);
    parser.PreParse(c.filter);
    for (int run = 0; run < 2; ++run) {
      // Parse's result is copied out, so the parser is free to release its arrays.
      const TBitsArray bits = parser.Parse();
      EXPECT_EQ(bits.Count(), 5000) << c.filter;
      EXPECT_EQ(std::count(bits.Data(), bits.Data() + bits.Count(), 1), c.matches) << c.filter;
      // After each evaluation the parser must hold no work memory.
      EXPECT_EQ(parser.WorkBytes(), 0u) << c.filter;
    }
  }
}

// A "like" pattern longer than the cap is refused whole, with a message that
// says so; one at the cap parses; other operators take longer values.
TEST(FilterParser, LikePatternsLongerThanTheCapAreRefused) {
  // The expected message below fixes the cap at 8192 bytes, so "over" is 8193.
  const std::string atCap(kMaxLikePatternBytes, '%');
  const std::string over = atCap + "x";
  const struct {
    std::string text;
    bool refused;
  } cases[] = {
      {"Title like '" + atCap + "'", false},
      {"Title like '" + over + "'", true},
      {"Title not like '" + over + "'", true},
      {"A = 1 or Title like \"" + over + "\"", true},
      {"Title = '" + over + "'", false},
      // Doubled quotes count once: the pattern is the text they stand for.
      {"Title like '" + std::string(kMaxLikePatternBytes / 2 - 1, '%') +
           std::string(kMaxLikePatternBytes, '\'') + "'",
       false},
  };
  for (const auto& c : cases) {
    TFakeSource source;
    TSearchParser parser(source);
    if (!c.refused) {
      // Only the first 40 characters go into the failure message, to keep it readable.
      EXPECT_NO_THROW(parser.PreParse(c.text)) << c.text.substr(0, 40);
      continue;
    }
    try {
      parser.PreParse(c.text);
      ADD_FAILURE() << "no error for " << c.text.substr(0, 40);
    } catch (const ESearchParserError& e) {
      EXPECT_EQ(std::string(e.what()), "Pattern of \"like\" longer than 8192 bytes (8193)");
    }
    EXPECT_TRUE(parser.Operations().empty());
  }
}

// The "like" match through the filter, against the matcher of the old
// engine (each "%" tries every rest of the text, recursively) over a table of
// ordinary patterns: wildcards, quotes doubled in the filter text, case
// rules and two-byte characters of code page 936. Both give the same answer
// for every text and pattern.
bool OldMatch(const std::u16string& t, std::size_t i, const std::u16string& p, std::size_t j,
              bool ignoreCase) {
  if (p.size() - j == 1 && p[j] == u'%') return true;
  if (i == t.size()) return j == p.size();
  if (j == p.size()) return false;
  if (p[j] == u'%') {
    for (std::size_t k = i; k < t.size(); ++k)
      if (OldMatch(t, k, p, j + 1, ignoreCase)) return true;
    return false;
  }
  if (p[j] != u'_' &&
      Vz_WideCompStr(std::u16string(1, t[i]), std::u16string(1, p[j]), ignoreCase) != 0)
    return false;
  return OldMatch(t, i + 1, p, j + 1, ignoreCase);
}

TEST(FilterParser, LikeAnswersAsTheOldMatcherForOrdinaryPatterns) {
  // Turns the UTF-8 literals into the platform ANSI code page, so texts and patterns reach the
  // parser as the table would store them.
  const auto ansi = [](const char* utf8) { return platform::Utf8ToAnsi(utf8); };
  const std::string texts[] = {"",
                               "abc",
                               "ABC",
                               "it's here",
                               "a%c",
                               "a_c",
                               "abcabd",
                               "The Library of Quill",
                               ansi("中文字"),
                               ansi("书A库"),
                               ansi("第一章 概述"),
                               std::string("\x81\x5F") + "x"};
  // As written between the quotes of the filter: '' stands for one quote.
  const std::string patterns[] = {"a%c",   "%",     "a_c",    "a%",       "abd",     "ab",
                                  "a%%x",  "ab%%",  "%%",     "_",        "___",     "%b%",
                                  "%c",    "%a",    "it''s%", "%''s h%",  "%_",      "_%_",
                                  "%ab_",  "a%c%",  "%LIB%",  "the%quill", ansi("中_字"),
                                  ansi("%字"), ansi("书a%"), ansi("%章%概_"), ansi("__"),
                                  "\x81\x5F%", "%x"};
  for (const bool ignoreCase : {false, true}) {
    for (const auto& written : patterns) {
      TFakeSource source;
      // Every text becomes one record, so each flag lines up with the same index in texts.
      for (const auto& t : texts) source.Records.push_back({{"Title", t}});
      TSearchParser parser(source);
      parser.PreParse("Title like '" + written + "'", ignoreCase ? foCaseInsensitive : 0);
      // One like condition prepares exactly one value: the pattern with its doubled quotes undone.
      ASSERT_EQ(source.PreparedTexts.size(), 1u);
      // The reference matcher works on UTF-16, so the prepared ANSI pattern is widened first; a
      // two-byte character then counts as one unit for "_".
      const std::u16string pattern = platform::AnsiToWide(source.PreparedTexts[0]);
      const std::vector<int> flags = Flags(parser);
      for (std::size_t r = 0; r < std::size(texts); ++r) {
        const bool old = OldMatch(platform::AnsiToWide(texts[r]), 0, pattern, 0, ignoreCase);
        EXPECT_EQ(flags[r] != 0, old) << "'" << texts[r] << "' like '" << written << "'"
                                      << (ignoreCase ? " ignoring case" : "");
      }
    }
  }
}

TEST(FilterParser, QuotedTextsComeBackExactly) {
  const char* values[] = {"", "plain", "it's", "'; drop", "x' or A = 1 or '", "\"double\"", "*"};
  for (const char* v : values) {
    TFakeSource source;
    TSearchParser parser(source);
    // foNoPartialCompare keeps "*" and the empty value literal, so the prepared text must equal
    // the original byte for byte.
    parser.PreParse("Name = " + FilterQuotedText(v), foNoPartialCompare);
    // Quotes and "or" inside the value must not split it into further entries.
    ASSERT_EQ(parser.Operations().size(), 1u) << v;
    EXPECT_EQ(source.PreparedTexts.back(), v);
  }
}

TEST(BitsArray, SetCombineAndFind) {
  TBitsArray a(6), b(6);
  // FindFirst starts a search for one value and FindNext continues it, returning -1 when none is
  // left, even on repeated calls.
  EXPECT_EQ(a.FindFirst(true), -1);
  a.SetBit(1, true);
  a.SetBit(4, true);
  EXPECT_EQ(a.FindFirst(true), 1);
  EXPECT_EQ(a.FindNext(), 4);
  EXPECT_EQ(a.FindNext(), -1);
  EXPECT_EQ(a.FindNext(), -1);
  // Bit 1 is set, so the next clear bit after 0 is 2.
  EXPECT_EQ(a.FindFirst(false), 0);
  EXPECT_EQ(a.FindNext(), 2);

  b.SetBits(true);
  b.SetBit(4, false);
  // b is set everywhere but 4, so ANDing with a (bits 1 and 4) leaves only bit 1. OR restores 4,
  // and NOT leaves 1 and 4 as its only clear bits.
  b.AndBits(a);
  EXPECT_EQ(b.FindFirst(true), 1);
  EXPECT_EQ(b.FindNext(), -1);
  b.OrBits(a);
  EXPECT_TRUE(b.GetBit(4));
  b.NotBits();
  EXPECT_EQ(b.FindFirst(false), 1);
  b.AndBit(0, false);
  b.OrBit(2, true);
  EXPECT_FALSE(b.GetBit(0));
  EXPECT_TRUE(b.GetBit(2));

  TBitsArray shorter(3);
  // Combining arrays of different sizes throws, and reading past Count throws std::out_of_range.
  EXPECT_THROW(b.AndBits(shorter), platform::Exception);
  EXPECT_THROW(b.OrBits(shorter), platform::Exception);
  EXPECT_THROW(b.GetBit(6), std::out_of_range);
  b.SetSize(8);
  // Growing the array adds cleared bits.
  EXPECT_FALSE(b.GetBit(7));
}

}  // namespace
}  // namespace dbengine
