/*
 * Turns native error codes into exception texts. A sorted table maps each native code to a text
 * index, and a second table holds the texts by index. ETblFormat fills the %s and %d placeholders
 * from variant arguments. ETblBuildMessage then adds the optional component prefix and the
 * zero-padded native code. ETblException keeps both codes, and the Raise functions only throw.
 */
#include "dbengine/table/TblException.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

namespace dbengine {
namespace {

// The texts that this engine raises. The engine's table has 193 entries; the
// rows of its query-language front end, which this system does not contain,
// are left empty.
struct TMessageRow {
  // Text index that ETblErrorMessage matches; indexes are sparse, and one without a row yields an
  // empty text.
  std::int32_t Index;
  const char* Text;
};
// Searched linearly by ETblErrorMessage, so row order does not matter; the first row with a
// matching index wins.
constexpr TMessageRow kMessages[] = {
    {0, "Unknown error"},
    {4, "Cannot open table '%s'. DatabaseName = %s, DatabaseFileName = %s, InMemory = %d."},
    {5,
     "Cannot set filter '%s' on table '%s'. DatabaseName = %s, DatabaseFileName = %s, "
     "InMemory = %d."},
    {6, "Different Length of arrays. Length1 = %d, Length2 = %d."},
    {7, "Table is not opened, table name = '%s'."},
    {8, "Record buffer is nil. Table name = '%s'."},
    {9, "Invalid field number. Table name = '%s', FieldNo = %d"},
    {10, "Invalid field. Table name = '%s', FieldNo = %d"},
    {11, "Field header is nil. Table name = '%s', i = %d"},
    {12, "Field not found. Table name = '%s', Field name = '%s'"},
    {13, "Invalid table name. Table name = '%s', alias = '%s', invalid table name = '%s'"},
    {15, "Cannot read hidden field. Table name = '%s', FieldNo = %d"},
    {17, "Invalid field. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d"},
    {18, "Array is empty. ItemCount = %d"},
    {20, "Invalid type cast."},
    {23, "Invalid type - compare is not supported."},
    {26, "Distinct index not created. FTableName = '%s', FDistinctFields = '%s'."},
    {30, "Filter expression should be Boolean. Filter type = %d"},
    {89, "Cannot add index. Field '%s' not found"},
    {93, "Invalid session name '%s'"},
    {94, "Cannot perform this operation on an active session"},
    {95, "Cannot modify SessionName while AutoSessionName is enabled"},
    {96, "Duplicate session name '%s'"},
    {97, "Session name missing"},
    {98, "VizuZidiz Engine is not initialized"},
    {99,
     "Cannot enable AutoSessionName property with more than one session on a form or "
     "data-module"},
    {100,
     "Cannot add a session to the form or data-module while session '%s' has "
     "AutoSessionName enabled"},
    {101, "Cannot perform this operation on an open database"},
    {102, "Database name missing"},
    {103, "Duplicate database name '%s'"},
    {104, "Cannot perform this operation on a closed database"},
    {105, "Database handle owned by a different session"},
    {106, "Dataset not in edit or insert mode"},
    {107, "Field '%s' is not indexed and cannot be modified"},
    {108, "Database manager handle is nil"},
    {110, "Internal engine error. Cannot create visible records list"},
    {188, "AutoInc uniqueness violation. Update or insert of duplicate AutoInc value (%d) failed "},
};
// Upper bound for indexes accepted by ETblNativeToErrorCode; an index below it with no row still
// passes and yields "".
constexpr std::int32_t kMessageCount = 193;

// Native code -> text index, ascending by native code. Codes of the engine's
// ranges (0-54, 1001-1094, 2000-2161) that have no row here belong to the
// query-language front end and select text 0, as an unknown code does.
struct TNativeRow {
  std::int32_t Native;
  std::int32_t Index;
};
// Must stay ascending by native code for the lower_bound search. Several codes may share a text:
// 8, 18 and 19 all select index 8.
constexpr TNativeRow kNativeRows[] = {
    {0, 0},      {4, 4},      {5, 5},      {6, 6},      {7, 7},      {8, 8},      {9, 9},
    {10, 10},    {12, 11},    {13, 12},    {18, 8},     {19, 8},     {32, 26},    {54, 30},
    {1067, 89},  {1071, 30},  {1072, 93},  {1073, 94},  {1074, 95},  {1075, 96},  {1076, 97},
    {1077, 98},  {1078, 99},  {1079, 100}, {1080, 101}, {1081, 102}, {1082, 103}, {1083, 104},
    {1084, 105}, {1085, 106}, {1086, 107}, {1087, 108}, {1089, 110},
};

void AppendInteger(std::string& out, std::int64_t v) {
  out += std::to_string(v);
}

}  // namespace

std::int32_t ETblNativeToErrorCode(std::int32_t nativeCode) {
  // Binary search for the first row whose native code is not below the one asked for.
  auto it = std::lower_bound(std::begin(kNativeRows), std::end(kNativeRows), nativeCode,
                             [](const TNativeRow& r, std::int32_t n) { return r.Native < n; });
  // A code between rows, such as 11, lands on {12, 11}, fails the equality test and returns 0.
  if (it == std::end(kNativeRows) || it->Native != nativeCode) return 0;
  // A row pointing outside the text table selects the unknown-error text.
  return it->Index >= 0 && it->Index < kMessageCount ? it->Index : 0;
}

const char* ETblErrorMessage(std::int32_t errorCode) {
  for (const auto& row : kMessages)
    if (row.Index == errorCode) return row.Text;
  // Returns an empty literal rather than null, so callers can build a std::string from the result.
  return "";
}

std::string ETblFormat(const std::string& text, std::initializer_list<TTblFormatArg> args) {
  std::string out;
  out.reserve(text.size() + 32);
  auto next = args.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A lone '%' at the very end is copied as it is.
    if (c != '%' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    // Consumes the character after '%'.
    const char spec = text[++i];
    if (spec == '%') {
      out += '%';
      continue;
    }
    // Other specifiers, such as "%x", are copied literally and use no argument.
    if (spec != 's' && spec != 'd') {
      out += '%';
      out += spec;
      continue;
    }
    // A placeholder with no argument left is dropped. For example, "Field %d of %s" with the
    // single argument "t" gives "Field t of ". Surplus arguments are ignored.
    if (next == args.end()) continue;
    // The argument's own kind decides the output, whatever the specifier says.
    if (const auto* s = std::get_if<std::string>(&*next))
      out += *s;
    else
      AppendInteger(out, std::get<std::int64_t>(*next));
    ++next;
  }
  return out;
}

std::string ETblBuildMessage(std::int32_t nativeCode, std::initializer_list<TTblFormatArg> args,
                             const std::string& component) {
  std::string text = ETblFormat(ETblErrorMessage(ETblNativeToErrorCode(nativeCode)), args);
  if (!component.empty()) text = component + ": " + text;
  char code[16];
  // "%5d" right-aligns the code in five places. Replacing spaces then gives 54 as "00054" and -5
  // as "000-5". Codes with more than five digits are not padded.
  std::snprintf(code, sizeof code, "%5d", static_cast<int>(nativeCode));
  std::string padded(code);
  std::replace(padded.begin(), padded.end(), ' ', '0');
  return text + " - Native error: " + padded;
}

// No arguments, so every placeholder in the text is dropped.
ETblException::ETblException(std::int32_t nativeCode, const std::string& component)
    : ETblException(nativeCode, {}, component) {}

// FErrorCode repeats the lookup that chose the message text, so ErrorCode() always names the text
// shown.
ETblException::ETblException(std::int32_t nativeCode, std::initializer_list<TTblFormatArg> args,
                             const std::string& component)
    : platform::Exception(ETblBuildMessage(nativeCode, args, component)),
      FErrorCode(ETblNativeToErrorCode(nativeCode)),
      FNativeErrorCode(nativeCode) {}

void RaiseTblError(std::int32_t nativeCode, std::initializer_list<TTblFormatArg> args,
                   const std::string& component) {
  throw ETblException(nativeCode, args, component);
}

void RaiseEngineError(const std::string& where, const std::string& what) {
  // Carries no native code and does not use the message table.
  throw platform::Exception("Error in " + where + " - " + what);
}

}  // namespace dbengine
