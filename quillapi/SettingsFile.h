#pragma once
// The contents of dbsetting.cfg and their text form.
//
// The file is text, one record per line, LF line ends:
//   QuillAPI settings 1
//   next-user-id <n>
//   next-department-id <n>
//   department <id> <name>
//   user <id> <type> <department id> <password hash> <name>
//   end <CRC-32 of every byte before this line, 8 hex digits>
// Names stand last and run to the end of the line (they may hold blanks but
// never a line break). A file that breaks any rule, misses its end line or
// fails its check sum is not read at all, so a damaged file is never taken
// for a smaller one and then saved over. A password hash is any word: one
// that is not a hash of the library's kind (IsPasswordHash) is read and
// written back as it stands, and only its own account is refused.
//
// Pure data and pure functions.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillapi {

struct TDepartment {
  std::int32_t id = 0;
  std::string name;
};

struct TUserAccount {
  std::int32_t id = 0;
  std::int32_t type = 2;
  std::int32_t deptId = 0;  // 0: no department
  std::string passwordHash;
  std::string name;
};

struct TSettings {
  // Ids are handed out from these and never again, so a deleted user's id
  // (kept in rights texts of documents) never names a newer user.
  std::int32_t nextUserId = 1;
  std::int32_t nextDeptId = 1;
  std::vector<TDepartment> departments;  // in the order of their ids
  std::vector<TUserAccount> users;       // in the order of their ids

  TUserAccount* FindUser(std::string_view name);  // regardless of ASCII letter case
  TDepartment* FindDepartment(std::int32_t id);
  TDepartment* FindDepartment(std::string_view name);  // exactly as written
  int AdministratorCount() const;
};

std::string FormatSettings(const TSettings& settings);
// False when the text is not a whole, valid settings file.
bool ParseSettings(std::string_view text, TSettings& settings);

}  // namespace quillapi
