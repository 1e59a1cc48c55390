// TClientSession: opening, leaving and saving nodes, node passwords, the
// read-only switch, attachments' transfers and the tree edits.

#include "client/core/ClientSession.h"
#include "client/core/ClientTexts.h"
#include "client/core/MainWindowRules.h"
#include "client/core/TreeOperations.h"
#include "foundation/ConfigFile.h"
#include "foundation/ProtocolWords.h"
#include "foundation/RightsLevel.h"
#include "platform/Paths.h"

namespace client {

using platform::IDNO;
using platform::IDYES;
using platform::MB_DEFBUTTON2;
using platform::MB_ICONERROR;
using platform::MB_ICONWARNING;
using platform::MB_OK;
using platform::MB_YESNO;
using platform::MB_YESNOCANCEL;

bool TClientSession::IsDocEditable() const {
  // What the editor holds of a body it could not read whole is not the
  // body: typing into it and saving would replace the stored one.
  return editorLevel_ == 2 && !readOnlySwitch_ && selected_ && selected_->Info() &&
         !selected_->IsRecycleBin() && shownBodyRead_ == TBodyRead::Whole;
}

void TClientSession::BodyLoaded(TBodyRead read) {
  // The note says why the body shown cannot be edited: it goes with that
  // body (another node's body, an emptied editor, a closed library).
  const bool noteShown = shownBodyRead_ != TBodyRead::Whole;
  shownBodyRead_ = read;
  TTreeNode* node = Target();
  unreadBodyTid_ = read != TBodyRead::Whole && node && node->Info() && !node->IsRecycleBin()
                       ? node->Info()->TID
                       : AnsiString();
  if (read == TBodyRead::Whole) {
    if (noteShown) Notify([](ISessionEvents& e) { e.StatusText(0, AnsiString()); });
    return;
  }
  Notify([read](ISessionEvents& e) { e.StatusText(0, UnreadBodyNote(read)); });
  // A sound body the editor cannot lay out is not called damaged.
  const AnsiString why =
      read == TBodyRead::TooTall
          ? A("正文中有一个表格单元格太高（高过一页），编辑器无法显示这个正文；正文本身没有损坏。")
      : read == TBodyRead::Unreadable ? A("正文无法读取，可能已损坏。")
                                      : A("正文只能读出一部分，可能已损坏。");
  Ask(why + A("\n为免覆盖服务器上保存的正文，这个标题只能查看，不能修改和保存。"),
      A("错误"), MB_OK | MB_ICONERROR);
}

bool TClientSession::RefuseUnreadBodySave(const TRequestMessage& request) {
  if (unreadBodyTid_.empty() || request.OpName() != foundation::SETDBDOC ||
      request.Field("TID") != unreadBodyTid_ || request.Field(foundation::SETDBDOC) != openedDBName_)
    return false;
  Ask(A("这个标题的正文没有完整读出，为免覆盖服务器上保存的正文，修改没有发送。"), A("错误"),
      MB_OK | MB_ICONERROR);
  return true;
}

bool TClientSession::NodeWritable(TTreeNode* node) const {
  if (!node || !node->Info() || node->IsRecycleBin()) return false;
  // Only the body of a node not read whole is protected (IsDocEditable):
  // its record and attachments change as any node's.
  if (node == selected_) return editorLevel_ == 2 && !readOnlySwitch_;
  return !readOnlySwitch_ &&
         foundation::GetRightsLevel(node->Info()->OpenRights, identity_.UserID) == 2;
}

AnsiString TClientSession::DigestOf(const __TreeNodeInfo& info) const {
  if (!info.HasPassword()) return AnsiString();
  const auto it = nodePasswords_.find(info.TID);
  return it == nodePasswords_.end() ? AnsiString() : it->second;
}

AnsiString TClientSession::NodePassword(const AnsiString& tid) const {
  const auto it = nodePasswords_.find(tid);
  return it == nodePasswords_.end() ? AnsiString() : it->second;
}

// ---- passwords ----

TClientSession::TUnlock TClientSession::UnlockNode(TTreeNode* node) {
  __TreeNodeInfo* info = node ? node->Info() : nullptr;
  if (!info) return TUnlock::Wrong;
  if (!info->HasPassword() || nodePasswords_.count(info->TID)) return TUnlock::Ok;
  AnsiString typed;
  if (!services_.Prompter || !services_.Prompter->InputBox(kInputPassword, typed))
    return TUnlock::Wrong;
  const AnsiString digest = NodePasswordDigest(typed);
  // The server alone knows the digest: a read of the body tells whether it
  // is right, without touching the editor.
  if (busy_ || !services_.Link) return TUnlock::Failed;
  busy_ = true;
  TServerReply reply;
  {
    TProgressScope progress(services_.Progress, kProcessDownload, A("正在验证标题密码..."), false);
    reply = services_.Link->Exchange(
        requests::GetDbDoc(identity_.UserName, openedDBName_, info->TID, digest),
        identity_.SVRAddress, TServerPort::Request, true);
  }
  busy_ = false;
  TellLinkFailure(reply);
  if (RefuseStrayReply(foundation::GETDBDOC, reply)) return TUnlock::Failed;
  if (IsAccepted(reply, TAcceptRule::NonNegative)) {
    nodePasswords_[info->TID] = digest;
    // The body came with the check: the opening that follows uses it.
    unlockedTid_ = info->TID;
    unlockedDoc_ = reply;
    return TUnlock::Ok;
  }
  if (reply.Arrived && reply.HasRoot) {
    lastReturnValue_ = reply.ReturnValue;
    if (reply.ReturnValue == kReplyNodePasswordRefused) return TUnlock::Wrong;
    Ask(ServerErrorText(reply.ReturnValue), A("错误"), MB_OK | MB_ICONERROR);
  }
  return TUnlock::Failed;
}

// ---- selection ----

bool TClientSession::NodeChanging() {
  if (SuppressTreeChange) return true;
  Notify([](ISessionEvents& e) {
    e.SetAdjunctActionsEnabled(false);
    e.SetLibraryActionsEnabled(false);
  });
  const bool leave = SaveNodeOnLeave(selected_);
  if (!leave) {
    const bool on = editorLevel_ == 2;
    Notify([on](ISessionEvents& e) {
      e.SetLibraryActionsEnabled(on);
      e.SetAdjunctActionsEnabled(on);
    });
  }
  return leave;
}

void TClientSession::ClearDocumentArea() {
  Notify([](ISessionEvents& e) {
    e.CloseHtmlView();
    e.ListAdjuncts(nullptr);
  });
  // What was shown or run of the node left goes (a file an outside program
  // still has open stays, TClientTempDir::Hold).
  tempDir_->RemoveNodeDirs();
  if (services_.Editor) {
    services_.Editor->Clear();
    services_.Editor->SetModified(false);
    services_.Editor->SetReadOnly(true);
  }
}

bool TClientSession::MoveSelectionToRecycleBin(TTreeNode* collapse, bool saveFirst) {
  if (saveFirst && selected_ && !SaveNodeOnLeave(selected_)) return false;
  if (collapse) {
    std::vector<TTreeNode*> stack{collapse};
    while (!stack.empty()) {
      TTreeNode* n = stack.back();
      stack.pop_back();
      n->Expanded = false;
      for (const auto& c : n->Children()) stack.push_back(c.get());
    }
    Notify([collapse](ISessionEvents& e) { e.CollapseNode(collapse); });
  }
  selected_ = tree_.RecycleBin();
  editorLevel_ = 3;
  Notify([this](ISessionEvents& e) { e.SelectNode(selected_); });
  ClearDocumentArea();
  return true;
}

void TClientSession::NodeChanged(TTreeNode* node) {
  if (SuppressTreeChange) return;
  selected_ = node;
  editorLevel_ = 3;
  if (node && node->Info() && !node->IsRecycleBin()) {
    __TreeNodeInfo& info = *node->Info();
    const AnsiString star = info.Tag.empty() ? AnsiString() : A("★");
    Notify([&star](ISessionEvents& e) { e.StatusText(2, star); });
    const int level = foundation::GetRightsLevel(info.OpenRights, identity_.UserID);
    editorLevel_ = level;
    if (level == 1 || level == 2) {
      const TUnlock unlock = UnlockNode(node);
      if (unlock == TUnlock::Ok) {
        OpenNode(node, level);
        unlockedTid_.clear();
        unlockedDoc_ = TServerReply();
        return;
      }
      MoveSelectionToRecycleBin(node, false);
      if (unlock == TUnlock::Wrong)
        Ask(A("对不起，您输入的密码不正确，请重试。"), A("密码错误"), MB_OK | MB_ICONERROR);
      return;
    }
    Ask(A("对不起，您的权限不足以进行这项操作！"), A("权限不足"), MB_OK | MB_ICONERROR);
    MoveSelectionToRecycleBin(nullptr, false);
    return;
  }
  Notify([](ISessionEvents& e) { e.StatusText(2, AnsiString()); });
  ClearDocumentArea();
}

bool TClientSession::NodeExpanding(TTreeNode* node) {
  if (!node) return false;
  if (node == selected_ || node->Expanded) return true;
  if (!node->Info()) return false;
  const TUnlock unlock = UnlockNode(node);
  unlockedTid_.clear();
  unlockedDoc_ = TServerReply();
  if (unlock == TUnlock::Ok) return true;
  MoveSelectionToRecycleBin(node, true);
  if (unlock == TUnlock::Wrong)
    Ask(A("对不起，您输入的密码不正确，请重试。"), A("密码错误"), MB_OK | MB_ICONERROR);
  return false;
}

AnsiString TClientSession::WriteHtmlPage(TTreeNode* node, const std::string& bytes) {
  // The page's own folder: it sees only this node's files.
  const AnsiString dir = tempDir_->PageDir(openedDBName_, node->Info()->TID);
  if (dir.empty()) return AnsiString();
  const AnsiString path = dir + (node->Info()->Style == 2 ? "HtmlTemp.htm" : "HtmlTemp.mht");
  // The page is the bytes the server sent, except for a body kept as rich
  // text: the editor stores a page it was given (a page the HTML view changed)
  // so, and the page is then the editor's text, which holds the body.
  if (bytes.rfind("{\\rtf", 0) == 0 && services_.Editor)
    return WriteFileBytes(path, services_.Editor->PlainText()) ? path : AnsiString();
  return WriteFileBytes(path, bytes) ? path : AnsiString();
}

void TClientSession::OpenNode(TTreeNode* node, int level) {
  __TreeNodeInfo& info = *node->Info();
  const bool writable = level == 2;
  Notify([writable](ISessionEvents& e) {
    e.SetLibraryActionsEnabled(writable);
    e.SetAdjunctActionsEnabled(writable);
    e.CloseHtmlView();
  });
  // The node left behind its page and what was run of it.
  tempDir_->RemoveNodeDirs();

  int answer = 0;
  if (!info.DocTempFile.empty() || info.AdjunctChanged)
    answer = Ask(A("您所选择的标题有未更新的数据，\n您是需要从暂存的内容中取出，还是重新从服务器上取得？"
                   "“是”则从暂存中取出，“否”则重新从服务器上取得。\n注意，从服务器取得将不再保存原来暂存的数据！"),
                 A("提示"), MB_YESNO | MB_ICONWARNING);
  std::string body;
  bool loaded = false;
  if (answer == IDYES && !info.DocTempFile.empty() && ReadFileBytes(info.DocTempFile, body)) {
    if (services_.Editor) {
      services_.Editor->SetReadOnly(false);
      services_.Editor->LoadRichText(body);
      services_.Editor->SetModified(false);
    }
    loaded = true;
  }
  if (!loaded) {
    if (answer == IDNO) DeleteOwnFile(info.DocTempFile);
    if (!DownloadDoc(node)) {
      // Nothing of another node may stay in the editor and be saved here.
      if (services_.Editor) {
        services_.Editor->Clear();
        services_.Editor->SetModified(false);
        services_.Editor->SetReadOnly(true);
      }
      editorLevel_ = 1;
      Notify([](ISessionEvents& e) {
        e.SetLibraryActionsEnabled(false);
        e.SetAdjunctActionsEnabled(false);
      });
      return;
    }
    body = lastDocBytes_;
  }
  // As the server has them now, this user's unsent changes kept unless the
  // user chose the server's.
  RefreshAdjuncts(node, answer != IDNO);
  if (shownBodyRead_ != TBodyRead::Whole) {
    const TNodeCommands commands = NodeCommandsFor(level, shownBodyRead_);
    Notify([commands](ISessionEvents& e) {
      e.SetLibraryActionsEnabled(commands.Tree);
      e.SetEditActionsEnabled(commands.Body);
      e.SetAdjunctActionsEnabled(commands.Tree);
    });
  }
  Notify([node](ISessionEvents& e) { e.ListAdjuncts(node); });
  if (info.Style == 2 || info.Style == 3) {
    const AnsiString page = WriteHtmlPage(node, body);
    const int style = info.Style;
    if (!page.empty()) Notify([&page, style](ISessionEvents& e) { e.ShowHtmlView(page, style); });
  }
  if (services_.Editor) services_.Editor->SetReadOnly(!IsDocEditable());
}

bool TClientSession::DownloadDoc(TTreeNode* node) {
  TProgressScope progress(services_.Progress, kProcessDownload,
                          A("正在从服务器下载文章内容..."), true);
  const __TreeNodeInfo& info = *node->Info();
  requestNode_ = node;
  lastDocBytes_.clear();
  int result;
  if (!unlockedTid_.empty() && unlockedTid_ == info.TID) {
    // Read a moment ago with the password check: not downloaded again.
    const TServerReply reply = std::move(unlockedDoc_);
    unlockedTid_.clear();
    unlockedDoc_ = TServerReply();
    lastReturnValue_ = reply.ReturnValue;
    result = OnServerReply(reply);
  } else {
    result = Send(requests::GetDbDoc(identity_.UserName, openedDBName_, info.TID, DigestOf(info)));
  }
  requestNode_ = nullptr;
  if (result != 1 && lastReturnValue_ == kReplyNodePasswordRefused)
    nodePasswords_.erase(info.TID);
  return result == 1;
}

// ---- saving ----

bool TClientSession::SaveCurrentNode() {
  if (!NodeWritable(selected_)) return true;
  return SaveNodeOnLeave(selected_);
}

bool TClientSession::SaveNodeOnLeave(TTreeNode* node) {
  if (!node || node != selected_ || !node->Info() || node->IsRecycleBin()) return true;
  if (!IsDocEditable()) {
    // A body only looked at is never sent; what the user changed of the
    // node's record and attachments still is.
    if (!NodeWritable(node)) return true;
    if (node->Info()->AdjunctChanged) UploadAdjuncts(node);
    if (node->Info()->InfoChanged) SendNodeInfo(node);
    return true;
  }
  bool removed = false;
  const bool result = UploadDoc(node, removed);
  if (removed) return result;
  if (node->Info()->AdjunctChanged) UploadAdjuncts(node);
  if (node->Info()->InfoChanged) SendNodeInfo(node);
  return result;
}

bool TClientSession::UploadDoc(TTreeNode* node, bool& removed) {
  removed = false;
  __TreeNodeInfo& info = *node->Info();
  if (info.IsRecycleBin()) return false;
  IDocumentEditor* editor = services_.Editor;
  if (!editor || !editor->Modified()) return true;
  saveRefusal_ = 0;
  std::string body = editor->SaveRichText();
  // Another user's save since this client read the body is settled first,
  // and the write lands only on the body checked.
  TBodyCheck check = TBodyCheck::Failed;
  const int result = SendBodyChecked(node, body, node == selected_, false, check);
  if (check == TBodyCheck::Settled) {
    DeleteOwnFile(info.DocTempFile);
    return true;
  }
  if (check == TBodyCheck::Send) {
    if (result == 1) {
      editor->SetModified(false);
      DeleteOwnFile(info.DocTempFile);
      return true;
    }
    if (lastReturnValue_ == kReplyMarkedByOther)
      Ask(HeldByOtherText(node), A("错误"), MB_OK | MB_ICONERROR);
  }
  if (check == TBodyCheck::Send && lastReturnValue_ == kReplyNodeNotFound) {
    const int answer = Ask(A("您需要新添加一个新标题来保存您所做的修改吗？否则您刚才所做的修改将会丢失。"),
                           A("提示"), MB_YESNO | MB_ICONWARNING);
    if (answer == IDYES) {
      RecreateNode(node);
      return false;
    }
    editor->SetModified(false);
    if (selected_ == node) selected_ = nullptr;
    tree_.RemoveNode(node);
    removed = true;
    return true;
  }
  // Why, as far as the server said.
  AnsiString why;
  if (saveRefusal_ == kSaveNoAnswer) {
    why = A("原因：没有收到服务器的回答。\n");
  } else if (saveRefusal_ < 0) {
    const AnsiString text = foundation::GetErrorText(saveRefusal_);
    why = A("原因：") + (text.empty() ? A("服务器拒绝了这次更新") : text) + A("（错误代码 ") +
          std::to_string(saveRefusal_) + A("）\n");
  }
  const int answer = Ask(A("更新数据不成功，是否继续？\n") + why +
                             A("“是”则暂存所做的修改，稍候可再尝试更新，\n"
                               "“否”则留在当前标题，可继续修改\n“取消”则不保存刚才所做的修改。"),
                         A("错误"), MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON2);
  if (answer == IDYES) {
    AnsiString path = info.DocTempFile;
    if (path.empty()) path = tempDir_->UniqueFile("QuillDoctemp.dat");
    if (path.empty() || !WriteFileBytes(path, body)) {
      Ask(A("无法暂存所做的修改，请留在当前标题。"), A("错误"), MB_OK | MB_ICONERROR);
      return false;
    }
    editor->SetModified(false);
    info.DocTempFile = path;
    return true;
  }
  if (answer == IDNO) return false;
  // Cancel: the changes of the body and the attachments are dropped.
  editor->SetModified(false);
  DeleteOwnFile(info.DocTempFile);
  DeleteOwnFile(info.AdjunctFile);
  ClearAdjunctBase(info);
  info.AdjunctChanged = false;
  return true;
}

bool TClientSession::RecreateNode(TTreeNode* node) {
  TProgressScope progress(services_.Progress, kProcessUpload, A("正在重新建立新标题..."), true);
  return Send(requests::RecreateTitle(identity_.UserName, openedDBName_, *node->Info(),
                                      DigestOf(*node->Info()))) == 1;
}

bool TClientSession::SetReadOnlySwitch(bool on) {
  if (on == readOnlySwitch_) return on;
  if (on && IsDocEditable() && services_.Editor &&
      (services_.Editor->Modified() || selected_->Info()->AdjunctChanged ||
       selected_->Info()->InfoChanged)) {
    // Edits are never dropped by locking the editor: they go first.
    if (!SaveNodeOnLeave(selected_)) return readOnlySwitch_;
  }
  readOnlySwitch_ = on;
  if (services_.Editor) services_.Editor->SetReadOnly(!IsDocEditable());
  return readOnlySwitch_;
}

// ---- attachments ----

bool TClientSession::DownloadAdjuncts(TTreeNode* node) {
  if (!node || !node->Info() || node->IsRecycleBin()) return false;
  TProgressScope progress(services_.Progress, kProcessDownload, A("正在从服务器下载附件..."),
                          true);
  const __TreeNodeInfo& info = *node->Info();
  requestNode_ = node;
  const int result =
      Send(requests::GetDbAdjunct(identity_.UserName, openedDBName_, info.TID, DigestOf(info)));
  requestNode_ = nullptr;
  return result == 1;
}

// ---- tree edits ----

TTreeNode* TClientSession::AddNode(TTreeNode* parent, const AnsiString& title,
                                   const AnsiString& openRights) {
  if (!LibraryOpen() || !parent || !parent->Info() || parent->IsRecycleBin() ||
      (parent->Parent() && parent->Parent()->IsRecycleBin()) || !NodeWritable(parent))
    return nullptr;
  SaveCurrentNode();
  lastAddedNode_ = nullptr;
  TProgressScope progress(services_.Progress, kProcessUpload, A("正在建立新标题..."), true);
  if (Send(requests::AddNewTitle(identity_.UserName, openedDBName_, parent->Info()->TID,
                                 openRights, title)) != 1)
    return nullptr;
  tree_.SetNodeImage(parent);
  return lastAddedNode_;
}

bool TClientSession::DeleteNodes(const std::vector<TTreeNode*>& nodes) {
  if (!LibraryOpen() || nodes.empty()) return false;
  std::vector<AnsiString> tids;
  std::vector<bool> seenDeleted;
  for (TTreeNode* n : nodes) {
    if (!n || !n->Parent() || !n->Info() || !NodeWritable(n)) return false;
    tids.push_back(n->Info()->TID);
    seenDeleted.push_back(n->Info()->Deleted == 1);
  }
  SaveCurrentNode();
  TProgressScope progress(services_.Progress, kProcessUpload, A("正在删除所选标题..."), true);
  return Send(requests::DeleteTitles(identity_.UserName, openedDBName_, tids, seenDeleted)) == 1;
}

bool TClientSession::MoveNodes(const std::vector<TTreeNode*>& nodes, TTreeNode* target, int mode) {
  if (!LibraryOpen() || CheckMove(tree_, nodes, target) != TMoveCheck::Ok) return false;
  target = MoveTarget(tree_, target);
  std::vector<AnsiString> tids;
  if (target == tree_.RecycleBin()) {
    // Into the bin is recycling: DELETETITLE marks the nodes deleted, where
    // MOVETITLE would only give them the bin's id as parent and leave them
    // outside the bin. Nodes already deleted stay (a second delete would
    // remove them for good).
    for (TTreeNode* n : nodes)
      if (n->Info()->Deleted != 1) tids.push_back(n->Info()->TID);
    if (tids.empty()) return false;
    TProgressScope progress(services_.Progress, kProcessUpload, A("正在移动标题..."), true);
    return Send(requests::DeleteTitles(identity_.UserName, openedDBName_, tids,
                                       std::vector<bool>(tids.size(), false))) == 1;
  }
  for (TTreeNode* n : nodes) tids.push_back(n->Info()->TID);
  moveMode_ = mode;
  TProgressScope progress(services_.Progress, kProcessUpload, A("正在移动标题..."), true);
  return Send(requests::MoveTitles(identity_.UserName, openedDBName_, target->Info()->TID,
                                   tids)) == 1;
}

bool TClientSession::RenameNode(TTreeNode* node, const AnsiString& title) {
  if (!node || !node->Info() || node->IsRecycleBin() || !NodeWritable(node)) return false;
  if (title == node->Text) return false;
  node->Info()->Title = title;
  node->Info()->InfoChanged = true;
  node->Text = title;
  tree_.NodeChanged(node);
  return true;
}

bool TClientSession::SetNodeTag(TTreeNode* node, const AnsiString& tag) {
  if (!node || !node->Info() || node->IsRecycleBin() || !NodeWritable(node)) return false;
  node->Info()->Tag = tag;
  node->Info()->InfoChanged = true;
  if (node == selected_) {
    const AnsiString star = tag.empty() ? AnsiString() : A("★");
    Notify([&star](ISessionEvents& e) { e.StatusText(2, star); });
  }
  tree_.NodeChanged(node);
  return true;
}

}  // namespace client
