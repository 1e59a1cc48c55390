#include <gtest/gtest.h>

#include "quillapi/NameRules.h"
#include "quillapi/QuillAPI.h"

namespace quillapi {
namespace {

struct NameCase {
  std::string name;
  int result;
};

TEST(NameRules, CheckName) {
  const NameCase cases[] = {
      {"wang", kOk},
      {"Wang Li", kOk},           // blanks are the console's concern
      {"\xCD\xF5\xC0\xF6", kOk},  // 王丽 in code page 936
      {"a-b_c.d@e!#$%&*()", kOk},
      {"\x80", kOk},  // the euro sign of code page 936
      {std::string(19, 'a'), kOk},
      {std::string(20, 'a'), kNameTooLong},
      {"", kBadName},
      {"a:b", kBadName},
      {":", kBadName},
      {"a\nb", kBadName},
      {"a\rb", kBadName},
      {"a\tb", kBadName},
      {"a\x7F", kBadName},
      {"\xFF", kBadName},
      {"ab\xCD", kBadName},  // a lead byte without its trail byte
      {"\xCD:", kBadName},   // a colon cannot be a trail byte
      {"\xCD\x0A", kBadName},
  };
  for (const NameCase& c : cases) EXPECT_EQ(CheckName(c.name), c.result) << c.name;
}

TEST(NameRules, FoldNameFoldsAsciiLettersOnly) {
  EXPECT_EQ(FoldName("WangLI"), "wangli");
  // B0 41 is one character: its trail byte 'A' must not fold into B0 61, another one.
  EXPECT_EQ(FoldName("\xB0\x41X"), "\xB0\x41x");
  EXPECT_NE(FoldName("\xB0\x41"), FoldName("\xB0\x61"));
}

TEST(NameRules, ReadPasswordRefusesOverlongAndEmpty) {
  tagUSERRECORD r = ZeroUserRecord();
  std::string p;
  EXPECT_EQ(ReadPassword(r.Password, p, false), kEmptyPassword);
  EXPECT_EQ(ReadPassword(r.Password, p, true), kOk);
  SetRecordText(r.Password, std::string(19, 'p'));
  EXPECT_EQ(ReadPassword(r.Password, p, false), kOk);
  SetRecordText(r.Password, std::string(20, 'p'));
  EXPECT_EQ(ReadPassword(r.Password, p, false), kPasswordTooLong);
  // The new password fits its wide field but must also fit the login's.
  SetRecordText(r.NewPassword, std::string(20, 'p'));
  EXPECT_EQ(ReadPassword(r.NewPassword, p, false), kPasswordTooLong);
}

}  // namespace
}  // namespace quillapi
