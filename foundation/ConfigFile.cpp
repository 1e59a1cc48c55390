/*
 * Reads and writes keys of the XML settings file and looks up error texts in the language file.
 * All of it runs behind one mutex held in a function-local State. Parsed keeps each document with
 * a stat stamp and loads the file again only when the stamp differs. ReadConfig and GetErrorText
 * resolve their path before taking the mutex. WriteConfig always parses the file afresh and drops
 * the cached copy after saving.
 */
#include "foundation/ConfigFile.h"

#include "ProgramVersion.h"

#include <strings.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/AnsiText.h"
#include "foundation/PathRoutines.h"
#include "foundation/ProtocolWords.h"
#include "foundation/XmlTrans.h"
#include "platform/Paths.h"

namespace foundation {

namespace {

// Compared as a whole: any change in modification time to the nanosecond, size, inode or device
// makes Parsed load the file again.
struct FileStamp {
  long long sec = 0, nsec = 0, size = 0;
  unsigned long long ino = 0, dev = 0;
  bool operator==(const FileStamp&) const = default;
};

// Empty when stat fails or the path, links followed, is not a regular file, such as a directory.
std::optional<FileStamp> Stamp(const std::string& path) {
  struct stat st;
  if (::stat(platform::ToSysPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return FileStamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, static_cast<long long>(st.st_size),
                   st.st_ino, st.st_dev};
}

struct CachedDoc {
  FileStamp stamp;
  std::shared_ptr<TXmlTrans> doc;  // null when the file did not parse
};

struct State {
  std::mutex m;
  std::map<std::string, CachedDoc> docs;
  AnsiString configName;
  // The running program's version: the build's unless a program sets its own.
  std::array<int, 4> version{QUILL_VERSION_MAJOR, QUILL_VERSION_MINOR, QUILL_VERSION_RELEASE,
                             QUILL_VERSION_BUILD};
};

// A function-local static is built on first use, and C++ makes that construction safe across
// threads.
State& S() {
  static State s;
  return s;
}

// The parsed file, from the cache when unchanged. Call with S().m held. The
// document is shared and only read while the mutex is held.
std::shared_ptr<TXmlTrans> Parsed(const std::string& path, const AnsiString& rootName) {
  auto stamp = Stamp(path);
  if (!stamp) {
    // A vanished file also loses its cache entry, so a file put back later is parsed anew.
    S().docs.erase(path);
    return nullptr;
  }
  auto it = S().docs.find(path);
  if (it != S().docs.end() && it->second.stamp == *stamp) return it->second.doc;
  auto doc = std::make_shared<TXmlTrans>(rootName, 0);
  // A file that fails to parse is cached as null with its stamp, so an unchanged broken file is
  // not parsed again on every lookup.
  if (!doc->LoadFromFile(path) || !doc->GetRoot()) doc.reset();
  S().docs[path] = CachedDoc{*stamp, doc};
  return doc;
}

// Depth first, each child compared before its own children are searched.
TXmlNode FindBelow(TXmlNode parent, const AnsiString& name) {
  for (TXmlNode child = parent.first_child(); child; child = child.next_sibling()) {
    // Text, CDATA and other non-element nodes are skipped; names match regardless of ASCII case.
    if (child.type() != pugi::node_element) continue;
    if (::strcasecmp(child.name(), name.c_str()) == 0) return child;
    if (TXmlNode hit = FindBelow(child, name)) return hit;
  }
  return {};
}

}  // namespace

void SetConfigFileName(const AnsiString& path) {
  std::lock_guard<std::mutex> lock(S().m);
  S().configName = path;
}

AnsiString ConfigFileName() {
  {
    std::lock_guard<std::mutex> lock(S().m);
    if (!S().configName.empty()) return S().configName;
  }
  return GetProgramDir() + "config.cfg";
}

void ClearConfigCache() {
  std::lock_guard<std::mutex> lock(S().m);
  S().docs.clear();
}

AnsiString ReadConfig(const AnsiString& section, const AnsiString& key,
                      const AnsiString& defaultValue) {
  // Resolved before locking, because ConfigFileName takes the same non-recursive mutex and would
  // deadlock inside it.
  const std::string path = platform::ToForwardSlashes(ConfigFileName());
  std::lock_guard<std::mutex> lock(S().m);
  try {
    auto doc = Parsed(path, CFGROOT);
    if (!doc) return defaultValue;
    TXmlNode node = NodeByName(NodeByName(doc->GetRoot(), section), key);
    AnsiString value = GetNodeValue(node, AnsiString());
    // An empty stored value cannot be told from a missing key: both give defaultValue.
    return value.empty() ? defaultValue : value;
  } catch (...) {
    return defaultValue;
  }
}

bool WriteConfig(const AnsiString& section, const AnsiString& key, const AnsiString& value) {
  const std::string path = platform::ToForwardSlashes(ConfigFileName());
  std::lock_guard<std::mutex> lock(S().m);
  try {
    TXmlTrans doc(CFGROOT, 0);
    if (Stamp(path)) {
      // An existing file that does not parse is left as it is.
      if (!doc.LoadFromFile(path) || !doc.GetRoot()) return false;
    } else {
      struct stat st;
      // lstat succeeds where stat found no regular file: a directory, a dangling link or another
      // non-file sits at the path and is refused, not replaced.
      if (::lstat(platform::ToSysPath(path).c_str(), &st) == 0) return false;  // not a file
    }
    TXmlNode sec = NodeFindOrCreate(doc.GetRoot(), section);
    if (TXmlNode k = NodeByName(sec, key)) {
      SetNodeValue(k, value);
    } else {
      TXmlNode created = sec.append_child(key.c_str());
      // A new key is always written as <key><![CDATA[value]]></key>.
      created.append_child(pugi::node_cdata);
      SetNodeValue(created, value);
    }
    if (!doc.SaveToFile(path)) return false;
    // Dropping the entry makes the next read parse the saved file instead of trusting the stamp
    // comparison.
    S().docs.erase(path);
    return true;
  } catch (...) {
    return false;
  }
}

AnsiString GetErrorText(int code) {
  // The magnitude is taken in long long so INT_MIN negates without overflow; codes -5 and 5 both
  // look up ERROR_5.
  const AnsiString name = "ERROR_" + std::to_string(code < 0 ? -static_cast<long long>(code)
                                                             : static_cast<long long>(code));
  // Read before locking, since ReadConfig locks the same mutex.
  const std::string path = platform::ToForwardSlashes(
      ReadConfig(CFGFORMSETING, "language", GetProgramDir() + "language/chinese.xml"));
  std::lock_guard<std::mutex> lock(S().m);
  AnsiString text;
  try {
    auto doc = Parsed(path, XMLROOT);
    if (!doc) return {};
    TXmlNode errors = NodeByName(doc->GetRoot(), ERROR_TEXT);
    if (!errors) return {};
    text = GetNodeValue(FindBelow(errors, name), AnsiString());
    if (text.empty()) text = GetNodeValue(FindBelow(errors, "ERROR_DEFAULT"), AnsiString());
  } catch (...) {
  }
  return text;
}

void SetProgramVersion(int major, int minor, int release, int build) {
  std::lock_guard<std::mutex> lock(S().m);
  S().version = std::array<int, 4>{major, minor, release, build};
}

int GetFileVersion(const AnsiString& fileName, AnsiString& versionText, int& versionNumber) {
  std::array<int, 4> v;
  {
    std::lock_guard<std::mutex> lock(S().m);
    // Copied under the lock so a concurrent SetProgramVersion cannot tear the four parts.
    v = S().version;
  }
  if (fileName != platform::ProgramFile()) return 1;
  char text[64], digits[64];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
  std::snprintf(digits, sizeof digits, "%d%d%d%d", v[0], v[1], v[2], v[3]);
  versionText = text;
  char* end = nullptr;
  long long n = std::strtoll(digits, &end, 10);
  versionNumber = (*end == '\0' && n >= INT32_MIN && n <= INT32_MAX) ? static_cast<int>(n) : 0;
  return 1;
}

AnsiString GetPackageResultText(int code) {
  static const char* const kTexts[] = {
      "无错误",  // 1
      "操作失败",
      "文件不存在或者被其它程序锁定",
      "密码不正确",
      "数据CRC校验不正确",
      "传入的包格式不正确",
      "不能识别的加密方式",
      "磁盘空间不足",
      "输入参数不正确",
      "包中已有数据，不能设置加密方式",
      "无法创建文件映射对象",
      "无法映射文件数据",
      "文件大小与入参都为0",
      "DataBlockMapAddress未初始化",
      "添加新的数据失败",
      "所有包内文件被删除，自动删除包文件",
      "包中没有该文件",
      "设置注释失败",
      "取压缩流失败",
      "重建文件头失败",
      "保存失败",
      "修改了包内容未保存",  // -21
  };
  if (code == 1) return Ansi(kTexts[0]);
  // Code -1 reads kTexts[1] and -21 reads kTexts[21], the last of the 22 entries; only code 1
  // reads kTexts[0].
  if (code <= -1 && code >= -21) return Ansi(kTexts[-code]);
  return Ansi("未定义错误。");
}

}  // namespace foundation
