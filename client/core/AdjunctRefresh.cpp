// Entering a node shows its attachments as the server has them now: another
// user may have saved them since this client last read them, and the local
// container of an earlier visit would hide that until the library was
// opened again.
#include "client/core/AdjunctMerge.h"
#include "client/core/ClientSession.h"
#include "client/core/ClientTexts.h"
#include "platform/Paths.h"

namespace client {

bool TClientSession::RefreshAdjuncts(TTreeNode* node, bool keepMine) {
  if (!node || !node->Info() || node->IsRecycleBin()) return false;
  __TreeNodeInfo& info = *node->Info();
  const bool mine = keepMine && info.AdjunctChanged && !info.AdjunctFile.empty() &&
                    platform::FileExists(info.AdjunctFile);
  if (!mine) {
    // Nothing of this user's is waiting, or the user chose the server's:
    // the server's container replaces the local one (it becomes the base
    // of the next upload too).
    if (info.AdjunctChanged) {
      DeleteOwnFile(info.AdjunctFile);
      ClearAdjunctBase(info);
      info.AdjunctChanged = false;
    }
    if (info.AdjunctSize <= 0 && info.AdjunctFile.empty()) return true;
    return DownloadAdjuncts(node);
  }
  // This user's unsent changes are merged over the server's present
  // container, as the upload would merge them, so both show; the result
  // stays local (and marked) until the next save sends it.
  std::string bytes;
  if (!ReadFileBytes(info.AdjunctFile, bytes)) return false;
  TServerReply reply;
  {
    TProgressScope progress(services_.Progress, kProcessDownload, A("正在从服务器下载附件..."),
                            true);
    if (!FetchServerAdjuncts(node, reply, false)) return false;
  }
  const std::string theirs = reply.Binary();
  std::string base;
  const bool known = ReadAdjunctBase(info, base);
  if (known ? BodyStamp(theirs) == info.AdjunctBaseStamp : theirs.empty()) return true;
  std::string merged = theirs;
  TAdjunctMergeReport report;
  if (theirs != bytes && !MergeAdjuncts(known ? &base : nullptr, bytes, theirs, merged, report))
    return false;  // left as it is: the upload merges (or refuses) and says so
  if (!WriteFileBytes(info.AdjunctFile, merged)) return false;
  SetAdjunctBase(node, theirs);
  info.AdjunctSize = 1;
  if (theirs != bytes)
    Ask(AdjunctMergeText(info.Title, report, false), A("附件已合并"),
        platform::MB_OK | platform::MB_ICONINFORMATION);
  return true;
}

}  // namespace client
