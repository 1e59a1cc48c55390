#pragma once
// TRightsForm ("设置标题权限"): the node rights dialog. Two groups, read-only
// and read-write, each with the departments, the persons of the clicked
// department not yet chosen and the chosen persons; the open-rights text is
// built from the chosen persons (client/core/RightsEditorModel.h).
//
// Loading runs once, 500 ms after the first showing (Timer1) or when Load()
// is called: GETDEPARTLIST and GETUSERLIST go to the session's server, the
// initial text is shown, the rights clipboard is read from the host. The
// dialog is disabled meanwhile.
//
// "确定" closes with 1 only with a non-empty text; a text that lists nobody
// would shut every user out (the author included), so it is confirmed first,
// here and for "设置子文章权限". The dialog has no password input:
// GetPassWord() is always empty, and the callers keep a node's password.
//
// Questions go through the injected prompter. GUI thread only.

#include <QDialog>

#include "client/core/ClientInterfaces.h"
#include "client/core/RightsEditorModel.h"
#include "client/core/ServerLink.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

namespace client {

// What the dialog asks of the main window.
class IRightsHost {
 public:
  virtual ~IRightsHost() = default;
  virtual AnsiString GetCopiedOpenRights() = 0;
  virtual void SetCopiedOpenRights(const AnsiString& text) = 0;
  virtual bool SelectedNodeHasChildren() = 0;
  // Gives the nodes below the selected one the text (non-empty).
  virtual void SetSubNodeOpenRights(const AnsiString& text) = 0;
};

// Who asks and where (the main window's session).
struct TRightsFormContext {
  AnsiString UserName;
  AnsiString SVRAddress;
  AnsiString OpenedDBName;
};

class TRightsForm : public QDialog {
  Q_OBJECT
 public:
  // host may be null (no clipboard, no sub-nodes). openRights: the node's
  // text, empty for a new node.
  TRightsForm(QWidget* owner, IServerLink& link, IPrompter& prompter, IRightsHost* host,
              const TRightsFormContext& context, const AnsiString& openRights);

  // The lists and the initial text; once.
  void Load();
  bool Loaded() const { return loaded_; }

  AnsiString GetOpenRights() const { return result_; }
  AnsiString GetPassWord() const { return AnsiString(); }
  const TRightsEditorModel& Model() const { return model_; }

  // ---- the controls' handlers ----
  void ClickDepartment(TRightsEditorModel::TGroup group, const AnsiString& deptId);
  void AddPerson(TRightsEditorModel::TGroup group);         // ">"
  void AddAllPersons(TRightsEditorModel::TGroup group);     // ">>"
  void DelDepartmentPersons(TRightsEditorModel::TGroup group);  // "<<"
  void DelSelectedPerson(TRightsEditorModel::TGroup group);     // "<"
  void OKBtnClick();
  void CopyOpenRightsBtnClick();
  void PasteOpenRightsBtnClick();
  void SetSubNodeOpenRightsBtnClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Boxes {
    QListWidget* departments;
    QListWidget* persons;
    QListWidget* chosen;
  };
  void BuildGroup(TRightsEditorModel::TGroup group, QWidget* box);
  void FillDepartments();
  void FillPersons(TRightsEditorModel::TGroup group);
  void Moved();
  // 1 the list, 0 refused, -1 no reply (the link has shown its box).
  int RequestList(const char* op, AnsiString& text);
  // The text of the chosen persons; empty after the duplicate box.
  AnsiString BuildRightsText();
  bool ConfirmLockOut();
  int Box(const char* utf8Text, const char* utf8Caption, unsigned type);

  IServerLink& link_;
  IPrompter& prompter_;
  IRightsHost* host_;
  TRightsFormContext context_;
  AnsiString initial_;
  AnsiString copied_;
  AnsiString result_;
  TRightsEditorModel model_;
  bool loaded_ = false;
  bool shown_ = false;
  Boxes boxes_[2] = {};
  QPushButton* okBtn_ = nullptr;
  QPushButton* copyBtn_ = nullptr;
  QPushButton* pasteBtn_ = nullptr;
  QPushButton* subNodesBtn_ = nullptr;
  QTimer* timer_ = nullptr;
};

}  // namespace client
