#pragma once
// TBatchMoveNodeForm ("批量移动标题"): an administrator reorders the nodes
// of the open library in a tree of the dialog's own and moves groups of
// siblings below another node (drag with Shift), then sends the whole order
// in one BATCHMOVESORTID (client/core/BatchMoveModel.h builds the list).
//
// The tree list is downloaded once, on the first showing (or by Load()).
// The server reorders only a library nobody has open, so "确认" first asks
// the main window to close the library (hooks.CloseLibrary; nothing is sent
// when it stays open). When the server accepts, the dialog closes with 1 and
// the caller opens the library again; when it refuses (or does not answer),
// the error is shown, the library is opened again as it was
// (hooks.ReopenLibrary) and the dialog stays open. When it refuses some
// entries only (listed in the reply's BATCHMOVESORTID), the box names their
// nodes and says the other moves were stored; the library is opened again
// and the dialog's tree is read again, both as the server has them.
// A drop the user's rights already forbid is not taken.
//
// Questions go through the injected prompter. GUI thread only.

#include <QDialog>
#include <functional>

#include "client/core/BatchMoveModel.h"
#include "client/core/ClientInterfaces.h"
#include "client/core/ServerLink.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace client {

struct TBatchMoveContext {
  AnsiString UserID;
  AnsiString UserName;
  AnsiString SVRAddress;
  AnsiString OpenedDBName;
};

struct TBatchMoveHooks {
  // Closes the main window's library; false when it stays open.
  std::function<bool()> CloseLibrary;
  // Opens it again after a refused order.
  std::function<void()> ReopenLibrary;
};

class TBatchMoveNodeForm : public QDialog {
  Q_OBJECT
 public:
  TBatchMoveNodeForm(QWidget* owner, IServerLink& link, IPrompter& prompter,
                     const TBatchMoveContext& context, TBatchMoveHooks hooks);

  // Downloads the tree list and shows it; once.
  void Load();
  bool Loaded() const { return loaded_; }

  TBatchMoveModel& Model() { return model_; }
  QTreeWidget* Tree() const { return tree_; }
  QTreeWidgetItem* ItemOf(const TTreeNode* node) const;
  TTreeNode* NodeOf(QTreeWidgetItem* item) const;
  // The selected nodes, the current one first.
  std::vector<TTreeNode*> Selection() const;

  // ---- the controls' handlers ----
  void MoveUpBtnClick();
  void MoveDownBtnClick();
  void OKBtnClick();
  // A drop of the selection on target (kind: TreeOperations.h drop modes);
  // false when nothing moved.
  bool DropOn(TTreeNode* target, int kind);
  // Whether a drag now over target may drop there.
  bool AcceptsDrop(TTreeNode* target) const;
  // Shift as the last button press on the tree had it.
  void SetShiftAtPress(bool held) { shiftAtPress_ = held; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Rebuild();
  void UpdateButtons();
  void KeepSiblingsSelected();
  int ReplyBox(int returnValue);
  // The box of an order the server took only in part: the refused entries'
  // titles, the server's reason, and that the other moves were stored.
  AnsiString RefusedEntriesText(const AnsiString& refused, int returnValue) const;

  IServerLink& link_;
  IPrompter& prompter_;
  TBatchMoveContext context_;
  TBatchMoveHooks hooks_;
  TBatchMoveModel model_;
  bool loaded_ = false;
  bool shown_ = false;
  bool shiftAtPress_ = false;
  bool rebuilding_ = false;
  QTreeWidget* tree_ = nullptr;
  QPushButton* up_ = nullptr;
  QPushButton* down_ = nullptr;
};

}  // namespace client
