// The binding driven against the real QuillAPI.so of the program folder, and
// against a library that lacks exports, and none at all.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/Paths.h"
#include "platform/tests/TestSupport.h"
#include "server/core/QuillAPIBinding.h"

namespace server {
namespace {

using namespace quillapi;
using platform::testing::ReadFile;
using platform::testing::TempDir;
using platform::testing::WriteFile;

// An absolute path into the build's binary folder; LoadsOnlyByAbsolutePath shows that this is the
// only form of path the binding loads.
const std::string kModule = std::string(QUILL_BIN_DIR) + "/QuillAPI.so";
// Ten characters, which is under the 20 that OverlongFirstPasswordMakesNoFile shows is refused,
// and distinctive enough that finding it in the settings text would mean it was stored in the
// clear.
const char* const kAdminPassword = "Adm1n pass";

// Type 2 is the default because the lists show ordinary users as type 2 and the administrator as
// type 0 ("1:0:0:admin"); dept 0 is accepted and means no department.
tagUSERRECORD Record(const std::string& name, const std::string& password = "", int type = 2,
                     int dept = 0) {
  // Every field not set below stays zero, so UserID, NewPassword and ClientAddress are empty
  // unless a test fills them in itself.
  tagUSERRECORD r = ZeroUserRecord();
  r.UserType = type;
  r.DeptID = dept;
  SetRecordText(r.Name, name);
  SetRecordText(r.Password, password);
  return r;
}

// Department calls pick their target by DeptID alone, so the name can stay empty for deletes; for
// DeptModfy it is the new name.
tagUSERRECORD Dept(int id, const std::string& name = "") {
  tagUSERRECORD r = Record(name);
  r.DeptID = id;
  return r;
}

// Only the permission bits are kept, so the result compares straight against 0600; a failed stat
// gives 0, so a missing file never passes a 0600 check.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// A fresh settings file with the administrator "admin" whose password comes
// from the environment.
class QuillAPITest : public ::testing::Test {
 protected:
  // Members are built in declaration order (dir_, settings_, api_), so the temporary folder exists
  // before the settings path is formed from it and handed to the binding.
  QuillAPITest() : settings_(dir_ / "dbsetting.cfg"), api_(kModule, settings_) {}

  // The environment variable must be set before CreateSettingDB, because that call takes the first
  // administrator's password from it; an ASSERT failure here skips the test body.
  void SetUp() override {
    ASSERT_TRUE(api_.Loaded()) << platform::LastModuleError();
    ::setenv(kAdminPasswordVariable, kAdminPassword, 1);
    ASSERT_EQ(api_.CreateSettingDB(settings_), 1);
  }
  // Clearing the variable keeps it from leaking into later tests, which rely on it being unset to
  // get a generated password.
  void TearDown() override { ::unsetenv(kAdminPasswordVariable); }

  // A missing answer becomes 0, which is neither the success code 1 nor below 0, so a test that
  // expects either outcome fails instead of passing by accident.
  int Do(TAccountExport which, const tagUSERRECORD& r) { return api_.Call(which, r).value_or(0); }
  // Uses CheckDBRegister rather than Call, and copies the record out afterward, because the
  // library fills in UserType, DeptID, UserID and DepartmentName on success.
  int Register(const std::string& name, const std::string& password, tagUSERRECORD* out = nullptr) {
    tagUSERRECORD r = Record(name, password);
    SetRecordText(r.ClientAddress, "127.0.0.1");
    const int result = api_.CheckDBRegister(r).value_or(0);
    if (out) *out = r;
    return result;
  }
  // Type 0 asks the administrator check; it answers 1 for an administrator and a negative code for
  // anything else.
  int Admin(const std::string& name, const std::string& password) {
    return Do(TAccountExport::UserCheckPSW, Record(name, password, 0));
  }
  int AddUser(const std::string& name, const std::string& password, int type = 2, int dept = 0) {
    return Do(TAccountExport::UserAdd, Record(name, password, type, dept));
  }
  int AddDept(const std::string& name) { return Do(TAccountExport::DeptAdd, Record(name)); }

  TempDir dir_;
  std::string settings_;
  TQuillAPI api_;
};

// A bare name and a relative path are refused; so is an absolute path to a file that does not
// exist in the fresh folder. Only the real absolute path loads.
TEST(QuillAPIBinding, LoadsOnlyByAbsolutePath) {
  TempDir dir;
  EXPECT_FALSE(TQuillAPI("QuillAPI.so", dir / "dbsetting.cfg").Loaded());
  EXPECT_FALSE(TQuillAPI("build/bin/QuillAPI.so", dir / "dbsetting.cfg").Loaded());
  EXPECT_FALSE(TQuillAPI(dir / "QuillAPI.so", dir / "dbsetting.cfg").Loaded());
  EXPECT_TRUE(TQuillAPI(kModule, dir / "dbsetting.cfg").Loaded());
}

// The default constructor loads from the injected path; injecting an empty string restores the
// default, which is the program folder with "QuillAPI.so" appended.
TEST(QuillAPIBinding, ModulePathIsInjectable) {
  SetQuillAPIPath(kModule);
  EXPECT_EQ(QuillAPIPath(), kModule);
  EXPECT_TRUE(TQuillAPI().Loaded());
  SetQuillAPIPath("");
  EXPECT_EQ(QuillAPIPath(), platform::ToSysPath(platform::ProgramFolder()) + "QuillAPI.so");
}

TEST_F(QuillAPITest, FirstAdministratorFromTheEnvironment) {
  // The settings file is readable by its owner only.
  EXPECT_EQ(ModeOf(settings_), 0600u);
  EXPECT_FALSE(platform::FileExists(dir_ / kAdminPasswordFile)) << "nothing to write down";
  EXPECT_EQ(ReadFile(settings_).find(kAdminPassword), std::string::npos) << "stored in the clear";
  EXPECT_EQ(Admin("admin", kAdminPassword), 1);
  // The first account is the administrator: id 1, type 0, department 0; no department exists yet,
  // so the department list is empty.
  EXPECT_EQ(api_.GetUserList(), "1:0:0:admin");
  EXPECT_EQ(api_.GetDepartmentList(), "");
}

TEST_F(QuillAPITest, AnExistingSettingsFileIsNeverReplaced) {
  ASSERT_EQ(AddUser("wang", "pw"), 1);
  const std::string before = ReadFile(settings_);
  ::setenv(kAdminPasswordVariable, "other", 1);
  // A second create over an existing file returns kSettingsExist and leaves the bytes unchanged,
  // even though a different password is now in the environment; the original password still works.
  EXPECT_EQ(api_.CreateSettingDB(settings_), kSettingsExist);
  EXPECT_EQ(ReadFile(settings_), before);
  EXPECT_EQ(Admin("admin", kAdminPassword), 1);
}

TEST(QuillAPIBinding, FirstAdministratorPasswordIsGeneratedAndWrittenForTheOwnerOnly) {
  TempDir dir;
  const std::string settings = dir / "dbsetting.cfg";
  const std::string passwordFile = dir / kAdminPasswordFile;
  // A stale file open to others must not keep its mode.
  WriteFile(passwordFile, "old");
  ::chmod(passwordFile.c_str(), 0644);
  ::unsetenv(kAdminPasswordVariable);
  // The environment variable is unset, so the password is generated and written to
  // kAdminPasswordFile beside the settings file, replacing the stale content and its 0644 mode.
  TQuillAPI api(kModule, settings);
  ASSERT_EQ(api.CreateSettingDB(settings), 1);
  EXPECT_EQ(ModeOf(passwordFile), 0600u);
  const std::string text = ReadFile(passwordFile);
  const std::string key = "password: ";
  const std::size_t at = text.find(key);
  ASSERT_NE(at, std::string::npos) << text;
  // Extracts the text between "password: " and the next newline. For example, in "password:
  // abcd\n" at 0, at = 0, the newline is at 14, and the length is 14 - 0 - 10 = 4.
  const std::string password = text.substr(at + key.size(), text.find('\n', at) - at - key.size());
  EXPECT_EQ(password.size(), 16u);
  EXPECT_NE(text.find("user name: admin"), std::string::npos);
  // The generated password must not appear in the settings text, yet it must open the
  // administrator check.
  EXPECT_EQ(ReadFile(settings).find(password), std::string::npos);
  EXPECT_EQ(api.Call(TAccountExport::UserCheckPSW, Record("admin", password, 0)), 1);

  // Another new file gets another password.
  TempDir other;
  // A second fresh settings file elsewhere produces a password file with different text.
  ASSERT_EQ(api.CreateSettingDB(other / "dbsetting.cfg"), 1);
  EXPECT_NE(ReadFile(other / kAdminPasswordFile), text);
}

TEST(QuillAPIBinding, OverlongFirstPasswordMakesNoFile) {
  TempDir dir;
  ::setenv(kAdminPasswordVariable, std::string(20, 'p').c_str(), 1);
  // Twenty characters is one over the length accepted elsewhere, so the create is refused before
  // any settings file is written.
  TQuillAPI api(kModule, dir / "dbsetting.cfg");
  EXPECT_EQ(api.CreateSettingDB(dir / "dbsetting.cfg"), kPasswordTooLong);
  EXPECT_FALSE(platform::FileExists(dir / "dbsetting.cfg"));
  ::unsetenv(kAdminPasswordVariable);
}

TEST_F(QuillAPITest, RegisterFillsTheRecord) {
  ASSERT_EQ(AddDept("Sales"), 1);
  // Sales gets department id 1, and Wang gets user id 2 because the administrator holds 1.
  ASSERT_EQ(AddUser("Wang", "pw1", 1, 1), 1);
  tagUSERRECORD r;
  ASSERT_EQ(Register("Wang", "pw1", &r), 1);
  EXPECT_EQ(r.UserType, 1);
  EXPECT_EQ(r.DeptID, 1);
  EXPECT_EQ(r.UserID, 2);
  EXPECT_EQ(RecordText(r.DepartmentName), "Sales");
  // The name is found whatever the case of its letters, as the server's online list does.
  EXPECT_EQ(Register("wANG", "pw1"), 1);
  // The name matches without regard to case, but the password must match exactly; an empty
  // password and an unknown name both get the same kWrongPassword.
  EXPECT_EQ(Register("Wang", "PW1"), kWrongPassword);
  EXPECT_EQ(Register("Wang", ""), kWrongPassword);
  EXPECT_EQ(Register("nobody", "pw1"), kWrongPassword);
  // An administrator is accepted here; the server turns it away itself.
  ASSERT_EQ(Register("admin", kAdminPassword, &r), 1);
  EXPECT_EQ(r.UserType, 0);
  // The administrator has department 0, so the filled department name is empty.
  EXPECT_EQ(RecordText(r.DepartmentName), "");
}

// Callers take any answer of 0 or more as an accepted administrator.
TEST_F(QuillAPITest, AdministratorCheckRefusesEverythingButAnAdministrator) {
  ASSERT_EQ(AddUser("wang", "pw", 2), 1);
  ASSERT_EQ(AddUser("li", "pw", 1), 1);
  EXPECT_EQ(Admin("admin", kAdminPassword), 1);
  // The administrator's name also matches without regard to case.
  EXPECT_EQ(Admin("ADMIN", kAdminPassword), 1);
  // Refused cases: a wrong or empty password, users of types 2 and 1, an unknown name, an empty
  // name, and a 20-character name.
  const std::pair<std::string, std::string> refused[] = {{"admin", "wrong"},
                                                         {"admin", ""},
                                                         {"wang", "pw"},
                                                         {"li", "pw"},
                                                         {"nobody", "pw"},
                                                         {"", ""},
                                                         {std::string(20, 'a'), "pw"}};
  for (const auto& [name, password] : refused)
    EXPECT_LT(Admin(name, password), 0) << name << "/" << password;
}

TEST_F(QuillAPITest, ListsHoldEveryAllowedCharacter) {
  const std::string names[] = {
      "a b!\"#$%&'()*+,-./",               // blanks and ASCII punctuation ...
      "09;<=>?@AZ[\\]^_`az",               // ... every printable ASCII character but ':'
      "{|}~ \x80",                         // the euro sign of code page 936
      "\xCD\xF5\xC0\xF6\xB0\x41\xB0\x5C",  // two-byte characters, trail bytes 'A' and '\'
  };
  // id counts departments from 1; each user is then id + 1, because the administrator already
  // holds user id 1.
  int id = 1;
  std::string depts, users = "1:0:0:admin";
  for (const std::string& n : names) {
    ASSERT_EQ(AddDept(n), 1) << n;
    ASSERT_EQ(AddUser(n, "pw", 1, id), 1) << n;
    // Departments are joined by newlines with none at the end. Users follow id:type:dept:name, so
    // the first pass appends "\n2:1:1:" plus the name.
    depts += (depts.empty() ? "" : "\n") + std::to_string(id) + ":" + n;
    users += "\n" + std::to_string(id + 1) + ":1:" + std::to_string(id) + ":" + n;
    ++id;
  }
  EXPECT_EQ(api_.GetDepartmentList(), depts);
  EXPECT_EQ(api_.GetUserList(), users);
  // Login with the two-byte name also works, trail bytes included.
  EXPECT_EQ(Register(names[3], "pw"), 1);
}

TEST_F(QuillAPITest, NamesThatWouldBreakTheListsAreRefused) {
  ASSERT_EQ(AddDept("Sales"), 1);
  ASSERT_EQ(AddUser("wang", "pw", 2, 1), 1);
  // Colon, newline, carriage return and tab would break the list format; also refused are the
  // empty name and "\xCD", the first byte of a two-byte character in the list test, left without
  // its trail.
  for (const std::string bad : {"a:b", "a\nb", "a\rb", "a\tb", "", "\xCD"}) {
    EXPECT_EQ(AddUser(bad, "pw"), kBadName) << bad;
    EXPECT_EQ(AddDept(bad), kBadName) << bad;
    EXPECT_EQ(Do(TAccountExport::DeptModfy, Dept(1, bad)), kBadName) << bad;
    EXPECT_EQ(Do(TAccountExport::UserModfy, Record(bad, "", 2, 1)), kBadName) << bad;
  }
  // After every refusal, both lists are exactly as they were before.
  EXPECT_EQ(api_.GetDepartmentList(), "1:Sales");
  EXPECT_EQ(api_.GetUserList(), "1:0:0:admin\n2:2:1:wang");
}

// Cutting names to their field would let two long names share one account.
TEST_F(QuillAPITest, OverlongNamesAndPasswordsAreRefusedNeverCut) {
  // A 19-character stem; adding one character makes 20, which is refused rather than cut. Cutting
  // would make stem+"1" and stem+"2" the same account.
  const std::string stem(19, 'n');
  EXPECT_EQ(AddUser(stem + "1", "pw"), kNameTooLong);
  EXPECT_EQ(AddUser(stem + "2", "pw"), kNameTooLong);
  EXPECT_EQ(AddDept(stem + "1"), kNameTooLong);
  EXPECT_EQ(AddUser("wang", std::string(20, 'p')), kPasswordTooLong);
  // None of the refused additions left a trace in either list.
  EXPECT_EQ(api_.GetUserList(), "1:0:0:admin");
  EXPECT_EQ(api_.GetDepartmentList(), "");

  // The longest that fit are taken whole.
  ASSERT_EQ(AddUser(stem, std::string(19, 'p')), 1);
  ASSERT_EQ(AddDept(stem), 1);
  EXPECT_EQ(Register(stem, std::string(19, 'p')), 1);
  // Login refuses overlong input with the same length codes, instead of matching a shortened form.
  EXPECT_EQ(Register(stem + "1", std::string(19, 'p')), kNameTooLong);
  EXPECT_EQ(Register(stem, std::string(19, 'p') + "x"), kPasswordTooLong);

  // A new password must fit the login's field, though its own field is wider.
  tagUSERRECORD change = Record(stem, std::string(19, 'p'));
  // Twenty characters in NewPassword is refused; the unchanged 19-character password still logs in
  // afterward.
  SetRecordText(change.NewPassword, std::string(20, 'q'));
  EXPECT_EQ(Do(TAccountExport::ChangeUserPSW, change), kPasswordTooLong);
  EXPECT_EQ(Register(stem, std::string(19, 'p')), 1);
}

TEST_F(QuillAPITest, ModifyKeepsThePasswordWhenNoneIsGiven) {
  ASSERT_EQ(AddDept("A"), 1);
  ASSERT_EQ(AddDept("B"), 1);
  ASSERT_EQ(AddUser("wang", "old", 2, 1), 1);
  // An empty password in UserModfy keeps the old one while the type and department change, and the
  // department name filled in at login follows the new DeptID.
  ASSERT_EQ(Do(TAccountExport::UserModfy, Record("wang", "", 1, 2)), 1);
  tagUSERRECORD r;
  ASSERT_EQ(Register("wang", "old", &r), 1);
  EXPECT_EQ(r.UserType, 1);
  EXPECT_EQ(r.DeptID, 2);
  EXPECT_EQ(RecordText(r.DepartmentName), "B");

  ASSERT_EQ(Do(TAccountExport::UserModfy, Record("wang", "new", 2, 2)), 1);
  EXPECT_EQ(Register("wang", "old"), kWrongPassword);
  EXPECT_EQ(Register("wang", "new"), 1);

  // Modify and add check that the user exists, that the type is one of 0, 1 or 2 (3 and -1 are
  // refused), and that the department exists (9 is not).
  EXPECT_EQ(Do(TAccountExport::UserModfy, Record("nobody", "", 2, 1)), kUserNotFound);
  EXPECT_EQ(Do(TAccountExport::UserModfy, Record("wang", "", 3, 1)), kBadUserType);
  EXPECT_EQ(Do(TAccountExport::UserModfy, Record("wang", "", 2, 9)), kDepartmentNotFound);
  EXPECT_EQ(AddUser("li", "pw", -1), kBadUserType);
  EXPECT_EQ(AddUser("li", "pw", 2, 9), kDepartmentNotFound);
  // In contrast to modify, an empty password on add is refused.
  EXPECT_EQ(AddUser("li", ""), kEmptyPassword);
}

TEST_F(QuillAPITest, DuplicateNames) {
  ASSERT_EQ(AddUser("wang", "pw"), 1);
  // User names clash without regard to case.
  EXPECT_EQ(AddUser("WANG", "pw"), kUserExists);
  ASSERT_EQ(AddDept("Sales"), 1);
  EXPECT_EQ(AddDept("Sales"), kDepartmentExists);
  EXPECT_EQ(AddDept("sales"), 1);  // departments are told apart as written
  ASSERT_EQ(AddDept("Other"), 1);
  // Renaming department 3 to a name another department holds is refused; renaming it to its own
  // current name is allowed.
  EXPECT_EQ(Do(TAccountExport::DeptModfy, Dept(3, "Sales")), kDepartmentExists);
  EXPECT_EQ(Do(TAccountExport::DeptModfy, Dept(3, "Other")), 1);  // its own name
  EXPECT_EQ(Do(TAccountExport::DeptModfy, Dept(3, "Renamed")), 1);
  EXPECT_EQ(Do(TAccountExport::DeptModfy, Dept(9, "X")), kDepartmentNotFound);
  EXPECT_EQ(api_.GetDepartmentList(), "1:Sales\n2:sales\n3:Renamed");
}

TEST_F(QuillAPITest, DepartmentWithUsersIsNotDeleted) {
  ASSERT_EQ(AddDept("Sales"), 1);
  ASSERT_EQ(AddDept("Other"), 1);
  ASSERT_EQ(AddUser("wang", "pw", 2, 1), 1);
  // Department 1 still holds wang, so deletion is refused and the list is unchanged until wang
  // moves to department 2.
  EXPECT_EQ(Do(TAccountExport::DeptDelete, Dept(1)), kDepartmentHasUsers);
  EXPECT_EQ(api_.GetDepartmentList(), "1:Sales\n2:Other");
  ASSERT_EQ(Do(TAccountExport::UserModfy, Record("wang", "", 2, 2)), 1);
  EXPECT_EQ(Do(TAccountExport::DeptDelete, Dept(1)), 1);
  // A second delete of the same id finds nothing.
  EXPECT_EQ(Do(TAccountExport::DeptDelete, Dept(1)), kDepartmentNotFound);
  EXPECT_EQ(api_.GetDepartmentList(), "2:Other");
}

TEST_F(QuillAPITest, IdsAreNeverReused) {
  ASSERT_EQ(AddUser("a", "pw"), 1);  // 2
  ASSERT_EQ(AddUser("b", "pw"), 1);  // 3
  ASSERT_EQ(Do(TAccountExport::UserDelete, Record("b")), 1);
  ASSERT_EQ(AddDept("x"), 1);  // 1
  ASSERT_EQ(Do(TAccountExport::DeptDelete, Dept(1)), 1);
  // A fresh load of the library reads the counters from the file.
  TQuillAPI again(kModule, settings_);
  // b was 3 and was deleted, so the new b gets 4; department x was 1, so the new x gets 2. Ids of
  // deleted entries are not handed out again.
  ASSERT_EQ(again.Call(TAccountExport::UserAdd, Record("b", "pw")), 1);
  ASSERT_EQ(again.Call(TAccountExport::DeptAdd, Record("x")), 1);
  EXPECT_EQ(again.GetUserList(), "1:0:0:admin\n2:2:0:a\n4:2:0:b");
  EXPECT_EQ(again.GetDepartmentList(), "2:x");
  // The first binding deletes the b that the second binding added; a repeat delete then finds no
  // such user.
  EXPECT_EQ(Do(TAccountExport::UserDelete, Record("b")), 1);
  EXPECT_EQ(Do(TAccountExport::UserDelete, Record("b")), kUserNotFound);
}

TEST_F(QuillAPITest, TheLastAdministratorStays) {
  // The sole administrator can be neither deleted nor demoted to type 1.
  EXPECT_EQ(Do(TAccountExport::UserDelete, Record("admin")), kLastAdministrator);
  EXPECT_EQ(Do(TAccountExport::UserModfy, Record("admin", "", 1)), kLastAdministrator);
  ASSERT_EQ(AddUser("boss", "pw", 0), 1);
  // Once boss is a second administrator, admin can be demoted; boss is then the last
  // administrator, and admin's check now answers kNotAdministrator.
  EXPECT_EQ(Do(TAccountExport::UserModfy, Record("admin", "", 1)), 1);
  EXPECT_EQ(Do(TAccountExport::UserDelete, Record("boss")), kLastAdministrator);
  EXPECT_EQ(Admin("admin", kAdminPassword), kNotAdministrator);
}

TEST_F(QuillAPITest, ChangeOwnPassword) {
  ASSERT_EQ(AddUser("wang", "old"), 1);
  // The current password goes in Password and the new one in NewPassword.
  tagUSERRECORD r = Record("wang", "old");
  SetRecordText(r.NewPassword, "new");
  EXPECT_EQ(Do(TAccountExport::ChangeUserPSW, r), 1);
  EXPECT_EQ(Register("wang", "new"), 1);
  EXPECT_EQ(Register("wang", "old"), kWrongPassword);
  // The old password no longer opens the change.
  EXPECT_EQ(Do(TAccountExport::ChangeUserPSW, r), kWrongPassword);
  tagUSERRECORD empty = Record("wang", "new");
  // An empty NewPassword is refused even when the current password is right.
  EXPECT_EQ(Do(TAccountExport::ChangeUserPSW, empty), kEmptyPassword);
  tagUSERRECORD stranger = Record("nobody", "new");
  SetRecordText(stranger.NewPassword, "x");
  // An unknown user gets kWrongPassword, not kUserNotFound.
  EXPECT_EQ(Do(TAccountExport::ChangeUserPSW, stranger), kWrongPassword);
}

TEST_F(QuillAPITest, Logout) {
  ASSERT_EQ(AddUser("wang", "pw"), 1);
  tagUSERRECORD r = Record("wang");
  // With UserID 0 the name alone is enough; with the matching id 2 it also succeeds.
  EXPECT_EQ(Do(TAccountExport::UserLogout, r), 1);
  r.UserID = 2;
  EXPECT_EQ(Do(TAccountExport::UserLogout, r), 1);
  r.UserID = 3;
  // A nonzero UserID that matches no user (3) gives kUserNotFound, even with an existing user's
  // name.
  EXPECT_EQ(Do(TAccountExport::UserLogout, r), kUserNotFound);
  EXPECT_EQ(Do(TAccountExport::UserLogout, Record("nobody")), kUserNotFound);
}

// A damaged file is refused, and never saved over with what could be read.
TEST_F(QuillAPITest, DamagedSettingsFileIsNeitherUsedNorReplaced) {
  ASSERT_EQ(AddUser("wang", "pw"), 1);
  std::string text = ReadFile(settings_);
  // Keeping the first half of the text makes the file unreadable as settings.
  text.resize(text.size() / 2);
  WriteFile(settings_, text);
  EXPECT_EQ(Register("wang", "pw"), kSettingsUnreadable);
  EXPECT_EQ(Admin("admin", kAdminPassword), kSettingsUnreadable);
  EXPECT_EQ(AddUser("li", "pw"), kSettingsUnreadable);
  EXPECT_EQ(AddDept("x"), kSettingsUnreadable);
  // The user list comes back empty instead of holding the part that could be read.
  EXPECT_EQ(api_.GetUserList(), "");
  // None of the refused writes touched the damaged file.
  EXPECT_EQ(ReadFile(settings_), text);
}

// The list protocol itself: a length call, then a fill into a buffer of
// length + 1; a buffer too small is left alone.
TEST_F(QuillAPITest, ListProtocol) {
  ASSERT_EQ(AddDept("Sales"), 1);
  using ListProc = int (*)(tagUSERRECORD, char*, int);
  auto list = reinterpret_cast<ListProc>(platform::GetProcAddress(api_.Handle(), "ListDeptFromDB"));
  ASSERT_NE(list, nullptr);
  const tagUSERRECORD zero = ZeroUserRecord();
  // A null buffer of size 0 returns the text length, 7 for "1:Sales".
  ASSERT_EQ(list(zero, nullptr, 0), 7);
  // Seven bytes leave no room for the terminator, so the buffer stays all 'z' while the length is
  // still returned.
  char small[7];
  std::memset(small, 'z', sizeof small);
  EXPECT_EQ(list(zero, small, sizeof small), 7);
  EXPECT_EQ(std::string(small, sizeof small), "zzzzzzz");
  // 7 + 1 = 8 bytes holds the text and its terminator.
  char exact[8] = {};
  EXPECT_EQ(list(zero, exact, sizeof exact), 7);
  EXPECT_STREQ(exact, "1:Sales");
}

TEST_F(QuillAPITest, ConcurrentChangesAllLand) {
  std::vector<std::thread> threads;
  // Four threads each add and log in three users through the same binding, giving 12 new users.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 3; ++i) {
        const std::string name = "u" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_EQ(AddUser(name, "pw"), 1);
        EXPECT_EQ(Register(name, "pw"), 1);
      }
    });
  for (std::thread& t : threads) t.join();
  const std::string list = api_.GetUserList();
  // The administrator's line comes first, so 12 added users mean exactly 12 newlines.
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 12) << list;
  // Ids 2 through 13 must each appear, as type 2 and department 0, so no concurrent add was lost
  // or given a duplicate id.
  for (int id = 2; id <= 13; ++id)
    EXPECT_NE(list.find("\n" + std::to_string(id) + ":2:0:u"), std::string::npos) << id;
}

// The settings file's folder has no library folder QLRY/ here, so every
// library path is refused before a file is touched.
TEST_F(QuillAPITest, LibraryFileCallsRefuseWhatTheyCannotDo) {
  std::vector<std::pair<int, int>> moves;
  // Records every progress report so the test can check that none was made.
  auto progress = [&](int p, int m) { moves.emplace_back(p, m); };
  EXPECT_EQ(api_.CreateLibraryFile(dir_ / "New.QLRY"), kBadLibraryPath);
  EXPECT_EQ(api_.RebuildLibraryIndex(dir_ / "New.QLRY"), kBadLibraryPath);
  // Compression is only required to fail with some negative code; conversion answers
  // kLibraryFilesNotAvailable.
  EXPECT_LT(api_.CompressLibraryFile(dir_ / "New.QLRY", progress), 0);
  EXPECT_EQ(api_.ConvertSingleUserLibrary(dir_ / "a.TVRL", dir_ / "a.QLRY", progress),
            kLibraryFilesNotAvailable);
  // No library file was created, and progress was never reported.
  EXPECT_FALSE(platform::FileExists(dir_ / "New.QLRY"));
  EXPECT_TRUE(moves.empty());
}

TEST_F(QuillAPITest, MessageBoxWithoutTheUtilityLibraryLetsTheCallerShowItsOwn) {
  // No value here means the box was not shown.
  EXPECT_FALSE(api_.MessageBox(0, "text", "caption", 0).has_value());
}

TEST(QuillAPIBinding, AnswersWithoutTheModule) {
  TempDir dir;
  // An absolute path to a file that does not exist, so nothing loads.
  TQuillAPI api(dir / "QuillAPI.so", dir / "dbsetting.cfg");
  ASSERT_FALSE(api.Loaded());
  tagUSERRECORD r = Record("admin", "pw", 0);
  // Optional-returning calls give no value, library file calls give 0, lists come back empty, and
  // the settings file is never created.
  EXPECT_FALSE(api.CreateSettingDB(dir / "dbsetting.cfg").has_value());
  EXPECT_FALSE(api.CheckDBRegister(r).has_value());
  for (auto which :
       {TAccountExport::UserCheckPSW, TAccountExport::UserLogout, TAccountExport::ChangeUserPSW,
        TAccountExport::UserAdd, TAccountExport::UserModfy, TAccountExport::UserDelete,
        TAccountExport::DeptAdd, TAccountExport::DeptModfy, TAccountExport::DeptDelete})
    EXPECT_FALSE(api.Call(which, r).has_value()) << AccountExportName(which);
  EXPECT_EQ(api.RebuildLibraryIndex(dir / "a.QLRY"), 0);
  EXPECT_EQ(api.CreateLibraryFile(dir / "a.QLRY"), 0);
  EXPECT_EQ(api.ConvertSingleUserLibrary(dir / "a.TVRL", dir / "a.QLRY", {}), 0);
  EXPECT_EQ(api.CompressLibraryFile(dir / "a.QLRY", {}), 0);
  EXPECT_EQ(api.GetDepartmentList(), "");
  EXPECT_EQ(api.GetUserList(), "");
  EXPECT_FALSE(api.MessageBox(0, "t", "c", 0).has_value());
  EXPECT_FALSE(platform::FileExists(dir / "dbsetting.cfg"));
}

TEST(QuillAPIBinding, AnswersWithMissingExports) {
  TempDir dir;
  // This library loads but lacks some exports.
  TQuillAPI api(QUILL_PARTIAL_QUILLAPI, dir / "dbsetting.cfg");
  ASSERT_TRUE(api.Loaded()) << platform::LastModuleError();
  tagUSERRECORD r = Record("admin", "pw", 0);
  EXPECT_FALSE(api.CreateSettingDB(dir / "dbsetting.cfg").has_value());
  EXPECT_FALSE(api.CheckDBRegister(r).has_value());
  EXPECT_FALSE(api.CheckDBRegister(r).has_value()) << "looked up once, answered alike";
  EXPECT_FALSE(api.Call(TAccountExport::UserCheckPSW, r).has_value());
  // Here the library file calls answer -1 for the index rebuild and for a create, and 0 for
  // conversion.
  EXPECT_EQ(api.RebuildLibraryIndex(dir / "a.QLRY"), -1);
  EXPECT_EQ(api.CreateLibraryFile(dir / "a.QLRY"), -1) << "made, but its index export is missing";
  EXPECT_EQ(api.ConvertSingleUserLibrary(dir / "a.TVRL", dir / "a.QLRY", {}), 0);
  std::vector<std::pair<int, int>> moves;
  EXPECT_EQ(
      api.CompressLibraryFile(dir / "a.QLRY", [&](int p, int m) { moves.emplace_back(p, m); }), 7);
  EXPECT_EQ(moves, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
  // An empty callback gives the same 7, with no progress reports.
  EXPECT_EQ(api.CompressLibraryFile(dir / "a.QLRY", {}), 7) << "no progress wanted";
  EXPECT_EQ(api.GetDepartmentList(), "") << "a refused list";
  EXPECT_EQ(api.GetUserList(), "") << "a list that never holds still";
  EXPECT_FALSE(api.MessageBox(0, "t", "c", 0).has_value()) << "a box that could not be shown";
}

}  // namespace
}  // namespace server
