// TClientSession: identity, libraries (open, new, close, logout) and the
// settling of unsent changes. Nodes: NodeDocuments.cpp; replies:
// ReplyDispatcher.cpp.

#include "client/core/ClientSession.h"

#include <algorithm>

#include "client/core/AdjunctMerge.h"
#include "client/core/UnsentOffer.h"
#include "client/core/ClientSettings.h"
#include "client/core/ClientTexts.h"
#include "foundation/ConfigFile.h"
#include "foundation/ProtocolWords.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"

namespace client {

using platform::IDCANCEL;
using platform::IDNO;
using platform::IDYES;
using platform::MB_DEFBUTTON2;
using platform::MB_ICONERROR;
using platform::MB_ICONWARNING;
using platform::MB_OK;
using platform::MB_YESNO;
using platform::MB_YESNOCANCEL;

// Shows the progress window on construction and hides it on destruction or at the first Hide; a
// null progress makes the scope do nothing.
TProgressScope::TProgressScope(IProgress* progress, int kind, const AnsiString& text, bool withBar)
    : progress_(progress) {
  if (progress_) progress_->ShowProgress(kind, text, withBar);
}

TProgressScope::~TProgressScope() { Hide(); }

// Clearing the pointer makes Hide run once: an explicit Hide followed by the destructor calls
// HideProgress only one time.
void TProgressScope::Hide() {
  if (progress_) progress_->HideProgress();
  progress_ = nullptr;
}

// When an editor is given, it is wrapped in a TBodyReadTracker and services_.Editor is pointed at
// the wrapper, so every later load or clear by any flow reaches BodyLoaded. The wrapper keeps a
// reference to the original editor, which must therefore outlive the session.
TClientSession::TClientSession(const TSessionServices& services)
    : services_(services),
      tempDir_(std::make_unique<TClientTempDir>(services.TempParent)),
      unsent_(services.UnsentFolder) {
  if (services_.Editor) {
    editorTracker_ = std::make_unique<TBodyReadTracker>(
        *services_.Editor, [this](TBodyRead read) { BodyLoaded(read); });
    services_.Editor = editorTracker_.get();
  }
}

// Pending changes are handed to the unsent store while the tree still holds them; a failure to
// keep them is ignored here. The observer is detached before the tree is cleared, and the working
// folder is removed last.
TClientSession::~TClientSession() {
  // Whatever did not reach the server survives the program.
  KeepPending(PendingNodes());
  tree_.SetObserver(nullptr);
  tree_.Clear();
  tempDir_->Remove();
}

// Writes take identityMutex_ so that IdentitySnapshot on another thread never sees a half-copied
// identity; reads on the GUI thread use identity_ directly.
void TClientSession::SetIdentity(const TIdentity& identity) {
  std::lock_guard<std::mutex> lock(identityMutex_);
  identity_ = identity;
}

TIdentity TClientSession::IdentitySnapshot() const {
  std::lock_guard<std::mutex> lock(identityMutex_);
  return identity_;
}

// Without a prompter the box is not shown and the answer is the default button of its type, so
// flows still get an answer.
int TClientSession::Ask(const AnsiString& text, const AnsiString& caption, unsigned type) {
  if (services_.Prompter) return services_.Prompter->MessageBox(text, caption, type);
  return platform::DefaultButton(type);
}

// A refused unread-body save returns an empty reply without marking the session busy or touching
// saveRefusal_. Exceptions from the link are swallowed, so busy_ is always reset. saveRefusal_
// records kSaveNoAnswer when no reply or no root came, and the server's code when it is negative;
// a successful exchange leaves it unchanged.
TServerReply TClientSession::ExchangeRequest(const TRequestMessage& request, bool errorBoxes) {
  if (RefuseUnreadBodySave(request)) return TServerReply();
  busy_ = true;
  TServerReply reply;
  try {
    reply = services_.Link->Exchange(request, identity_.SVRAddress, TServerPort::Request, errorBoxes);
  } catch (...) {
    reply = TServerReply();
  }
  busy_ = false;
  if (!reply.Arrived || !reply.HasRoot)
    saveRefusal_ = kSaveNoAnswer;
  else if (reply.ReturnValue < 0)
    saveRefusal_ = reply.ReturnValue;
  if (errorBoxes) TellLinkFailure(reply);
  return reply;
}

// Answers 0 without sending while another exchange runs or no link exists. lastReturnValue_ is
// zeroed only when no reply arrived.
int TClientSession::Send(const TRequestMessage& request) {
  if (busy_ || !services_.Link) return 0;
  const TServerReply reply = ExchangeRequest(request, true);
  if (!reply.Arrived) lastReturnValue_ = 0;
  // Another command's reply is never applied: it could move nodes or open an
  // empty body in place of the one asked for.
  if (RefuseStrayReply(request.OpName(), reply)) return 0;
  return OnServerReply(reply);
}

// The caller's quiet codes are swapped in for this one Send and swapped back afterwards, so nested
// flows restore the outer flow's set. allQuiet is ORed in, so an outer all-quiet flow stays quiet
// inside an inner one.
int TClientSession::SendQuiet(const TRequestMessage& request, std::vector<int> quietCodes,
                              bool allQuiet) {
  std::swap(quietCodes_, quietCodes);
  const bool wasAllQuiet = allQuiet_;
  allQuiet_ = allQuiet_ || allQuiet;
  const int result = Send(request);
  std::swap(quietCodes_, quietCodes);
  allQuiet_ = wasAllQuiet;
  return result;
}

// The prefix test (rfind at position 0) deletes, for example, a file under the working folder's
// path, while a path elsewhere is only cleared. Either way the path is emptied, so the field no
// longer names a file.
void TClientSession::DeleteOwnFile(AnsiString& path) {
  // Only files in the client's own folder are ever deleted here.
  if (!path.empty() && tempDir_->Owned() && path.rfind(tempDir_->Path(), 0) == 0)
    platform::DeleteFile(path);
  path.clear();
}

// ---- libraries ----

bool TClientSession::ListLibraries(const AnsiString& address, std::vector<AnsiString>& names) {
  // The empty address is checked before Busy, so this box shows even while an exchange runs.
  if (address.empty()) {
    Ask(A("请先输入服务器地址"), A("错误"), MB_OK | MB_ICONERROR);
    return false;
  }
  // This exchange uses the given address, not SVRAddress, and bypasses ExchangeRequest, so neither
  // the unread-body guard nor saveRefusal_ is involved.
  if (busy_ || !services_.Link) return false;
  busy_ = true;
  TServerReply reply;
  {
    TProgressScope progress(services_.Progress, kProcessDownload,
                            A("正在从服务器下载列表..."), false);
    try {
      reply = services_.Link->Exchange(requests::GetDbList(identity_.UserName), address,
                                       TServerPort::Request, true);
    } catch (...) {
      reply = TServerReply();
    }
  }
  // The progress scope has closed by now, so a failure box appears without the progress window
  // over it.
  busy_ = false;
  TellLinkFailure(reply);
  if (!reply.Arrived || !reply.HasRoot) return false;
  if (IsAccepted(reply, TAcceptRule::ExactlyOne, foundation::GETDBLIST)) {
    names = SplitCommaText(reply.Field(foundation::GETDBLIST));
    return true;
  }
  Ask(A("无法取得数据库文件列表！\n请与管理员联系，或者稍候再试。"), A("错误"),
      MB_OK | MB_ICONERROR);
  return false;
}

// Without load only the name is checked with GETDBTREE and recorded; the tree, editor and
// selection stay. With load, the open node is saved under the old library's name first, and unsent
// changes are settled only when switching to another library.
bool TClientSession::OpenLibrary(const AnsiString& name, bool load) {
  if (name.empty() || !identity_.LoggedIn()) return false;
  if (load) {
    // The open node goes to the server under its own library's name before
    // anything changes; what cannot go stays with the user.
    if (selected_ && !SaveNodeOnLeave(selected_)) return false;
    if (LibraryOpen() && name != openedDBName_ && !SettleUnsent()) return false;
  }
  int result;
  {
    TProgressScope progress(services_.Progress, kProcessDownload,
                            A("正在从服务器下载数据库标题列表..."), true);
    // The tree file is created once and reused on later openings, until ResetLibrary deletes and
    // clears it.
    if (treeFile_.empty()) treeFile_ = tempDir_->UniqueFile("Tree.dat");
    result = Send(requests::GetDbTree(identity_.UserName, name));
  }
  // The rights clipboard is emptied whether or not the download succeeded; on failure the old
  // library and tree stay.
  CopiedOpenRights.clear();
  if (result != 1) return false;
  // Computed before openedDBName_ changes; it decides whether passwords are forgotten and whether
  // pending changes are carried into the new tree.
  const bool switching = openedDBName_ != name;
  openedDBName_ = name;
  if (!load) return true;

  // Tree events are suppressed while nodes are replaced, and the previous setting is restored
  // before any box is shown.
  const bool suppress = SuppressTreeChange;
  SuppressTreeChange = true;
  Notify([](ISessionEvents& e) { e.SetLibraryActionsEnabled(false); });
  Notify([](ISessionEvents& e) { e.CloseHtmlView(); });
  selected_ = nullptr;
  requestNode_ = nullptr;
  editorLevel_ = 3;
  if (switching) nodePasswords_.clear();
  if (services_.Editor) {
    services_.Editor->Clear();
    services_.Editor->SetModified(false);
  }
  // Reloading the same library keeps what was not sent yet.
  std::vector<__TreeNodeInfo> pending;
  // Pending records are copied by value before LoadTreeFile replaces the nodes the pointers point
  // at.
  if (!switching)
    for (TTreeNode* n : PendingNodes()) pending.push_back(*n->Info());
  const bool readable = tree_.LoadTreeFile(treeBytes_, identity_.UserID);
  // The fresh list's fields become every record's base first; CarryPending then puts back the old
  // base for records changed locally, so their next send is checked against what they were made
  // from.
  TakeInfoBases();
  CarryPending(std::move(pending));
  SuppressTreeChange = suppress;
  if (!readable) {
    Ask(A("无法读取数据库“") + name +
            A("”的标题列表：服务器送来的列表已经损坏、不完整或者层次太深。\n请与管理员联系。"),
        A("错误"), MB_OK | MB_ICONERROR);
    CloseLibrary();
    return false;
  }
  // A list with at most one node is taken as no right to open the library.
  if (tree_.Count() <= 1) {
    Ask(A("您没有权限打开这个文档。"), A("错误"), MB_OK | MB_ICONERROR);
    CloseLibrary();
    return false;
  }
  AfterLibraryOpened();
  // Nothing opens on loading: the recycle bin is selected.
  selected_ = tree_.RecycleBin();
  Notify([this](ISessionEvents& e) { e.SelectNode(selected_); });
  return true;
}

// The editor stays empty and read-only until a node is opened. The name is saved to the login
// configuration and moved into the history list.
void TClientSession::AfterLibraryOpened() {
  if (services_.Editor) {
    services_.Editor->Clear();
    services_.Editor->SetModified(false);
    services_.Editor->SetReadOnly(true);
  }
  Notify([](ISessionEvents& e) { e.SetLibraryActionsEnabled(true); });
  foundation::WriteConfig(foundation::CFGLOGININFO, "OpenedDBName", openedDBName_);
  WriteHistoryList(AddToHistory(ReadHistoryList(), openedDBName_));
  Notify([this](ISessionEvents& e) {
    e.LibraryOpened(openedDBName_);
    e.HistoryChanged();
  });
}

// When closing the current library is refused or fails, the library just created on the server is
// not opened and false is returned.
bool TClientSession::NewLibrary(const AnsiString& typedName) {
  AnsiString name;
  if (!NormalizeNewLibraryName(typedName, name)) {
    Ask(A("数据库文件名无效：不能含有路径分隔符或“..”。"), A("错误"), MB_OK | MB_ICONERROR);
    return false;
  }
  int result;
  {
    TProgressScope progress(services_.Progress, kProcessUpload, A("正在建立新数据库..."), false);
    result = Send(requests::NewDbCreate(identity_.UserName, name));
  }
  if (result != 1) return false;
  if (!CloseLibrary()) return false;
  return OpenLibrary(name, true);
}

// The recycle bin and nodes without a record never count. Changed attachments count only when a
// container file exists.
std::vector<TTreeNode*> TClientSession::PendingNodes() const {
  std::vector<TTreeNode*> out;
  for (TTreeNode* n : tree_.Nodes()) {
    const __TreeNodeInfo* i = n->Info();
    if (!i || i->IsRecycleBin()) continue;
    if (!i->DocTempFile.empty() || (i->AdjunctChanged && !i->AdjunctFile.empty()) ||
        i->InfoChanged)
      out.push_back(n);
  }
  return out;
}

// Each node's body, attachments and record are tried in turn even after an earlier one fails,
// because each send happens before `all` is combined. A stash is deleted when it was stored or
// when the check settled the conflict another way; an unreadable stash stays and makes the result
// false.
bool TClientSession::RetryPending(const std::vector<TTreeNode*>& nodes) {
  bool all = true;
  for (TTreeNode* n : nodes) {
    __TreeNodeInfo& i = *n->Info();
    if (!i.DocTempFile.empty()) {
      std::string body;
      if (ReadFileBytes(i.DocTempFile, body)) {
        // The stash was made from the body this client had read: another
        // user's save since then is settled first, as on a direct save.
        TBodyCheck check = TBodyCheck::Failed;
        if (SendBodyChecked(n, body, n == selected_, true, check) == 1 ||
            check == TBodyCheck::Settled)
          DeleteOwnFile(i.DocTempFile);
      }
      all = all && i.DocTempFile.empty();
    }
    if (i.AdjunctChanged && !i.AdjunctFile.empty()) {
      SendAdjunctsChecked(n, true);
      all = all && !i.AdjunctChanged;
    }
    if (i.InfoChanged) {
      SendInfoChecked(n, true);
      all = all && !i.InfoChanged;
    }
  }
  return all;
}

bool TClientSession::KeepPending(const std::vector<TTreeNode*>& nodes) {
  bool all = true;
  // The call comes before `&& all`, so short-circuiting never skips keeping a node after an
  // earlier failure.
  for (TTreeNode* n : nodes) all = KeepRecord(*n->Info()) && all;
  return all;
}

// A local field is cleared only when its file was kept; otherwise it stays pending and the result
// is false. Records whose body and attachments were both kept are recorded once for each kind.
bool TClientSession::KeepRecord(__TreeNodeInfo& i) {
  bool all = true;
  // Each kept file goes with what it was made from, so that sending it
  // later meets another user's change as a save does, and with the node's
  // record, so that a node deleted for good meanwhile is made anew whole.
  if (!i.DocTempFile.empty()) {
    const AnsiString kept = unsent_.Keep(i.DocTempFile, openedDBName_, i.TID, "body");
    if (!kept.empty()) {
      if (!i.LoadedDocStamp.empty()) KeepUnsentBase(kept, i.LoadedDocStamp);
      KeepUnsentNode(kept, i);
      i.DocTempFile.clear();
    } else {
      all = false;
    }
  }
  if (i.AdjunctChanged && !i.AdjunctFile.empty()) {
    std::string base;
    // The base is read before ClearAdjunctBase below drops it.
    const bool known = ReadAdjunctBase(i, base);
    const AnsiString kept = unsent_.Keep(i.AdjunctFile, openedDBName_, i.TID, "adjuncts");
    if (!kept.empty()) {
      if (known) KeepUnsentBase(kept, base);
      KeepUnsentNode(kept, i);
      i.AdjunctFile.clear();
      ClearAdjunctBase(i);
      i.AdjunctChanged = false;
    } else {
      all = false;
    }
  }
  // The record has no file of its own, so its payload is written to a working file first. The kept
  // base is the same payload built from a copy carrying InfoBase's fields.
  if (i.InfoChanged) {
    const AnsiString file = tempDir_->UniqueFile("NodeInfo.xml");
    const std::string payload = requests::NodeInfoPayload(i);
    const AnsiString kept = !file.empty() && WriteFileBytes(file, payload)
                                ? unsent_.Keep(file, openedDBName_, i.TID, "info")
                                : AnsiString();
    if (!kept.empty()) {
      if (i.InfoBaseKnown) {
        __TreeNodeInfo base = i;
        SetInfoFields(base, i.InfoBase);
        KeepUnsentBase(kept, requests::NodeInfoPayload(base));
      }
      i.InfoChanged = false;
    } else {
      all = false;
    }
  }
  return all;
}

// Records are matched by TID. A node missing from the new list, or now the recycle bin, has its
// changes kept in the store. Otherwise stash and attachment state move over whatever InfoChanged
// says, while the information fields move only when they were changed locally; then the title is
// redrawn.
void TClientSession::CarryPending(std::vector<__TreeNodeInfo> pending) {
  for (__TreeNodeInfo& old : pending) {
    TTreeNode* node = tree_.FindNodeByTID(old.TID);
    if (!node || !node->Info() || node->IsRecycleBin()) {
      // The node is gone from the new list: its changes go to the store.
      KeepRecord(old);
      continue;
    }
    __TreeNodeInfo& now = *node->Info();
    now.DocTempFile = old.DocTempFile;
    now.AdjunctFile = old.AdjunctFile;
    now.AdjunctChanged = old.AdjunctChanged;
    now.LoadedDocStamp = old.LoadedDocStamp;
    now.AdjunctBaseStamp = old.AdjunctBaseStamp;
    now.AdjunctBaseFile = old.AdjunctBaseFile;
    if (old.InfoChanged) {
      now.InfoBase = old.InfoBase;
      now.InfoBaseKnown = old.InfoBaseKnown;
      // The fields the user changed locally win until they are sent.
      now.Title = old.Title;
      now.Tag = old.Tag;
      now.OpenRights = old.OpenRights;
      now.PassWord = old.PassWord;
      now.NodeIcon = old.NodeIcon;
      now.BookMarks = old.BookMarks;
      now.KeepField1 = old.KeepField1;
      now.KeepField2 = old.KeepField2;
      now.KeepField3 = old.KeepField3;
      now.KeepField4 = old.KeepField4;
      now.InfoChanged = true;
      node->Text = now.Title;
      tree_.NodeChanged(node);
    }
  }
}

// "是" with a partial success asks again with the new count: for example, 3 pending with 2 sent
// gives a second box naming 1. A failure to keep ends with an error box and false. "取消", like any
// other answer, keeps the user in the library.
bool TClientSession::SettleUnsent() {
  for (;;) {
    const std::vector<TTreeNode*> pending = PendingNodes();
    if (pending.empty()) return true;
    const AnsiString text =
        A("有 ") + std::to_string(pending.size()) +
        A(" 个标题的修改还没有更新到服务器。\n“是”则再次尝试更新，\n“否”则把这些修改保存到本机文件夹\n") +
        unsent_.Folder() + A("\n中（以后可以从那里取回），\n“取消”则留在当前数据库。");
    const int answer = Ask(text, A("提示"), MB_YESNOCANCEL | MB_ICONWARNING);
    if (answer == IDYES) {
      if (RetryPending(pending)) return true;
      continue;
    }
    if (answer == IDNO) {
      if (KeepPending(pending)) return true;
      Ask(A("无法把未更新的修改保存到本机文件夹\n") + unsent_.Folder(), A("错误"),
          MB_OK | MB_ICONERROR);
      return false;
    }
    return false;
  }
}

// With no library open, nothing is sent. Refused means the user stayed on the node or cancelled
// the settling; Failed means CLOSEDB was not confirmed, and the library stays open locally.
TClientSession::TClose TClientSession::CloseLibraryImpl() {
  if (!LibraryOpen()) return TClose::Closed;
  if (selected_ && !SaveNodeOnLeave(selected_)) return TClose::Refused;
  if (!SettleUnsent()) return TClose::Refused;
  int result;
  {
    TProgressScope progress(services_.Progress, kProcessUpload, A("正在关闭数据库..."), false);
    result = Send(requests::CloseDb(openedDBName_, identity_.UserName));
  }
  if (result != 1) return TClose::Failed;
  ResetLibrary();
  return TClose::Closed;
}

bool TClientSession::CloseLibrary() {
  switch (CloseLibraryImpl()) {
    case TClose::Closed:
      return true;
    case TClose::Refused:
      return false;
    case TClose::Failed:
      Ask(A("关闭数据库不成功，请重试。"), A("关闭不成功"), MB_OK | MB_ICONWARNING);
      return false;
  }
  // Reached only by a value outside the three enumerators.
  return false;
}

// DeleteOwnFile clears treeFile_, so the next OpenLibrary makes a new tree file. Tree events are
// suppressed during the reset and restored before LibraryClosed is notified.
void TClientSession::ResetLibrary() {
  const bool suppress = SuppressTreeChange;
  SuppressTreeChange = true;
  if (services_.Editor) {
    services_.Editor->Clear();
    services_.Editor->SetModified(false);
  }
  openedDBName_.clear();
  selected_ = nullptr;
  requestNode_ = nullptr;
  lastAddedNode_ = nullptr;
  editorLevel_ = 3;
  foundation::WriteConfig(foundation::CFGLOGININFO, "OpenedDBName", "");
  DeleteOwnFile(treeFile_);
  treeBytes_.clear();
  lastDocBytes_.clear();
  Notify([](ISessionEvents& e) {
    e.SetLibraryActionsEnabled(false);
    e.SetAdjunctActionsEnabled(false);
    e.CloseHtmlView();
    e.ListAdjuncts(nullptr);
  });
  tree_.Clear();
  nodePasswords_.clear();
  unlockedTid_.clear();
  unlockedDoc_ = TServerReply();
  // Nothing unsent is left in the folder now (settled before).
  tempDir_->Empty();
  SuppressTreeChange = suppress;
  Notify([](ISessionEvents& e) { e.LibraryClosed(); });
}

// Returns false only when the close was refused, and then no LOGOUT is sent. It answers true
// whether or not LOGOUT reached the server, and leaves identity_ as it is.
bool TClientSession::Logout() {
  bool closeFailed = false;
  if (LibraryOpen()) {
    const TClose closed = CloseLibraryImpl();
    if (closed == TClose::Refused) return false;
    // The server could not be told; locally the library goes all the same
    // (its unsent changes were settled).
    if (closed == TClose::Failed) {
      ResetLibrary();
      closeFailed = true;
    }
  }
  if (identity_.LoggedIn()) {
    TProgressScope progress(services_.Progress, kProcessUpload, A("正在退出..."), false);
    if (!closeFailed) {
      Send(requests::Logout(identity_.UserName, identity_.UserID));
    } else if (services_.Link && !busy_) {
      // The user was just told the server cannot be reached; the logout is
      // still tried, without telling it a second time.
      try {
        // This goes straight through the link without error boxes and outside ExchangeRequest; any
        // exception is ignored.
        services_.Link->Exchange(requests::Logout(identity_.UserName, identity_.UserID),
                                 identity_.SVRAddress, TServerPort::Request, false);
      } catch (...) {
      }
    }
  }
  return true;
}

}  // namespace client
