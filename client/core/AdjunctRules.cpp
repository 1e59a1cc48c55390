#include "client/core/AdjunctRules.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/Paths.h"

namespace client {

std::optional<TAdjunctInfo> MatchAdjunctByName(const std::vector<TAdjunctInfo>& entries,
                                               const AnsiString& name) {
  if (name.empty()) return std::nullopt;
  for (const TAdjunctInfo& e : entries)
    if (e.Name == name) return e;
  std::optional<TAdjunctInfo> found;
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
  if (path.empty() || ::stat(platform::ToSysPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return stamp;
  stamp.Exists = true;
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
  const fs::path folder = fs::weakly_canonical(fs::absolute(p, ec).parent_path(), ec);
  if (ec) return fs::path(path).lexically_normal().string();
  return (folder / p.filename()).string();
}

}  // namespace

bool SameFile(const AnsiString& a, const AnsiString& b) {
  if (a.empty() || b.empty()) return false;
  const std::string sa = platform::ToSysPath(a), sb = platform::ToSysPath(b);
  struct stat x {}, y {};
  const bool hasA = ::stat(sa.c_str(), &x) == 0, hasB = ::stat(sb.c_str(), &y) == 0;
  if (hasA && hasB) return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
  if (hasA != hasB) return false;
  return CanonicalFolderAndName(sa) == CanonicalFolderAndName(sb);
}

TAdjunctRun DecideAdjunctRun(const AnsiString& name, int nodeStyle) {
  if (nodeStyle == 2 || nodeStyle == 3) return TAdjunctRun::kOpenAndWatch;
  switch (ClassifyAdjunct(name)) {
    case TAdjunctKind::kPicture: return TAdjunctRun::kShowPictures;
    case TAdjunctKind::kPage: return TAdjunctRun::kShowPage;
    default: return TAdjunctRun::kOpenAndWatch;
  }
}

}  // namespace client
