#pragma once
// TTreeOperations: the main window's tree commands. Adding a node (at the
// root, below or beside the selected one), renaming in place, deleting into
// the recycle bin and for good, emptying the bin, cut and paste (at most 100
// nodes), drag and drop in the tree, a node's rights and tag, the rights of
// the nodes below one, and the batch move of the library's nodes. The
// requests and the tree changes are the session's (ClientSession.h); the
// rules are the core's (TreeOperations.h); this class wires the window's
// actions, the tree view's mouse and drag events and the dialogs to them.
//
// Commands that change a node run only when the selected node is writable:
// the user's level on it is 2 and the editor's read-only switch is off.
// Questions go through the window's prompter, dialogs through ExecDialog.
//
// Owned by the main window; its actions are the window's children, named as
// the window's other actions ("Tree_AddAction", ...), in the menu "操作(&O)"
// (object name "Menu_Operate"), which also pops up on the tree. GUI thread only.

#include <QObject>
#include <vector>

#include "client/core/ClientSession.h"
#include "client/dialogs/Rightsfrm.h"

class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace client {

class TQuillEditMainForm;

class TTreeOperations : public QObject, public IRightsHost {
  Q_OBJECT
 public:
  TTreeOperations(TQuillEditMainForm& window, TClientSession& session, IServerLink& link,
                  IPrompter& prompter);

  // The selected nodes in the order they were selected.
  std::vector<TTreeNode*> Selection() const;
  // The selected node's level is 2 and the read-only switch is off.
  bool Writable() const;
  QMenu* Menu() const { return menu_; }

  // ---- commands ----
  void Tree_AddActionExecute(int tag);
  void Tree_ModifyActionExecute();
  // The end of an in-place edit (also the "selection as title" commands).
  void TreeView_DBEdited(TTreeNode* node, const AnsiString& text);
  void Tree_DelActionExecute();
  void Tree_ClearBinActionExecute();
  void Tree_CutTitleActionExecute();
  void Tree_PasteTitleActionExecute();
  void Tree_PSWActionExecute();
  void Tree_TagActionExecute();
  void Tree_MoveSortNodeActionExecute();
  // Moves the selection below target (drop mode of TreeOperations.h); false
  // when nothing was sent or the server refused.
  bool MoveSelectedNodes(TTreeNode* target, int mode);
  // A drop of the selection on target in the given mode (0: nowhere).
  void TreeView_DBDragDrop(TTreeNode* target, int mode);

  // ---- IRightsHost ----
  AnsiString GetCopiedOpenRights() override;
  void SetCopiedOpenRights(const AnsiString& text) override;
  bool SelectedNodeHasChildren() override;
  void SetSubNodeOpenRights(const AnsiString& text) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAction* AddAction(const char* name, const char* caption, void (TTreeOperations::*run)());
  int Box(const AnsiString& text, const char* utf8Caption, unsigned type);
  bool RightsFor(const AnsiString& openRights, AnsiString& result);
  // The selected node when it may carry rights and a tag: a node with a
  // record, not the recycle bin nor inside it.
  TTreeNode* EditableRecordNode() const;
  void SetCutMark(TTreeNode* node, bool on);
  void ClearCutMarks();
  AnsiString NewTitle() const;
  void SelectionChanged();

  TQuillEditMainForm& window_;
  TClientSession& session_;
  IServerLink& link_;
  IPrompter& prompter_;
  QTreeWidget* tree_;
  QMenu* menu_ = nullptr;
  QAction* paste_ = nullptr;
  std::vector<TTreeNode*> selectionOrder_;
  TTreeNode* editing_ = nullptr;
  bool dragAllowed_ = false;
};

}  // namespace client
