#include "client/core/AdjunctRules.h"

#include <sys/stat.h>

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

TAdjunctRun DecideAdjunctRun(const AnsiString& name, int nodeStyle) {
  if (nodeStyle == 2 || nodeStyle == 3) return TAdjunctRun::kOpenAndWatch;
  switch (ClassifyAdjunct(name)) {
    case TAdjunctKind::kPicture: return TAdjunctRun::kShowPictures;
    case TAdjunctKind::kPage: return TAdjunctRun::kShowPage;
    default: return TAdjunctRun::kOpenAndWatch;
  }
}

}  // namespace client
