// The control's selection bar, popup menu, undo limit and undo names, size
// requests and clipboard question (see RichEdit.h).
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QtMath>
#include <algorithm>

#include "richedit/ObjectDialogs.h"
#include "richedit/RichEdit.h"

namespace richedit {

// ---- selection bar ------------------------------------------------------------

bool TCustomRichEdit20::InSelectionBar(const QPoint& p) const {
  // The selection bar is the strip left of the viewport, in the widget's own coordinates. It
  // counts only while selectionBar_ is set, and only between the viewport's top and bottom edges,
  // both included.
  const QRect text = viewport()->geometry();
  return selectionBar_ && p.x() < text.left() && p.y() >= text.top() && p.y() <= text.bottom();
}

// The visual line is found by hit-testing x 0 at the given viewport y. The range runs from that
// line's start to its end, and takes in the paragraph end or line separator when one follows. For
// example, a wrapped line holding positions 0-2 of "abc" that ends its paragraph gives {0, 4}
// while more text follows. At the very end of the text it gives {0, 3}.
TCharRange TCustomRichEdit20::LineRangeAt(int viewportY) const {
  QTextCursor c = cursorForPosition(QPoint(0, viewportY));
  c.movePosition(QTextCursor::StartOfLine);
  const int start = c.position();
  c.movePosition(QTextCursor::EndOfLine);
  int end = c.position();
  // A line takes what ends it: the paragraph's end or a line break.
  if (end < TextLength() &&
      (c.atBlockEnd() || document()->characterAt(end) == QChar::LineSeparator))
    ++end;
  return TCharRange{start, end};
}

// Returns true only when the event was used for the bar, so QTextEdit never sees it. The y value
// is turned from widget coordinates into viewport coordinates.
bool TCustomRichEdit20::SelectionBarMouse(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  const int y = p.y() - viewport()->y();
  // The anchor is set first and the position is kept, so the caret ends at `position` and the
  // selection keeps its direction.
  const auto select = [this](int anchor, int position) {
    QTextCursor c(document());
    c.setPosition(anchor);
    c.setPosition(position, QTextCursor::KeepAnchor);
    setTextCursor(c);
  };
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      // Other buttons, and presses outside the bar, are left to QTextEdit.
      if (e->button() != Qt::LeftButton || !InSelectionBar(p)) return false;
      setFocus(Qt::MouseFocusReason);
      // The first line's range is kept as the anchor for the drag that follows.
      barAnchor_ = LineRangeAt(y);
      barDragging_ = true;
      select(barAnchor_.cpMin, barAnchor_.cpMax);
      return true;
    }
    case QEvent::MouseButtonDblClick: {
      if (e->button() != Qt::LeftButton || !InSelectionBar(p)) return false;
      // A double click takes the whole paragraph holding the line. block.length() counts the
      // paragraph end, so the end is capped at TextLength(). For example, a last block at position
      // 10 with length 5 in a text of length 14 gives {10, 14}.
      const QTextBlock block = document()->findBlock(LineRangeAt(y).cpMin);
      barAnchor_ = TCharRange{block.position(),
                              std::min(block.position() + block.length(), TextLength())};
      barDragging_ = true;
      select(barAnchor_.cpMin, barAnchor_.cpMax);
      return true;
    }
    case QEvent::MouseMove: {
      // Moves matter only while a bar drag runs.
      if (!barDragging_) return false;
      // A drag whose button was let go without a release event reaching here ends at the next
      // move.
      if (!(e->buttons() & Qt::LeftButton)) {
        barDragging_ = false;
        return false;
      }
      const int height = viewport()->height();
      // Dragging above the viewport scrolls up by the overshoot, and dragging below it scrolls
      // down. y is then clamped inside the viewport. For example, with height 200 and y 230, the
      // view scrolls by 30 and the line at y 199 is used.
      if (y < 0) verticalScrollBar()->setValue(verticalScrollBar()->value() + y);
      if (y > height) verticalScrollBar()->setValue(verticalScrollBar()->value() + y - height);
      const TCharRange line = LineRangeAt(std::clamp(y, 0, std::max(0, height - 1)));
      // Whole lines either way: downwards from the first line's start,
      // upwards from its end.
      if (line.cpMin >= barAnchor_.cpMin)
        select(barAnchor_.cpMin, std::max(line.cpMax, barAnchor_.cpMax));
      else
        select(barAnchor_.cpMax, line.cpMin);
      return true;
    }
    case QEvent::MouseButtonRelease: {
      // The release ends the drag only when a drag runs and the left button is the one released.
      if (!barDragging_ || e->button() != Qt::LeftButton) return false;
      barDragging_ = false;
      return true;
    }
    default:
      return false;
  }
}

// LayOutHeldKeys runs before every mouse event. Events used by the selection bar never reach
// QTextEdit's own handling.
bool TCustomRichEdit20::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
      LayOutHeldKeys();
      if (SelectionBarMouse(static_cast<QMouseEvent*>(e))) return true;
      break;
    default:
      break;
  }
  return QTextEdit::event(e);
}

// ---- popup menu ---------------------------------------------------------------

std::unique_ptr<QMenu> TCustomRichEdit20::GetPopupMenu(const QPoint& viewportPos) {
  // The caller owns the returned menu. A set popupMenu_ lends its QAction objects to a new menu,
  // and these are not copies. Otherwise QTextEdit's standard menu is used.
  std::unique_ptr<QMenu> menu;
  if (popupMenu_) {
    menu = std::make_unique<QMenu>(this);
    menu->addActions(popupMenu_->actions());
  } else {
    menu.reset(createStandardContextMenu(viewportPos));
    // The menu's editing entries go through the protection check and the
    // undo limit as well.
    for (QAction* a : menu->actions()) {
      const QString name = a->objectName();
      void (TCustomRichEdit20::*run)() = nullptr;
      if (name == "edit-cut") run = &TCustomRichEdit20::GuardedCut;
      if (name == "edit-paste") run = &TCustomRichEdit20::GuardedPaste;
      if (name == "edit-delete") run = &TCustomRichEdit20::GuardedDelete;
      if (name == "edit-undo") run = &TCustomRichEdit20::Undo;
      if (name == "edit-redo") run = &TCustomRichEdit20::Redo;
      if (!run) continue;
      // The action's existing triggered connections are cut, so only the guarded member runs.
      QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
      QObject::connect(a, &QAction::triggered, this, [this, run] { (this->*run)(); });
      // The standard menu enables undo from the document's own stack. GetCanUndo also counts the
      // undo floor.
      if (name == "edit-undo") a->setEnabled(GetCanUndo());
    }
  }
  // The object entries are appended to both kinds of menu.
  if (autoVerbMenu_) AddObjectMenuItems(*menu, *this);
  return menu;
}

// ---- undo ---------------------------------------------------------------------

void TCustomRichEdit20::SetUndoLimit(int limit) {
  // Negative limits are stored as 0. Below level 2 the limit is only stored.
  limit = std::max(0, limit);
  undoLimit_ = limit;
  if (level_ < 2) return;
  // A limit of 0 turns undo off, as the system's control does.
  if ((limit == 0) == document()->isUndoRedoEnabled()) {
    document()->setUndoRedoEnabled(limit > 0);
    undoNames_.clear();
    undoFloor_ = 0;
  }
  // undoFloor_ is the step count undo may not go below. For example, 10 steps with limit 3 give a
  // floor of 7, so 3 undos are allowed.
  undoFloor_ = std::max(undoFloor_, document()->availableUndoSteps() - limit);
}

void TCustomRichEdit20::UndoCommandAdded() {
  // What an undo or redo sets off (the links found again) joins the step
  // it restores; it names nothing.
  if (undoing_) return;
  const int available = document()->availableUndoSteps();
  if (available <= 0) return;
  // The names are resized to the step count. Gaps read unUnknown, and names above the new top are
  // dropped.
  undoNames_.resize(static_cast<size_t>(available), unUnknown);
  undoNames_[static_cast<size_t>(available - 1)] = pendingUndoName_;
  // The floor rises with each new step, so only the last undoLimit_ steps stay undoable.
  if (level_ >= 2) undoFloor_ = std::max(undoFloor_, available - undoLimit_);
}

bool TCustomRichEdit20::GetCanUndo() const {
  return document()->isUndoAvailable() &&
         (level_ < 2 || document()->availableUndoSteps() > undoFloor_);
}

void TCustomRichEdit20::Undo() {
  if (!GetCanUndo()) return;
  // While undoing_ is set, UndoCommandAdded names nothing.
  undoing_ = true;
  undo();
  undoing_ = false;
}

void TCustomRichEdit20::Redo() {
  // Redo has no floor or availability check of its own.
  undoing_ = true;
  redo();
  undoing_ = false;
}

// The step Undo would revert sits at index available - 1. When no name was recorded that far,
// unUnknown is returned.
TUndoName TCustomRichEdit20::GetUndoName() const {
  const int available = document()->availableUndoSteps();
  if (level_ < 2 || !GetCanUndo() || available > static_cast<int>(undoNames_.size()))
    return unUnknown;
  return undoNames_[static_cast<size_t>(available - 1)];
}

TUndoName TCustomRichEdit20::GetRedoName() const {
  const int available = document()->availableUndoSteps();
  // The step Redo would restore sits just above the current one, at index available.
  if (level_ < 2 || !document()->isRedoAvailable() ||
      available >= static_cast<int>(undoNames_.size()))
    return unUnknown;
  return undoNames_[static_cast<size_t>(available)];
}

// ---- size requests and the clipboard -----------------------------------------

void TCustomRichEdit20::ContentSizeChanged(const QSizeF& size) {
  if (!OnResizeRequest) return;
  // The request is placed at the viewport's top-left with the content size rounded up, so 120.2 x
  // 40.0 asks for 121 x 40. Repeating the same rectangle is skipped.
  const QRect wanted(viewport()->geometry().topLeft(),
                     QSize(qCeil(size.width()), qCeil(size.height())));
  if (wanted == lastRequestedRect_) return;
  lastRequestedRect_ = wanted;
  OnResizeRequest(*this, wanted);
}

void TCustomRichEdit20::SaveClipboardOnExit() {
  if (!OnSaveClipboard || !clipboardData_) return;
  QClipboard* clipboard = QApplication::clipboard();
  // This acts only while the clipboard still holds this control's own data object, checked by
  // pointer. The handler may set keep to false to clear the clipboard.
  if (!clipboard || clipboard->mimeData() != clipboardData_) return;
  bool keep = true;
  OnSaveClipboard(*this, clipboardObjects_, clipboardChars_, keep);
  if (!keep) clipboard->clear();
}

}  // namespace richedit
