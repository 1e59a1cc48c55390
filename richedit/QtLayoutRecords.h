#pragma once
// Qt 6.4.2's own records of a document's layout, for the few places that
// place text as Qt's layout would without running all of it (a table's
// column widths, the text after a changed paragraph). Any other Qt is laid
// out by Qt: RICHEDIT_KNOWS_QT_LAYOUT_RECORDS is then undefined.

#include <QtGui/private/qtextdocumentlayout_p.h>

#include <QTextDocument>
#include <QtGlobal>

#if QT_VERSION == QT_VERSION_CHECK(6, 4, 2)
#define RICHEDIT_KNOWS_QT_LAYOUT_RECORDS 1
#include <QtCore/private/qobject_p.h>
#include <QtGui/private/qabstracttextdocumentlayout_p.h>
#include <QtGui/private/qfixed_p.h>
#include <QtGui/private/qfont_p.h>
#include <QtGui/private/qtextengine_p.h>

#include <QBasicTimer>
#include <QPointer>
#include <algorithm>
#include <climits>
#endif

#ifdef RICHEDIT_KNOWS_QT_LAYOUT_RECORDS
namespace richedit::qtrecords {

// What Qt 6.4.2's layout keeps of a frame, of a table and of its own state
// (qtextdocumentlayout.cpp), member for member. Every use is first checked
// against what the layout reports through its interface.
struct FrameRecord : QTextFrameLayoutData {
  QFixedPoint position;
  QFixedSize size;
  QFixed topMargin, bottomMargin, leftMargin, rightMargin, border, padding;
  QFixed contentsWidth, contentsHeight, oldContentsWidth;
  QFixed effectiveTopMargin, effectiveBottomMargin;
  QFixed minimumWidth, maximumWidth;
  void* currentLayoutStruct;
  bool sizeDirty, layoutDirty;
  QList<QPointer<QTextFrame>> floats;
};

struct TableRecord : FrameRecord {
  QFixed cellSpacing, cellPadding;
  qreal deviceScale;
  QList<QFixed> minWidths, maxWidths, widths, heights, columnPositions, rowPositions,
      cellVerticalOffsets;
  QFixed effectiveLeftBorder, effectiveTopBorder, effectiveRightBorder, effectiveBottomBorder;
  QFixed headerHeight;
  QFixed borderCell;
  bool borderCollapse, drawGrid;
  QMultiHash<int, QTextFrame*> childFrameMap;
};

struct CheckPointRecord {
  QFixed y, frameY;
  int positionInFrame;
  QFixed minimumWidth, maximumWidth, contentsWidth;
};

struct LayoutRecord : QAbstractTextDocumentLayoutPrivate {
  QTextOption::WrapMode wordWrapMode;
  int fixedColumnWidth;
  int cursorWidth;
  QSizeF lastReportedSize;
  QRectF viewportRect, clipRect;
  int currentLazyLayoutPosition, lazyLayoutStepSize;
  QBasicTimer layoutTimer, sizeChangedTimer;
  uint showLayoutProgress : 1;
  uint insideDocumentChange : 1;
  int lastPageCount;
  qreal idealWidth;
  bool contentHasAlignment;
  QList<CheckPointRecord> checkPoints;
};

// The library loaded may be another build than the headers compiled with.
inline bool RecordsAreQts() {
  static const bool same = qstrcmp(qVersion(), "6.4.2") == 0;
  return same;
}

inline QFixed Fix(qreal v) {
  return QFixed::fromReal(v);
}

// The layout's own record of itself.
inline LayoutRecord& RecordOf(QTextDocumentLayout& layout) {
  return *reinterpret_cast<LayoutRecord*>(QObjectPrivate::get(&layout));
}

}  // namespace richedit::qtrecords
#endif
