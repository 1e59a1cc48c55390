#pragma once
// TInsertCharsForm: the insert-symbol box ("插入符号"). It stays open beside
// the editor, inside the owner window: a grid of code page 936 symbols, four
// special characters and a separator line built from a pattern. Each chosen
// text goes to the owner through OnInsertText (the editor inserts it at the
// caret, InsertSymbolText); "关闭" or Esc closes the box and runs OnClosed,
// after which the owner deletes it (deleteLater).
//
// The box has a sizing frame and no caption, a fixed width of 440 and a
// height of 260 to 265; pressing on its background, sheets, list, group or
// labels drags it. The chosen grid symbol shows enlarged in a hint beside the
// pointer.
//
// GUI thread only.

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <functional>
#include <optional>

#include "client/editcore/InsertSymbols.h"

class QLineEdit;
class QListWidget;
class QTableWidget;
class QTabWidget;

namespace richedit {
class TCustomRichEdit20;
}

namespace client {

class TUpDown;

class TInsertCharsForm : public QFrame {
  Q_OBJECT
 public:
  explicit TInsertCharsForm(QWidget* owner);
  ~TInsertCharsForm() override;

  // The text to insert and the caret's move after it, in characters.
  std::function<void(const editcore::TInsertText&)> OnInsertText;
  // The box was closed by the user; the owner frees it.
  std::function<void()> OnClosed;

  // "插入符号" (also a double click in the grid or the list).
  void InsertClick();
  // "插入横隔线".
  void InsertLineClick();
  void CloseClick();

  // The symbol chosen in the grid (empty before a cell was chosen).
  const editcore::TSymbolCell& Chosen() const { return chosen_; }
  // The hint that shows the chosen symbol enlarged (null while none is shown).
  QLabel* Hint() const { return hint_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void FillGrid();
  void CellChosen(int row, int col);
  void FreeHint();
  void Send(const editcore::TInsertText& text);

  QTabWidget* pages_ = nullptr;
  QTableWidget* grid_ = nullptr;
  QListWidget* list_ = nullptr;
  QLineEdit* charsEdit_ = nullptr;
  QLineEdit* lengthEdit_ = nullptr;
  TUpDown* lengthUpDown_ = nullptr;
  QPointer<QLabel> hint_;
  editcore::TSymbolCell chosen_;
  bool filled_ = false;
  std::optional<QPoint> dragOffset_;
};

// Creates the box inside the owner, shows it and returns it (owned by the
// owner's widget tree; the caller deletes it when OnClosed runs or the
// library closes).
TInsertCharsForm* ShowInsertSymbol(QWidget* owner,
                                   std::function<void(const editcore::TInsertText&)> onInsert,
                                   std::function<void()> onClosed);

// Inserts the text at the editor's selection (replacing it) and puts the
// caret `caretOffset` characters after where the insertion started.
void InsertSymbolText(richedit::TCustomRichEdit20& editor, const editcore::TInsertText& text);

}  // namespace client
