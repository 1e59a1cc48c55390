/*
 * Converts program paths (ANSI) to and from the file system's UTF-8 at the boundary, finds the
 * program, data and per-user temporary folders, and supplies string helpers for '/'-separated
 * names. Folder results end with '/' so callers can append a name. UserTempFolder is also the base
 * of CreateUniqueTempFolder, and it raises Exception instead of answering a folder it cannot
 * confirm as private.
 */
#include "platform/Paths.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/CodePage.h"

namespace platform {
namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

}  // namespace

std::string ToSysPath(const AnsiString& path) {
  return AnsiToUtf8(path);  // ASCII, as most paths are, comes back unconverted
}

AnsiString FromSysPath(const std::string& path) {
  return Utf8ToAnsi(path);
}

AnsiString ProgramFile() {
  std::vector<char> buf(4096);
  // readlink adds no terminator, so n gives the length; a failure or an empty result answers an
  // empty path.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return AnsiString();
  return FromSysPath(std::string(buf.data(), static_cast<size_t>(n)));
}

AnsiString ProgramFolder() {
  return ExtractFilePath(ProgramFile());
}

AnsiString AppDataFolder() {
  std::string home = EnvOr("HOME", "/tmp");
  // With HOME=/home/a and no XDG_DATA_HOME this answers /home/a/.local/share/.
  return IncludeTrailingPathDelimiter(FromSysPath(EnvOr("XDG_DATA_HOME", home + "/.local/share")));
}

AnsiString UserTempFolder() {
  std::string base = ExcludeTrailingPathDelimiter(EnvOr("TMPDIR", "/tmp"));
  std::string dir = base + "/quill-" + std::to_string(::getuid());
  // EEXIST is accepted because the same folder is reused on every call; the lstat below then
  // checks it.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw Exception("Cannot create the temporary folder " + dir + ": " + std::strerror(errno));
  // A folder of that name made by another user on a shared /tmp must not be used.
  struct stat st;
  // lstat rather than stat, so a symbolic link in that place is refused instead of followed; any
  // group or other permission bit refuses it too.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 0077) != 0)
    throw Exception("The temporary folder " + dir + " is not private to this user");
  return FromSysPath(dir + "/");
}

AnsiString CreateUniqueTempFolder(const AnsiString& prefix) {
  // mkdtemp replaces the six X characters in place, so pattern then holds the created folder's
  // name.
  std::string pattern = ToSysPath(UserTempFolder() + prefix) + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    throw Exception("Cannot create a temporary folder: " + std::string(std::strerror(errno)));
  return FromSysPath(pattern + "/");
}

bool FileExists(const AnsiString& fileName) {
  struct stat st;
  return ::stat(ToSysPath(fileName).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const AnsiString& dir) {
  struct stat st;
  return ::stat(ToSysPath(dir).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const AnsiString& dir) {
  std::string path = ToSysPath(ExcludeTrailingPathDelimiter(dir));
  if (path.empty()) return false;
  // Each '/' after the first byte, and the end, closes a prefix to create: a/b/c makes a, then
  // a/b, then a/b/c.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  // An existing file of the same name passes EEXIST above and is refused here.
  return DirectoryExists(dir);
}

bool DeleteFile(const AnsiString& fileName) {
  return ::unlink(ToSysPath(fileName).c_str()) == 0;
}

AnsiString IncludeTrailingPathDelimiter(const AnsiString& path) {
  if (!path.empty() && path.back() == '/') return path;
  return path + "/";
}

AnsiString ExcludeTrailingPathDelimiter(const AnsiString& path) {
  if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

AnsiString ExtractFilePath(const AnsiString& fileName) {
  size_t p = fileName.rfind('/');
  return p == AnsiString::npos ? AnsiString() : fileName.substr(0, p + 1);
}

AnsiString ExtractFileName(const AnsiString& fileName) {
  size_t p = fileName.rfind('/');
  return p == AnsiString::npos ? fileName : fileName.substr(p + 1);
}

AnsiString ExtractFileExt(const AnsiString& fileName) {
  AnsiString name = ExtractFileName(fileName);
  size_t p = name.rfind('.');
  return p == AnsiString::npos ? AnsiString() : name.substr(p);
}

AnsiString ChangeFileExt(const AnsiString& fileName, const AnsiString& ext) {
  AnsiString name = ExtractFileName(fileName);
  size_t p = name.rfind('.');
  AnsiString stem =
      p == AnsiString::npos ? fileName : fileName.substr(0, fileName.size() - (name.size() - p));
  return stem + ext;
}

AnsiString ToForwardSlashes(AnsiString path) {
  for (size_t i = 0; i < path.size(); ++i) {
    if (IsLeadByte(static_cast<unsigned char>(path[i])))
      ++i;
    else if (path[i] == '\\')
      path[i] = '/';
  }
  return path;
}

}  // namespace platform
