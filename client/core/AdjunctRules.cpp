/*
 * Implements the attachment rules as free functions over values and the file system. Names are
 * matched exactly first, then by letter case. File stamps come from stat and show whether an
 * outside program changed a file. Two paths are compared by device and inode, or by canonical
 * folder when neither file exists. Running an attachment is decided by node style before file
 * kind, and page text is searched for file names in four spellings. Nothing is kept between calls.
 */
#include "client/core/AdjunctRules.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/CodePage.h"
#include "platform/Paths.h"

namespace client {

std::optional<TAdjunctInfo> MatchAdjunctByName(const std::vector<TAdjunctInfo>& entries,
                                               const AnsiString& name) {
  if (name.empty()) return std::nullopt;
  // The exact pass runs first, so an exact name wins even when other entries differ from it only
  // in letter case.
  for (const TAdjunctInfo& e : entries)
    if (e.Name == name) return e;
  std::optional<TAdjunctInfo> found;
  // Only reached without an exact match. For entries "A.txt" and "a.TXT" and the name "a.txt",
  // both match here, so the result is nothing.
  for (const TAdjunctInfo& e : entries) {
    if (!SameAdjunctName(e.Name, name)) continue;
    if (found) return std::nullopt;  // two candidates: neither is meant for sure
    found = e;
  }
  return found;
}

TFileStamp StampOf(const AnsiString& path) {
  TFileStamp stamp;
  struct stat st {};
  // A path that is missing or names a directory or other non-regular file gives the default stamp
  // with Exists false.
  if (path.empty() || ::stat(platform::ToSysPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return stamp;
  stamp.Exists = true;
  // Seconds and nanoseconds are joined into one count. For example, tv_sec 2 and tv_nsec 5 give
  // 2000000005.
  stamp.ModifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.Size = static_cast<std::int64_t>(st.st_size);
  return stamp;
}

bool FileChangedSince(const TFileStamp& before, const TFileStamp& after) {
  if (!after.Exists) return false;
  if (!before.Exists) return true;
  return after.ModifiedNs != before.ModifiedNs || after.Size != before.Size;
}

namespace {

// The folder made canonical (links and dots resolved) with the name after
// it; the path as it is when the folder cannot be resolved.
std::string CanonicalFolderAndName(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path p(path);
  std::error_code ec;
  // If the path cannot be made absolute, the failure sets ec before weakly_canonical runs. That
  // leads to the lexical fallback below.
  const fs::path folder = fs::weakly_canonical(fs::absolute(p, ec).parent_path(), ec);
  if (ec) return fs::path(path).lexically_normal().string();
  return (folder / p.filename()).string();
}

}  // namespace

bool SameFile(const AnsiString& a, const AnsiString& b) {
  if (a.empty() || b.empty()) return false;
  const std::string sa = platform::ToSysPath(a), sb = platform::ToSysPath(b);
  struct stat x = {};
  struct stat y = {};
  // If both paths exist, identity is decided by device and inode. If only one exists, they differ.
  // If neither exists, the canonical folders with names are compared, so two spellings of a file
  // not yet written still match.
  const bool hasA = ::stat(sa.c_str(), &x) == 0, hasB = ::stat(sb.c_str(), &y) == 0;
  if (hasA && hasB) return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
  if (hasA != hasB) return false;
  return CanonicalFolderAndName(sa) == CanonicalFolderAndName(sb);
}

TAdjunctRun DecideAdjunctRun(const AnsiString& name, int nodeStyle) {
  // Style 2 or 3 decides before the name is looked at, so even a picture of a page node opens
  // outside.
  if (nodeStyle == 2 || nodeStyle == 3) return TAdjunctRun::kOpenAndWatch;
  switch (ClassifyAdjunct(name)) {
    case TAdjunctKind::kPicture: return TAdjunctRun::kShowPictures;
    case TAdjunctKind::kPage: return TAdjunctRun::kShowPage;
    default: return TAdjunctRun::kOpenAndWatch;
  }
}

namespace {

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Every byte but ASCII letters, digits and "-._~" as %XX.
std::string PercentEscaped(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // A byte such as a space becomes "%20"; the high nibble is written first, then the low one.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string LowerAsciiText(std::string text) {
  for (char& c : text) c = LowerAscii(c);
  return text;
}

// Whether the (lower-case) page holds the (lower-case) name right after one
// of the characters that end an address's start.
bool RefersAt(const std::string& page, const std::string& name) {
  if (name.empty()) return false;
  // The search resumes one byte after each hit. A hit preceded by a letter, as "a.png" inside
  // "xa.png", is passed over without hiding a later valid hit.
  for (std::size_t at = page.find(name); at != std::string::npos; at = page.find(name, at + 1)) {
    if (at == 0) return true;
    switch (page[at - 1]) {
      case '"':
      case '\'':
      case '=':
      case '(':
      case '/':
      case '\\':
      case ' ':
      case '\t':
      case '\r':
      case '\n':  // a list of addresses (srcset)
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

std::vector<bool> PageRefersTo(const std::string& page, const std::vector<AnsiString>& fileNames) {
  // Only ASCII letters are folded, both here and in each candidate, so code-page bytes must match
  // exactly.
  const std::string lower = LowerAsciiText(page);
  std::vector<bool> out;
  for (const AnsiString& fileName : fileNames) {
    const std::string utf8 = platform::AnsiToUtf8(fileName);
    bool refers = false;
    // The name as stored, as UTF-8, and each of these percent-escaped; any one hit marks the file.
    for (const std::string& name :
         {std::string(fileName), utf8, PercentEscaped(fileName), PercentEscaped(utf8)})
      refers = refers || RefersAt(lower, LowerAsciiText(name));
    out.push_back(refers);
  }
  return out;
}

}  // namespace client
