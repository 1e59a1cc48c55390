// TClientSession: the rights of a node and of the nodes below it.

#include "client/core/ClientSession.h"
#include "client/core/ClientTexts.h"
#include "client/core/TreeOperations.h"

namespace client {

bool TClientSession::SetNodeRights(TTreeNode* node, const AnsiString& openRights) {
  if (!node || !node->Info() || node->IsRecycleBin() || !NodeWritable(node)) return false;
  // Only the rights change: a protected node keeps its password (the
  // record's marker tells the server to keep the stored digest).
  node->Info()->OpenRights = openRights;
  node->Info()->InfoChanged = true;
  tree_.NodeChanged(node);
  return true;
}

TClientSession::TRightsSent TClientSession::ApplyRightsToDescendants(TTreeNode* node,
                                                                     const AnsiString& openRights) {
  TRightsSent result;
  if (!LibraryOpen() || !node || openRights.empty()) return result;
  const TRightsTargets targets =
      RightsTargets(node, identity_.UserID, [this](const TTreeNode* n) {
        return nodePasswords_.count(n->Info()->TID) != 0;
      });
  result.Protected = targets.Protected;
  result.NoRights = targets.NoRights;
  if (targets.Nodes.empty()) return result;
  TProgressScope progress(services_.Progress, kProcessUpload,
                          A("正在更新标题信息到服务器..."), true);
  // One fresh tree list for all of them: each record goes over the server's
  // present one, so another user's rename below is not undone.
  TLibraryTree fresh;
  const bool haveFresh = FetchFreshTree(fresh, true);
  for (TTreeNode* n : targets.Nodes) {
    __TreeNodeInfo& info = *n->Info();
    info.OpenRights = openRights;
    info.InfoChanged = true;
    if (haveFresh && SendInfoChecked(n, true, &fresh))
      ++result.Sent;
    else
      ++result.Failed;
    tree_.NodeChanged(n);
  }
  return result;
}

}  // namespace client
