/*
 * Parses filter texts into a flat list of entries and evaluates that list. TGrammar is a
 * recursive-descent parser in which "or" binds looser than "and", and "and" binds looser than
 * "not" and brackets. It writes condition and operator entries in text order and gets field
 * numbers and value buffers from ISearchSource as it goes. Evaluation reads the list back with the
 * same precedence: Parse combines a stack of per-record flag arrays, and IsRecordMatches computes
 * one boolean per record. PreParse must run before either of them.
 */
#include "dbengine/table/FilterParser.h"

#include <algorithm>
#include <string>

#include "platform/AnsiCase.h"

namespace dbengine {

// Each text's index is cast to its TSearchOperator, so this order must follow the enum. "<>", "<="
// and ">=" come before "<" and ">", because the first text that matches wins.
const char* const SearchOperators[10] = {"=", "<>",   "<=",       ">=",      "<",
                                         ">", "like", "not like", "is null", "is not null"};

// ---- TBitsArray ----

TBitsArray::TBitsArray(std::int32_t count) {
  SetSize(count);
}

void TBitsArray::SetSize(std::int32_t count) {
  if (count < 0) throw platform::Exception("TBitsArray.SetSize - negative count.");
  // resize keeps the existing flags and fills the new ones with 0.
  FBits.resize(static_cast<std::size_t>(count), 0);
}

void TBitsArray::SetBits(bool value) {
  std::fill(FBits.begin(), FBits.end(), value ? 1 : 0);
}

void TBitsArray::NotBits() {
  for (auto& b : FBits) b = b ? 0 : 1;
}

void TBitsArray::AndBits(const TBitsArray& other) {
  if (other.FBits.size() != FBits.size())
    throw platform::Exception("TBitsArray.AndBits - arrays of different sizes.");
  for (std::size_t i = 0; i < FBits.size(); ++i) FBits[i] = FBits[i] && other.FBits[i];
}

void TBitsArray::OrBits(const TBitsArray& other) {
  if (other.FBits.size() != FBits.size())
    throw platform::Exception("TBitsArray.OrBits - arrays of different sizes.");
  for (std::size_t i = 0; i < FBits.size(); ++i) FBits[i] = FBits[i] || other.FBits[i];
}

std::int32_t TBitsArray::FindFirst(bool value) {
  FFindValue = value;
  // Starting at -1 makes position 0 the first one FindNext checks.
  FFindPosition = -1;
  return FindNext();
}

std::int32_t TBitsArray::FindNext() {
  const std::uint8_t wanted = FFindValue ? 1 : 0;
  for (std::size_t i = static_cast<std::size_t>(FFindPosition + 1); i < FBits.size(); ++i) {
    if (FBits[i] == wanted) {
      FFindPosition = static_cast<std::int32_t>(i);
      return FFindPosition;
    }
  }
  // Parking the cursor at Count makes later FindNext calls start past the end and answer -1.
  FFindPosition = Count();
  return -1;
}

// ---- parsing ----

namespace {

// Blanks between the words of a filter: the space and the control characters,
// so filters may also be written over several lines.
bool IsBlank(char c) {
  // Bytes are compared as unsigned, so bytes from 0x80 up are never blanks.
  return static_cast<unsigned char>(c) <= 0x20;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

[[noreturn]] void Fail(const std::string& message) {
  throw ESearchParserError(message);
}

class TGrammar {
 public:
  TGrammar(const std::string& text, TFilterOptions options, ISearchSource& source,
           std::vector<TSearchOperation>& out)
      : FText(text), FOptions(options), FSource(source), FOut(out) {}

  void Expression() {
    Sum();
    SkipBlanks();
    if (FPos < FText.size()) Fail("End of line expected, but \"" + Rest() + "\" found");
  }

 private:
  void SkipBlanks() {
    while (FPos < FText.size() && IsBlank(FText[FPos])) ++FPos;
  }

  std::string Rest() {
    SkipBlanks();
    return FText.substr(FPos);
  }

  // Blanks are skipped in the text and in the word alike; letters compare
  // lower-cased; no end-of-word test.
  bool MatchWord(const char* word) {
    std::size_t i = FPos;
    for (const char* w = word; *w; ++w) {
      if (*w == ' ') continue;
      while (i < FText.size() && IsBlank(FText[i])) ++i;
      // Example: "is not null" matches "IS NOT NULL" and also "isnotnull"; FPos moves only on a
      // full match.
      if (i >= FText.size() || platform::AsciiLower(FText[i]) != platform::AsciiLower(*w))
        return false;
      ++i;
    }
    FPos = i;
    return true;
  }

  void Add(TBoolOperator op) {
    TSearchOperation entry;
    entry.BoolOperator = op;
    FOut.push_back(std::move(entry));
  }

  void Sum() {
    Product();
    // Entries go out in text order: "a or b and c" gives [a, or, b, and, c], and the evaluators
    // rebuild the precedence from that list.
    while (MatchWord("or")) {
      Add(TBoolOperator::boOr);
      Product();
    }
  }

  void Product() {
    Factor();
    while (MatchWord("and")) {
      Add(TBoolOperator::boAnd);
      Factor();
    }
  }

  void Factor() {
    // Each "not" and "(" nests the parse (and later the evaluation) one level
    // deeper; a bound keeps a hostile filter from exhausting the stack.
    if (++FDepth > kMaxNesting) Fail("Filter expression nested too deeply");
    Nest();
    --FDepth;
  }

  void Nest() {
    if (MatchWord("not")) {
      Add(TBoolOperator::boNot);
      Factor();
    } else if (MatchWord("(")) {
      const std::size_t open = FOut.size();
      Add(TBoolOperator::boOpenParenthesis);
      Sum();
      if (!MatchWord(")")) Fail("Closing bracket \")\" expected, but \"" + Rest() + "\" found");
      // Example: in "((a))" the inner brackets first leave [open, a], which collapses to [a]; the
      // outer brackets then see two entries and collapse as well. "(not a)" keeps its brackets
      // because it holds three entries.
      if (FOut.size() - open == 2) {
        // Brackets around one entry are dropped; the entry takes their place.
        FOut[open] = std::move(FOut[open + 1]);
        FOut.pop_back();
      } else {
        Add(TBoolOperator::boCloseParenthesis);
      }
    } else {
      Condition();
    }
  }

  std::string FieldName() {
    SkipBlanks();
    if (FPos < FText.size() && FText[FPos] == '[') {
      const std::size_t start = FPos + 1;
      const std::size_t close = FText.find(']', start);
      if (close == std::string::npos) {
        Fail("Closing square bracket \"]\" expected, but not found in \"" + FText.substr(start) +
             "\"");
      }
      const std::string inside = FText.substr(start, close - start);
      const std::string name = Trim(inside);
      // Blanks around a bracketed name are trimmed, and a name made only of blanks is refused.
      if (name.empty()) Fail("Invalid field name \"" + inside + "\"");
      FPos = close + 1;
      return name;
    }
    const std::size_t start = FPos;
    while (FPos < FText.size() && IsNameChar(FText[FPos])) ++FPos;
    // A bare name stops at the first character that is not a letter, a digit or "_", so it may be
    // empty.
    return FText.substr(start, FPos - start);
  }

  TSearchOperator Operator() {
    for (std::size_t i = 0; i < std::size(SearchOperators); ++i)
      if (MatchWord(SearchOperators[i])) return static_cast<TSearchOperator>(i);
    // Fail never returns, so no value needs to be returned here.
    Fail("Operator expected, but \"" + Rest() + "\"  found");
  }

  std::string QuotedText() {
    const std::size_t open = FPos;
    const char quote = FText[FPos++];
    std::string collected;
    for (;;) {
      if (FPos >= FText.size()) Fail("Unterminated string " + collected + FText.substr(open));
      const char c = FText[FPos++];
      if (c == quote) {
        // A doubled quote of the opening kind stands for one quote, and the other quote kind is
        // plain text. Example: 'it''s' gives it's.
        if (FPos < FText.size() && FText[FPos] == quote) {
          collected += quote;
          ++FPos;
          continue;
        }
        return collected;
      }
      collected += c;
    }
  }

  std::string Truth() {
    std::string next = FText.substr(FPos, 5);
    for (char& c : next) c = platform::AsciiLower(c);
    // "true" is matched over four characters only, while "false" needs all five.
    if (next.compare(0, 4, "true") == 0) {
      FPos += 4;
      return "true";
    }
    if (next == "false") {
      FPos += 5;
      return "false";
    }
    Fail("Unexpected meet of \"" + Rest() + "\"  found");
  }

  // Digits, signs and the decimal point; the point is fixed so that a filter
  // means the same on every machine.
  std::string Number() {
    const std::size_t start = FPos;
    while (FPos < FText.size() && ((FText[FPos] >= '0' && FText[FPos] <= '9') ||
                                   FText[FPos] == '+' || FText[FPos] == '-' || FText[FPos] == '.'))
      ++FPos;
    // The form of the number is not checked here: "1-2.3" is taken whole and PrepareValueBuffer
    // judges it.
    if (FPos == start) Fail("Number expected, but \"" + Rest() + "\"  found");
    return FText.substr(start, FPos - start);
  }

  void Condition() {
    TSearchOperation entry;
    entry.FieldName = FieldName();
    // The field is resolved before the operator is read, so an unknown field raises before any
    // error later in the condition.
    entry.FieldNo = FSource.InternalGetFieldNo(entry.FieldName);
    entry.Operator = Operator();
    std::string value;
    if (entry.Operator != TSearchOperator::soIsNull &&
        entry.Operator != TSearchOperator::soIsNotNull) {
      SkipBlanks();
      const char c = FPos < FText.size() ? FText[FPos] : '\0';
      if (c == '\'' || c == '"') {
        value = QuotedText();
        // With partial compare on, a quoted value is marked partial. An empty '' becomes "is null"
        // with = and "is not null" with <>. A trailing "*" is removed, so "ab*" is handed over as
        // "ab".
        if (!(FOptions & foNoPartialCompare)) {
          entry.Partial = 1;
          if (value.empty() && entry.Operator == TSearchOperator::soEQ) {
            entry.Operator = TSearchOperator::soIsNull;
          } else if (value.empty() && entry.Operator == TSearchOperator::soNEQ) {
            entry.Operator = TSearchOperator::soIsNotNull;
          } else if (!value.empty() && value.back() == '*') {
            value.pop_back();
          }
        }
      } else if (c == 't' || c == 'T' || c == 'f' || c == 'F') {
        value = Truth();
      } else {
        value = Number();
      }
    }
    if (entry.Operator == TSearchOperator::soIsNull ||
        entry.Operator == TSearchOperator::soIsNotNull) {
      // The null operators never compare partially, even when they came from an empty '' above.
      entry.Partial = 0;
    }
    // The length is measured after any trailing "*" has been removed.
    if ((entry.Operator == TSearchOperator::soLike ||
         entry.Operator == TSearchOperator::soNotLike) &&
        value.size() > kMaxLikePatternBytes) {
      Fail("Pattern of \"like\" longer than " + std::to_string(kMaxLikePatternBytes) +
           " bytes (" + std::to_string(value.size()) + ")");
    }
    entry.PreparedValue = FSource.PrepareValueBuffer(entry.FieldNo, entry.Operator, value);
    FOut.push_back(std::move(entry));
  }

  static constexpr int kMaxNesting = 500;

  // This refers to the parser's own FText, which outlives the grammar object made inside PreParse.
  const std::string& FText;
  std::size_t FPos = 0;
  int FDepth = 0;
  TFilterOptions FOptions;
  ISearchSource& FSource;
  std::vector<TSearchOperation>& FOut;
};

constexpr std::size_t kWorkArrayStep = 5;

}  // namespace

// ---- TSearchParser ----

TSearchParser::TSearchParser(ISearchSource& source) : FSource(source), FWork(kWorkArrayStep) {}

void TSearchParser::PreParse(const std::string& text, TFilterOptions options) {
  // The entries are cleared first and replaced only after a complete parse, so a text that raises
  // leaves no entries.
  FOperations.clear();
  FText = text;
  FOptions = options;
  // A blank text leaves no entries, so Parse and IsRecordMatches raise until a real text is
  // parsed.
  if (Trim(text).empty()) return;
  std::vector<TSearchOperation> parsed;
  parsed.reserve(text.size() / 2);
  TGrammar(FText, options, FSource, parsed).Expression();
  FOperations = std::move(parsed);
}

TBitsArray TSearchParser::Parse() {
  if (FOperations.empty()) throw ESearchParserError("TSearchParser.Parse - Expression is blank.");
  // The count is read once, and every work array of this evaluation is sized to it.
  FRecordCount = FSource.RecordCount();
  struct TRelease {
    TSearchParser& Parser;
    ~TRelease() { Parser.ReleaseWork(); }
  } release{*this};
  FCurrent = 0;
  FWork[0].SetSize(FRecordCount);
  std::size_t p = 0;
  EvalSum(p);
  return std::move(FWork[0]);
}

void TSearchParser::Push() {
  ++FCurrent;
  // The stack grows by kWorkArrayStep arrays when the top reaches its end. A reused array may
  // still hold old flags, but every operand evaluation writes all flags of Top before they are
  // combined.
  if (FCurrent == FWork.size()) FWork.resize(FWork.size() + kWorkArrayStep);
  FWork[FCurrent].SetSize(FRecordCount);
}

void TSearchParser::ReleaseWork() {
  // Assigning an empty array frees each array's flags.
  for (auto& work : FWork) work = TBitsArray();
  // A deeply nested filter's extra arrays go too.
  if (FWork.size() > kWorkArrayStep) {
    FWork.resize(kWorkArrayStep);
    FWork.shrink_to_fit();
  }
}

std::size_t TSearchParser::WorkBytes() const {
  std::size_t bytes = 0;
  for (const auto& work : FWork) bytes += work.CapacityBytes();
  return bytes;
}

// A run of operands joined by one operator: "or" joins products into a sum,
// "and" factors into a product.
bool TSearchParser::IsJoinedBy(std::size_t p, TBoolOperator joiner) const {
  // p + 1 < size makes sure an operand follows the joiner.
  return p + 1 < FOperations.size() && FOperations[p].BoolOperator == joiner;
}

void TSearchParser::EvalRun(std::size_t& p, TBoolOperator joiner, EvalStep operand) {
  (this->*operand)(p);
  while (IsJoinedBy(p, joiner)) {
    ++p;
    Push();
    (this->*operand)(p);
    // Example: for "a or b", a fills FWork[0], then Push lets b fill FWork[1]; their OR goes into
    // FWork[0] and the top drops back to 0.
    TBitsArray& below = FWork[FCurrent - 1];
    if (joiner == TBoolOperator::boOr) {
      below.OrBits(Top());
    } else {
      below.AndBits(Top());
    }
    --FCurrent;
  }
}

void TSearchParser::EvalSum(std::size_t& p) {
  EvalRun(p, TBoolOperator::boOr, &TSearchParser::EvalProduct);
}

void TSearchParser::EvalProduct(std::size_t& p) {
  EvalRun(p, TBoolOperator::boAnd, &TSearchParser::EvalFactor);
}

void TSearchParser::EvalFactor(std::size_t& p) {
  if (p >= FOperations.size()) {
    Top().SetBits(false);  // as IsRecordMatches answers there
    return;
  }
  switch (FOperations[p].BoolOperator) {
    case TBoolOperator::boNot:
      ++p;
      // The operand is written into the same top array and then inverted in place.
      EvalFactor(p);
      Top().NotBits();
      break;
    case TBoolOperator::boOpenParenthesis:
      ++p;
      EvalSum(p);
      ++p;  // over the closing bracket
      break;
    default:
      // The array is cleared first because the source only sets flags, as GetMatchedRecords
      // expects.
      Top().SetBits(false);
      FSource.GetMatchedRecords(FOperations[p], FOptions, Top());
      ++p;
      break;
  }
}

bool TSearchParser::IsRecordMatches(const void* recordBuffer) {
  if (FOperations.empty()) throw ESearchParserError("TSearchParser.Parse - Expression is blank.");
  std::size_t p = 0;
  return MatchSum(p, recordBuffer);
}

// Every operand is evaluated, so the position always moves past it.
bool TSearchParser::MatchRun(std::size_t& p, const void* record, TBoolOperator joiner,
                             MatchStep operand) {
  bool value = (this->*operand)(p, record);
  while (IsJoinedBy(p, joiner)) {
    ++p;
    const bool other = (this->*operand)(p, record);
    value = joiner == TBoolOperator::boOr ? (value || other) : (value && other);
  }
  return value;
}

bool TSearchParser::MatchSum(std::size_t& p, const void* record) {
  return MatchRun(p, record, TBoolOperator::boOr, &TSearchParser::MatchProduct);
}

bool TSearchParser::MatchProduct(std::size_t& p, const void* record) {
  return MatchRun(p, record, TBoolOperator::boAnd, &TSearchParser::MatchFactor);
}

bool TSearchParser::MatchFactor(std::size_t& p, const void* record) {
  // This mirrors EvalFactor case by case, so a record's answer equals its flag from Parse.
  if (p >= FOperations.size()) return false;
  switch (FOperations[p].BoolOperator) {
    case TBoolOperator::boNot:
      ++p;
      return !MatchFactor(p, record);
    case TBoolOperator::boOpenParenthesis: {
      ++p;
      const bool value = MatchSum(p, record);
      ++p;
      return value;
    }
    default: {
      const bool value = FSource.IsRecordMatches(FOperations[p], FOptions, record);
      ++p;
      return value;
    }
  }
}

// Example: it's becomes 'it''s', which QuotedText reads back as it's.
std::string FilterQuotedText(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

}  // namespace dbengine
