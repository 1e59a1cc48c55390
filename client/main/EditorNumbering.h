#pragma once
// TEditorNumbering: the paragraph numbering of the main window's editor.
// The text tool bar's button "NuberingBtn" drops its menu "Menu_Number" down
// with four kinds: "点编号" (bullets), "数字编号" (1, 2, 3), "小写字母编号"
// (a, b, c) and "大写字母编号" (A, B, C). Choosing a kind numbers the
// paragraphs of the selection with it; choosing the kind they already have
// takes the numbering off again. The control's paragraph attributes do the
// work (a numbered paragraph's hanging indent is at least 10 points, an
// unnumbered one has none).
//
// The button is down while the caret's paragraph is numbered, and the item
// of its kind is checked (other kinds, such as roman numerals read from a
// document, check none); both follow every selection change.
//
// The window enables the button with its library controls (only while a
// library is open). Changes run only while the editor is writable. GUI
// thread only; owned by the editor tools of the main window, which it must
// not outlive.

#include <QObject>

#include "richedit/RichAttributes.h"

class QAction;
class QMenu;
class QToolButton;

namespace client {

class TEditCommands;
class TQuillEditMainForm;

class TEditorNumbering : public QObject {
  Q_OBJECT
 public:
  TEditorNumbering(TQuillEditMainForm& window, TEditCommands& commands);
  ~TEditorNumbering() override;

  // The item of a kind (nsBulletA .. nsUpCaseLetter), null for other kinds.
  QAction* Item(richedit::TRichNumbering kind) const;
  QMenu* Menu() const { return menu_; }
  QToolButton* Button() const { return button_; }

  // An item chosen: numbers the selected paragraphs with the kind, or takes
  // their numbering off when they already have it.
  void NumberingItemClick(richedit::TRichNumbering kind);
  // The button and the items follow the caret's paragraph.
  void SelectionChanged();

 private:
  TQuillEditMainForm& window_;
  TEditCommands& commands_;
  QMenu* menu_ = nullptr;
  QToolButton* button_ = nullptr;
  QAction* items_[4] = {};
};

}  // namespace client
