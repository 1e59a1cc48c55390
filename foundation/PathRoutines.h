#pragma once
// Paths, temporary folders, folder trees and the installation record.
//
// Each program keeps its working files in a folder of its own inside the
// user's private temporary folder (mode 0700, owned by the user, never a
// link). DeleteFolder deletes only inside that private folder, removes links
// without following them and deletes every entry, dot-files included.
//
// None of these routines raises. Thread-safe.

#include "platform/Exception.h"

namespace foundation {

using platform::AnsiString;

inline constexpr int kProgramServer = 1;
inline constexpr int kProgramClient = 2;

// Codes of CreateDirectoryTree, numbered as the system numbers them.
inline constexpr int kErrorPathNotFound = 3;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorFileExists = 80;
inline constexpr int kErrorFilenameTooLong = 206;
inline constexpr int kErrorAlreadyExists = 183;

// Folder of the running program, with a trailing '/'.
AnsiString GetProgramDir();
// The user's private temporary folder, with a trailing '/'.
AnsiString GetSystemTempDir();

// The program's own folder in the private temporary folder ("QuillSVR/" or
// "Quillary/", created 0700), with a trailing '/'; the private temporary
// folder itself for another kind or when that folder cannot be made safe.
AnsiString GetTempDir(int kind);
// A name in GetTempDir(kind): fileName's stem, four hex digits, its
// extension. The digits are reserved by a marker file "^_^XXXX.tmp" created
// beside it, so no other caller (in any process) gets them; the file itself
// is not created and is the caller's to write and delete.
AnsiString GetUniqueTempFileName(int kind, const AnsiString& fileName);
// 0 when the folder was created (with every missing parent); otherwise an
// error code, kErrorAlreadyExists when the folder was there already.
int CreateDirectoryTree(const AnsiString& path);
// Deletes the folder and all it holds. False outside the places named above
// (nothing is deleted then) and at the first entry that cannot be removed
// (what went before it stays deleted).
bool DeleteFolder(const AnsiString& path);
// Records the program folder as InstallPath under the program's key of the
// user's registry store.
void WriteInstallPath(int kind);
// The user's registered name and company; "" when none is recorded.
AnsiString GetRegisteredOwner();
AnsiString GetRegisteredCompany();
// Writes a desktop entry linkName + ".desktop" into a special folder.
void CreateShortcut(const AnsiString& target, const AnsiString& workingFolder,
                    const AnsiString& linkName, const AnsiString& description, int csidl);

// Shell special folders that the programs ask for.
inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_PROGRAMS = 0x0002;
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_STARTUP = 0x0007;
inline constexpr int CSIDL_APPDATA = 0x001a;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001c;
// The folder with a trailing '/', "" when the platform has none for the code.
AnsiString GetSpecialFolder(int csidl);

}  // namespace foundation
