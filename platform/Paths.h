#pragma once
// Where the programs find their files, and the framework's file-name helpers.
//
// Paths inside the programs are ANSI (code page 936) texts that use '/';
// ToSysPath/FromSysPath convert at the boundary to the file system, whose
// names are UTF-8. Folder names answered here end with '/', as the
// framework's ExtractFilePath does, so callers append a file name directly.
// Thread-safety: every function may be called from any thread.

#include <string>

#include "platform/Exception.h"

namespace platform {

std::string ToSysPath(const AnsiString& path);
AnsiString FromSysPath(const std::string& path);

// The running executable and its folder (the program folder).
AnsiString ProgramFile();
AnsiString ProgramFolder();

// Per-user application data: $XDG_DATA_HOME, else ~/.local/share.
AnsiString AppDataFolder();

// The user's own temporary folder, $TMPDIR (or /tmp) plus "quill-<uid>/",
// created with mode 0700 on first use. Raises Exception when it cannot be
// created or is owned by someone else or open to others.
AnsiString UserTempFolder();

// Creates a new folder with a unique name below UserTempFolder(), mode 0700,
// and answers it (with '/').
AnsiString CreateUniqueTempFolder(const AnsiString& prefix);

bool FileExists(const AnsiString& fileName);
bool DirectoryExists(const AnsiString& dir);
// Creates the folder and every missing parent; true when it exists afterwards.
bool ForceDirectories(const AnsiString& dir);
bool DeleteFile(const AnsiString& fileName);

AnsiString IncludeTrailingPathDelimiter(const AnsiString& path);
AnsiString ExcludeTrailingPathDelimiter(const AnsiString& path);
AnsiString ExtractFilePath(const AnsiString& fileName);  // with the trailing '/'
AnsiString ExtractFileName(const AnsiString& fileName);
AnsiString ExtractFileExt(const AnsiString& fileName);  // with the '.', or empty
AnsiString ChangeFileExt(const AnsiString& fileName, const AnsiString& ext);
// Reads '\' as a folder separator: each one becomes '/'. The second byte of a
// two-byte character may be 0x5C and is kept, so names stay whole.
AnsiString ToForwardSlashes(AnsiString path);

}  // namespace platform
