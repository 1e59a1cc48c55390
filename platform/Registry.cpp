/*
 * Keeps registry keys and string values in one INI-style text file per user. Each public call
 * takes StoreLock and loads the whole file into a Store (section, then name, then value). It reads
 * or changes that Store and, for a change, writes it back with Save before the lock ends. Sections
 * are the lower-cased root name plus the key path. current_ carries the open key's section between
 * calls, so OpenKey must come before any value call.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/AnsiCase.h"
#include "platform/AtomicFile.h"
#include "platform/Exception.h"

namespace platform {

namespace {

using Store = std::map<std::string, std::map<std::string, std::string>>;

std::string ConfigDir() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // Only an absolute XDG_CONFIG_HOME is used; an empty HOME falls back to the password database,
  // then to /tmp.
  if (x && *x == '/') {
    base = x;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      if (passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
    }
    base = std::string(home ? home : "/tmp") + "/.config";
  }
  return base + "/3qux";
}

void MakeDirs(const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    // Each prefix before a '/' and then the whole path are made in turn; errors are not checked
    // here.
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0700);
  }
}

// Values are kept on one line each: backslash, CR and LF are escaped. In a
// value name '=' and '[' are escaped too, so that the name ends at the first
// bare '=' and its line is never taken for a section header.
std::string Escape(const std::string& s, bool valueName = false) {
  // A value name a=b is written a\=b so that NameEnd stops at the real separator, and a name
  // starting with '[' is written \[ so that Load never reads it as a header.
  std::string o;
  for (char c : s) {
    if (c == '\\')
      o += "\\\\";
    else if (c == '\n')
      o += "\\n";
    else if (c == '\r')
      o += "\\r";
    else if (valueName && (c == '=' || c == '['))
      o += {'\\', c};
    else
      o += c;
  }
  return o;
}

// Position of the first '=' that no backslash escapes, or npos.
std::size_t NameEnd(const std::string& line) {
  // A backslash skips the next character, so an escaped '=' is passed over: in a\=b=c the name
  // ends at the second '='.
  for (std::size_t i = 0; i < line.size(); i += line[i] == '\\' ? 2 : 1)
    if (line[i] == '=') return i;
  return std::string::npos;
}

std::string Unescape(const std::string& s) {
  std::string o;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A lone trailing backslash is copied as is; \n and \r become line breaks, and any other
    // escaped character stands for itself.
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      o += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      o += s[i];
    }
  }
  return o;
}

Store Load(const std::string& path) {
  Store st;
  std::ifstream f(path, std::ios::binary);
  std::string line, section;
  while (std::getline(f, line)) {
    // Dropping a CR lets files with CRLF line ends still match headers.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = Unescape(line.substr(1, line.size() - 2));
      // Creates the section even when it has no values, so an empty key still passes KeyExists.
      st[section];
      continue;
    }
    std::size_t eq = NameEnd(line);
    // Lines before any section, or without a bare '=', are skipped.
    if (section.empty() || eq == std::string::npos) continue;
    st[section][Unescape(line.substr(0, eq))] = Unescape(line.substr(eq + 1));
  }
  return st;
}

void Save(const std::string& path, const Store& st) {
  std::ostringstream out;
  for (const auto& [section, values] : st) {
    out << '[' << Escape(section) << "]\n";
    for (const auto& [k, v] : values) out << Escape(k, true) << '=' << Escape(v) << '\n';
  }
  if (!SaveFileAtomically(path, out.str(), {.mode = 0600}))
    throw Exception("Cannot write the registry store " + path);
}

// Serialises read-modify-write cycles of all processes of the user.
class StoreLock {
 public:
  StoreLock() {
    const std::string dir = ConfigDir();
    MakeDirs(dir);
    fd_ = ::open((dir + "/registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The blocking lock waits for other processes; closing the descriptor in the destructor
    // releases it.
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

const char* RootName(TRootKey k) {
  switch (k) {
    case TRootKey::HKEY_LOCAL_MACHINE:
      return "HKEY_LOCAL_MACHINE";
    case TRootKey::HKEY_CLASSES_ROOT:
      return "HKEY_CLASSES_ROOT";
    default:
      return "HKEY_CURRENT_USER";
  }
}

}  // namespace

std::string TRegistry::StorePath() {
  return ConfigDir() + "/registry.ini";
}

std::string TRegistry::SectionName(const std::string& key) const {
  std::string k = key;
  while (!k.empty() && k.front() == '\\') k.erase(0, 1);
  while (!k.empty() && k.back() == '\\') k.pop_back();
  // Key names compare without regard to case, as the registry's do.
  return LowerCase(std::string(RootName(RootKey)) + "\\" + k);
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  const std::string section = SectionName(key);
  StoreLock lock;
  Store st = Load(StorePath());
  // With canCreate, a missing key is written at once so that other processes see it; if that save
  // fails, the call answers false and current_ keeps the previous key.
  if (st.count(section) == 0) {
    if (!canCreate) return false;
    st[section];
    try {
      Save(StorePath(), st);
    } catch (const Exception&) {
      return false;
    }
  }
  current_ = section;
  return true;
}

void TRegistry::CloseKey() {
  current_.clear();
}

bool TRegistry::KeyExists(const std::string& key) {
  StoreLock lock;
  return Load(StorePath()).count(SectionName(key)) != 0;
}

bool TRegistry::ValueExists(const std::string& name) {
  if (current_.empty()) return false;
  StoreLock lock;
  Store st = Load(StorePath());
  auto it = st.find(current_);
  return it != st.end() && it->second.count(name) != 0;
}

std::string TRegistry::ReadString(const std::string& name) {
  if (current_.empty()) return {};
  StoreLock lock;
  Store st = Load(StorePath());
  auto it = st.find(current_);
  if (it == st.end()) return {};
  auto v = it->second.find(name);
  return v == it->second.end() ? std::string() : v->second;
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  if (current_.empty()) throw Exception("TRegistry.WriteString - no key is open.");
  StoreLock lock;
  Store st = Load(StorePath());
  // Writing recreates the section if another process removed it after OpenKey.
  st[current_][name] = value;
  Save(StorePath(), st);
}

bool TRegistry::DeleteValue(const std::string& name) {
  if (current_.empty()) return false;
  StoreLock lock;
  Store st = Load(StorePath());
  auto it = st.find(current_);
  // A missing key or value answers false without rewriting the file.
  if (it == st.end() || it->second.erase(name) == 0) return false;
  try {
    Save(StorePath(), st);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

}  // namespace platform
