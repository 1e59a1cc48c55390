// TClientSession: a save that meets another user's save. Before a body goes
// to the server, the server's body is read (GETDBDOC, which the protocol has
// for it) and compared with what this client last read or wrote; when
// another user saved in between, the user decides, and neither text is
// lost whatever the answer: a body the user chose to overwrite is first
// kept as a node in the library's recycle bin (else in the unsent store),
// and only then overwritten. Attachment containers are read (GETDBADJUCT)
// and merged entry by entry, node information is sent over the server's
// present record (GETDBTREE). A save refused because another user holds the
// node names the holder when a tree list records one.
//
// Every body and container write names the server's value it was made from
// (BASESTAMP): another save that lands between the read and the write makes
// the server refuse the write (kReplyBaseChanged), and the save reads and
// checks again, so the newer value is asked about or merged, never replaced
// unseen.

#include "client/core/AdjunctMerge.h"
#include "client/core/ClientSession.h"
#include "client/core/ClientTexts.h"
#include "client/core/RightsEditorModel.h"
#include "client/core/UnsentOffer.h"
#include "foundation/ProtocolWords.h"
#include "platform/Base64.h"
#include "platform/Paths.h"

namespace client {

using platform::IDNO;
using platform::IDYES;
using platform::MB_DEFBUTTON2;
using platform::MB_ICONERROR;
using platform::MB_ICONINFORMATION;
using platform::MB_ICONWARNING;
using platform::MB_OK;
using platform::MB_YESNO;
using platform::MB_YESNOCANCEL;

bool TClientSession::RefuseStrayReply(const AnsiString& requestOp, const TServerReply& reply) {
  if (!reply.Arrived || !reply.HasRoot || ReplyAnswers(requestOp, reply)) return false;
  lastReturnValue_ = 0;
  Ask(A("服务器的回答（") + reply.OpName.substr(0, 40) + A("）不是对这个请求（") + requestOp +
          A("）的回答，客户端没有采用它，这次操作没有完成。"),
      A("错误"), MB_OK | MB_ICONERROR);
  return true;
}

bool TClientSession::FetchServerBody(TTreeNode* node, TServerReply& reply) {
  reply = TServerReply();
  if (busy_ || !services_.Link) return false;
  const __TreeNodeInfo& info = *node->Info();
  {
    TProgressScope progress(services_.Progress, kProcessDownload,
                            A("正在检查服务器上的文章内容..."), true);
    reply = ExchangeRequest(
        requests::GetDbDoc(identity_.UserName, openedDBName_, info.TID, DigestOf(info)), true);
  }
  if (RefuseStrayReply(foundation::GETDBDOC, reply)) {
    reply = TServerReply();
    return false;
  }
  if (!IsAccepted(reply, TAcceptRule::NonNegative) || !reply.HasBinary()) return false;
  ApplyAdjunctSize(node, reply);
  return true;
}

bool TClientSession::KeepBytesInStore(const std::string& bytes, const AnsiString& tid,
                                      const AnsiString& kind, AnsiString* keptPath,
                                      const AnsiString& baseStamp) {
  AnsiString file = tempDir_->UniqueFile("QuillDoctemp.dat");
  if (file.empty() || !WriteFileBytes(file, bytes)) {
    DeleteOwnFile(file);
    return false;
  }
  const AnsiString kept = unsent_.Keep(file, openedDBName_, tid, kind);
  if (kept.empty()) {
    DeleteOwnFile(file);
    return false;
  }
  if (!baseStamp.empty()) KeepUnsentBase(kept, baseStamp);
  // The user's own text goes with the node's record, as at a close.
  if (kind != "replaced")
    if (const TTreeNode* n = tree_.FindNodeByTID(tid); n && n->Info()) KeepUnsentNode(kept, *n->Info());
  if (keptPath) *keptPath = kept;
  return true;
}

bool TClientSession::SaveAsNewNodeBeside(TTreeNode* node, const std::string& mine,
                                         const AnsiString& title) {
  const __TreeNodeInfo info = *node->Info();
  if (info.ParentID.empty()) return false;
  const AnsiString digest = DigestOf(info);
  lastAddedNode_ = nullptr;
  int result;
  {
    TProgressScope progress(services_.Progress, kProcessUpload, A("正在建立新标题..."), true);
    result = Send(requests::AddNewTitle(identity_.UserName, openedDBName_, info.ParentID,
                                        info.OpenRights,
                                        title.empty() ? info.Title + A("（") + identity_.UserName +
                                                            A("的修改）")
                                                      : title,
                                        digest));
  }
  TTreeNode* added = lastAddedNode_;
  if (result != 1 || !added || !added->Info()) return false;
  __TreeNodeInfo& made = *added->Info();
  // The copy is protected by the same password, which the user gave already.
  if (!digest.empty()) nodePasswords_[made.TID] = digest;
  {
    TProgressScope progress(services_.Progress, kProcessUpload,
                            A("正在更新文章内容到服务器..."), true);
    requestNode_ = added;
    result = Send(requests::SetDbDoc(openedDBName_, identity_.UserName, made.TID, mine, digest));
    requestNode_ = nullptr;
  }
  if (result != 1) return false;
  made.LoadedDocStamp = BodyStamp(mine);
  lastAddedNode_ = added;
  return true;
}

AnsiString TClientSession::KeepReplacedBody(TTreeNode* node, const std::string& theirs) {
  const __TreeNodeInfo info = *node->Info();
  const AnsiString title = info.Title + A("（被") + identity_.UserName + A("覆盖的内容）");
  // A node of its own, in the recycle bin: everybody who may read the
  // original finds the text there, and nothing else of the tree changes.
  const bool suppress = SuppressTreeChange;
  SuppressTreeChange = true;
  const bool wasQuiet = allQuiet_;
  allQuiet_ = true;
  bool onServer = false;
  if (SaveAsNewNodeBeside(node, theirs, title) && lastAddedNode_ && lastAddedNode_->Info()) {
    const AnsiString tid = lastAddedNode_->Info()->TID;
    TProgressScope progress(services_.Progress, kProcessUpload, A("正在移动标题..."), true);
    onServer =
        Send(requests::DeleteTitles(identity_.UserName, openedDBName_, {tid}, {false})) == 1;
    if (!onServer) {
      // It stays beside the original then, which is as easy to find.
      TTreeNode* made = tree_.FindNodeByTID(tid);
      onServer = made != nullptr;
    }
  }
  allQuiet_ = wasQuiet;
  SuppressTreeChange = suppress;
  if (onServer)
    return A("服务器上原来的内容已保存为数据库回收站中的标题“") + title + A("”。");
  AnsiString kept;
  if (KeepBytesInStore(theirs, info.TID, "replaced", &kept))
    return A("服务器上原来的内容已保存到本机文件\n") + kept + A("\n中，下次启动时会提示您。");
  return AnsiString();
}

void TClientSession::SettleReplaced(TTreeNode* node, bool saved) {
  if (replaced_.Node != node || !node) {
    replaced_ = TReplaced();
    return;
  }
  const AnsiString where = std::move(replaced_.Where);
  replaced_ = TReplaced();
  // The copy was made before the overwrite was sent: it stays whatever the
  // answer, since a lost reply may hide an overwrite that happened.
  const AnsiString outcome = saved                  ? A("您的内容已保存到服务器上。\n")
                             : lastReturnValue_ < 0 ? A("您的内容没有覆盖服务器上的内容。\n")
                                                    : A("没有收到服务器的回答，不能确定您的内容是否已覆盖服务器上的内容。\n");
  Ask(outcome + where, A("提示"), MB_OK | MB_ICONINFORMATION);
}

TClientSession::TBodyCheck TClientSession::CheckServerBody(TTreeNode* node,
                                                           const std::string& mine,
                                                           bool shownInEditor, AnsiString& base) {
  __TreeNodeInfo& info = *node->Info();
  base.clear();
  // A body this client never read has nothing to be compared with.
  if (info.LoadedDocStamp.empty()) return TBodyCheck::Send;
  for (int round = 1;; ++round) {
    TServerReply reply;
    if (!FetchServerBody(node, reply)) {
      if (!reply.Arrived || !reply.HasRoot) {
        lastReturnValue_ = 0;
        return TBodyCheck::Failed;
      }
      lastReturnValue_ = reply.ReturnValue;
      // A node the server no longer has: the save's own answer offers to make
      // it again.
      if (reply.ReturnValue == kReplyNodeNotFound) return TBodyCheck::Send;
      if (reply.ReturnValue < 0)
        Ask(ServerErrorText(reply.ReturnValue), A("错误"), MB_OK | MB_ICONERROR);
      lastReturnValue_ = 0;
      return TBodyCheck::Failed;
    }
    const std::string theirs = reply.Binary();
    const AnsiString stamp = BodyStamp(theirs);
    if (stamp == info.LoadedDocStamp || theirs == mine) {
      info.LoadedDocStamp = stamp;
      base = stamp;
      return TBodyCheck::Send;
    }
    // Before the user is asked, the node is claimed by writing back the very
    // body just read: the server refuses it while another user holds the
    // node (then nothing is asked, replaced or kept), and once it is taken
    // nobody else can save the node while the user thinks about the answer.
    // A save that came in between makes the claim fail; the check reads
    // again.
    const int claimed = PutBody(node, info, theirs, stamp,
                                {kReplyMarkedByOther, kReplyNodeNotFound, kReplyBaseChanged}, false);
    if (claimed != 1) {
      if (lastReturnValue_ == kReplyBaseChanged && round < kWriteRounds) continue;
      if (lastReturnValue_ == kReplyNodeNotFound) return TBodyCheck::Send;
      if (lastReturnValue_ == kReplyMarkedByOther)
        Ask(HeldByOtherText(node), A("错误"), MB_OK | MB_ICONERROR);
      if (lastReturnValue_ == kReplyBaseChanged)
        Ask(ServerErrorText(kReplyBaseChanged), A("错误"), MB_OK | MB_ICONERROR);
      lastReturnValue_ = 0;
      return TBodyCheck::Failed;
    }
    const AnsiString text =
        A("标题“") + info.Title +
        A("”的内容在您打开它以后已被其他用户修改并保存到服务器上。\n\n"
          "“是”则用您的内容覆盖服务器上的内容（服务器上原来的内容保存为数据库回收站中的标题“") +
        info.Title + A("（被") + identity_.UserName +
        A("覆盖的内容）”，谁都可以从那里取回），\n"
          "“否”则把您的内容保存为同一层的一个新标题，原标题显示其他用户的内容，\n"
          "“取消”则改用服务器上的内容，您的内容保存到本机文件夹\n") +
        unsent_.Folder() + A("\n中（下次启动时会提示您发送）。");
    const int answer = Ask(text, A("内容已被其他用户修改"),
                           MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON2);
    lastReturnValue_ = 0;
    if (answer == IDYES) {
      // The other user's text is copied before anything replaces it: a lost
      // reply to the overwrite, or a copy that cannot be made, must not leave
      // that text nowhere.
      const AnsiString where = KeepReplacedBody(node, theirs);
      if (where.empty()) {
        Ask(A("无法先保存服务器上原来的内容（既不能保存为数据库回收站中的标题，也不能保存到本机文件夹\n") +
                unsent_.Folder() +
                A("\n中），为免丢失其他用户的内容，您的内容没有覆盖服务器上的内容。"),
            A("错误"), MB_OK | MB_ICONERROR);
        return TBodyCheck::Failed;
      }
      replaced_.Node = node;
      replaced_.Where = where;
      // The overwrite lands only on the text just copied. The stamp stays: a
      // save the server refuses asks again next time.
      base = stamp;
      return TBodyCheck::Send;
    }
    if (answer == IDNO) {
      if (!SaveAsNewNodeBeside(node, mine)) {
        lastReturnValue_ = 0;
        Ask(A("无法把您的内容保存为新标题。"), A("错误"), MB_OK | MB_ICONERROR);
        return TBodyCheck::Failed;
      }
    } else if (!KeepBytesInStore(mine, info.TID, "body", nullptr, info.LoadedDocStamp)) {
      Ask(A("无法把您的内容保存到本机文件夹\n") + unsent_.Folder() + A("\n仍然保留您的内容。"),
          A("错误"), MB_OK | MB_ICONERROR);
      return TBodyCheck::Failed;
    }
    // The node shows the other user's body now; the user's is safe elsewhere.
    info.LoadedDocStamp = stamp;
    if (shownInEditor && services_.Editor) {
      lastDocBytes_ = theirs;
      services_.Editor->SetReadOnly(false);
      services_.Editor->LoadRichText(theirs);
      services_.Editor->SetModified(false);
      services_.Editor->SetReadOnly(!IsDocEditable());
    }
    return TBodyCheck::Settled;
  }
}

int TClientSession::SendBodyChecked(TTreeNode* node, const std::string& body, bool shownInEditor,
                                    bool quiet, TBodyCheck& check) {
  __TreeNodeInfo& info = *node->Info();
  for (int round = 1;; ++round) {
    AnsiString base;
    check = CheckServerBody(node, body, shownInEditor, base);
    if (check != TBodyCheck::Send) return 0;
    const int result =
        PutBody(node, info, body, base, {kReplyMarkedByOther, kReplyBaseChanged}, quiet);
    SettleReplaced(node, result == 1);
    if (result == 1) {
      info.LoadedDocStamp = BodyStamp(body);
      return 1;
    }
    // Another save came between the check and the write: checked again.
    if (lastReturnValue_ != kReplyBaseChanged) return 0;
    if (round >= kWriteRounds) {
      if (!quiet) Ask(ServerErrorText(kReplyBaseChanged), A("错误"), MB_OK | MB_ICONERROR);
      return 0;
    }
  }
}

AnsiString TClientSession::HeldByOtherText(TTreeNode* node) {
  const AnsiString text = ServerErrorText(kReplyMarkedByOther) +
                          A("\n您的修改没有保存到服务器上，服务器上的内容也没有被改动。");
  if (!node || !node->Info() || busy_ || !services_.Link) return text;
  // Only a tree list read now names the holder: the server writes each
  // node's present mark into the list it hands out, while the one this
  // client loaded shows whoever held the node then (perhaps long gone), or
  // nobody where a save alone claimed it. No list, no name.
  AnsiString holder;
  const TServerReply tree =
      ExchangeRequest(requests::GetDbTree(identity_.UserName, openedDBName_), false);
  if (IsAccepted(tree, TAcceptRule::NonNegative, foundation::GETDBTREE) && tree.HasBinary()) {
    TLibraryTree fresh;
    if (fresh.LoadTreeFile(tree.Binary(), identity_.UserID))
      if (TTreeNode* n = fresh.FindNodeByTID(node->Info()->TID); n && n->Info())
        holder = n->Info()->ModifyUser;
  }
  if (holder.empty() || holder == "0" || holder == identity_.UserID) return text;
  AnsiString name = holder;
  if (!busy_ && services_.Link) {
    TRequestMessage request(foundation::GETUSERLIST);
    request.Add(foundation::USERNAME, identity_.UserName).Add(foundation::GETUSERLIST, openedDBName_);
    const TServerReply reply = ExchangeRequest(request, false);
    if (IsAccepted(reply, TAcceptRule::ExactlyOne, foundation::GETUSERLIST)) {
      TRightsEditorModel users;
      users.LoadUsers(platform::Base64Decode(reply.Field(foundation::GETUSERLIST)));
      name = users.DisplayName(holder);
    }
  }
  return text + A("\n\n现在编辑它的是“") + name + A("”。");
}

// ---- attachments ----

void TClientSession::SetAdjunctBase(TTreeNode* node, const std::string& bytes) {
  if (!node || !node->Info()) return;
  __TreeNodeInfo& info = *node->Info();
  ClearAdjunctBase(info);
  if (!bytes.empty()) {
    AnsiString file = tempDir_->UniqueFile("QuillAdjunctbase.dat");
    if (file.empty() || !WriteFileBytes(file, bytes)) {
      DeleteOwnFile(file);
      return;  // unknown: a later upload merges as for a container of an older run
    }
    info.AdjunctBaseFile = file;
  }
  info.AdjunctBaseStamp = BodyStamp(bytes);
}

void TClientSession::ClearAdjunctBase(__TreeNodeInfo& info) {
  DeleteOwnFile(info.AdjunctBaseFile);
  info.AdjunctBaseStamp.clear();
}

int TClientSession::PutBody(TTreeNode* node, const __TreeNodeInfo& info, const std::string& bytes,
                            const AnsiString& base, std::vector<int> quietCodes, bool allQuiet) {
  TProgressScope progress(services_.Progress, kProcessUpload, A("正在更新文章内容到服务器..."), true);
  requestNode_ = node;
  const int result = SendQuiet(
      requests::SetDbDoc(openedDBName_, identity_.UserName, info.TID, bytes, DigestOf(info), base),
      std::move(quietCodes), allQuiet);
  requestNode_ = nullptr;
  return result;
}

bool TClientSession::ReadAdjunctBase(const __TreeNodeInfo& info, std::string& bytes) const {
  bytes.clear();
  if (info.AdjunctBaseStamp.empty()) return false;
  if (info.AdjunctBaseFile.empty()) return info.AdjunctBaseStamp == BodyStamp(std::string());
  return ReadFileBytes(info.AdjunctBaseFile, bytes) && BodyStamp(bytes) == info.AdjunctBaseStamp;
}

bool TClientSession::FetchServerAdjuncts(TTreeNode* node, TServerReply& reply, bool quiet) {
  reply = TServerReply();
  if (busy_ || !services_.Link) return false;
  const __TreeNodeInfo& info = *node->Info();
  reply = ExchangeRequest(
      requests::GetDbAdjunct(identity_.UserName, openedDBName_, info.TID, DigestOf(info)), !quiet);
  if (RefuseStrayReply(foundation::GETDBADJUCT, reply)) {
    reply = TServerReply();
    return false;
  }
  if (IsAccepted(reply, TAcceptRule::NonNegative)) return true;
  lastReturnValue_ = reply.Arrived && reply.HasRoot ? reply.ReturnValue : 0;
  if (!quiet && reply.Arrived && reply.HasRoot && reply.ReturnValue < 0)
    Ask(ServerErrorText(reply.ReturnValue), A("错误"), MB_OK | MB_ICONERROR);
  return false;
}

int TClientSession::SendAdjunctsChecked(TTreeNode* node, bool quiet) {
  __TreeNodeInfo& info = *node->Info();
  std::string mine;
  if (!ReadFileBytes(info.AdjunctFile, mine)) return 0;
  std::string base;
  const bool known = ReadAdjunctBase(info, base);
  for (int round = 1;; ++round) {
    TServerReply reply;
    if (!FetchServerAdjuncts(node, reply, quiet)) return 0;
    const std::string theirs = reply.Binary();
    const bool unchanged = known ? BodyStamp(theirs) == info.AdjunctBaseStamp : theirs.empty();
    std::string bytes = mine;
    TAdjunctMergeReport report;
    bool merged = false;
    if (!unchanged && theirs != bytes) {
      std::string out;
      if (!MergeAdjuncts(known ? &base : nullptr, mine, theirs, out, report)) {
        if (!quiet)
          Ask(A("标题“") + info.Title + A("”的附件在服务器上已被其他用户修改，但附件数据已损坏，无法合并；您的附件没有发送。"),
              A("错误"), MB_OK | MB_ICONERROR);
        return 0;
      }
      // The local container becomes the merge only once the server took it:
      // kept for later, it merges again with whatever the server has then.
      bytes = std::move(out);
      merged = true;
    }
    // Written only over the container the merge was made with.
    requestNode_ = node;
    const int result = SendQuiet(requests::SetDbAdjunct(openedDBName_, identity_.UserName,
                                                        info.TID, bytes, DigestOf(info),
                                                        BodyStamp(theirs)),
                                 {kReplyMarkedByOther, kReplyBaseChanged}, quiet);
    requestNode_ = nullptr;
    if (result != 1) {
      // Another save came between the read and the write: merged again.
      if (lastReturnValue_ == kReplyBaseChanged && round < kWriteRounds) continue;
      if (!quiet && lastReturnValue_ == kReplyMarkedByOther)
        Ask(HeldByOtherText(node), A("错误"), MB_OK | MB_ICONERROR);
      if (!quiet && lastReturnValue_ == kReplyBaseChanged)
        Ask(ServerErrorText(kReplyBaseChanged), A("错误"), MB_OK | MB_ICONERROR);
      return 0;
    }
    info.AdjunctChanged = false;
    if (merged) {
      // The server holds the merge; the local container follows it (a failed
      // write only makes the next opening fetch the server's again).
      if (!WriteFileBytes(info.AdjunctFile, bytes)) DeleteOwnFile(info.AdjunctFile);
      if (node == selected_) Notify([node](ISessionEvents& e) { e.ListAdjuncts(node); });
    }
    SetAdjunctBase(node, bytes);
    if (merged) Ask(AdjunctMergeText(info.Title, report), A("附件已合并"), MB_OK | MB_ICONINFORMATION);
    return 1;
  }
}

bool TClientSession::UploadAdjuncts(TTreeNode* node) {
  if (!node || !node->Info()) return false;
  __TreeNodeInfo& info = *node->Info();
  if (!info.AdjunctChanged || info.IsRecycleBin() || info.AdjunctFile.empty() ||
      !platform::FileExists(info.AdjunctFile) || !NodeWritable(node))
    return false;
  int result;
  {
    TProgressScope progress(services_.Progress, kProcessUpload, A("正在上传附件到服务器..."),
                            true);
    result = SendAdjunctsChecked(node, false);
  }
  if (result == 1) return true;
  const int answer = Ask(A("更新附件不成功，是否暂时保存？\n如果保存，您刚才所做的修改会暂时保存，\n"
                           "您可以稍候再回来更新到服务器。\n\n“是”则暂时保存，“否”则不保存，\n"),
                         A("更新不成功"), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
  if (answer != IDYES) {
    DeleteOwnFile(info.AdjunctFile);
    ClearAdjunctBase(info);
    info.AdjunctChanged = false;
    if (node == selected_) Notify([node](ISessionEvents& e) { e.ListAdjuncts(node); });
  }
  return false;
}

// ---- node information ----

void TClientSession::TakeInfoBases() {
  for (TTreeNode* n : tree_.Nodes()) {
    __TreeNodeInfo* i = n->Info();
    if (!i || i->IsRecycleBin() || i->InfoChanged) continue;
    i->InfoBase = InfoFieldsOf(*i);
    i->InfoBaseKnown = true;
  }
}

bool TClientSession::FetchFreshTree(TLibraryTree& fresh, bool quiet) {
  if (busy_ || !services_.Link) return false;
  const TServerReply tree =
      ExchangeRequest(requests::GetDbTree(identity_.UserName, openedDBName_), !quiet);
  if (RefuseStrayReply(foundation::GETDBTREE, tree)) return false;
  if (!IsAccepted(tree, TAcceptRule::NonNegative) || !tree.HasBinary()) {
    if (!quiet && tree.Arrived && tree.HasRoot && tree.ReturnValue < 0)
      Ask(ServerErrorText(tree.ReturnValue), A("错误"), MB_OK | MB_ICONERROR);
    return false;
  }
  // A list that does not load finds no node: the records go as they are.
  fresh.LoadTreeFile(tree.Binary(), identity_.UserID);
  return true;
}

bool TClientSession::SendInfoChecked(TTreeNode* node, bool quiet, const TLibraryTree* fresh) {
  __TreeNodeInfo& info = *node->Info();
  __TreeNodeInfo toSend = info;
  std::vector<AnsiString> both;
  std::string basePayload;
  if (info.InfoBaseKnown) {
    // The server's present record: what another user changed meanwhile
    // stays, only this user's changes go over it. The record goes along, so
    // that a change landing after this read stays too.
    TLibraryTree own;
    if (!fresh) {
      if (!FetchFreshTree(own, quiet)) return false;
      fresh = &own;
    }
    if (TTreeNode* n = fresh->FindNodeByTID(info.TID); n && n->Info()) {
      toSend = *n->Info();
      basePayload = requests::NodeInfoPayload(toSend);
      OverlayInfoChanges(info.InfoBase, info, toSend, &both);
    }
  }
  requestNode_ = node;
  const int result = SendQuiet(requests::SetNodeInfo(openedDBName_, identity_.UserName, toSend,
                                                     DigestOf(info), basePayload),
                               {kReplyMarkedByOther}, quiet);
  requestNode_ = nullptr;
  if (result != 1) {
    if (!quiet && lastReturnValue_ == kReplyMarkedByOther)
      Ask(HeldByOtherText(node), A("错误"), MB_OK | MB_ICONERROR);
    return false;
  }
  // The record shows what the server has now, other users' changes included.
  SetInfoFields(info, InfoFieldsOf(toSend));
  info.InfoBase = InfoFieldsOf(toSend);
  info.InfoBaseKnown = true;
  info.InfoChanged = false;
  if (node->Text != info.Title) {
    node->Text = info.Title;
  }
  tree_.NodeChanged(node);
  return true;
}

bool TClientSession::SendNodeInfo(TTreeNode* node) {
  __TreeNodeInfo& info = *node->Info();
  if (info.IsRecycleBin() || !info.InfoChanged) return true;
  bool sent;
  {
    TProgressScope progress(services_.Progress, kProcessUpload,
                            A("正在更新标题信息到服务器..."), true);
    sent = SendInfoChecked(node, false);
  }
  if (sent) return true;
  Ask(A("更新标题信息不成功，您可以稍候再试"), A("更新不成功"), MB_OK | MB_ICONWARNING);
  return false;
}

void TClientSession::TellLinkFailure(const TServerReply& reply) {
  client::TellLinkFailure(services_.Prompter, reply);
}

}  // namespace client
