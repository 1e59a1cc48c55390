#pragma once
// The account and department operations behind QuillAPI's exports, each on
// the settings file at a given path (ANSI, code page 936). Each answers a
// result code of QuillAPI.h; kOk (1) on success.
//
// Thread-safety: every function may run on any thread. Changes of one
// process are serialised by a lock of this library: each reads the file,
// changes it and saves it whole and safely (platform/AtomicFile.h) before the next
// begins. Readers take no lock: a save replaces the file in one step, so
// they always read a whole version. Password hashes are made and checked
// outside the lock, so slow checks never hold up other callers.

#include <string>

#include "platform/Exception.h"
#include "quillapi/UserRecord.h"

namespace quillapi {

using platform::AnsiString;

// Makes the file with the first administrator; see CreateSettingDB.
int CreateSettings(const AnsiString& path);

int CheckRegister(const AnsiString& path, tagUSERRECORD& record);
int CheckAdministrator(const AnsiString& path, const tagUSERRECORD& record);
int Logout(const AnsiString& path, const tagUSERRECORD& record);
int ChangePassword(const AnsiString& path, const tagUSERRECORD& record);
int AddUser(const AnsiString& path, const tagUSERRECORD& record);
int ModifyUser(const AnsiString& path, const tagUSERRECORD& record);
int DeleteUser(const AnsiString& path, const tagUSERRECORD& record);
int AddDepartment(const AnsiString& path, const tagUSERRECORD& record);
int ModifyDepartment(const AnsiString& path, const tagUSERRECORD& record);
int DeleteDepartment(const AnsiString& path, const tagUSERRECORD& record);

// The list texts (see ListDeptFromDB and ListUserFromDB).
int DepartmentListText(const AnsiString& path, std::string& text);
int UserListText(const AnsiString& path, std::string& text);

}  // namespace quillapi
