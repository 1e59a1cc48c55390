/*
 * Draws the caret-line strip by chaining onto the editor's OnPaint hook. The previous handler runs
 * first, then the strip and arrow are painted over the viewport. Caret and selection signals
 * invalidate only the strip, so it follows the caret. The destructor hands the saved handler back,
 * so the editor stops calling into this object.
 */
#include "client/main/EditorMarginMarker.h"

#include <QPainter>
#include <QPolygonF>

#include "client/core/ClientSession.h"
#include "client/main/Editmainfrm.h"
#include "richedit/RichEdit.h"

namespace client {

const QColor TEditorMarginMarker::kStripColour(236, 233, 216);

TEditorMarginMarker::TEditorMarginMarker(TQuillEditMainForm& window)
    : window_(window), marker_(MarkerImage()) {
  auto* editor = window_.Editor();
  // Saved so the earlier painter still runs before the strip, and so it can be put back on
  // destruction.
  previousPaint_ = editor->OnPaint;
  editor->OnPaint = [this](richedit::TCustomRichEdit20& e) {
    if (previousPaint_) previousPaint_(e);
    Paint();
  };
  // Also when the library went: the strip goes with it.
  connect(editor, &QTextEdit::cursorPositionChanged, this, &TEditorMarginMarker::Repaint);
  connect(editor, &QTextEdit::selectionChanged, this, &TEditorMarginMarker::Repaint);
}

TEditorMarginMarker::~TEditorMarginMarker() {
  if (auto* editor = window_.Editor()) editor->OnPaint = std::move(previousPaint_);
}

QImage TEditorMarginMarker::MarkerImage() {
  // A small arrow pointing at the line.
  QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(30, 90, 40), 1));
  p.setBrush(QColor(60, 170, 80));
  p.drawPolygon(QPolygonF({QPointF(2.5, 3.5), QPointF(8.5, 3.5), QPointF(8.5, 0.5),
                           QPointF(14.5, 6.5), QPointF(8.5, 12.5), QPointF(8.5, 9.5),
                           QPointF(2.5, 9.5)}));
  return image;
}

bool TEditorMarginMarker::Shown() const {
  // An empty database name from the session means no library is open, so nothing is drawn.
  return !window_.Session().OpenedDBName().empty();
}

QRect TEditorMarginMarker::MarkerRect() const {
  const QRect caret = window_.Editor()->cursorRect();
  return QRect(QPoint(2, caret.top() + 3), marker_.size());
}

void TEditorMarginMarker::Paint() {
  if (!Shown()) return;
  QWidget* viewport = window_.Editor()->viewport();
  QPainter p(viewport);
  p.fillRect(QRect(0, 0, kStripWidth, viewport->height()), kStripColour);
  // Clipping to the strip keeps the marker picture out of the text area.
  p.setClipRect(QRect(0, 0, kStripWidth, viewport->height()));
  p.drawImage(MarkerRect().topLeft(), marker_);
}

void TEditorMarginMarker::Repaint() {
  QWidget* viewport = window_.Editor()->viewport();
  // Only the strip's rectangle is invalidated, so a caret move does not repaint the whole text.
  viewport->update(QRect(0, 0, kStripWidth, viewport->height()));
}

}  // namespace client
