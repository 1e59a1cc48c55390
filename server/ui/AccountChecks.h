#pragma once
// The checks the console makes before it asks QuillAPI to add, change or
// delete a user or a department, in the order the console makes them, and
// the texts it shows. Names and passwords are checked as QuillAPI takes
// them: code page 936 bytes, at most 19 each; a text with a character that
// code page 936 cannot hold, or longer than that, is refused with a message
// (never cut, never changed into something else).
//
// Texts in and out are UTF-8. Pure functions; thread-safe.

#include <optional>
#include <string>
#include <vector>

namespace server {

enum class TAccountOp { AddUser, ModifyUser, DeleteUser, AddDepartment, ModifyDepartment, DeleteDepartment };

struct TAccountInput {
  std::string Name;      // the name box
  std::string Password;  // the password box (users)
  int UserType = -1;     // -1: none chosen
  bool HasDepartment = false;  // a department is chosen (users: the combo box)
};

struct TAccountRefusal {
  std::string Message;
  std::string Caption;
};

// What the console knows when it checks: the names of its lists (UTF-8).
struct TAccountNames {
  std::vector<std::string> UserNames;
  std::vector<std::string> DepartmentNames;
};

// The first failing check, or nothing. The existence checks compare
// exactly (letter case matters; QuillAPI itself refuses names that differ
// only in case, and that refusal is shown too).
std::optional<TAccountRefusal> CheckAccountInput(TAccountOp op, const TAccountInput& input,
                                                 const TAccountNames& names);

// The name as QuillAPI takes it (code page 936 bytes); nothing when a
// character does not exist in code page 936.
std::optional<std::string> ToRecordText(const std::string& utf8);

// The console's log line of an operation: "添加用户“%s”操作，%s".
std::string AccountLogLine(TAccountOp op, const std::string& name, const std::string& resultText);

}  // namespace server
