/*
 * Resolves, patches, saves and recodes the local files behind an HTML page, and rules on what the
 * page view may load. ResolvePageScript confines a script src to the page folder by walking it
 * entry by entry. PatchScriptText, PatchScriptFile and PreparePageText run text through the
 * utility library's CommentOutDocumentWrite; saves go through SaveFileAtomically. EncodePageText
 * and DecodePageText convert between the view's UTF-8 and the page's charset with iconv, replacing
 * what cannot convert. PageMayLoadLocalFile and NavigationAnswer decide loads from resolved paths
 * and navigation flags.
 */
#include "client/core/HtmlPageFiles.h"

#include <dirent.h>
#include <iconv.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include "client/core/HtmlMarks.h"
#include "foundation/GetDravikHinstace.h"
#include "platform/AnsiCase.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/StringList.h"

namespace client {

// Looked for only in a script's first line; finding it there means the mark is not inserted again.
const char* const kScriptPatchMark = "/*modified by tavrel*/";

namespace {

// The entry of dir (a system path with a trailing '/') named name in any
// letter case; the exact name wins. "" when there is none.
std::string FindEntry(const std::string& dir, const std::string& name) {
  struct stat st;
  // lstat finds an entry of the exact name without following a symlink; the realpath test in
  // ResolvePageScript then judges where it leads.
  if (::lstat((dir + name).c_str(), &st) == 0) return name;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    // Among several case variants of the name, directory order decides.
    if (platform::SameText(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  // Empty when the path does not exist or cannot be resolved; every caller takes empty as a
  // refusal.
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool IsConfinableSrc(const std::string& src) {
  if (src.empty() || src.front() == '/' || src.front() == '\\') return false;
  // A scheme ("http:", "file:", "javascript:") or a drive letter.
  if (src.find(':') != std::string::npos) return false;
  for (char c : src)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

}  // namespace

AnsiString ResolvePageScript(const AnsiString& pageFolder, const std::string& src) {
  if (pageFolder.empty() || !IsConfinableSrc(src)) return {};
  // The root is a real path so that the final prefix test compares real paths on both sides.
  const std::string root = RealPath(platform::ToSysPath(pageFolder));
  if (root.empty()) return {};
  // Resolved step by step so that letter case does not matter, and no step
  // may leave the folder.
  std::string path = root + "/";
  std::size_t from = 0;
  const std::string sysSrc = platform::ToSysPath(src);
  // '<=' allows one more pass after a trailing separator; it yields an empty step, which is
  // skipped.
  while (from <= sysSrc.size()) {
    std::size_t end = sysSrc.find_first_of("/\\", from);
    if (end == std::string::npos) end = sysSrc.size();
    const std::string step = sysSrc.substr(from, end - from);
    from = end + 1;
    if (step.empty() || step == ".") continue;
    // A ".." step is refused outright rather than resolved.
    if (step == "..") return {};
    const std::string entry = FindEntry(path, step);
    if (entry.empty()) return {};
    path += entry;
    // A '/' follows only a step that had a separator after it, so the last step stays a bare name.
    if (end < sysSrc.size()) path += "/";
  }
  const std::string real = RealPath(path);
  struct stat st;
  // The resolved file must lie strictly below the root (the root itself fails the size test) and
  // be a regular file, which turns away symlinks inside the folder that lead out of it.
  if (real.size() <= root.size() + 1 || real.compare(0, root.size() + 1, root + "/") != 0 ||
      ::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return {};
  return platform::FromSysPath(real);
}

std::optional<std::string> PatchScriptText(const std::string& script) {
  platform::TStringList lines;
  lines.SetText(script);
  // An empty script comes back as it was; otherwise the mark becomes a new first line unless the
  // first line already holds it.
  if (lines.Count() == 0) return script;
  if (lines[0].find(kScriptPatchMark) == std::string::npos) lines.Insert(0, kScriptPatchMark);
  std::string text = foundation::CommentOutDocumentWrite(lines.Text());
  // An empty answer from the library is taken as failure, never as an empty script.
  if (text.empty()) return std::nullopt;
  return text;
}

TScriptPatch PatchScriptFile(const AnsiString& path) {
  std::string script;
  // Read and library failures both give kFailed; kEmpty means the file has no lines, and nothing
  // is written.
  if (!platform::ReadWholeFile(platform::ToSysPath(path), script)) return TScriptPatch::kFailed;
  platform::TStringList lines;
  lines.SetText(script);
  if (lines.Count() == 0) return TScriptPatch::kEmpty;
  const std::optional<std::string> patched = PatchScriptText(script);
  if (!patched) return TScriptPatch::kFailed;
  platform::TSaveOptions options;
  options.keepMode = true;
  options.mode = 0644;
  return platform::SaveFileAtomically(platform::ToSysPath(path), *patched, options)
             ? TScriptPatch::kPatched
             : TScriptPatch::kFailed;
}

std::optional<std::string> PreparePageText(const std::string& html) {
  // An empty page gives nullopt, as a library failure does.
  if (html.empty()) return std::nullopt;
  std::string text = foundation::CommentOutDocumentWrite(html);
  if (text.empty()) return std::nullopt;
  return RemoveInjectedErrorScript(text);
}

bool SavePageText(const AnsiString& path, const std::string& text) {
  platform::TStringList lines;
  lines.SetText(text);
  // Text with no lines or no path writes nothing; the saved line breaks are those lines.Text()
  // produces.
  if (lines.Count() == 0 || path.empty()) return false;
  platform::TSaveOptions options;
  options.keepMode = true;
  return platform::SaveFileAtomically(platform::ToSysPath(path), lines.Text(), options);
}

namespace {

// The iconv name of a page's character set label; "" for UTF-8.
std::string IconvName(const std::string& charset) {
  // Example: "gb2312" and an empty label give "CP936", "utf8" gives "", and "Big5" passes on as
  // "BIG5".
  const std::string set = platform::UpperCase(charset);
  if (set == "UTF-8" || set == "UTF8") return std::string();
  if (set.empty() || set == "GBK" || set == "GB2312" || set == "X-GBK") return "CP936";
  return set;
}

// Converts the text through iconv; at a sequence the conversion cannot take,
// `bad` appends what stands for it and answers how many bytes it covers.
std::string Convert(iconv_t cd, const std::string& text,
                    const std::function<std::size_t(const char* at, std::size_t left,
                                                    std::string& out)>& bad) {
  std::string out;
  std::vector<char> buffer(4096);
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  while (inLeft > 0) {
    char* o = buffer.data();
    std::size_t oLeft = buffer.size();
    // Each call fills at most 4096 output bytes; E2BIG only means the buffer is full, so the loop
    // appends it and calls again.
    const std::size_t r = ::iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buffer.data(), buffer.size() - oLeft);
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // The count from `bad` is kept between 1 and the bytes left, so the loop always advances and
    // never passes the end of the input.
    const std::size_t skip = std::min(std::max<std::size_t>(bad(in, inLeft, out), 1), inLeft);
    in += skip;
    inLeft -= skip;
  }
  char* o = buffer.data();
  std::size_t oLeft = buffer.size();
  ::iconv(cd, nullptr, nullptr, &o, &oLeft);
  out.append(buffer.data(), buffer.size() - oLeft);
  return out;
}

}  // namespace

std::string EncodePageText(const std::string& utf8, const std::string& charset) {
  // An empty label means UTF-8 here, unlike IconvName, which maps it to CP936.
  const std::string set = charset.empty() ? std::string() : IconvName(charset);
  if (set.empty() || set.rfind("UTF-16", 0) == 0) return utf8;
  iconv_t cd = ::iconv_open(set.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8;
  // A character the set lacks (or a malformed byte): one UTF-8 sequence
  // becomes a character reference.
  const std::string out = Convert(cd, utf8, [](const char* in, std::size_t inLeft, std::string& o) {
    const unsigned char lead = static_cast<unsigned char>(*in);
    // The length comes from the lead byte, and a stray continuation byte counts as one byte.
    // Example: E2 82 AC gives length 3 and cp = 8364, written "&#8364;".
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length > inLeft) length = inLeft;
    unsigned long cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<unsigned char>(in[i]) & 0x3F);
    // A lone byte of 0x80 or more becomes U+FFFD, written "&#65533;".
    if (length == 1 && lead >= 0x80) cp = 0xFFFD;
    o += "&#" + std::to_string(cp) + ";";
    return length;
  });
  ::iconv_close(cd);
  return out;
}

std::string DecodePageText(const std::string& bytes, const std::string& charset) {
  const std::string set = IconvName(charset);
  // An empty label decodes as CP936 through IconvName; an unknown label falls back to a UTF-8 to
  // UTF-8 conversion, which still replaces invalid bytes.
  iconv_t cd = ::iconv_open("UTF-8", set.empty() ? "UTF-8" : set.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = ::iconv_open("UTF-8", "UTF-8");
  // If even that cannot open, the bytes come back untouched.
  if (cd == reinterpret_cast<iconv_t>(-1)) return bytes;
  // A byte the set cannot read (or a sequence cut at the end).
  const std::string out = Convert(cd, bytes, [](const char*, std::size_t, std::string& o) {
    // Each unreadable byte becomes one U+FFFD, and decoding resumes at the next byte.
    o += "\xEF\xBF\xBD";
    return std::size_t{1};
  });
  ::iconv_close(cd);
  return out;
}

bool PageMayLoadLocalFile(const std::string& pagePath, const std::string& path) {
  const std::size_t slash = pagePath.rfind('/');
  if (slash == std::string::npos || path.empty()) return false;
  // The page's folder; a page directly under "/" gets "/" as its root.
  const std::string root = RealPath(slash == 0 ? "/" : pagePath.substr(0, slash));
  const std::string real = RealPath(path);
  if (root.empty() || real.empty()) return false;
  // Both sides are real paths, so symlinks and ".." cannot lead out; the folder itself is allowed,
  // as is anything under it.
  if (real == root) return true;
  // Example: root "/data/p" admits "/data/p/img.png" but not "/data/pp/x", because the prefix
  // carries the trailing '/'.
  const std::string prefix = root == "/" ? root : root + "/";
  return real.compare(0, prefix.size(), prefix) == 0;
}

TNavigationAnswer NavigationAnswer(const TPageNavigation& n) {
  // Subframes and navigations the viewer starts itself always load.
  if (!n.MainFrame || n.ByViewer) return TNavigationAnswer::kLoad;
  const bool local = n.Scheme == "file";
  // A user click on a web or mail link goes to the outside program, and this test comes before the
  // same-document one.
  if (n.UserClicked && (n.Scheme == "http" || n.Scheme == "https" || n.Scheme == "mailto"))
    return TNavigationAnswer::kOpenInBrowser;
  if (n.SameDocument) return TNavigationAnswer::kLoad;
  // A redirect is followed only while the viewer is loading and only to a scheme other than file;
  // any other main-frame navigation is refused.
  if (n.Redirect && n.ViewerLoading && !local) return TNavigationAnswer::kLoad;
  return TNavigationAnswer::kRefuse;
}

}  // namespace client
