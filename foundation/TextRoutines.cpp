/*
 * Implements the shared text, file and shell helpers. The text helpers walk code page 936 byte
 * strings and use platform::IsLeadByte to step over two-byte characters, so counts and cuts stay
 * on character boundaries. The stream searches look at a TMemoryStream's bytes in place and find
 * markers with platform::FindText. The folder picker goes through a hook that is stored under a
 * mutex and copied out before it is called. EditInExternalEditor starts the editor, pumps events
 * until it exits, and compares the file's write time from before and after.
 */
#include "foundation/TextRoutines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "foundation/AnsiText.h"
#include "foundation/ConfigFile.h"
#include "foundation/GetDravikHinstace.h"
#include "foundation/ProtocolWords.h"
#include "platform/AnsiCase.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/Spawn.h"

namespace foundation {

namespace {

// The view points into the stream's own buffer, so it holds only while the stream is not resized
// or freed.
std::string_view View(platform::TMemoryStream& s) {
  return {s.Memory(), static_cast<std::size_t>(s.Size())};
}

// Guards browseHook against a set and a read running at the same time.
std::mutex hookMutex;
BrowseForFolderHook browseHook;

}  // namespace

int GetFieldCount(const AnsiString& text, char delimiter) {
  // The count is delimiters plus one: "a,,b" with ',' gives 3, and text with no delimiter gives 1.
  if (text.empty()) return 0;
  int n = 1;
  for (char c : text)
    if (c == delimiter) ++n;
  return n;
}

int GetField(const AnsiString& text, AnsiString& field, int index, char delimiter) {
  if (index == 0 || text.empty()) return 0;
  std::size_t start = 0;
  // Walks the fields from 1. For "a,b" and index 2, the first find hits at 1, start becomes 2, the
  // next find fails, and field becomes "b". A negative index or one past the last field sets field
  // to "" and answers 0.
  for (int i = 1;; ++i) {
    std::size_t end = text.find(delimiter, start);
    if (end == std::string::npos) {
      field = (i == index) ? text.substr(start) : AnsiString();
      break;
    }
    if (i == index) {
      field = text.substr(start, end - start);
      break;
    }
    start = end + 1;
  }
  return static_cast<int>(field.size());
}

int GetCharCount(const AnsiString& text) {
  int n = 0;
  // A lead byte and its trail byte count as one character; a lead byte that is the last byte
  // counts alone.
  for (std::size_t i = 0; i < text.size(); ++n)
    i += (platform::IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ? 2 : 1;
  return n;
}

AnsiString MakeValidFileName(const AnsiString& text) {
  static const std::string kBad = "\n\"#$*,/:<>?\\|";
  AnsiString out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A two-byte character is kept whole: its second byte may equal '\' or '|'.
    if (platform::IsLeadByte(c) && i + 1 < text.size()) {
      // Stops before a character would take the output past 259 bytes, so a two-byte character is
      // never split at the limit.
      if (out.size() + 2 > 259) break;
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    if (out.size() + 1 > 259) break;
    // Each byte listed in kBad becomes '_': "a:b" gives "a_b".
    out += kBad.find(static_cast<char>(c)) != std::string::npos ? '_' : static_cast<char>(c);
    ++i;
  }
  // Trimming runs after the cut, so the result can be shorter than 259 bytes; all-blank text
  // answers "".
  std::size_t b = out.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  std::size_t e = out.find_last_not_of(' ');
  return out.substr(b, e - b + 1);
}

AnsiString GetFileTimeText(const AnsiString& fileName, int which) {
  struct statx sx;
  if (fileName.empty() || ::statx(AT_FDCWD, platform::ToSysPath(fileName).c_str(), 0,
                                  STATX_BTIME | STATX_MTIME | STATX_ATIME, &sx) != 0)
    return {};
  std::time_t t;
  switch (which) {
    case 1:
      // A file system that keeps no creation time leaves STATX_BTIME clear in stx_mask.
      if (!(sx.stx_mask & STATX_BTIME)) return {};
      t = static_cast<std::time_t>(sx.stx_btime.tv_sec);
      break;
    case 2:
      t = static_cast<std::time_t>(sx.stx_mtime.tv_sec);
      break;
    case 3:
      t = static_cast<std::time_t>(sx.stx_atime.tv_sec);
      break;
    default:
      return {};
  }
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::int64_t GetFileSizeByName(const AnsiString& fileName) {
  struct stat st;
  if (fileName.empty() || ::stat(platform::ToSysPath(fileName).c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

AnsiString GetTextBetween(platform::TMemoryStream& stream, const AnsiString& startMarker,
                          const AnsiString& endMarker, int from) {
  std::string_view hay = View(stream);
  // from is 1-based, so 0 and 1 both start the search at offset 0.
  std::size_t pos = from <= 0 ? 0 : static_cast<std::size_t>(from - 1);
  std::size_t s = platform::FindText(hay, startMarker, pos);
  if (s == std::string::npos) return {};
  std::size_t e = platform::FindText(hay, endMarker, s);
  // The end search starts at the start marker itself. With start "<a>" and end "a>", the end is
  // found at s+1, which is below s+3, so the answer is "".
  if (e == std::string::npos || e < s + startMarker.size()) return {};
  return AnsiString(hay.substr(s + startMarker.size(), e - s - startMarker.size()));
}

AnsiString GetCDataText(platform::TMemoryStream& stream, const AnsiString& marker, int from) {
  std::string_view hay = View(stream);
  std::size_t pos = from <= 0 ? 0 : static_cast<std::size_t>(from - 1);
  std::size_t m = platform::FindText(hay, marker, pos);
  if (m == std::string::npos) return {};
  std::size_t open = platform::FindText(hay, "<![CDATA[", m);
  if (open == std::string::npos) return {};
  // 9 is the length of "<![CDATA[".
  open += 9;
  std::size_t close = platform::FindText(hay, "]]>", open);
  if (close == std::string::npos) return {};
  return AnsiString(hay.substr(open, close - open));
}

AnsiString ReplaceAll(const AnsiString& text, const AnsiString& oldText,
                      const AnsiString& newText) {
  // An empty oldText would match at every position without moving forward, so the text comes back
  // unchanged.
  if (oldText.empty()) return text;
  AnsiString out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = text.find(oldText, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += newText;
    // The search resumes after the matched text, so newText is never searched again: replacing "a"
    // by "aa" turns "aa" into "aaaa".
    pos = hit + oldText.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

bool IsAllDigits(const AnsiString& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

AnsiString TextToHtml(const AnsiString& text) {
  // '&' goes first; otherwise the '&' of the entities added later would be escaped again.
  AnsiString s = ReplaceAll(text, "&", "&amp;");
  s = ReplaceAll(s, ">", "&gt;");
  s = ReplaceAll(s, "<", "&lt;");
  // Pairs are replaced left to right without overlap: three blanks become "&nbsp; ".
  s = ReplaceAll(s, "  ", "&nbsp;");
  s = ReplaceAll(s, "\"", "&quot;");
  AnsiString out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find_first_of("\r\n", i);
    if (j == std::string::npos) j = s.size();
    out += "&nbsp;" + s.substr(i, j - i) + "<br>\r\n";
    // A "\r\n" pair ends one line, and so does a lone '\r' or '\n'. Text ending in a break adds no
    // empty line, and empty text gives "".
    if (j < s.size() && s[j] == '\r' && j + 1 < s.size() && s[j + 1] == '\n') ++j;
    i = j + 1;
  }
  return out;
}

void SetBrowseForFolderHook(BrowseForFolderHook hook) {
  std::lock_guard<std::mutex> lock(hookMutex);
  browseHook = std::move(hook);
}

bool BrowseForFolder(platform::HWND owner, AnsiString& path, const AnsiString& title) {
  BrowseForFolderHook hook;
  {
    std::lock_guard<std::mutex> lock(hookMutex);
    // The hook is called after the lock is released, so the lock is not held while the picker
    // runs.
    hook = browseHook;
  }
  if (!hook) return false;
  AnsiString chosen = path;
  if (!hook(owner, chosen, title)) return false;
  // On success the path always ends in '/': "/tmp" becomes "/tmp/". When the hook answers false,
  // path is left as it was.
  if (chosen.empty() || chosen.back() != '/') chosen += '/';
  path = chosen;
  return true;
}

void AnimateToTray(platform::HWND, bool) {}

AnsiString GetOuterHtml(const THtmlPage* page) {
  if (!page) return {};
  for (const auto& [tag, outer] : page->AllElements()) {
    if (platform::SameText(tag, "HTML")) return outer;
  }
  return {};
}

AnsiString DefaultExternalEditor() {
  for (const char* var : {"VISUAL", "EDITOR"}) {
    const char* v = std::getenv(var);
    // An empty variable is skipped, the same as an unset one.
    if (v && *v) return v;
  }
  return "gedit";
}

bool EditInExternalEditor(const AnsiString& fileName) {
  AnsiString editor = ReadConfig(CFGFORMSETING, "ExternalEditor", "notepad.exe");
  std::string found = platform::FindProgram(platform::ToSysPath(editor));
  if (found.empty()) {
    static const AnsiString kText = Ansi(
        "无法找到您指定的网页编辑工具，将使用默认的记事本打开编辑。\n\nCan't find the webpage "
        "editor ,it "
        "will be use notepad.exe to edit.");
    ShowMessageBox(MainWindow(), kText, "Warning", platform::MB_ICONINFORMATION);
    found = DefaultExternalEditor();
  }
  // The time is taken before the editor starts and at full resolution, so
  // that a quick save is never missed.
  auto writeTime = [&fileName] {
    struct stat st;
    if (::stat(platform::ToSysPath(fileName).c_str(), &st) != 0)
      return std::pair<long long, long>(-1, -1);
    return std::pair<long long, long>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  };
  const auto before = writeTime();
  pid_t pid = platform::SpawnProcess({found, platform::ToSysPath(fileName)});
  // A failed spawn answers false without waiting.
  if (pid < 0) return false;
  int status = 0;
  while (!platform::TryWaitProcess(pid, status)) {
    // Events keep flowing while the editor runs, checked every 20 ms.
    platform::ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A file missing both before and after gives (-1, -1) twice and counts as unchanged; a file the
  // editor creates counts as changed.
  return writeTime() != before;
}

}  // namespace foundation
