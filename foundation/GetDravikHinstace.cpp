#include "foundation/GetDravikHinstace.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/AnsiText.h"
#include "foundation/PathRoutines.h"
#include "foundation/VORUnZip.h"
#include "foundation/XmlTrans.h"
#include "platform/AnsiCase.h"
#include "platform/Paths.h"
#include "platform/Resources.h"

namespace foundation {

// A highlight mark opens with "<TAVREL:TAVRELMARK>", an anchor carrying the
// mark's name and the FONT tag that colours the text:
//   <TAVREL:TAVRELMARK><A NAME="name" ></A><FONT style="..." title ="...">
// The opening sequence ends with that FONT tag; attribute values may be
// quoted or not and may hold '>', as browsers write them. Patterns in the
// library's older dialect, which it still reads: (?-g) makes repetitions
// lazy.
#define QUILL_TAG_BODY R"re((?:[^>"']|"[^"]*"|'[^']*')*)re"
const char* const kRemoveMarkPattern =
    "(?i-g)<TAVREL:TAVRELMARK>.*<FONT\\b" QUILL_TAG_BODY ">";
const char* const kMarkListPattern =
    "(?i-g)<TAVREL:TAVRELMARK>\\s*<A\\b" QUILL_TAG_BODY ">\\s*</A>";
#undef QUILL_TAG_BODY

// A document.write call is matched whole, up to its balanced closing
// parenthesis (strings and template texts may hold parentheses), and put
// inside a block comment behind "void 0", so that only the call goes and the
// rest of a minified line keeps working (also in an expression such as
// "a&&document.write(b)"). A call is already commented out when either this
// form or the older line-comment form stands right before it. A call that
// holds "*/" or "/*" cannot go inside a block comment and is left alone.
#define QUILL_CALL_ARGS                                                              \
  R"re((\((?:[^()"'`*/\\]++|\\.|"(?:[^"\\*]|\\[^*]|\*(?!/))*+"|'(?:[^'\\*]|\\[^*]|\*(?!/))*+')re" \
  R"re(|`(?:[^`\\*]|\\[^*]|\*(?!/))*+`|\*(?!/)|/(?!\*)|(?1))*+\)))re"
#define QUILL_NOT_COMMENTED \
  R"re((?i)(?<!/\*remove by tavrel\*/ //)(?<!/\*remove by tavrel\*/void 0/\*))re"
const char* const kDocumentWritePattern = QUILL_NOT_COMMENTED R"re(document\.write\s*)re" QUILL_CALL_ARGS;
const char* const kDocumentWriteReplacement = "/*remove by tavrel*/void 0/*$0*/";
const char* const kDocumentWritelnPattern =
    QUILL_NOT_COMMENTED R"re(document\.writeln\s*)re" QUILL_CALL_ARGS;
const char* const kDocumentWritelnReplacement = "/*remove by tavrel*/void 0/*$0*/";
#undef QUILL_CALL_ARGS
#undef QUILL_NOT_COMMENTED

namespace {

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

// Calls an export that fills a sized buffer and answers the result's length
// (fill(buffer, size) -> length): a first call with a buffer of guess bytes,
// a second one with the exact size when the result did not fit. nullopt when
// the export answered a failure (a negative length).
template <typename Fill>
std::optional<AnsiString> CallSized(std::size_t guess, Fill fill) {
  std::vector<char> out(guess + 1, '\0');
  long length = fill(out.data(), out.size());
  if (length < 0) return std::nullopt;
  if (static_cast<std::size_t>(length) >= out.size()) {
    out.assign(static_cast<std::size_t>(length) + 1, '\0');
    length = fill(out.data(), out.size());
    if (length < 0 || static_cast<std::size_t>(length) >= out.size()) return std::nullopt;
  }
  return AnsiString(out.data(), static_cast<std::size_t>(length));
}

// One call of ReplaceByRegexpr: "" when the library refused the pattern.
AnsiString CallReplace(ReplaceByRegexprProc proc, const AnsiString& input, const char* pattern,
                       const char* replacement) {
  std::optional<AnsiString> r = CallSized(input.size() + 4096, [&](char* out, std::size_t size) {
    return proc(input.c_str(), out, size, replacement, pattern);
  });
  return r ? *r : AnsiString();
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
    // 0: the library could not show its box (no GUI thread); the plain box
    // answers instead.
    if (proc) {
      const int button = proc(owner, text.c_str(), caption.c_str(), type);
      if (button != 0) return button;
    }
  }
  return platform::MessageBox(owner, text, caption, type);
}

AnsiString RemoveMarkTags(const AnsiString& html) {
  TGetDravikHinstace lib;
  auto proc = reinterpret_cast<ReplaceByRegexprProc>(
      platform::GetProcAddress(lib.GetHinstace(), "ReplaceByRegexpr"));
  if (!proc) return {};
  return CallReplace(proc, html, kRemoveMarkPattern, "");
}

AnsiString GetMarkList(const AnsiString& html) {
  TGetDravikHinstace lib;
  auto proc = reinterpret_cast<GetSubStrListByRegexprProc>(
      platform::GetProcAddress(lib.GetHinstace(), "GetSubStrListByRegexpr"));
  if (!proc) return {};
  std::optional<AnsiString> r = CallSized(html.size() + 1, [&](char* out, std::size_t size) {
    return proc(html.c_str(), out, size, kMarkListPattern);
  });
  return r ? *r : AnsiString();
}

AnsiString GetPinyin(const AnsiString& text) {
  TGetDravikHinstace lib;
  auto proc = reinterpret_cast<GetPyProc>(platform::GetProcAddress(lib.GetHinstace(), "GetPy"));
  if (!proc) return {};
  std::optional<AnsiString> r = CallSized(1024, [&](char* out, std::size_t size) {
    return proc(text.c_str(), out, size);
  });
  return r ? *r : AnsiString();
}

bool OpenTextFileDialog(HWND host, AnsiString& path, bool* big5) {
  TGetDravikHinstace lib;
  auto proc = reinterpret_cast<OpenTXTFileDlgProc>(
      platform::GetProcAddress(lib.GetHinstace(), "OpenTXTFileDlg"));
  if (!proc) return false;
  std::vector<char> out(8192, '\0');
  const int chosen = proc(host, out.data(), out.size());
  if (chosen <= 0) return false;
  out.back() = '\0';
  path = out.data();
  if (big5) *big5 = chosen == 2;
  return true;
}

AnsiString CommentOutDocumentWrite(const AnsiString& script) {
  TGetDravikHinstace lib;
  auto proc = reinterpret_cast<ReplaceByRegexprProc>(
      platform::GetProcAddress(lib.GetHinstace(), "ReplaceByRegexpr"));
  if (!lib.GetHinstace()) return {};
  if (!proc) return script;  // a library without the export leaves the script as it is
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
