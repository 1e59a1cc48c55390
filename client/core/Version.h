#pragma once
// Client versions and the updater.
//
// A version is four numbers "major.minor.release.build". The server's
// NEWVERSION (first line of its ver.dat) is compared part by part as
// numbers, so 1.2.10.0 is newer than 1.2.9.0. A NEWVERSION of digits only
// (the older form: the four parts' digits written one after another) is
// compared with the own version written the same way.
//
// The updater "Updrift" is started from the program folder by absolute path
// with the argument vector {path, "/update"}, never by bare name.
//
// Pure functions except StartUpdater; thread-safe.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/Exception.h"

namespace client {

using platform::AnsiString;
using TVersion = std::array<long long, 4>;

// "a.b.c.d" (missing trailing parts count 0; blanks around are ignored);
// nothing for any other text.
std::optional<TVersion> ParseVersion(const AnsiString& text);
AnsiString VersionText(const TVersion& v);
// "%d%d%d%d" of the four parts.
AnsiString VersionDigits(const TVersion& v);
// -1, 0, 1.
int CompareVersions(const TVersion& a, const TVersion& b);
// True when the server's NEWVERSION names a version newer than own; false
// for an empty or unreadable text.
bool IsNewerVersion(const AnsiString& newVersion, const TVersion& own);

// The version this program was built as (the build's program version).
TVersion ClientVersion();

// programFolder + "Updrift" and the argument vector to start it with.
AnsiString UpdaterPath(const AnsiString& programFolder);
std::vector<std::string> UpdaterArguments(const AnsiString& programFolder);
// Starts the updater when it exists in the program folder; false otherwise.
bool StartUpdater(const AnsiString& programFolder);

}  // namespace client
