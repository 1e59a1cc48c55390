#pragma once
// The settings file config.cfg (root CFGROOT, one element per section, one
// per key) and the texts of the language file.
//
// Parsed files are cached by path and modification (time, size, file id), so
// the many lookups of the server's threads do not parse the same file again;
// a change on disk is seen by the next call. WriteConfig saves through a
// temporary file and a rename, and never rewrites a file it cannot parse
// (the user's settings in it would be lost).
//
// Thread-safe: every routine may be called from any thread.

#include "platform/Exception.h"

namespace foundation {

using platform::AnsiString;

// Where config.cfg lives; "" restores the default, the program folder.
void SetConfigFileName(const AnsiString& path);
AnsiString ConfigFileName();

// The key's value; defaultValue when the file, section or key is missing,
// the file does not parse, or the value is empty.
AnsiString ReadConfig(const AnsiString& section, const AnsiString& key,
                      const AnsiString& defaultValue);
// False when the file could not be parsed or saved (nothing is written then).
bool WriteConfig(const AnsiString& section, const AnsiString& key, const AnsiString& value);
// The language file's ERROR_<|code|> text, else its ERROR_DEFAULT, else "".
AnsiString GetErrorText(int code);
// A program file's version as "major.minor.release.build" and as the four
// parts written one after the other. Only the running program has one: the
// version the build gives every program (top CMakeLists.txt), unless
// SetProgramVersion set another; for other files both out-values stay
// unchanged.
int GetFileVersion(const AnsiString& fileName, AnsiString& versionText, int& versionNumber);
void SetProgramVersion(int major, int minor, int release, int build);
AnsiString GetPackageResultText(int code);

// Drops every cached document (tests, or after the program replaced files).
void ClearConfigCache();

}  // namespace foundation
