/*
 * Checks how ETblException builds its message: an optional "Component: " prefix, then the text
 * picked by the error code mapped from the native code, with the arguments filled in, then " -
 * Native error: " and the native code padded to five characters. Native codes with no mapping give
 * error code 0 and "Unknown error". Also covers the format helper and the two raise helpers.
 */
#include <gtest/gtest.h>

#include "dbengine/table/TblException.h"

namespace dbengine {
namespace {

TEST(TblExceptionTest, MessageFormat) {
  struct Case {
    std::int32_t Native;
    std::initializer_list<TTblFormatArg> Args;
    const char* Component;
    std::int32_t ErrorCode;
    const char* Message;
  };
  // The padding counts the sign, so -1 becomes "000-1"; 123456 is longer than five characters and
  // is written whole; 1094 has no mapping.
  const Case cases[] = {
      {55, {}, "", 0, "Unknown error - Native error: 00055"},
      {1073,
       {},
       "Session1",
       94,
       "Session1: Cannot perform this operation on an active session - Native error: 01073"},
      {1073,
       {},
       "",
       94,
       "Cannot perform this operation on an active session - Native error: 01073"},
      {1067, {"Title"}, "", 89, "Cannot add index. Field 'Title' not found - Native error: 01067"},
      {9,
       {"Doc", 12},
       "Tbl",
       9,
       "Tbl: Invalid field number. Table name = 'Doc', FieldNo = 12 - Native error: 00009"},
      {-1, {}, "", 0, "Unknown error - Native error: 000-1"},
      {1094, {}, "", 0, "Unknown error - Native error: 01094"},
      {123456, {}, "", 0, "Unknown error - Native error: 123456"},
  };
  for (const auto& c : cases) {
    ETblException e(c.Native, c.Args, c.Component);
    EXPECT_EQ(e.NativeErrorCode(), c.Native);
    EXPECT_EQ(e.ErrorCode(), c.ErrorCode) << c.Native;
    EXPECT_STREQ(e.what(), c.Message);
  }
}

// Several native codes share one text: 8, 18 and 19 all give the record-buffer text, and 54 and
// 1071 both give the filter text.
TEST(TblExceptionTest, EveryRaisedCodeSelectsItsText) {
  const std::pair<std::int32_t, const char*> rows[] = {
      {7, "Table is not opened, table name = '%s'."},
      {8, "Record buffer is nil. Table name = '%s'."},
      {18, "Record buffer is nil. Table name = '%s'."},
      {19, "Record buffer is nil. Table name = '%s'."},
      {9, "Invalid field number. Table name = '%s', FieldNo = %d"},
      {10, "Invalid field. Table name = '%s', FieldNo = %d"},
      {12, "Field header is nil. Table name = '%s', i = %d"},
      {13, "Field not found. Table name = '%s', Field name = '%s'"},
      {32, "Distinct index not created. FTableName = '%s', FDistinctFields = '%s'."},
      {54, "Filter expression should be Boolean. Filter type = %d"},
      {1071, "Filter expression should be Boolean. Filter type = %d"},
      {1067, "Cannot add index. Field '%s' not found"},
      {1072, "Invalid session name '%s'"},
      {1074, "Cannot modify SessionName while AutoSessionName is enabled"},
      {1075, "Duplicate session name '%s'"},
      {1076, "Session name missing"},
      {1077, "VizuZidiz Engine is not initialized"},
      {1078,
       "Cannot enable AutoSessionName property with more than one session on a form or "
       "data-module"},
      {1079,
       "Cannot add a session to the form or data-module while session '%s' has "
       "AutoSessionName enabled"},
      {1080, "Cannot perform this operation on an open database"},
      {1081, "Database name missing"},
      {1084, "Database handle owned by a different session"},
      {1085, "Dataset not in edit or insert mode"},
      {1086, "Field '%s' is not indexed and cannot be modified"},
      {1089, "Internal engine error. Cannot create visible records list"},
  };
  for (const auto& [native, text] : rows)
    EXPECT_STREQ(ETblErrorMessage(ETblNativeToErrorCode(native)), text) << native;
  // The text for code 188 ends with a space.
  EXPECT_STREQ(ETblErrorMessage(188),
               "AutoInc uniqueness violation. Update or insert of duplicate AutoInc value (%d) "
               "failed ");
  // An error code with no text gives an empty string.
  EXPECT_STREQ(ETblErrorMessage(500), "");
}

// "%%" becomes "%", and a lone "%" at the end is kept as it is.
TEST(TblExceptionTest, FormatPlaceholders) {
  EXPECT_EQ(ETblFormat("a %s b %d c %%", {"x", 42}), "a x b 42 c %");
  // A missing argument drops its placeholder; a mismatched kind is written as it is.
  EXPECT_EQ(ETblFormat("%s-%d", {"only"}), "only-");
  // Arguments are used in order whatever the placeholder: "%d" writes the string "t", and "%s"
  // writes -3.
  EXPECT_EQ(ETblFormat("%d/%s", {"t", -3}), "t/-3");
  EXPECT_EQ(ETblFormat("100%", {}), "100%");
}

// RaiseTblError throws an ETblException that carries the component and the native code.
// RaiseEngineError throws a message of the form "Error in <place> - <text>" with no native-code
// suffix.
TEST(TblExceptionTest, RaiseHelpers) {
  try {
    RaiseTblError(1075, {"S"}, "Session1");
    FAIL();
  } catch (const ETblException& e) {
    EXPECT_EQ(e.NativeErrorCode(), 1075);
    EXPECT_STREQ(e.what(), "Session1: Duplicate session name 'S' - Native error: 01075");
  }
  try {
    RaiseEngineError("TVizuDataManager.DeleteIndex", "name is empty.");
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "Error in TVizuDataManager.DeleteIndex - name is empty.");
  }
}

}  // namespace
}  // namespace dbengine
