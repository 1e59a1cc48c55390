#pragma once
// Filter texts of datasets: TSearchParser turns a text such as
//   [Title] like 'abc%' and not ([Flag] = true or [Size] > 10)
// into a flat list of TSearchOperation entries and evaluates that list either
// over the whole table into one flag per record (Parse) or for one record
// (IsRecordMatches). What a single condition means for a record - the value in
// the field's stored form and the comparison - is the dataset's business; the
// parser reaches it through ISearchSource.
//
// The language: conditions "field operator value" joined by "and", "or", "not"
// and parentheses. A field is a bare name (letters, digits, "_") or a name in
// square brackets. Operators: = <> <= >= < > like, not like, is null,
// is not null. Values: a text in single or double quotes (the quote doubled
// inside), true/false, or a number (digits, "+", "-", "."). Keywords are matched
// without an end-of-word test, so a bare field name that starts with "not"
// (or "or" / "and" where those may follow) must be written in brackets.
//
// A "like" pattern may be at most kMaxLikePatternBytes long: every filter text
// passes this parser, also one that comes from outside, and a longer pattern
// is refused (ESearchParserError), never cut to a pattern that means
// something else. That is far beyond any pattern a person types into a
// search, and a match costs the pattern's length times the text's.
//
// Values are taken as they stand and handed to the source whole; nothing of a
// value is ever read again as part of the expression. Code that builds a filter
// from outside data writes text values through FilterQuotedText.
//
// Thread-safety: none; a parser belongs to one dataset, used under its session.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Exception.h"

namespace dbengine {

enum class TBoolOperator : std::uint8_t {
  boNone,  // a condition
  boNot,
  boAnd,
  boOr,
  boOpenParenthesis,
  boCloseParenthesis,
};

enum class TSearchOperator : std::uint8_t {
  soEQ,
  soNEQ,
  soLTE,
  soGTE,
  soLT,
  soGT,
  soLike,
  soNotLike,
  soIsNull,
  soIsNotNull,
};

// The longest "like" / "not like" pattern a filter may hold, in bytes.
inline constexpr std::size_t kMaxLikePatternBytes = 8192;

// The operator texts, in the order they are tried.
extern const char* const SearchOperators[10];

// The dataset's filter options (bit set).
using TFilterOptions = std::uint8_t;
constexpr TFilterOptions foCaseInsensitive = 1;
constexpr TFilterOptions foNoPartialCompare = 2;

// One entry of a parsed filter. Only boNone entries use the fields after
// BoolOperator.
struct TSearchOperation {
  TBoolOperator BoolOperator = TBoolOperator::boNone;
  std::int32_t FieldNo = 0;  // -1 for the record id
  std::string FieldName;     // as written in the filter
  TSearchOperator Operator = TSearchOperator::soEQ;
  std::uint8_t Partial = 0;                 // 1: a quoted text that may match partially
  std::vector<std::uint8_t> PreparedValue;  // the value in the field's stored form
};

// One flag byte per record (0 or 1), with a search cursor.
class TBitsArray {
 public:
  explicit TBitsArray(std::int32_t count = 0);

  void SetSize(std::int32_t count);  // new flags are 0
  std::int32_t Count() const { return static_cast<std::int32_t>(FBits.size()); }
  std::size_t CapacityBytes() const { return FBits.capacity(); }
  void SetBit(std::int32_t i, bool value) { FBits.at(static_cast<std::size_t>(i)) = value; }
  bool GetBit(std::int32_t i) const { return FBits.at(static_cast<std::size_t>(i)) != 0; }
  void SetBits(bool value);
  void NotBits();
  // Entry by entry; the counts must be equal (raises otherwise).
  void AndBits(const TBitsArray& other);
  void OrBits(const TBitsArray& other);
  void AndBit(std::int32_t i, bool value) { SetBit(i, GetBit(i) && value); }
  void OrBit(std::int32_t i, bool value) { SetBit(i, GetBit(i) || value); }
  // First position holding exactly value, or -1; remembers value and position.
  std::int32_t FindFirst(bool value);
  // The next such position after the remembered one, or -1.
  std::int32_t FindNext();

  std::uint8_t* Data() { return FBits.data(); }
  const std::uint8_t* Data() const { return FBits.data(); }

 private:
  std::vector<std::uint8_t> FBits;
  std::int32_t FFindPosition = -1;
  bool FFindValue = false;
};

// What a filter needs of its dataset.
class ISearchSource {
 public:
  virtual ~ISearchSource() = default;
  // The field number of a name (-1 for the record id); raises for an unknown name.
  virtual std::int32_t InternalGetFieldNo(const std::string& name) = 0;
  // The value text of a condition in the field's stored form; raises when the
  // value does not suit the field. text is "" for the two null operators.
  virtual std::vector<std::uint8_t> PrepareValueBuffer(std::int32_t fieldNo, TSearchOperator op,
                                                       const std::string& text) = 0;
  virtual std::int32_t RecordCount() = 0;
  // Sets the flags of the records that satisfy the condition (bits arrive cleared,
  // sized to RecordCount()).
  virtual void GetMatchedRecords(const TSearchOperation& condition, TFilterOptions options,
                                 TBitsArray& bits) = 0;
  virtual bool IsRecordMatches(const TSearchOperation& condition, TFilterOptions options,
                               const void* recordBuffer) = 0;
};

// A malformed filter text.
class ESearchParserError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

class TSearchParser {
 public:
  explicit TSearchParser(ISearchSource& source);

  // Parses text into entries, replacing earlier ones. Raises ESearchParserError
  // for a malformed text (or what the source raises for a field or value); the
  // parser then holds no entries. A text of blanks only gives no entries.
  // Nesting of "not" and brackets deeper than a few hundred levels is refused.
  void PreParse(const std::string& text, TFilterOptions options = 0);

  // Evaluates the entries over every record; the answer, one flag per record.
  // Raises "TSearchParser.Parse - Expression is blank." without entries.
  // The work arrays (a flag per record each) are sized as the evaluation
  // reaches them and let go when it ends: a parser lives as long as its
  // dataset, and a server's sessions each keep one for a filter used for a
  // moment (five arrays of the table's size each, kept, grew as the table did).
  TBitsArray Parse();
  // The bytes the work arrays hold between evaluations (tests).
  std::size_t WorkBytes() const;

  // Evaluates the entries for one record; the same answer Parse gives for it.
  bool IsRecordMatches(const void* recordBuffer);

  const std::vector<TSearchOperation>& Operations() const { return FOperations; }
  const std::string& Text() const { return FText; }
  TFilterOptions Options() const { return FOptions; }

 private:
  using EvalStep = void (TSearchParser::*)(std::size_t&);
  using MatchStep = bool (TSearchParser::*)(std::size_t&, const void*);
  bool IsJoinedBy(std::size_t p, TBoolOperator joiner) const;
  // Evaluation over all records: a stack of work arrays whose top is FCurrent.
  void EvalRun(std::size_t& p, TBoolOperator joiner, EvalStep operand);
  void EvalSum(std::size_t& p);
  void EvalProduct(std::size_t& p);
  void EvalFactor(std::size_t& p);
  TBitsArray& Top() { return FWork[FCurrent]; }
  void Push();
  void ReleaseWork();
  // Evaluation for one record.
  bool MatchRun(std::size_t& p, const void* record, TBoolOperator joiner, MatchStep operand);
  bool MatchSum(std::size_t& p, const void* record);
  bool MatchProduct(std::size_t& p, const void* record);
  bool MatchFactor(std::size_t& p, const void* record);

  ISearchSource& FSource;
  std::string FText;
  std::vector<TBitsArray> FWork;
  std::size_t FCurrent = 0;
  std::int32_t FRecordCount = 0;
  std::vector<TSearchOperation> FOperations;
  TFilterOptions FOptions = 0;
};

// text as a quoted filter value: in single quotes, each quote doubled. With
// partial compare on, a value that is empty or ends in "*" changes meaning (is
// null / prefix match); callers that need the exact value parse with
// foNoPartialCompare.
std::string FilterQuotedText(const std::string& text);

}  // namespace dbengine
