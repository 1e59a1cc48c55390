// The account calls on a settings file in which one user's password hash is
// damaged: that account alone is refused, with a code of its own (the
// server's log names it), and an administrator's new password mends it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/tests/TestSupport.h"
#include "quillapi/PasswordHash.h"
#include "quillapi/QuillAPI.h"
#include "quillapi/SettingDB.h"
#include "quillapi/SettingsFile.h"

namespace quillapi {
namespace {

using platform::testing::ReadFile;
using platform::testing::TempDir;
using platform::testing::WriteFile;

constexpr const char* kAdminPassword = "admin-pw";

tagUSERRECORD Record(const std::string& name, const std::string& password,
                     const std::string& newPassword = "") {
  tagUSERRECORD r = ZeroUserRecord();
  r.UserType = 2;
  SetRecordText(r.Name, name);
  SetRecordText(r.Password, password);
  SetRecordText(r.NewPassword, newPassword);
  return r;
}

int Register(const std::string& path, const std::string& name, const std::string& password) {
  tagUSERRECORD r = Record(name, password);
  return CheckRegister(path, r);
}

TEST(SettingDB, OneDamagedHashRefusesOnlyItsAccount) {
  TempDir dir;
  const std::string path = dir / "dbsetting.cfg";
  ::setenv(kAdminPasswordVariable, kAdminPassword, 1);
  ASSERT_EQ(CreateSettings(path), kOk);
  ::unsetenv(kAdminPasswordVariable);
  for (const char* name : {"wang", "li"}) ASSERT_EQ(AddUser(path, Record(name, "pw")), kOk);
  // li's hash names a memory cost far beyond what the library writes; the
  // file's check sum is right, as a hand edit or another program leaves it.
  TSettings s;
  ASSERT_TRUE(ParseSettings(ReadFile(path), s));
  std::string& hash = s.FindUser("li")->passwordHash;
  const std::size_t m = hash.find("m="), comma = hash.find(',', m);
  hash.replace(m + 2, comma - m - 2, "4194304");
  const std::string damaged = hash;
  WriteFile(path, FormatSettings(s));

  struct Case {
    const char* Name;
    const char* Password;
    int Result;
  };
  for (const Case c : {Case{"wang", "pw", kOk}, Case{"WANG", "pw", kOk},
                       Case{"wang", "bad", kWrongPassword}, Case{"li", "pw", kDamagedAccount},
                       Case{"li", "bad", kDamagedAccount}, Case{"nobody", "pw", kWrongPassword}}) {
    SCOPED_TRACE(std::string(c.Name) + "/" + c.Password);
    EXPECT_EQ(Register(path, c.Name, c.Password), c.Result);
  }
  EXPECT_EQ(CheckAdministrator(path, Record("admin", kAdminPassword)), kOk);
  EXPECT_EQ(ChangePassword(path, Record("li", "pw", "mine")), kDamagedAccount);
  EXPECT_EQ(ChangePassword(path, Record("wang", "pw", "new")), kOk);
  EXPECT_EQ(Register(path, "wang", "new"), kOk);
  // Changes of other accounts keep li's line as it stands.
  EXPECT_EQ(AddUser(path, Record("zhao", "pw")), kOk);
  EXPECT_NE(ReadFile(path).find(" " + damaged + " li\n"), std::string::npos);
  std::string users;
  ASSERT_EQ(UserListText(path, users), kOk);
  EXPECT_NE(users.find(":li"), std::string::npos);
  // The administrator sets a new password: the account works again.
  EXPECT_EQ(ModifyUser(path, Record("li", "fresh")), kOk);
  EXPECT_EQ(Register(path, "li", "fresh"), kOk);
  EXPECT_EQ(ReadFile(path).find(damaged), std::string::npos);
}

}  // namespace
}  // namespace quillapi
