/*
 * Parses, formats and compares four-part client versions, decides whether the server's version
 * text names a newer one, and finds and starts the updater. IsNewerVersion parses the text with
 * ParseVersion, then compares either part by part through CompareVersions or, for a text without a
 * dot, as one number against VersionDigits of the own version. UpdaterPath gives the one path that
 * UpdaterArguments and StartUpdater both build on.
 */
#include "client/core/Version.h"

#include "ProgramVersion.h"

#include <charconv>

#include "platform/Paths.h"
#include "platform/Spawn.h"

namespace client {

// Each part must be 1 to 9 digits and there may be at most four parts, so "1.2.10" gives
// {1,2,10,0}. "1..2", "1.2.", "a.1" and a fifth part all give nothing.
std::optional<TVersion> ParseVersion(const AnsiString& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  // Only trailing blanks may be CR or LF, so a line read with its line break still parses.
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r' ||
                   text[e - 1] == '\n'))
    --e;
  if (b == e) return std::nullopt;
  TVersion v{0, 0, 0, 0};
  int part = 0;
  std::size_t at = b;
  while (true) {
    if (part >= 4) return std::nullopt;
    std::size_t dot = text.find('.', at);
    if (dot == AnsiString::npos || dot > e) dot = e;
    // A part of at most 9 digits always fits in long long, so from_chars cannot overflow here.
    if (dot == at || dot - at > 9) return std::nullopt;
    long long n = 0;
    const auto [end, ec] = std::from_chars(text.data() + at, text.data() + dot, n);
    // The sign check rejects a leading '-', which from_chars accepts for a signed type.
    if (ec != std::errc() || end != text.data() + dot || n < 0) return std::nullopt;
    v[part++] = n;
    if (dot == e) break;
    at = dot + 1;
  }
  return v;
}

AnsiString VersionText(const TVersion& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

AnsiString VersionDigits(const TVersion& v) {
  return std::to_string(v[0]) + std::to_string(v[1]) + std::to_string(v[2]) +
         std::to_string(v[3]);
}

int CompareVersions(const TVersion& a, const TVersion& b) {
  for (int i = 0; i < 4; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

bool IsNewerVersion(const AnsiString& newVersion, const TVersion& own) {
  const auto v = ParseVersion(newVersion);
  if (!v) return false;
  if (newVersion.find('.') != AnsiString::npos) return CompareVersions(*v, own) > 0;
  // The older form: digits only, compared with the own digits as numbers.
  const AnsiString digits = VersionDigits(own);
  unsigned long long theirs = 0, mine = 0;
  const AnsiString t = std::to_string((*v)[0]);
  // A digit run longer than 18 may not fit in unsigned long long, so the longer run is taken as
  // newer instead.
  if (t.size() > 18 || digits.size() > 18) return t.size() > digits.size();
  std::from_chars(t.data(), t.data() + t.size(), theirs);
  std::from_chars(digits.data(), digits.data() + digits.size(), mine);
  return theirs > mine;
}

TVersion ClientVersion() {
  return TVersion{QUILL_VERSION_MAJOR, QUILL_VERSION_MINOR, QUILL_VERSION_RELEASE,
                  QUILL_VERSION_BUILD};
}

AnsiString UpdaterPath(const AnsiString& programFolder) {
  const AnsiString folder =
      programFolder.empty() ? platform::ProgramFolder() : programFolder;
  return platform::IncludeTrailingPathDelimiter(folder) + "Updrift";
}

std::vector<std::string> UpdaterArguments(const AnsiString& programFolder) {
  return {platform::ToSysPath(UpdaterPath(programFolder)), "/update"};
}

bool StartUpdater(const AnsiString& programFolder) {
  const AnsiString path = UpdaterPath(programFolder);
  // Only an absolute, existing path is started, never a bare name looked up elsewhere.
  if (path.empty() || path[0] != '/' || !platform::FileExists(path)) return false;
  try {
    // The updater runs with its own folder as working directory, and only a positive spawn result
    // counts as started; any exception also gives false.
    return platform::SpawnProcess(UpdaterArguments(programFolder),
                                  platform::ToSysPath(platform::ExtractFilePath(path))) > 0;
  } catch (...) {
    return false;
  }
}

}  // namespace client
