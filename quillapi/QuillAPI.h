#pragma once
// QuillAPI.so: the server's outside library. It keeps the user accounts and
// departments in the settings file dbsetting.cfg, checks user and
// administrator passwords, and (together with the dataset layer) makes,
// indexes, converts and compacts library files.
//
// The server never links this library: it loads QuillAPI.so from its program
// folder by absolute path and looks each export up by name
// (server/core/QuillAPIBinding.h). Every export is a plain C function
// answering an int; the record goes by value, except to CheckDBRegister,
// which writes its answer into the caller's record.
//
// Settings file: the path given to SetSettingDBPath or CreateSettingDB, else
// dbsetting.cfg beside the library itself. One process uses a settings file
// at a time (the server runs once per machine); inside it every export may be
// called from any thread: changes are serialised, and each one rewrites the
// file safely (new file, flushed, renamed over the old), so a crash leaves
// the old or the new file, never a mix.
//
// Passwords are stored only as salted Argon2id hashes and compared in
// constant time.
//
// Names (users and departments) are 1 to 19 bytes of code page 936 text
// without ':' and without control characters (line breaks, tabs): the list
// texts use ':' and LF as separators. Passwords are 1 to 19 bytes. Longer
// texts are refused, never cut. User names are unique regardless of the case
// of ASCII letters (the server keeps its online users that way); department
// names are unique as written. Ids are never reused: the file keeps the next
// id of users and of departments.
//
// Library files (CreateQLRY, CreateQLRYXML, CompressQLRY): each path must
// name a plain .QLRY file directly inside the library folder, which, like
// the table password, comes from config.cfg in the settings file's folder
// (quillapi/LibraryFile.h); other paths are refused with kBadLibraryPath
// before any file is touched. The layout of the document table is in
// quillapi/LibrarySchema.h. The single-user library format that
// ConvertTVRLtoQLRY would read is not known, so it answers
// kLibraryFilesNotAvailable and touches no file.

#include "quillapi/UserRecord.h"

namespace quillapi {

// Result codes. The server shows a code's text from its language file as
// ERROR_<n>, n without its sign, so the library's refusals use numbers that
// the server's own answer codes leave free.
enum TResultCode : int {
  kOk = 1,
  kSettingsUnreadable = -50,  // dbsetting.cfg missing, unreadable or damaged
  kSettingsUnwritable = -51,  // the changed settings could not be saved
  kWrongPassword = -52,       // unknown user name or wrong password
  kNotAdministrator = -53,    // administrator check refused (wrong name, password or type)
  kNameTooLong = -54,         // name longer than 19 bytes
  kPasswordTooLong = -55,     // password longer than 19 bytes
  kBadName = -56,             // name empty, or holding ':' or a control character
  kEmptyPassword = -57,
  kUserExists = -58,
  kUserNotFound = -59,
  kDepartmentExists = -60,
  kDepartmentNotFound = -61,
  kDepartmentHasUsers = -62,  // a department is deleted only when no user belongs to it
  kBadUserType = -63,         // user type other than 0, 1 or 2
  kLastAdministrator = -64,   // the last administrator can be neither deleted nor demoted
  kSettingsExist = -65,       // CreateSettingDB never replaces a settings file
  kPasswordFileUnwritable = -66,
  kBadArgument = -67,
  kLibraryFilesNotAvailable = -68,  // the operation is not built (single-user conversion)
  kNoMoreIds = -69,
  kBadLibraryPath = -70,     // not a plain .QLRY name inside the library folder
  kLibraryExists = -71,      // CreateQLRY never replaces a file
  kLibraryUnwritable = -72,  // the library file could not be made or changed
  kLibraryUnreadable = -73,  // missing, not a library, or the table does not open
  kIndexUnwritable = -74,    // the tree-index file could not be written
  // The user's password hash in dbsetting.cfg is damaged (not of the kind
  // the library writes, or with higher costs): that user cannot log in or
  // change the password until an administrator sets a new one (UserModfy);
  // every other account works on.
  kDamagedAccount = -75,
  kLibraryDamaged = -76,  // a page of the library file does not read: not compacted
};

// The name of the first administrator that CreateSettingDB makes.
constexpr const char* kFirstAdministrator = "admin";
// Environment variable that gives the first administrator's password; when
// it is unset or empty a password is generated and written, readable only by
// the owner, to kAdminPasswordFile beside dbsetting.cfg.
constexpr const char* kAdminPasswordVariable = "QUILL_ADMIN_PASSWORD";
constexpr const char* kAdminPasswordFile = "admin-password.txt";

}  // namespace quillapi

extern "C" {

// Progress of the long library-file calls: position out of max.
typedef void (*QuillProgressProc)(void* context, int position, int max);

// Makes the settings file at path with one administrator (kFirstAdministrator)
// and remembers path as the settings file. flags is unused. 1 when made;
// kSettingsExist when the file is there already (it is left untouched).
int CreateSettingDB(const char* path, int flags);
// Names the settings file that the other exports use; 1, or kBadArgument.
int SetSettingDBPath(const char* path);

// In: Name, Password (ClientAddress is not used). Out, when accepted (1):
// UserType, DeptID, UserID and DepartmentName. Administrators are accepted
// too; the server turns them away itself.
int CheckDBRegister(tagUSERRECORD* record);
// In: Name, Password. 1 only for an administrator's right password;
// every refusal is kNotAdministrator, because the callers take any answer
// of 0 or more as acceptance.
int UserCheckPSW(tagUSERRECORD record);
// In: Name, and UserID when not 0. 1 when such a user exists.
int UserLogout(tagUSERRECORD record);
// In: Name, Password (the old one), NewPassword (at most 19 bytes, so that
// it can be given at the next login).
int ChangeUserPSW(tagUSERRECORD record);

// In: UserType, DeptID (0: no department), Name, Password.
int UserAdd(tagUSERRECORD record);
// The user named Name gets UserType and DeptID, and Password unless it is empty.
int UserModfy(tagUSERRECORD record);
// In: Name.
int UserDelete(tagUSERRECORD record);
// In: Name.
int DeptAdd(tagUSERRECORD record);
// In: DeptID, Name (the new name).
int DeptModfy(tagUSERRECORD record);
// In: DeptID.
int DeptDelete(tagUSERRECORD record);

// The department list ("id:name" lines) and the user list
// ("id:type:deptid:name" lines), lines separated by LF, in the order of
// their ids. Called with (null, 0) they answer the text's length; given a
// buffer of at least length + 1 bytes they write the text and its NUL and
// answer the length. A buffer too small for the whole text is left as it
// is and the (new) length answered, so the caller asks again. A negative
// answer is a result code.
int ListDeptFromDB(tagUSERRECORD record, char* buffer, int size);
int ListUserFromDB(tagUSERRECORD record, char* buffer, int size);

// Library files; see the header comment.
// Makes the library file (flags unused): 1 when made; kLibraryExists when a
// file of that name exists (it is left untouched).
int CreateQLRY(const char* path, int flags);
// Rebuilds <path>.IDX from the library's document table: 1 when written.
int CreateQLRYXML(const char* path);
// Answers kLibraryFilesNotAvailable (the single-user format is not known).
int ConvertTVRLtoQLRY(const char* source, const char* destination, QuillProgressProc progress,
                      void* context);
// Compacts the library file (progress out of 100, on the calling thread;
// progress may be null): 1 when done; kLibraryDamaged when a page of it does
// not read, kLibraryUnwritable when it is open anywhere or the compaction
// fails otherwise; the file is left as it was on every failure.
int CompressQLRY(const char* path, QuillProgressProc progress, void* context);

// The skinned message box of the utility library (Dravik.so beside this
// library), so that the server's boxes look like the client's. Answers the
// button as the system box does, or 0 when no box could be shown.
int ZMessageBox(void* owner, const char* text, const char* caption, unsigned type);

}  // extern "C"
