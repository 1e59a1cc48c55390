#pragma once
// TClientSession: the main window's logic without widgets. It holds the
// session identity (from the login reply, kept in memory), the open library
// and its tree, the node passwords given while the library is open, the
// working folder, and runs every exchange of the main window through one
// IServerLink, with the user's questions, the editor, the progress window
// and the window's reactions injected (ClientInterfaces.h).
//
// Flows (names as the window's events and actions call them):
//   OpenLibrary / NewLibrary / CloseLibrary / Logout   libraries and session
//   NodeChanging (tree's changing event) -> SaveNodeOnLeave
//   NodeChanged  (tree's change event)   -> rights, password, open the node
//   NodeExpanding                        -> password gate
//   SaveCurrentNode (Ctrl+S), SetReadOnlySwitch
//   AddNode, DeleteNodes, MoveNodes, RenameNode, SetNodeTag   tree edits
//   OnServerReply                        the dispatcher of every reply
//
// Rules that hold throughout:
// - every reply of the main window is accepted when RETURNVALUE >= 0; a
//   negative one shows "抱歉，您所做的操作发生了以下错误：..." (except where a
//   flow asks its own question, e.g. a wrong node password);
// - a request that names the library always names OpenedDBName as it was
//   when the node was opened: switching or closing a library saves the open
//   node first, with the tree's events suppressed;
// - switching, closing or logging out never throws away a body stash or an
//   attachment container whose upload failed: the user retries, keeps them
//   in the unsent store (TUnsentStore) or cancels the close;
// - a node with a password (its record's PassWord is the server's marker)
//   is opened only after the user typed it; its MD5 hex (code page 936) goes
//   as NODEPASSWORD with every request on that node while the library stays
//   open; -42 means the password was wrong and it is forgotten;
// - actions run only when they may: no CLOSEDB without an open library;
// - a body is sent only after the server's copy was read and found to be the
//   one this client last read or wrote (__TreeNodeInfo::LoadedDocStamp). When
//   another user saved it meanwhile, the user is asked (the prompter's
//   MB_YESNOCANCEL box): "是" overwrites it (once the server took the save,
//   their body becomes a node beside it moved into the library's recycle bin,
//   or, failing that, a "replaced" file of the unsent store offered at the
//   next start), "否" keeps the user's body as a new node beside it (same
//   parent, rights and password) and shows theirs, "取消" takes theirs and
//   keeps the user's body in the unsent store. Nothing is lost whatever the
//   answer; where a step fails, the save fails as any other;
// - an attachment container is sent only after the server's was read: when
//   another user saved attachments since this client read them, both sides'
//   entries are merged (AdjunctMerge.h) and the user is told what was merged;
// - node information (SETNODEINFO) goes over the server's present record
//   (a fresh tree list): only the fields this user changed are this user's;
// - whatever goes to the unsent store keeps what it was made from
//   (KeepUnsentBase), so sending it at a later start is checked the same way;
// - a save refused because another user holds the node (-22) replaces and
//   keeps nothing, and names that user when a tree list (the loaded one or
//   a fresh one) records the holder;
// - an exchange that failed (no answer, too slow, cut, damaged) is told
//   through the prompter unless the link has shown it (TellLinkFailure);
// - a reply is applied only when its OPNAME answers the request's
//   (ReplyAnswers); any other is refused with an error box;
// - a body the editor could not read whole (TBodyRead) is shown read-only
//   with the reason, and the node is not editable while it shows; a
//   SETDBDOC for that node is never sent (ExchangeRequest refuses it, so no
//   flow can replace the stored body with what the editor holds of it).
//
// Thread-safety: the GUI thread drives the session. Identity() may be read
// from other threads through IdentitySnapshot() (a copy under a lock).
// Requests do not nest except where a reply handler refreshes the tree list
// after the first exchange ended; a request started while one is running
// (from events pumped by the link) is refused (Busy()).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/core/ClientInterfaces.h"
#include "client/core/ClientTempDir.h"
#include "client/core/LibraryTree.h"
#include "client/core/Protocol.h"
#include "client/core/ServerLink.h"

namespace client {

// Who is logged in, as the login reply said.
struct TIdentity {
  AnsiString UserName;
  AnsiString UserID;
  AnsiString DeptID;
  AnsiString UserType;
  AnsiString DeptName;  // decoded
  AnsiString SVRAddress;
  bool LoggedIn() const { return !UserID.empty(); }
};

// The editor as the session uses it: every load and clear passes here, so
// the session knows whether the editor holds a whole body whichever flow
// loaded it (opening, a stash, another user's body after a save conflict).
class TBodyReadTracker : public IDocumentEditor {
 public:
  TBodyReadTracker(IDocumentEditor& editor, std::function<void(TBodyRead)> loaded)
      : editor_(editor), loaded_(std::move(loaded)) {}
  std::string SaveRichText() override { return editor_.SaveRichText(); }
  TBodyRead LoadRichText(const std::string& bytes) override {
    const TBodyRead read = editor_.LoadRichText(bytes);
    loaded_(read);
    return read;
  }
  void Clear() override {
    editor_.Clear();
    loaded_(TBodyRead::Whole);
  }
  AnsiString PlainText() const override { return editor_.PlainText(); }
  bool Modified() const override { return editor_.Modified(); }
  void SetModified(bool modified) override { editor_.SetModified(modified); }
  void SetReadOnly(bool readOnly) override { editor_.SetReadOnly(readOnly); }

 private:
  IDocumentEditor& editor_;
  std::function<void(TBodyRead)> loaded_;
};

struct TSessionServices {
  IServerLink* Link = nullptr;
  IPrompter* Prompter = nullptr;
  IProgress* Progress = nullptr;        // may be null
  IDocumentEditor* Editor = nullptr;
  ISessionEvents* Events = nullptr;     // may be null
  // The working folder's parent ("" = the client's temporary folder) and the
  // unsent store's folder ("" = application data).
  AnsiString TempParent;
  AnsiString UnsentFolder;
};

class TClientSession {
 public:
  explicit TClientSession(const TSessionServices& services);
  ~TClientSession();
  TClientSession(const TClientSession&) = delete;
  TClientSession& operator=(const TClientSession&) = delete;

  // ---- identity ----
  void SetIdentity(const TIdentity& identity);
  const TIdentity& Identity() const { return identity_; }
  TIdentity IdentitySnapshot() const;

  // ---- libraries ----
  const AnsiString& OpenedDBName() const { return openedDBName_; }
  bool LibraryOpen() const { return !openedDBName_.empty(); }
  // GETDBLIST from the address; the list (comma text of the element
  // GETDBLIST) when RETURNVALUE == 1 and OPNAME is GETDBLIST, else the fixed
  // box "无法取得数据库文件列表！..." and false.
  bool ListLibraries(const AnsiString& address, std::vector<AnsiString>& names);
  // GETDBTREE; with load, the open node is saved first (false when the user
  // stays on it), then the tree is rebuilt. False when the download failed
  // (the old library and tree stay).
  bool OpenLibrary(const AnsiString& name, bool load = true);
  // The typed name checked (NormalizeNewLibraryName), NEWDBCREATE, then the
  // open library closed and the new one opened.
  bool NewLibrary(const AnsiString& typedName);
  // Saves the open node, settles unsent changes, CLOSEDB; on success resets
  // everything of the library. True also when no library was open (nothing
  // is sent then).
  bool CloseLibrary();
  // CloseLibrary (when a library is open), then LOGOUT. False (nothing sent)
  // when the user cancelled the close.
  bool Logout();
  const AnsiString& TreeFile() const { return treeFile_; }
  const std::string& TreeFileBytes() const { return treeBytes_; }

  TLibraryTree& Tree() { return tree_; }
  TTreeNode* SelectedNode() const { return selected_; }

  // ---- nodes ----
  // The tree's changing event: true when the selection may move.
  bool NodeChanging();
  // The tree's change event: the selection is now node (null for none).
  void NodeChanged(TTreeNode* node);
  // The tree's expanding event: true when the node may expand.
  bool NodeExpanding(TTreeNode* node);
  // Ctrl+S: SaveNodeOnLeave for the selected node when the document is
  // editable; true when nothing kept the user on the node.
  bool SaveCurrentNode();
  bool SaveNodeOnLeave(TTreeNode* node);

  // The user's level on the open node (1 read, 2 read-write, 3 none).
  int EditorLevel() const { return editorLevel_; }
  bool ReadOnlySwitch() const { return readOnlySwitch_; }
  // Turning the switch on saves the open node first; it stays off when the
  // user chooses to stay with unsaved edits. Answers the switch's state.
  bool SetReadOnlySwitch(bool on);
  bool IsDocEditable() const;
  // The user may change the node's record and attachments: read-write
  // rights, the switch off; for the open node also when its body was not
  // read whole (only the body is protected then).
  bool NodeChangeable(TTreeNode* node) const { return NodeWritable(node); }
  // How much of the open node's body the editor holds (Whole also when no
  // body is shown).
  TBodyRead ShownBodyRead() const { return shownBodyRead_; }

  // Suppresses NodeChanging / NodeChanged while set (the window sets it
  // while it moves the selection by itself).
  bool SuppressTreeChange = false;

  // ---- tree edits (writable nodes only) ----
  // ADDNEWTITLE below parent; the node of the reply is added to the tree.
  TTreeNode* AddNode(TTreeNode* parent, const AnsiString& title,
                     const AnsiString& openRights = AnsiString());
  bool DeleteNodes(const std::vector<TTreeNode*>& nodes);
  bool MoveNodes(const std::vector<TTreeNode*>& nodes, TTreeNode* target, int mode = 2);
  // Local changes sent with SETNODEINFO on the next save.
  bool RenameNode(TTreeNode* node, const AnsiString& title);
  bool SetNodeTag(TTreeNode* node, const AnsiString& tag);
  // New open rights for a writable node; its password stays (TreeRights.cpp).
  bool SetNodeRights(TTreeNode* node, const AnsiString& openRights);
  // Gives the descendants of node the rights (TreeOperations.h: RightsTargets
  // says which) and sends each changed record with SETNODEINFO at once; a
  // record the server refused keeps InfoChanged and goes with the next save.
  struct TRightsSent {
    std::size_t Sent = 0, Failed = 0, Protected = 0, NoRights = 0;
  };
  TRightsSent ApplyRightsToDescendants(TTreeNode* node, const AnsiString& openRights);
  // The node's own pair of icons (a bitmap file, normal | selected), stored
  // as NodeIcon and sent with the node's next save; false (nothing changed)
  // for a node that is not writable or bytes that are no usable bitmap.
  bool SetNodeIcon(TTreeNode* node, const std::string& bitmapFile);

  // ---- attachments (the container file is handled by the window's code) ----
  bool DownloadAdjuncts(TTreeNode* node);
  // Reads the server's container first; when another user saved
  // attachments since this client read it, both sides' entries are merged
  // (AdjunctMerge.h) and the user is told what was merged.
  bool UploadAdjuncts(TTreeNode* node);
  // The node's attachments as the server has them now, fetched on entering
  // it: the local container is replaced, or, when keepMine and it holds
  // this user's unsent changes (AdjunctChanged), those are merged over the
  // server's (AdjunctMerge.h, the user told) and stay unsent. False when
  // the server's could not be read (the local container stays).
  bool RefreshAdjuncts(TTreeNode* node, bool keepMine);
  // Remembers bytes as the server's container the node's local one is made
  // from (the merge base of its next upload).
  void SetAdjunctBase(TTreeNode* node, const std::string& bytes);

  // ---- node passwords ----
  // The digest given for the node in this library, "" when none.
  AnsiString NodePassword(const AnsiString& tid) const;
  void ForgetNodePasswords() { nodePasswords_.clear(); }

  // ---- exchanges ----
  // Sends through the link to SVRAddress's request port with error boxes
  // and runs OnServerReply; answers its result (0 also when busy).
  int Send(const TRequestMessage& request);
  // One exchange on SVRAddress's request port with the session busy
  // meanwhile; a link that throws gives a reply that never arrived. The
  // caller has checked that the session is not busy and has a link.
  TServerReply ExchangeRequest(const TRequestMessage& request, bool errorBoxes);
  int OnServerReply(const TServerReply& reply);
  int LastReturnValue() const { return lastReturnValue_; }
  bool Busy() const { return busy_; }
  // The last GETDBDOC body as the server sent it.
  const std::string& LastDocBytes() const { return lastDocBytes_; }

  TClientTempDir& TempDir() { return *tempDir_; }
  TUnsentStore& Unsent() { return unsent_; }
  // Rights clipboard of the tree commands; emptied whenever a library opens.
  AnsiString CopiedOpenRights;

 private:
  enum class TUnlock { Ok, Wrong, Failed };
  enum class TClose { Closed, Refused, Failed };

  int Ask(const AnsiString& text, const AnsiString& caption, unsigned type);
  template <typename Fn>
  void Notify(Fn&& fn) {
    if (services_.Events) fn(*services_.Events);
  }
  int SendQuiet(const TRequestMessage& request, std::vector<int> quietCodes, bool allQuiet = false);
  // Writes node's body as a save does (the upload's progress shown), over
  // the stored value named by base (empty: over whatever is stored).
  int PutBody(TTreeNode* node, const __TreeNodeInfo& info, const std::string& bytes,
              const AnsiString& base, std::vector<int> quietCodes, bool allQuiet);
  bool UploadDoc(TTreeNode* node, bool& removed);
  bool SendNodeInfo(TTreeNode* node);
  bool RecreateNode(TTreeNode* node);
  bool DownloadDoc(TTreeNode* node);
  // What a save does after comparing the server's body with the one the
  // client last read or wrote (SaveConflict.cpp).
  // Send: base is the stamp of the server's body the write must land on
  // ("" when nothing was compared: the write replaces whatever is stored).
  enum class TBodyCheck { Send, Settled, Failed };
  TBodyCheck CheckServerBody(TTreeNode* node, const std::string& mine, bool shownInEditor,
                             AnsiString& base);
  // The check, then SETDBDOC over the value checked; a save the server
  // refuses because another came in between (kReplyBaseChanged) is checked
  // again, up to kWriteRounds times. 1 when stored; else 0, with check the
  // last check's outcome and lastReturnValue_ the server's answer.
  int SendBodyChecked(TTreeNode* node, const std::string& body, bool shownInEditor, bool quiet,
                      TBodyCheck& check);
  // How often a save reads and writes again while other saves keep coming
  // between its read and its write.
  static constexpr int kWriteRounds = 3;
  // True (after an error box) when the reply is another command's.
  bool RefuseStrayReply(const AnsiString& requestOp, const TServerReply& reply);
  // GETDBDOC without touching the editor; false when no usable reply came.
  bool FetchServerBody(TTreeNode* node, TServerReply& reply);
  // baseStamp: the server's body the kept one was made from ("" unknown).
  bool KeepBytesInStore(const std::string& bytes, const AnsiString& tid, const AnsiString& kind,
                        AnsiString* keptPath = nullptr, const AnsiString& baseStamp = AnsiString());
  bool SaveAsNewNodeBeside(TTreeNode* node, const std::string& mine,
                           const AnsiString& title = AnsiString());
  // The body a chosen overwrite is about to replace, made reachable first: a
  // node beside the original moved into the recycle bin, else a "replaced"
  // file of the unsent store; the text says where it went ("" when it could
  // not be kept: then nothing may be overwritten).
  AnsiString KeepReplacedBody(TTreeNode* node, const std::string& theirs);
  // After a SETDBDOC of the node: when the user chose to overwrite, says
  // whether it went through and where the copy made before it is.
  void SettleReplaced(TTreeNode* node, bool saved);
  // 1 sent, 0 failed (the caller asks what to keep). The write names the
  // server's container it was merged with; one refused because another
  // save came in between (kReplyBaseChanged) is read and merged again.
  int SendAdjunctsChecked(TTreeNode* node, bool quiet);
  bool FetchServerAdjuncts(TTreeNode* node, TServerReply& reply, bool quiet);
  bool ReadAdjunctBase(const __TreeNodeInfo& info, std::string& bytes) const;
  void ClearAdjunctBase(__TreeNodeInfo& info);
  // SETNODEINFO with this user's changes over the server's present record;
  // true when the server took it.
  // fresh: a tree list read just now (null: read one).
  bool SendInfoChecked(TTreeNode* node, bool quiet, const TLibraryTree* fresh = nullptr);
  bool FetchFreshTree(TLibraryTree& fresh, bool quiet);
  // Every record's information fields as the tree list gave them.
  void TakeInfoBases();
  // Tells the user why an exchange failed (the connection box came from the
  // link); nothing for a reply that arrived.
  void TellLinkFailure(const TServerReply& reply);
  // The text of a save refused because another user holds the node.
  AnsiString HeldByOtherText(TTreeNode* node);
  void OpenNode(TTreeNode* node, int level);
  // The editor loaded a body (or was emptied: Whole).
  void BodyLoaded(TBodyRead read);
  // True (after a box) when the request would replace a body this client
  // could not read whole.
  bool RefuseUnreadBodySave(const TRequestMessage& request);
  void ClearDocumentArea();
  bool MoveSelectionToRecycleBin(TTreeNode* collapse, bool saveFirst);
  TUnlock UnlockNode(TTreeNode* node);
  bool NodeWritable(TTreeNode* node) const;
  std::vector<TTreeNode*> PendingNodes() const;
  bool RetryPending(const std::vector<TTreeNode*>& nodes);
  bool KeepPending(const std::vector<TTreeNode*>& nodes);
  bool KeepRecord(__TreeNodeInfo& info);
  void CarryPending(std::vector<__TreeNodeInfo> pending);
  bool SettleUnsent();
  TClose CloseLibraryImpl();
  void ResetLibrary();
  void AfterLibraryOpened();
  AnsiString DigestOf(const __TreeNodeInfo& info) const;
  AnsiString WriteHtmlPage(TTreeNode* node, const std::string& bytes);
  void ApplyAdjunctSize(TTreeNode* node, const TServerReply& reply);
  void DeleteOwnFile(AnsiString& path);
  int ReplyGetDbDoc(const TServerReply& reply);
  int ReplyGetDbAdjunct(const TServerReply& reply);
  int ReplyAddNewTitle(const TServerReply& reply);
  void ApplyTreeChangeReply(const TServerReply& reply);
  TTreeNode* Target() const { return requestNode_ ? requestNode_ : selected_; }

  TSessionServices services_;
  TIdentity identity_;
  mutable std::mutex identityMutex_;
  AnsiString openedDBName_;
  TLibraryTree tree_;
  TTreeNode* selected_ = nullptr;
  // The node the running request is about (the dispatcher's target).
  TTreeNode* requestNode_ = nullptr;
  TTreeNode* lastAddedNode_ = nullptr;
  int editorLevel_ = 3;
  bool readOnlySwitch_ = false;
  int lastReturnValue_ = 0;
  // Why the exchanges since a body's save began last failed, for the box
  // that offers to keep the changes: the server's code (< 0),
  // kSaveNoAnswer when no reply came, 0 when none failed.
  static constexpr int kSaveNoAnswer = 1;
  int saveRefusal_ = 0;
  bool busy_ = false;
  int moveMode_ = 2;
  // Codes the running flow answers itself (no error box).
  std::vector<int> quietCodes_;
  bool allQuiet_ = false;
  std::unique_ptr<TBodyReadTracker> editorTracker_;
  TBodyRead shownBodyRead_ = TBodyRead::Whole;
  // The node whose body the editor could not read whole ("" none).
  AnsiString unreadBodyTid_;
  std::unique_ptr<TClientTempDir> tempDir_;
  TUnsentStore unsent_;
  AnsiString treeFile_;
  std::string treeBytes_;
  std::string lastDocBytes_;
  std::map<AnsiString, AnsiString> nodePasswords_;
  // The body read while checking a node password, kept for the opening that
  // follows at once (one download, not two); empty TID: none.
  AnsiString unlockedTid_;
  TServerReply unlockedDoc_;
  // The node whose server body the running save replaces at the user's
  // choice (CheckServerBody's "是"), and where the copy of that body went.
  struct TReplaced {
    TTreeNode* Node = nullptr;
    AnsiString Where;
  } replaced_;
};

}  // namespace client
