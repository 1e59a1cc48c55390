// TClientSession::OnServerReply: the dispatcher of every reply of the main
// window's exchanges. Accepted when RETURNVALUE >= 0.

#include <algorithm>
#include <charconv>

#include "client/core/AdjunctMerge.h"
#include "client/core/ClientSession.h"
#include "client/core/ClientTexts.h"
#include "client/core/TreeOperations.h"
#include "foundation/ProtocolWords.h"

namespace client {

using platform::MB_ICONERROR;
using platform::MB_OK;

int TClientSession::OnServerReply(const TServerReply& reply) {
  if (!reply.Arrived || !reply.HasRoot) return 0;
  lastReturnValue_ = reply.ReturnValue;
  if (reply.ReturnValue < 0) {
    const bool quiet = allQuiet_ || std::find(quietCodes_.begin(), quietCodes_.end(),
                                              reply.ReturnValue) != quietCodes_.end();
    if (!quiet) Ask(ServerErrorText(reply.ReturnValue), A("错误"), MB_OK | MB_ICONERROR);
    // Some of the nodes were deleted or moved: the tree shows what the
    // server did to them.
    if ((reply.OpName == foundation::DELETETITLE && reply.ReturnValue == kReplySomeDeleted) ||
        (reply.OpName == foundation::MOVETITLE && reply.ReturnValue == kReplySomeMoved))
      ApplyTreeChangeReply(reply);
    return 0;
  }
  tempDir_->Ensure();
  const AnsiString& op = reply.OpName;
  if (op == foundation::GETDBTREE) {
    if (reply.HasBinary()) {
      treeBytes_ = reply.Binary();
      if (treeFile_.empty()) treeFile_ = tempDir_->UniqueFile("Tree.dat");
      WriteFileBytes(treeFile_, treeBytes_);
    }
    return 1;
  }
  if (op == foundation::GETDBDOC) return ReplyGetDbDoc(reply);
  if (op == foundation::GETDBADJUCT) return ReplyGetDbAdjunct(reply);
  if (op == foundation::SETDBADJUCT) {
    TTreeNode* target = Target();
    if (!target || !target->Info() || target->IsRecycleBin()) return 0;
    target->Info()->AdjunctSize = reply.ReturnValue;
    return 1;
  }
  if (op == foundation::ADDNEWTITLE) return ReplyAddNewTitle(reply);
  if (op == foundation::DELETETITLE) {
    ApplyTreeChangeReply(reply);
    return 1;
  }
  if (op == foundation::MOVETITLE) {
    ApplyTreeChangeReply(reply);
    return 1;
  }
  return 1;
}

void TClientSession::ApplyTreeChangeReply(const TServerReply& reply) {
  const AnsiString list = reply.Field(foundation::TITLEOPERT);
  if (reply.OpName == foundation::DELETETITLE) {
    // A node about to be removed for good may be the open one (or hold it):
    // the selection goes to the recycle bin before the node goes away.
    for (const AnsiString& tid : DecodeTitleList(list)) {
      TTreeNode* n = tree_.FindNodeByTID(tid);
      if (n && n->Info() && n->Info()->Deleted == 1 && selected_ &&
          TLibraryTree::IsInSubtree(selected_, n)) {
        MoveSelectionToRecycleBin(nullptr, false);
        break;
      }
    }
    if (requestNode_ && requestNode_ != selected_) requestNode_ = nullptr;
    tree_.ApplyDeletedTitles(list);
    OpenLibrary(openedDBName_, false);
    return;
  }
  const AnsiString pid = reply.Field("PID");
  tree_.ApplyMovedTitles(pid, list);
  // The fresh tree list tells where the server put them among the target's
  // children.
  if (OpenLibrary(openedDBName_, false) && !list.empty())
    tree_.OrderChildren(tree_.FindNodeByTID(pid), ChildOrderInTreeFile(treeBytes_, pid));
}

void TClientSession::ApplyAdjunctSize(TTreeNode* node, const TServerReply& reply) {
  if (!node || !node->Info() || node->IsRecycleBin() || !reply.HasField(foundation::ADJUNCTSIZE))
    return;
  const AnsiString text = reply.Field(foundation::ADJUNCTSIZE);
  std::int32_t size = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
  if (ec != std::errc() || end != text.data() + text.size()) return;
  __TreeNodeInfo& info = *node->Info();
  if (size == info.AdjunctSize) return;
  // Attachments changed elsewhere: the size follows the server, and a local
  // container without own changes is outdated, so it is fetched again before
  // anything is added to it (an upload would replace the other user's).
  info.AdjunctSize = size;
  if (!info.AdjunctChanged) {
    DeleteOwnFile(info.AdjunctFile);
    ClearAdjunctBase(info);
  }
}

int TClientSession::ReplyGetDbDoc(const TServerReply& reply) {
  TTreeNode* target = Target();
  if (reply.HasBinary()) {
    lastDocBytes_ = reply.Binary();
    if (target && target->Info() && !target->IsRecycleBin())
      target->Info()->LoadedDocStamp = BodyStamp(lastDocBytes_);
    if (IDocumentEditor* editor = services_.Editor) {
      editor->SetReadOnly(false);
      editor->LoadRichText(lastDocBytes_);
      editor->SetModified(false);
      editor->SetReadOnly(!IsDocEditable());
    }
  }
  ApplyAdjunctSize(target, reply);
  return 1;
}

int TClientSession::ReplyGetDbAdjunct(const TServerReply& reply) {
  TTreeNode* target = Target();
  if (!target || !target->Info() || target->IsRecycleBin()) return 0;
  if (reply.HasBinary()) {
    __TreeNodeInfo& info = *target->Info();
    const AnsiString path = tempDir_->UniqueFile("QuillAdjuncttemp.dat");
    if (path.empty() || !WriteFileBytes(path, reply.Binary())) return 0;
    DeleteOwnFile(info.AdjunctFile);
    info.AdjunctFile = path;
    // The local container is the server's again, and the base of a merge.
    info.AdjunctChanged = false;
    SetAdjunctBase(target, reply.Binary());
  }
  return 1;
}

int TClientSession::ReplyAddNewTitle(const TServerReply& reply) {
  TTreeNode* parent = tree_.FindNodeByTID(reply.Field("ParentID"));
  if (reply.Field("OPTYPE") == "0") {
    // The reply's fields are the new node's element.
    foundation::TXmlTrans doc;
    for (const AnsiString& name : reply.Order()) doc.SetField(name, reply.Field(name));
    const bool suppress = SuppressTreeChange;
    SuppressTreeChange = true;
    lastAddedNode_ = tree_.AddNodesFromXml(doc.GetXmlRoot(), parent, identity_.UserID);
    if (lastAddedNode_ && lastAddedNode_->Info()) {
      lastAddedNode_->Info()->InfoBase = InfoFieldsOf(*lastAddedNode_->Info());
      lastAddedNode_->Info()->InfoBaseKnown = true;
    }
    if (parent) tree_.SetNodeImage(parent);
    SuppressTreeChange = suppress;
  } else {
    TTreeNode* node = tree_.FindNodeByTID(reply.Field("OLDTID"));
    if (!node || !node->Info()) return 1;
    const AnsiString oldTid = node->Info()->TID;
    tree_.SetNodeTID(node, reply.Field("TID"));
    // The password the user gave goes with the node to its new id; the new
    // node's body is empty until the save that follows.
    const auto held = nodePasswords_.find(oldTid);
    if (held != nodePasswords_.end()) {
      const AnsiString digest = held->second;
      nodePasswords_.erase(held);
      nodePasswords_[node->Info()->TID] = digest;
    }
    node->Info()->LoadedDocStamp = BodyStamp(std::string());
    node->Info()->InfoChanged = true;
    node->Info()->InfoBaseKnown = false;
    node->Info()->AdjunctChanged = true;
    // The new node has no attachments: the whole local container goes.
    SetAdjunctBase(node, std::string());
    if (node == selected_ && services_.Editor) services_.Editor->SetModified(true);
    lastAddedNode_ = node;
  }
  OpenLibrary(openedDBName_, false);
  return 1;
}

}  // namespace client
