#pragma once
// TEditorDialogs: the main window's part that opens the editor's tool boxes
// and applies what they answer to the editor.
//   Edit_InsertCharAction  "插入字符"  the insert-symbol box (modeless; one at
//                                      a time, freed when closed or when the
//                                      library closes)
//   Edit_InsertTableAction "插入表格"  the insert-table box
//   Edit_InsertObjectAction "插入对象" the editor's insert-object box; the
//                                      caret goes back to where it was
//   Edit_LineSpaceAction   "行间距"    the line-spacing box for the paragraph
//   Fun_OptionsAction      "选项..."   the options dialog, when the window has
//                                      that action; after each write the
//                                      window's settings are reloaded
// The insert commands run only while the document may be changed (the
// node is writable and the editor's read-only switch is off). The tool
// bar's source colouring is pointed at PLConfigFilePath.
//
// OpenJumpLink opens the jump-link box for the window's library (at most one
// box; a new one frees the old); the editor's link commands ("插入链接",
// "编辑链接") open it, and the links it hands out are written by them.
//
// Owned by the main window; its boxes are children of the window. GUI thread
// only.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>

#include "client/core/MainCommandRules.h"
#include "client/editcore/LinkMarkup.h"

class QAction;
class QMenu;

namespace client {

class IServerLink;
class TInsertCharsForm;
class TJumpLinkForm;
class TQuillEditMainForm;

// The colour palette (Colorfrm.h) as the text tool bar's colour buttons ask
// for it (TMainCommandHooks::Palette): kind 1 text, 2 background.
TPaletteAnswer PalettePopup(QWidget* parent, QPoint at, int kind,
                            std::optional<TColourValue> current, TColourValue& chosen);

class TEditorDialogs : public QObject {
  Q_OBJECT
 public:
  TEditorDialogs(TQuillEditMainForm& window, IServerLink& link);
  ~TEditorDialogs() override;

  // The link commands (which open the jump-link box) follow the window's
  // edit actions; the insert commands are in the window's list themselves.
  void SetActionsEnabled(bool on);
  // Frees the open boxes.
  void LibraryClosed();

  void Edit_InsertCharActionExecute();
  void Edit_InsertTableActionExecute();
  void Edit_InsertObjectActionExecute();
  void Edit_LineSpaceActionExecute();
  void Fun_OptionsActionExecute();

  // Opens the jump-link box ("" markup: a new link); each link the user
  // inserts goes to onInsert.
  TJumpLinkForm* OpenJumpLink(const std::u16string& markup, const std::u16string& caption,
                              std::function<void(const editcore::TJumpLinkInfo&)> onInsert);

  // The open boxes (null when none is open).
  TInsertCharsForm* InsertCharsBox() const;
  TJumpLinkForm* JumpLinkBox() const;

 private:
  bool Writable() const;

  TQuillEditMainForm& window_;
  IServerLink& link_;
  QPointer<TInsertCharsForm> insertChars_;
  QPointer<TJumpLinkForm> jumpLink_;
};

}  // namespace client
