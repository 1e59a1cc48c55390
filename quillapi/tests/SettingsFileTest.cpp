#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>

#include "quillapi/PasswordHash.h"
#include "quillapi/SettingsFile.h"

namespace quillapi {
namespace {

// One hash serves every fixture: hashing is slow by design.
const std::string& Hash() {
  static const std::string h = [] {
    std::string out;
    HashPassword("pw", out);
    return out;
  }();
  return h;
}

// The body with the end line that the formatter would write for it.
std::string WithEndLine(const std::string& body) {
  char line[16];
  std::snprintf(line, sizeof line, "end %08lx\n",
                ::crc32(0L, reinterpret_cast<const Bytef*>(body.data()), body.size()));
  return body + line;
}

TSettings Sample() {
  TSettings s;
  s.nextUserId = 9;
  s.nextDeptId = 4;
  s.departments = {{1, "Sales"}, {3, "\xD0\xD0\xD5\xFE dept"}};
  s.users = {{1, 0, 0, Hash(), "admin"}, {5, 2, 3, Hash(), "Wang Li"}, {8, 1, 1, Hash(), "x!"}};
  return s;
}

TEST(SettingsFile, RoundTrip) {
  const std::string text = FormatSettings(Sample());
  TSettings back;
  ASSERT_TRUE(ParseSettings(text, back)) << text;
  EXPECT_EQ(back.nextUserId, 9);
  EXPECT_EQ(back.nextDeptId, 4);
  ASSERT_EQ(back.departments.size(), 2u);
  EXPECT_EQ(back.departments[1].name, "\xD0\xD0\xD5\xFE dept");
  ASSERT_EQ(back.users.size(), 3u);
  EXPECT_EQ(back.users[1].name, "Wang Li");
  EXPECT_EQ(back.users[1].type, 2);
  EXPECT_EQ(back.users[1].deptId, 3);
  EXPECT_EQ(back.users[1].passwordHash, Hash());
  EXPECT_EQ(FormatSettings(back), text);
}

// A file cut anywhere (as a torn write would leave it) is never read as a
// smaller set of accounts.
TEST(SettingsFile, EveryTruncationIsRefused) {
  const std::string text = FormatSettings(Sample());
  TSettings s;
  for (std::size_t n = 0; n < text.size(); ++n)
    ASSERT_FALSE(ParseSettings(std::string_view(text).substr(0, n), s)) << n;
}

TEST(SettingsFile, DamagedFilesAreRefused) {
  const std::string good = FormatSettings(Sample());
  TSettings s;
  for (std::size_t i = 0; i < good.size(); i += 7) {
    std::string bad = good;
    bad[i] ^= 0x01;
    EXPECT_FALSE(ParseSettings(bad, s)) << "byte " << i;
  }
}

// Each body breaks one rule; its end line is made right, so only the rule
// refuses it.
TEST(SettingsFile, BrokenRulesAreRefused) {
  const std::string h = Hash();
  const std::string head = "QuillAPI settings 1\nnext-user-id 9\nnext-department-id 4\n";
  const std::string bodies[] = {
      "QuillAPI settings 2\nnext-user-id 9\nnext-department-id 4\n",
      "next-user-id 9\nnext-department-id 4\n",
      "QuillAPI settings 1\nnext-department-id 4\n",
      head + "user 9 0 0 " + h + " late\n",  // id not below the next id
      head + "department 4 late\n",
      head + "user 2 0 0 " + h + " a\nuser 2 0 0 " + h + " b\n",  // ids out of order
      head + "user 2 0 0 " + h + " A\nuser 3 0 0 " + h + " a\n",  // one name, two cases
      head + "department 1 S\ndepartment 2 S\n",
      head + "user 2 3 0 " + h + " a\n",    // no type 3
      head + "user 2 0 2 " + h + " a\n",    // no department 2
      head + "user 2 0 0  a\n",             // no hash
      head + "user 2 0 0 " + h + " a:b\n",  // bad name
      head + "user 2 0 0 " + h + " \n",     // empty name
      head + "user 02 0 0 " + h + " a\n",
      head + "user -2 0 0 " + h + " a\n",
      head + "colour 2 red\n",
  };
  TSettings parsed;
  ASSERT_TRUE(ParseSettings(WithEndLine(head + "user 2 0 0 " + h + " a\n"), parsed));
  for (const std::string& body : bodies)
    EXPECT_FALSE(ParseSettings(WithEndLine(body), parsed)) << body;
}

// A password hash that is not of the library's kind (damaged by hand or
// written by another program) damages its own account only: the file is
// read, and written back with that hash as it stood.
TEST(SettingsFile, ADamagedHashIsKeptForItsAccountAlone) {
  std::string costly = Hash();
  const std::size_t m = costly.find("m="), comma = costly.find(',', m);
  costly.replace(m + 2, comma - m - 2, "4194304");  // 4 GiB
  const std::string head = "QuillAPI settings 1\nnext-user-id 9\nnext-department-id 4\n";
  for (const std::string& damaged :
       {std::string("plain"), costly, std::string("$argon2i$v=19$m=8,t=1,p=1$x$y")}) {
    SCOPED_TRACE(damaged);
    ASSERT_FALSE(IsPasswordHash(damaged));
    const std::string text = WithEndLine(head + "user 1 0 0 " + Hash() + " admin\nuser 2 2 0 " +
                                         damaged + " li\nuser 3 2 0 " + Hash() + " wang\n");
    TSettings s;
    ASSERT_TRUE(ParseSettings(text, s));
    ASSERT_EQ(s.users.size(), 3u);
    EXPECT_EQ(s.users[1].name, "li");
    EXPECT_EQ(s.users[1].passwordHash, damaged);
    EXPECT_EQ(s.users[2].passwordHash, Hash());
    EXPECT_EQ(FormatSettings(s), text);
  }
}

}  // namespace
}  // namespace quillapi
