/*
 * Maps the programs' needs for folders, temporary files, registry records and shortcuts onto POSIX
 * calls and the platform layer. Temporary folders are layered: GetSystemTempDir gives the user's
 * private folder or a shared fallback, GetTempDir adds a 0700 program subfolder vetted by
 * EnsurePrivateFolder, and both GetUniqueTempFileName and DeleteFolder work through GetTempDir.
 * Deletion resolves the parent, checks the target against those folders, then removes entries
 * through descriptors relative to the opened parent without following links. Registry failures are
 * swallowed, and the one piece of shared state is the atomic name counter.
 */
#include "foundation/PathRoutines.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

namespace foundation {

namespace {

// HOME when set and non-empty, else the password entry's home, else "/tmp", so callers always get
// a non-empty base.
std::string Home() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  if (passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir;
  return "/tmp";
}

// A folder that only this user can use: created 0700 when missing; refused
// when it is a link, not a folder, or owned by someone else.
bool EnsurePrivateFolder(const std::string& ansiPath) {
  const std::string path = platform::ToSysPath(ansiPath);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  // lstat describes the name itself, so a link to a folder fails S_ISDIR below and is refused.
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  // An own folder with group or other bits is narrowed to 0700, not refused; only a failing chmod
  // refuses it.
  if ((st.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

const char* RegistryKey(int kind) {
  // Every kind other than kProgramServer, the client kind included, gets the second key.
  return kind == kProgramServer ? "\\Software\\3qux\\QuillSvr" : "\\Software\\3qux\\Quillary";
}

bool DeleteTree(int parentFd, const char* name);

// Empties the folder open as fd; answers false at the first failure.
bool DeleteEntries(int fd) {
  // fdopendir takes over fd, so closedir below closes it; fd is closed here only when fdopendir
  // fails.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  // All names are gathered before any is deleted, so the readdir walk never runs alongside the
  // removals.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  bool ok = true;
  for (const std::string& n : names) {
    // Stops at the first entry that fails; the remaining entries stay in place.
    if (!DeleteTree(::dirfd(d), n.c_str())) {
      ok = false;
      break;
    }
  }
  ::closedir(d);
  return ok;
}

bool DeleteTree(int parentFd, const char* name) {
  struct stat st;
  // AT_SYMLINK_NOFOLLOW describes a link as itself, so a link, even to a folder, is unlinked like
  // a file and its target is untouched.
  if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parentFd, name, 0) == 0;
  // A read-only folder cannot be emptied; make it writable first, as files
  // have their attributes set to normal before deletion.
  ::fchmodat(parentFd, name, 0700, 0);
  // O_NOFOLLOW refuses the name if it became a link between the fstatat above and this open.
  int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  if (!DeleteEntries(fd)) return false;
  return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

}  // namespace

AnsiString GetProgramDir() {
  return platform::ProgramFolder();
}

AnsiString GetSystemTempDir() {
  try {
    return platform::UserTempFolder();
  } catch (const platform::Exception&) {
    // Without a private folder the programs still run, in the shared one.
    const char* t = std::getenv("TMPDIR");
    // A TMPDIR that is unset, empty or relative gives "/tmp", returned as "/tmp/".
    std::string base = (t && *t == '/') ? t : "/tmp";
    return platform::IncludeTrailingPathDelimiter(platform::FromSysPath(base));
  }
}

AnsiString GetTempDir(int kind) {
  const std::string sys = GetSystemTempDir();
  std::string folder = sys;
  if (kind == kProgramClient)
    folder += "Quillary/";
  else if (kind == kProgramServer)
    folder += "QuillSVR/";
  else
    return sys;
  // When the subfolder cannot be made private, the caller still gets a usable folder: the private
  // folder itself.
  if (!EnsurePrivateFolder(platform::ExcludeTrailingPathDelimiter(folder))) return sys;
  return folder;
}

AnsiString GetUniqueTempFileName(int kind, const AnsiString& fileName) {
  const std::string folder = GetTempDir(kind);
  // Seeded once from random_device so that separate processes usually start at different values;
  // only the low 16 bits are used.
  static std::atomic<unsigned> counter{std::random_device{}()};
  const std::string ext = platform::ExtractFileExt(fileName);
  const std::string base = platform::ChangeFileExt(fileName, "");
  // The marker file reserves the four digits, also against other processes.
  for (int attempt = 0; attempt < 0x10000; ++attempt) {
    // Example: counter value 0x1234A5 gives v = 0x34A5 and the marker "^_^34A5.tmp"; for fileName
    // "log.txt" the answer is folder + "log34A5.txt".
    unsigned v = counter.fetch_add(1) & 0xFFFF;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", v);
    const std::string marker = platform::ToSysPath(folder + "^_^" + hex + ".tmp");
    // O_CREAT with O_EXCL fails when the marker exists, so two callers cannot both take the same
    // digits; the marker stays, only its descriptor is closed.
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    ::close(fd);
    const std::string name = folder + base + hex + ext;
    struct stat st;
    // A name already present, even as a dangling link, sends the loop on to the next digits.
    if (::lstat(platform::ToSysPath(name).c_str(), &st) == 0) continue;
    return name;
  }
  // Reached only after all 65536 values failed: the name without digits, with no marker behind it.
  return folder + base + ext;
}

int CreateDirectoryTree(const AnsiString& pathIn) {
  // Backslashes become '/' before conversion to the system encoding; trailing slashes are trimmed,
  // keeping a lone "/".
  std::string path = platform::ToSysPath(platform::ToForwardSlashes(pathIn));
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return kErrorPathNotFound;
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder that is already there.
  if (::stat(path.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? kErrorAlreadyExists : kErrorFileExists;
  // Starting at 1 skips the empty prefix of an absolute path. Example "/a/b/c": mkdir is tried on
  // "/a", "/a/b" and "/a/b/c", passing over the ones that exist.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    const std::string prefix = path.substr(0, i);
    if (::mkdir(prefix.c_str(), 0755) == 0) continue;
    if (errno == EEXIST) {
      if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      // A non-folder in the way is the target itself at the last component (file exists),
      // otherwise a parent (path not found).
      return i == path.size() ? kErrorFileExists : kErrorPathNotFound;
    }
    if (errno == EACCES || errno == EPERM || errno == EROFS) return kErrorAccessDenied;
    if (errno == ENAMETOOLONG) return kErrorFilenameTooLong;
    return kErrorPathNotFound;
  }
  return 0;
}

bool DeleteFolder(const AnsiString& pathIn) {
  std::string path = platform::ToSysPath(platform::ToForwardSlashes(pathIn));
  if (path.size() < 4) return false;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Only the program folders in the temporary folder and what lies inside
  // the user's private temporary folder; links and ".." in the path are
  // resolved before the check.
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return false;
  // The parent is resolved by realpath below, removing links and ".."; the last component stays as
  // given and is checked on its own.
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  char realParent[PATH_MAX];
  if (!::realpath(parent.c_str(), realParent)) return false;
  // target and every prefix from real() end in '/', so the prefix comparisons match whole
  // components only.
  const std::string target = platform::IncludeTrailingPathDelimiter(realParent) + name + "/";
  auto real = [](const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(platform::ToSysPath(p).c_str(), buf)
               ? platform::IncludeTrailingPathDelimiter(buf)
               : std::string();
  };
  bool allowed = false;
  try {
    const std::string mine = real(platform::UserTempFolder());
    // Strictly longer: the private folder itself is never allowed, only what lies inside it.
    allowed =
        !mine.empty() && target.size() > mine.size() && target.compare(0, mine.size(), mine) == 0;
  } catch (const platform::Exception&) {
  }
  const std::string sys = real(GetSystemTempDir());
  for (int kind : {kProgramServer, kProgramClient}) {
    const std::string own = real(GetTempDir(kind));
    // A kind whose GetTempDir fell back to the private folder is skipped, leaving that folder to
    // the rule above; a program folder, unlike the private one, may itself be deleted.
    if (own.empty() || own == sys) continue;
    if (target.compare(0, own.size(), own) == 0) allowed = true;
  }
  if (!allowed) return false;
  // Working from the opened real parent keeps deletion at the checked place even if a component of
  // the path changes afterwards.
  int parentFd = ::open(realParent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) return false;
  struct stat st;
  // The name must be a folder itself, not a link to one.
  bool ok = ::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode) && DeleteTree(parentFd, name.c_str());
  ::close(parentFd);
  return ok;
}

void WriteInstallPath(int kind) {
  try {
    // Any exception from the registry layer is swallowed; the record is written only when the key
    // opens.
    platform::TRegistry reg;
    reg.RootKey = platform::TRootKey::HKEY_CURRENT_USER;
    if (reg.OpenKey(RegistryKey(kind), true)) {
      reg.WriteString("InstallPath", GetProgramDir());
      reg.CloseKey();
    }
  } catch (...) {
  }
}

namespace {
AnsiString ReadUserInfo(const char* value) {
  try {
    platform::TRegistry reg;
    // Opened read-only; a missing key or value, or any exception, gives "".
    if (!reg.OpenKey("Software\\Microsoft\\MS Setup (ACME)\\User Info", false)) return {};
    return reg.ReadString(value);
  } catch (...) {
    return {};
  }
}
}  // namespace

AnsiString GetRegisteredOwner() {
  return ReadUserInfo("DefName");
}
AnsiString GetRegisteredCompany() {
  return ReadUserInfo("DefCompany");
}

AnsiString GetSpecialFolder(int csidl) {
  auto ansi = [](const std::string& p) { return p.empty() ? p : platform::FromSysPath(p); };
  auto xdg = [](const char* var, const std::string& fallback) {
    const char* v = std::getenv(var);
    // An XDG variable counts only when it holds an absolute path. Example: XDG_DATA_HOME unset,
    // HOME "/home/u": CSIDL_PROGRAMS gives "/home/u/.local/share/applications/".
    return platform::IncludeTrailingPathDelimiter((v && *v == '/') ? std::string(v) : fallback);
  };
  switch (csidl) {
    case CSIDL_DESKTOP:
      return ansi(platform::IncludeTrailingPathDelimiter(Home() + "/Desktop"));
    case CSIDL_PERSONAL:
      return ansi(platform::IncludeTrailingPathDelimiter(Home()));
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA:
      return ansi(xdg("XDG_DATA_HOME", Home() + "/.local/share"));
    case CSIDL_PROGRAMS:
      return ansi(xdg("XDG_DATA_HOME", Home() + "/.local/share") + "applications/");
    case CSIDL_STARTUP:
      return ansi(xdg("XDG_CONFIG_HOME", Home() + "/.config") + "autostart/");
    default:
      return {};
  }
}

void CreateShortcut(const AnsiString& target, const AnsiString& workingFolder,
                    const AnsiString& linkName, const AnsiString& description, int csidl) {
  const std::string folder = GetSpecialFolder(csidl);
  // An unknown csidl or a linkName holding '/' writes nothing, so the file always lands in the
  // chosen folder.
  if (folder.empty() || linkName.empty() || linkName.find('/') != std::string::npos) return;
  CreateDirectoryTree(folder);
  // Desktop entries are UTF-8 text, escaped in that form: there no byte of a
  // Chinese character can be taken for '\' or '`' (in code page 936 they
  // can be trail bytes). A value holds no line break, and writes each
  // backslash doubled.
  auto value = [](const std::string& utf8) {
    std::string out;
    for (char c : utf8) {
      if (c == '\n' || c == '\r')
        out += ' ';
      else if (c == '\\')
        out += "\\\\";
      else
        out += c;
    }
    return out;
  };
  // The program path is one quoted argument: '"', '`', '$' and '\' take a
  // backslash there, and '%' is doubled (alone it starts a field code).
  std::string exec = "\"";
  for (char c : platform::AnsiToUtf8(target)) {
    // Example: target /opt/run$1 becomes "/opt/run\$1" here, and value() doubles that backslash
    // when the line is written.
    if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
    if (c == '%') exec += '%';
    exec += c;
  }
  exec += "\"";
  // trunc replaces an entry of the same name; when the file cannot be opened, the writes below do
  // nothing.
  std::ofstream f(platform::ToSysPath(folder + linkName + ".desktop"),
                  std::ios::binary | std::ios::trunc);
  f << "[Desktop Entry]\nType=Application\nName=" << value(platform::AnsiToUtf8(linkName))
    << "\nComment=" << value(platform::AnsiToUtf8(description)) << "\nExec=" << value(exec)
    << "\nPath=" << value(platform::AnsiToUtf8(workingFolder)) << "\nTerminal=false\n";
}

}  // namespace foundation
