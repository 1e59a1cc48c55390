// TClientSession: a save that meets another user's save. Before a body goes
// to the server, the server's body is read (GETDBDOC, which the protocol has
// for it) and compared with what this client last read or wrote; when
// another user saved in between, the user decides, and neither text is
// lost whatever the answer. A save refused because another user holds the
// node names the holder when the tree list records one.

#include "client/core/ClientSession.h"
#include "client/core/ClientTexts.h"
#include "client/core/RightsEditorModel.h"
#include "foundation/ProtocolWords.h"
#include "platform/Base64.h"

namespace client {

using platform::IDNO;
using platform::IDYES;
using platform::MB_DEFBUTTON2;
using platform::MB_ICONERROR;
using platform::MB_ICONWARNING;
using platform::MB_OK;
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
                                      const AnsiString& kind, AnsiString* keptPath) {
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
  if (keptPath) *keptPath = kept;
  return true;
}

bool TClientSession::SaveAsNewNodeBeside(TTreeNode* node, const std::string& mine) {
  const __TreeNodeInfo info = *node->Info();
  if (info.ParentID.empty()) return false;
  const AnsiString digest = DigestOf(info);
  lastAddedNode_ = nullptr;
  int result;
  {
    TProgressScope progress(services_.Progress, kProcessUpload, A("正在建立新标题..."), true);
    result = Send(requests::AddNewTitle(identity_.UserName, openedDBName_, info.ParentID,
                                        info.OpenRights,
                                        info.Title + A("（") + identity_.UserName + A("的修改）"),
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
  return true;
}

TClientSession::TBodyCheck TClientSession::CheckServerBody(TTreeNode* node,
                                                           const std::string& mine,
                                                           bool shownInEditor) {
  __TreeNodeInfo& info = *node->Info();
  // A body this client never read has nothing to be compared with.
  if (info.LoadedDocStamp.empty()) return TBodyCheck::Send;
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
    if (reply.ReturnValue < 0) Ask(ServerErrorText(reply.ReturnValue), A("错误"), MB_OK | MB_ICONERROR);
    lastReturnValue_ = 0;
    return TBodyCheck::Failed;
  }
  const std::string theirs = reply.Binary();
  const AnsiString stamp = BodyStamp(theirs);
  if (stamp == info.LoadedDocStamp || theirs == mine) {
    info.LoadedDocStamp = stamp;
    return TBodyCheck::Send;
  }
  const AnsiString text =
      A("标题“") + info.Title +
      A("”的内容在您打开它以后已被其他用户修改并保存到服务器上。\n\n"
        "“是”则用您的内容覆盖服务器上的内容（服务器上的内容先另存到本机文件夹\n") +
      unsent_.Folder() +
      A("\n中），\n“否”则把您的内容保存为同一层的一个新标题，原标题显示其他用户的内容，\n"
        "“取消”则改用服务器上的内容，您的内容保存到上面的本机文件夹中（以后可以取回）。");
  const int answer = Ask(text, A("内容已被其他用户修改"),
                         MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON2);
  lastReturnValue_ = 0;
  if (answer == IDYES) {
    if (!KeepBytesInStore(theirs, info.TID, "replaced")) {
      Ask(A("无法把服务器上的内容另存到本机文件夹\n") + unsent_.Folder() + A("\n没有覆盖它。"),
          A("错误"), MB_OK | MB_ICONERROR);
      return TBodyCheck::Failed;
    }
    // The user chose to replace this body: the next save compares with it.
    info.LoadedDocStamp = stamp;
    return TBodyCheck::Send;
  }
  if (answer == IDNO) {
    if (!SaveAsNewNodeBeside(node, mine)) {
      lastReturnValue_ = 0;
      Ask(A("无法把您的内容保存为新标题。"), A("错误"), MB_OK | MB_ICONERROR);
      return TBodyCheck::Failed;
    }
  } else if (!KeepBytesInStore(mine, info.TID, "body")) {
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

AnsiString TClientSession::HeldByOtherText(TTreeNode* node) {
  const AnsiString text = ServerErrorText(kReplyMarkedByOther);
  const AnsiString holder = node && node->Info() ? node->Info()->ModifyUser : AnsiString();
  // The tree list records the mark as it was when the list was last built;
  // without a record the client cannot tell who holds the node.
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
  return text + A("\n\n据标题列表的记录，编辑它的是“") + name + A("”。");
}

}  // namespace client
