/*
 * Carries out the account and department requests against the settings file. Every read loads and
 * parses the whole file afresh. Every change goes through Update, which, under one mutex, loads
 * the file, lets a request-specific lambda edit the parsed TSettings, and saves the whole text
 * atomically only when the lambda answers kOk. Names are read and checked, and new passwords
 * hashed, before Update is entered, so the slow hashing runs outside the lock. Plain password
 * texts are wiped as soon as they have been checked or hashed.
 */
#include "quillapi/SettingDB.h"

#include <errno.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "quillapi/NameRules.h"
#include "quillapi/PasswordHash.h"
#include "quillapi/QuillAPI.h"
#include "quillapi/SettingsFile.h"

namespace quillapi {
namespace {

// The mutex is a function-local static, so it exists at first use whatever order statics are made
// in. It serialises the changes made through Update and CreateSettings within one process.
std::mutex& ChangeLock() {
  static std::mutex m;
  return m;
}

// An empty path, a file that does not read and a text that does not parse all answer
// kSettingsUnreadable.
int Load(const AnsiString& path, TSettings& settings) {
  std::string text;
  if (path.empty() || !platform::ReadWholeFile(platform::ToSysPath(path), text))
    return kSettingsUnreadable;
  return ParseSettings(text, settings) ? kOk : kSettingsUnreadable;
}

// Reads the file, lets change edit it and saves it when change answers kOk.
int Update(const AnsiString& path, const std::function<int(TSettings&)>& change) {
  // Holding the lock from load to save keeps two changes from both reading the same old file,
  // where the later save would drop the other's edit.
  std::lock_guard<std::mutex> lock(ChangeLock());
  TSettings settings;
  if (int r = Load(path, settings); r != kOk) return r;
  // A refusal from change returns before any save, so the file stays exactly as it was.
  if (int r = change(settings); r != kOk) return r;
  return platform::SaveFileAtomically(platform::ToSysPath(path), FormatSettings(settings))
             ? kOk
             : kSettingsUnwritable;
}

// Type 0 is the one the administrator checks below look for; types 1 and 2 are the other accepted
// types.
bool ValidType(std::int32_t type) {
  return type >= 0 && type <= 2;
}

bool TakeId(std::int32_t& next, std::int32_t& id) {
  // The counter stops at INT_MAX instead of overflowing, so no id is given twice. For example,
  // next = 5 gives id 5 and leaves next = 6.
  if (next == INT_MAX) return false;
  id = next++;
  return true;
}

// The department a user may be put in: none (0) or an existing one.
bool ValidDepartment(TSettings& s, std::int32_t deptId) {
  return deptId == 0 || s.FindDepartment(deptId) != nullptr;
}

// Reads the name and checks the type of an add or modify request.
int ReadUserFields(const tagUSERRECORD& record, std::string& name) {
  if (int r = ReadName(record, name); r != kOk) return r;
  return ValidType(record.UserType) ? kOk : kBadUserType;
}

// Hashes the password of record's field, when one is given.
template <std::size_t N>
int HashField(const char (&field)[N], bool allowEmpty, std::string& hash) {
  std::string password;
  if (int r = ReadPassword(field, password, allowEmpty); r != kOk) return r;
  int result = kOk;
  // An empty password, which only allowEmpty lets through, leaves hash empty; ModifyUser reads
  // that as keeping the stored hash. A hashing failure is answered as kSettingsUnwritable.
  if (!password.empty() && !HashPassword(password, hash)) result = kSettingsUnwritable;
  WipeText(password);
  return result;
}

// Checks the password of user, or of nobody when there is no such user: an
// unknown name then costs as long as a known one, so the time of an answer
// does not tell which names exist. kOk, kWrongPassword, or kDamagedAccount
// for a user whose stored hash cannot be checked (after the same work).
int CheckPassword(const TUserAccount* user, std::string_view password) {
  // A hash of a random 16-character password, made once per process on first use. Checking against
  // it spends the time of a real check for a name that has no account.
  static const std::string nobody = [] {
    std::string hash;
    HashPassword(GeneratePassword(), hash);
    return hash;
  }();
  // A damaged hash is never handed to VerifyPassword, since it could name any costs. The nobody
  // hash is verified in its place, so the answer still takes the time of a check.
  const bool damaged = user && !IsPasswordHash(user->passwordHash);
  const bool right = VerifyPassword(user && !damaged ? user->passwordHash : nobody, password);
  // damaged is tested before right, so a damaged account is refused whatever the verify answered.
  if (damaged) return kDamagedAccount;
  return user && right ? kOk : kWrongPassword;
}

// One line for each item, joined by LF.
template <typename Item, typename Line>
int ListText(const AnsiString& path, std::vector<Item> TSettings::*items, std::string& text,
             Line line) {
  // Each list loads its own copy of the file without taking the change lock. Because saves replace
  // the file by renaming a new one over it, a read sees either the old file or the new one, whole.
  TSettings s;
  if (int r = Load(path, s); r != kOk) return r;
  text.clear();
  for (const Item& item : s.*items) {
    // LF goes only between lines, so the text has no trailing LF and an empty list gives an empty
    // text.
    if (!text.empty()) text += '\n';
    text += line(item);
  }
  return kOk;
}

}  // namespace

int CreateSettings(const AnsiString& path) {
  if (path.empty()) return kBadArgument;
  const std::string sysPath = platform::ToSysPath(path);
  // An existing file is refused before any password is generated or written.
  if (platform::FileExists(path)) return kSettingsExist;

  std::string password;
  const char* given = std::getenv(kAdminPasswordVariable);
  const bool generated = !given || !*given;
  password = generated ? GeneratePassword() : std::string(given);
  // A given password only has to fit kMaxPasswordBytes; an over-long one stops the creation before
  // anything is written.
  if (password.size() > kMaxPasswordBytes) return kPasswordTooLong;

  TSettings settings;
  TUserAccount admin;
  admin.id = 1;
  admin.type = 0;
  admin.name = kFirstAdministrator;
  if (!HashPassword(password, admin.passwordHash)) return kSettingsUnwritable;
  settings.users.push_back(admin);
  settings.nextUserId = 2;

  // The generated password is written before the settings file exists, so no
  // crash can leave an administrator whose password nobody knows.
  const std::string passwordFile =
      platform::ToSysPath(platform::ExtractFilePath(path) + kAdminPasswordFile);
  bool written = true;
  if (generated) {
    std::string text =
        std::string("user name: ") + kFirstAdministrator + "\npassword: " + password + "\n";
    // Mode 0600 leaves the password file readable by its owner only. The file text is wiped once
    // it is saved, and the password right after that.
    written = platform::SaveFileAtomically(passwordFile, text, {.mode = 0600});
    WipeText(text);
  }
  WipeText(password);
  if (!written) return kPasswordFileUnwritable;

  // replace = false makes the save fail rather than overwrite a settings file that appeared after
  // the FileExists test.
  std::lock_guard<std::mutex> lock(ChangeLock());
  if (platform::SaveFileAtomically(sysPath, FormatSettings(settings),
                                   {.mode = 0600, .replace = false}))
    return kOk;
  // errno is saved before unlink can change it. EEXIST means another caller made the file first,
  // and that answers kSettingsExist.
  const int error = errno;
  // Removes the generated password file when no administrator was saved, so the file does not name
  // a password that works nowhere.
  if (generated) ::unlink(passwordFile.c_str());
  return error == EEXIST ? kSettingsExist : kSettingsUnwritable;
}

int CheckRegister(const AnsiString& path, tagUSERRECORD& record) {
  std::string name, password;
  // Any bad name other than an over-long one answers kWrongPassword, the same answer as an unknown
  // user.
  if (int r = ReadName(record, name); r != kOk) return r == kNameTooLong ? r : kWrongPassword;
  if (int r = ReadPassword(record.Password, password, true); r != kOk) return r;
  TSettings s;
  if (int r = Load(path, s); r != kOk) {
    WipeText(password);
    return r;
  }
  const TUserAccount* user = s.FindUser(name);
  const int checked = CheckPassword(user, password);
  WipeText(password);
  if (checked != kOk) return checked;
  // user is not null here, because CheckPassword answers kOk only for an existing user.
  record.UserType = user->type;
  record.DeptID = user->deptId;
  record.UserID = user->id;
  const TDepartment* dept = s.FindDepartment(user->deptId);
  // When FindDepartment finds no department, DepartmentName is set to an empty text.
  SetRecordText(record.DepartmentName, dept ? dept->name : std::string());
  return kOk;
}

int CheckAdministrator(const AnsiString& path, const tagUSERRECORD& record) {
  std::string name, password;
  // Every fault in the request folds into kNotAdministrator; only a settings file that fails to
  // load answers another code.
  if (ReadName(record, name) != kOk || ReadPassword(record.Password, password, false) != kOk)
    return kNotAdministrator;
  TSettings s;
  if (int r = Load(path, s); r != kOk) {
    WipeText(password);
    return r;
  }
  const TUserAccount* user = s.FindUser(name);
  // user->type is read only after kOk, which means user exists. A damaged account also ends in
  // kNotAdministrator.
  const bool ok = CheckPassword(user, password) == kOk && user->type == 0;
  WipeText(password);
  return ok ? kOk : kNotAdministrator;
}

int Logout(const AnsiString& path, const tagUSERRECORD& record) {
  std::string name;
  if (int r = ReadName(record, name); r != kOk) return r;
  TSettings s;
  if (int r = Load(path, s); r != kOk) return r;
  const TUserAccount* user = s.FindUser(name);
  // A UserID of 0 matches any id; otherwise it must equal the named user's id. For example, UserID
  // 7 against a user with id 1 answers kUserNotFound.
  if (!user || (record.UserID != 0 && record.UserID != user->id)) return kUserNotFound;
  return kOk;
}

int ChangePassword(const AnsiString& path, const tagUSERRECORD& record) {
  std::string name, oldPassword, newHash;
  if (int r = ReadName(record, name); r != kOk) return r == kNameTooLong ? r : kWrongPassword;
  if (int r = ReadPassword(record.Password, oldPassword, true); r != kOk) return r;
  // The new password is hashed before the settings are loaded, keeping the slow hash out of the
  // change lock.
  if (int r = HashField(record.NewPassword, false, newHash); r != kOk) {
    WipeText(oldPassword);
    return r;
  }
  TSettings s;
  int r = Load(path, s);
  // The old password is checked on a load made outside the lock. Its hash is kept so the locked
  // Update can tell whether it has changed since.
  std::string checkedHash;
  if (r == kOk) {
    const TUserAccount* user = s.FindUser(name);
    r = CheckPassword(user, oldPassword);
    if (r == kOk) checkedHash = user->passwordHash;
  }
  WipeText(oldPassword);
  if (r != kOk) return r;
  return Update(path, [&](TSettings& now) -> int {
    TUserAccount* user = now.FindUser(name);
    // The old password was checked against this hash; a change made in the
    // meantime (by the console) wins.
    if (!user || user->passwordHash != checkedHash) return kWrongPassword;
    user->passwordHash = newHash;
    return kOk;
  });
}

int AddUser(const AnsiString& path, const tagUSERRECORD& record) {
  std::string name, hash;
  if (int r = ReadUserFields(record, name); r != kOk) return r;
  if (int r = HashField(record.Password, false, hash); r != kOk) return r;
  return Update(path, [&](TSettings& s) -> int {
    if (s.FindUser(name)) return kUserExists;
    if (!ValidDepartment(s, record.DeptID)) return kDepartmentNotFound;
    TUserAccount u;
    // The id is taken only after every refusal. A refused change is never saved either, so a
    // refused add leaves nextUserId as it was.
    if (!TakeId(s.nextUserId, u.id)) return kNoMoreIds;
    u.type = record.UserType;
    u.deptId = record.DeptID;
    u.passwordHash = hash;
    u.name = name;
    s.users.push_back(std::move(u));
    return kOk;
  });
}

int ModifyUser(const AnsiString& path, const tagUSERRECORD& record) {
  std::string name, hash;
  if (int r = ReadUserFields(record, name); r != kOk) return r;
  if (int r = HashField(record.Password, true, hash); r != kOk) return r;
  return Update(path, [&](TSettings& s) -> int {
    TUserAccount* u = s.FindUser(name);
    if (!u) return kUserNotFound;
    if (!ValidDepartment(s, record.DeptID)) return kDepartmentNotFound;
    // Demoting the only administrator is refused. For example, with one administrator, changing
    // that account from type 0 to 2 answers kLastAdministrator, while setting type 0 again is
    // accepted.
    if (u->type == 0 && record.UserType != 0 && s.AdministratorCount() == 1)
      return kLastAdministrator;
    u->type = record.UserType;
    u->deptId = record.DeptID;
    // An empty hash, meaning no password was given, keeps the stored one.
    if (!hash.empty()) u->passwordHash = hash;
    return kOk;
  });
}

int DeleteUser(const AnsiString& path, const tagUSERRECORD& record) {
  std::string name;
  if (int r = ReadName(record, name); r != kOk) return r;
  return Update(path, [&](TSettings& s) -> int {
    TUserAccount* u = s.FindUser(name);
    if (!u) return kUserNotFound;
    if (u->type == 0 && s.AdministratorCount() == 1) return kLastAdministrator;
    // u points into s.users, so its offset from data() gives the position to erase.
    s.users.erase(s.users.begin() + (u - s.users.data()));
    return kOk;
  });
}

int AddDepartment(const AnsiString& path, const tagUSERRECORD& record) {
  std::string name;
  if (int r = ReadName(record, name); r != kOk) return r;
  return Update(path, [&](TSettings& s) -> int {
    if (s.FindDepartment(name)) return kDepartmentExists;
    TDepartment d;
    if (!TakeId(s.nextDeptId, d.id)) return kNoMoreIds;
    d.name = name;
    s.departments.push_back(std::move(d));
    return kOk;
  });
}

int ModifyDepartment(const AnsiString& path, const tagUSERRECORD& record) {
  std::string name;
  if (int r = ReadName(record, name); r != kOk) return r;
  return Update(path, [&](TSettings& s) -> int {
    TDepartment* d = s.FindDepartment(record.DeptID);
    if (!d) return kDepartmentNotFound;
    const TDepartment* same = s.FindDepartment(name);
    // Renaming a department to its own name finds that same department and is accepted; only a
    // different department already holding the name refuses it.
    if (same && same != d) return kDepartmentExists;
    d->name = name;
    return kOk;
  });
}

int DeleteDepartment(const AnsiString& path, const tagUSERRECORD& record) {
  // Only DeptID is read from the record; its Name plays no part here.
  return Update(path, [&](TSettings& s) -> int {
    TDepartment* d = s.FindDepartment(record.DeptID);
    if (!d) return kDepartmentNotFound;
    // Any user still in the department blocks the delete, so no user is left with the id of a
    // missing department.
    for (const TUserAccount& u : s.users)
      if (u.deptId == d->id) return kDepartmentHasUsers;
    s.departments.erase(s.departments.begin() + (d - s.departments.data()));
    return kOk;
  });
}

int DepartmentListText(const AnsiString& path, std::string& text) {
  // Lines are "id:name" in the order of s.departments, for example "3:Sales".
  return ListText(path, &TSettings::departments, text,
                  [](const TDepartment& d) { return std::to_string(d.id) + ":" + d.name; });
}

int UserListText(const AnsiString& path, std::string& text) {
  // Lines are "id:type:deptid:name", for example "4:1:0:name" for a type-1 user in no department.
  // The password hash is never listed.
  return ListText(path, &TSettings::users, text, [](const TUserAccount& u) {
    return std::to_string(u.id) + ":" + std::to_string(u.type) + ":" + std::to_string(u.deptId) +
           ":" + u.name;
  });
}

}  // namespace quillapi
