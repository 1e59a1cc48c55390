#pragma once
// TJumpLinkForm: the box in which the user composes a jump link for the
// document being edited ("插入链接", or "编辑链接" filled from an existing
// link by ParseLink). Two groups: a link to a file or URL, and a link to a
// node of the open library, optionally to a bookmark, an attachment or a
// page mark inside it. Each finished link goes to the owner through
// OnInsertLink (the owner writes it into the document); the box stays open
// until "关闭" or Esc, which runs OnClosed (the owner then deletes it).
//
// It lives inside the owner window (a frame with a sizing border, no
// caption, 432 x 293, centred) and drags by its background.
//
// The library's tree is fetched once (GETDBTREE) and shown without the
// nodes the user may not see and without deleted nodes, each with its
// subtree (ShownInJumpTree). Choosing a target ("选择" or a double click)
// fetches what its lists need: the attachment container (GETDBADJUCT) of a
// rich-text node, whose names are read through TAdjunctContainer, or the
// page (GETDBDOC) of an HTML node, whose page marks fill the bookmark list.
// Nothing is written to disk. A reply below 0 shows the server's error.
//
// The main window knows two things the server's tree does not tell: the
// digests of the node passwords given in this session (sent as NODEPASSWORD,
// without which a protected node's body and attachments are refused) and
// titles renamed here but not yet sent (shown instead of the stored ones).
//
// "插入" takes the node highlighted in the tree when it was not chosen yet,
// so a link never silently fails to go in; choosing keeps a caption the
// user typed and fills it only while it is empty or still the last title.
//
// Requests go through the IServerLink given (not owned; it must outlive the
// box). GUI thread only.

#include <QFrame>
#include <functional>
#include <optional>

#include "client/core/ClientSession.h"
#include "client/core/LibraryTree.h"
#include "client/editcore/JumpLinkRules.h"

class QComboBox;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace client {

// True when the jump-link box lists the node: not the recycle bin nor
// anything below it (the tree already leaves out what the user may not see).
bool ShownInJumpTree(const TTreeNode& node);

// The open session's view of the library (either function may be empty).
struct TJumpLinkSession {
  // The digest held for a node's password, "" when none.
  std::function<AnsiString(const AnsiString& tid)> NodePassword;
  // The node's title as the main window shows it, nullopt when unknown.
  std::function<std::optional<AnsiString>(const AnsiString& tid)> Title;
};

class TJumpLinkForm : public QFrame {
  Q_OBJECT
 public:
  // Fetches the library's tree at once.
  TJumpLinkForm(QWidget* owner, IServerLink& link, TIdentity identity, AnsiString library,
                TJumpLinkSession session = {});
  ~TJumpLinkForm() override;

  std::function<void(const editcore::TJumpLinkInfo&)> OnInsertLink;
  std::function<void()> OnClosed;

  // Fills the box from an existing link: linkText runs from "<:TO" to the
  // end of its mark-up (length tail and "/>" included).
  void ParseLink(const std::u16string& linkText, const std::u16string& caption);

  // The buttons, as their clicks run them.
  void FileUrlInsertClick();
  void OpenFileClick();
  void TitleInsertClick();
  void SelectTargetClick();
  void CloseClick();

  QTreeWidget* Tree() const { return treeView_; }
  // The chosen target's TID ("" before a choice).
  const AnsiString& TargetTid() const { return targetTid_; }
  // The bookmark list holds the page marks of an HTML page.
  bool PageMarks() const { return pageMarks_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void LoadTree();
  void AddItems(const TTreeNode& node, QTreeWidgetItem* parent);
  // Sends the request; the reply when it arrived with RETURNVALUE >= 0,
  // after showing the server's error otherwise.
  std::optional<TServerReply> Request(const TRequestMessage& request);
  void ChooseTarget(bool byUser);
  void ListAdjuncts(const __TreeNodeInfo& info);
  void ListBookmarks(const __TreeNodeInfo& info, const std::string& page);
  const TTreeNode* SelectedNode() const;
  AnsiString ShownTitle(const TTreeNode& node) const;
  AnsiString DigestOf(const __TreeNodeInfo& info) const;

  IServerLink& link_;
  TIdentity identity_;
  AnsiString library_;
  TJumpLinkSession session_;
  TLibraryTree tree_;
  std::map<QTreeWidgetItem*, const TTreeNode*> nodes_;
  QTreeWidget* treeView_ = nullptr;
  QLineEdit* fileCaption_ = nullptr;
  QLineEdit* fileAddress_ = nullptr;
  QLineEdit* titleCaption_ = nullptr;
  QComboBox* bookmarks_ = nullptr;
  QComboBox* adjuncts_ = nullptr;
  AnsiString targetTid_;
  const TTreeNode* target_ = nullptr;
  QString filledCaption_;  // what the last choice put into the caption
  bool pageMarks_ = false;
  std::optional<QPoint> dragOffset_;
};

// Creates the box inside the owner and shows it; for "编辑链接" pass the
// link's mark-up and caption (empty for "插入链接"). The owner deletes the box
// when onClosed runs or the library closes.
TJumpLinkForm* ShowJumpLinkEditor(QWidget* owner, IServerLink& link, const TIdentity& identity,
                                  const AnsiString& library,
                                  std::function<void(const editcore::TJumpLinkInfo&)> onInsert,
                                  std::function<void()> onClosed,
                                  const std::u16string& linkText = {},
                                  const std::u16string& caption = {},
                                  TJumpLinkSession session = {});

}  // namespace client
