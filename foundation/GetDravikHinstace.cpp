#include "foundation/GetDravikHinstace.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

#include "foundation/AnsiText.h"
#include "foundation/PathRoutines.h"
#include "foundation/VORUnZip.h"
#include "foundation/XmlTrans.h"
#include "platform/AnsiCase.h"
#include "platform/Paths.h"
#include "platform/Resources.h"

namespace foundation {

const char* const kRemoveMarkPattern = "(?i-g)<TAVREL:TAVRELMARK>.*\\s*\">";
const char* const kMarkListPattern = "(?i-g)<TAVREL:TAVRELMARK>.*\\s*.></A>";
// A call counts as already commented out when the marker stands right before
// it; the look-behind tests that without consuming the preceding character.
const char* const kDocumentWritePattern = "(?i)(?<!/\\*remove by tavrel\\*/ //)document\\.write\\(";
const char* const kDocumentWriteReplacement = "/*remove by tavrel*/ //document.write\\(";
const char* const kDocumentWritelnPattern =
    "(?i)(?<!/\\*remove by tavrel\\*/ //)document\\.writeln\\(";
const char* const kDocumentWritelnReplacement = "/*remove by tavrel*/ //document.writeln\\(";

namespace {

using ZMessageBoxProc = int (*)(void*, const char*, const char*, unsigned);
using ReplaceProc = void (*)(const char*, char*, const char*, const char*, int);
using SubStrListProc = void (*)(const char*, char*, const char*);

struct Hooks {
  std::mutex m;
  THtmlDialogProc htmlDialog;
  HWND mainWindow = 0;
  std::string libraryPath;
  bool enabled = true;
};

Hooks& H() {
  static Hooks h;
  return h;
}

// Every place where needle stands in text, ASCII letters folded, overlaps included.
std::size_t CountNoCase(std::string_view text, std::string_view needle) {
  if (needle.empty()) return 0;
  std::size_t n = 0;
  for (std::size_t p = platform::FindText(text, needle); p != std::string_view::npos;
       p = platform::FindText(text, needle, p + 1))
    ++n;
  return n;
}

// One call of ReplaceByRegexpr. The export writes without a size argument,
// so the buffer is sized for the worst case of these patterns: every match
// holds "document.write" (or a mark tag, which only shrinks), and each match
// grows by less than the replacement's length.
AnsiString CallReplace(ReplaceProc proc, const AnsiString& input, const char* pattern,
                       const char* replacement) {
  const std::size_t matches = CountNoCase(input, "document.write");
  const std::size_t size =
      input.size() + 4096 + matches * (std::char_traits<char>::length(replacement) + 1);
  std::vector<char> out(size + 1, '\0');
  proc(input.c_str(), out.data(), replacement, pattern, 1);
  out[size] = '\0';
  return AnsiString(out.data());
}

}  // namespace

void SetFullScreenHtmlDialog(THtmlDialogProc proc) {
  std::lock_guard<std::mutex> lock(H().m);
  H().htmlDialog = std::move(proc);
}

void SetMainWindow(HWND window) {
  std::lock_guard<std::mutex> lock(H().m);
  H().mainWindow = window;
}

HWND MainWindow() {
  std::lock_guard<std::mutex> lock(H().m);
  return H().mainWindow;
}

void SetUtilityLibraryPath(const std::string& absolutePath) {
  std::lock_guard<std::mutex> lock(H().m);
  H().libraryPath = absolutePath;
}

std::string UtilityLibraryPath() {
  {
    std::lock_guard<std::mutex> lock(H().m);
    if (!H().libraryPath.empty()) return H().libraryPath;
  }
  return GetProgramDir() + "Dravik.so";
}

void SetUtilityLibraryEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(H().m);
  H().enabled = enabled;
}

void TGetDravikHinstace::LoadModule() {
  {
    std::lock_guard<std::mutex> lock(H().m);
    if (!H().enabled) return;
  }
  handle_ = platform::LoadModule(UtilityLibraryPath());
}

TGetDravikHinstace::~TGetDravikHinstace() {
  platform::FreeModule(handle_);
}

int ShowMessageBox(HWND owner, const AnsiString& text, const AnsiString& caption, unsigned type) {
  {
    TGetDravikHinstace lib;
    auto proc = reinterpret_cast<ZMessageBoxProc>(
        platform::GetProcAddress(lib.GetHinstace(), "ZMessageBox"));
    if (proc) return proc(reinterpret_cast<void*>(owner), text.c_str(), caption.c_str(), type);
  }
  return platform::MessageBox(owner, text, caption, type);
}

AnsiString RemoveMarkTags(const AnsiString& html) {
  TGetDravikHinstace lib;
  auto proc = reinterpret_cast<ReplaceProc>(
      platform::GetProcAddress(lib.GetHinstace(), "ReplaceByRegexpr"));
  if (!proc) return {};
  return CallReplace(proc, html, kRemoveMarkPattern, "");
}

AnsiString GetMarkList(const AnsiString& html) {
  TGetDravikHinstace lib;
  auto proc = reinterpret_cast<SubStrListProc>(
      platform::GetProcAddress(lib.GetHinstace(), "GetSubStrListByRegexpr"));
  if (!proc) return {};
  // Each result line is a part of its match plus two quotes and CR LF, so
  // never longer than the input; the slack guards against a careless library.
  std::vector<char> out(html.size() + 4096 + 1, '\0');
  proc(html.c_str(), out.data(), kMarkListPattern);
  out.back() = '\0';
  return AnsiString(out.data());
}

AnsiString CommentOutDocumentWrite(const AnsiString& script) {
  TGetDravikHinstace lib;
  auto proc = reinterpret_cast<ReplaceProc>(
      platform::GetProcAddress(lib.GetHinstace(), "ReplaceByRegexpr"));
  if (!proc) return {};
  AnsiString pass1 = CallReplace(proc, script, kDocumentWritePattern, kDocumentWriteReplacement);
  return CallReplace(proc, pass1, kDocumentWritelnPattern, kDocumentWritelnReplacement);
}

void SaveHtmlResource(const AnsiString& fileName, const AnsiString& resourceName) {
  TGetDravikHinstace lib;
  if (!lib.GetHinstace()) return;
  platform::ResourceData res =
      platform::FindResourceData(lib.GetHinstace(), resourceName, "RT_HTML");
  if (!res) throw platform::Exception("Resource " + resourceName + " not found");
  // Saved as text lines: every line ends in CR LF, whatever the resource used.
  std::string text;
  std::string_view in = res.view();
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t j = in.find_first_of("\r\n", i);
    if (j == std::string_view::npos) j = in.size();
    text.append(in.substr(i, j - i));
    text += "\r\n";
    if (j < in.size() && in[j] == '\r' && j + 1 < in.size() && in[j + 1] == '\n') ++j;
    i = j + 1;
  }
  std::ofstream f(platform::ToSysPath(fileName), std::ios::binary | std::ios::trunc);
  if (!f) throw platform::EStreamError("Cannot create file " + fileName);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!f) throw platform::EStreamError("Cannot write file " + fileName);
}

void ShowFullScreenHtmlDialog(const AnsiString& fileName) {
  THtmlDialogProc proc;
  {
    std::lock_guard<std::mutex> lock(H().m);
    proc = H().htmlDialog;
  }
  if (proc) proc(fileName);
}

AnsiString GetPictureLinks(const AnsiString& folder) {
  if (folder.size() < 4) return {};
  const std::string dir = platform::IncludeTrailingPathDelimiter(folder);
  DIR* d = ::opendir(platform::ToSysPath(dir).c_str());
  if (!d) return {};
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) names.emplace_back(platform::FromSysPath(e->d_name));
  ::closedir(d);
  std::sort(names.begin(), names.end());
  static const std::string kTypes = ".JPG;.JPEG;.ICO;.GIF;.PNG;";
  AnsiString out;
  for (const std::string& name : names) {
    if (name.empty() || name[0] == '.') continue;
    std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) continue;
    const std::string ext = platform::UpperCase(std::string_view(name).substr(dot));
    if (kTypes.find(ext + ";") == std::string::npos) continue;
    // File names go into attributes: escaped, so a name cannot end the tag.
    const AnsiString a = EscapeAttribute(name);
    out += "<a href=\"" + a + "\" rel=\"lightbox[roadtrip]\"><img src=\"" + a +
           "\" width=\"150\" height=\"93\"/></a>\r\n";
  }
  return out;
}

AnsiString BuildPicturePage(const AnsiString& folder) {
  const std::string dir = folder.empty() ? folder : platform::IncludeTrailingPathDelimiter(folder);
  CreateDirectoryTree(dir);
  const AnsiString index = dir + "index.htm";
  const AnsiString archive = dir + "res.zip";
  TGetDravikHinstace lib;
  if (!lib.GetHinstace()) return index;
  platform::ResourceData res = platform::FindResourceData(lib.GetHinstace(), "SHOWPICZIP", "DATA");
  if (res) {
    {
      std::ofstream f(platform::ToSysPath(archive), std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(res.data), static_cast<std::streamsize>(res.size));
    }
    VORLIB::TVORUnZip zip;
    zip.SetSignatureMode(0);
    zip.SetZipFileName(archive);
    zip.VORUnZipToDir(dir);
  }
  static const char* const kHead[] = {
      "<html>",
      "<head>",
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">",
      "<script type=\"text/javascript\" src=\"js/prototype.js\"></script>",
      "<script type=\"text/javascript\" src=\"js/scriptaculous.js?load=effects\"></script>",
      "<script type=\"text/javascript\" src=\"js/lightbox.js\"></script>",
      "<link rel=\"stylesheet\" href=\"css/lightbox.css\" type=\"text/css\" media=\"screen\"/>"};
  std::string page;
  for (const char* line : kHead) page += std::string(line) + "\r\n";
  page += Ansi("<title>显示图片</title>") + "\r\n</head>\r\n<body>\r\n";
  page += GetPictureLinks(dir) + "\r\n</body>\r\n</html>\r\n";
  std::ofstream f(platform::ToSysPath(index), std::ios::binary | std::ios::trunc);
  f.write(page.data(), static_cast<std::streamsize>(page.size()));
  return index;
}

}  // namespace foundation
