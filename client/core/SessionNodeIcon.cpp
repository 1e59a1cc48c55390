// The session's icon command: a node's own icon pair, kept in its record
// until the node is saved (SETNODEINFO).
#include "client/core/ClientSession.h"
#include "client/core/NodeIcon.h"

namespace client {

bool TClientSession::SetNodeIcon(TTreeNode* node, const std::string& bitmapFile) {
  if (!node || !node->Info() || node->IsRecycleBin() || !NodeWritable(node)) return false;
  const AnsiString text = EncodeNodeIcon(bitmapFile);
  TNodeIconBitmap icon = DecodeNodeIcon(text);
  // A picture the tree could not draw is not stored for every reader.
  if (!icon.Valid) return false;
  node->Info()->NodeIcon = text;
  node->Info()->InfoChanged = true;
  node->OwnIcon = std::move(icon);
  tree_.NodeChanged(node);
  return true;
}

}  // namespace client
