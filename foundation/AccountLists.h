#pragma once
// The department and user list texts that QuillAPI gives (GetDepartmentList,
// GetUserList) and the server hands out for GETDEPARTLIST and GETUSERLIST.
//
// Both are lines separated by LF; a line that is empty after trimming blanks
// is skipped; fields are split at ':' and taken untrimmed; missing fields are
// empty.
// - Department line "id:name": only the first two fields are read, so a name
//   holding a colon is cut at it ("4:Sales:extra" is Sales).
// - User line "id:type:deptid:name": UserType is field 2 as a decimal number
//   (2 when it is not one), DeptID field 3, UserName field 4.
//
// Pure functions; thread-safe.

#include <vector>

#include "platform/Exception.h"

namespace foundation {

using platform::AnsiString;

struct tagUSERINFO {
  int UserType = 2;  // 0 administrator, 1 advanced user, 2 normal user
  AnsiString UserName;
  AnsiString DeptID;
  bool operator==(const tagUSERINFO&) const = default;
};

struct TUserListEntry {
  AnsiString UserID;
  tagUSERINFO Info;
};

struct TDepartmentListEntry {
  AnsiString DeptID;
  AnsiString Name;
};

// In the order of the text.
std::vector<TUserListEntry> ParseUserList(const AnsiString& text);
std::vector<TDepartmentListEntry> ParseDepartmentList(const AnsiString& text);

}  // namespace foundation
