#include "richedit/RichEdit.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPrinter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFragment>
#include <QTimer>
#include <algorithm>

#include "platform/CodePage.h"
#include "richedit/BoundedLayout.h"
#include "richedit/DocumentCopy.h"
#include "richedit/ListDocument.h"
#include "richedit/NumberingMarks.h"
#include "richedit/ObjectHooks.h"
#include "richedit/PrintedPages.h"
#include "richedit/RichAttributes.h"
#include "richedit/RichEditStrings.h"
#include "richedit/RtfDocument.h"
#include "richedit/TextFormats.h"
#include "richedit/TextRules.h"

namespace richedit {
namespace {

QString ToQ(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

std::u16string ToU16(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size());
}

// CR, LF and CR LF as paragraph ends, the way QTextCursor::insertText wants them.
QString NormalizeBreaks(const std::u16string& text) {
  QString out = ToQ(text);
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  out.replace(QChar(u'\r'), QChar(u'\n'));
  // The control's text reads a line break as 11 (GetTextRange); given back,
  // it is a line break again.
  out.replace(QChar(u'\v'), QChar::LineSeparator);
  return out;
}

// Qt breaks a word wider than the line (its wrap at word boundaries or
// anywhere) by first taking the whole rest of the word for the line, then
// laying the line out again character by character: every line of such a
// word costs the rest of the word, and a paragraph of 100 000 letters without
// a break takes seconds, one of a megabyte minutes. A run this long is wider
// than any line at any size a text is read at, so it is broken at the line's
// end whatever the mode; a text with one is wrapped anywhere instead, which
// costs each line only its own characters (its words are then broken at the
// line's end too, not moved to the next line).
constexpr int kLongestWrappedRun = 1024;  // characters without a break opportunity

// Whether the characters from `from` to `to` (and kLongestWrappedRun around
// them, so that a run the change lengthened is seen whole enough) hold a run
// of kLongestWrappedRun characters with no break opportunity in it.
bool HasLongRun(const QTextDocument& doc, int from, int to) {
  const int first = std::max(0, from - kLongestWrappedRun);
  const int last = std::min(doc.characterCount(), to + kLongestWrappedRun);
  for (QTextBlock b = doc.findBlock(first); b.isValid() && b.position() < last; b = b.next()) {
    if (b.length() - 1 < kLongestWrappedRun) continue;
    const int start = std::max(first, b.position());
    const int end = std::min(last, b.position() + b.length() - 1);
    if (end - start < kLongestWrappedRun) continue;
    const QString text = b.text().mid(start - b.position(), end - start);
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype previous = 0;
    for (qsizetype at = breaks.toNextBoundary(); at >= 0; at = breaks.toNextBoundary()) {
      if (at - previous >= kLongestWrappedRun) return true;
      previous = at;
    }
  }
  return false;
}

const char* const kRtfMime[] = {"text/rtf", "application/rtf", "text/richtext"};

}  // namespace

TCustomRichEdit20::TCustomRichEdit20(QWidget* parent, TRichEditVersion level)
    : QTextEdit(parent), level_(level) {
  resize(185, 89);
  setViewportMargins(selectionBar_ ? kSelectionBarWidth : 0, 0, 0, 0);
  setTabChangesFocus(true);  // WantTabs is off by default
  setAcceptRichText(true);
  selAttributes_ = std::make_unique<TRichTextAttributes>(*this, atSelected);
  defAttributes_ = std::make_unique<TRichTextAttributes>(*this, atDefaultText);
  wordAttributes_ = std::make_unique<TRichTextAttributes>(*this, atWord);
  paragraph_ = std::make_unique<TRichParaAttributes>(*this);
  lines_ = std::make_unique<TRichEditStrings>(*this);
  // Lists read with a body take their paragraphs in time that does not grow
  // with the list (ListDocument.h).
  setDocument(new TListDocument(this));
  AttachDocument();
  QObject::connect(this, &QTextEdit::textChanged, this, [this] {
    if (OnChange) OnChange(*this);
  });
  QObject::connect(this, &QTextEdit::cursorPositionChanged, this, [this] { SelectionChanged(); });
  QObject::connect(this, &QTextEdit::selectionChanged, this, [this] { SelectionChanged(); });
  setMouseTracking(true);
}

TCustomRichEdit20::~TCustomRichEdit20() {
  SaveClipboardOnExit();
}

void TCustomRichEdit20::AttachDocument() {
  QTextDocument* doc = document();
  doc->setUndoRedoEnabled(true);
  InstallBoundedLayout(*doc);
  RegisterKeptGroupHandler(*doc);
  if (CurrentObjectHooks().attach) CurrentObjectHooks().attach(*doc);
  QObject::connect(doc, &QTextDocument::contentsChange, this,
                   [this](int pos, int removed, int added) { DocumentChanged(pos, removed, added); });
  QObject::connect(doc, &QTextDocument::undoCommandAdded, this, [this] { UndoCommandAdded(); });
  // Emptied stacks (ClearUndo, Clear, a new document) forget their names.
  const auto emptied = [this, doc] {
    if (doc->availableUndoSteps() == 0 && doc->availableRedoSteps() == 0) {
      undoNames_.clear();
      undoFloor_ = 0;
    }
  };
  QObject::connect(doc, &QTextDocument::undoAvailable, this, emptied);
  QObject::connect(doc, &QTextDocument::redoAvailable, this, emptied);
  QObject::connect(doc->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                   [this](const QSizeF& size) { ContentSizeChanged(size); });
  undoNames_.clear();
  undoFloor_ = 0;
  SetUndoLimit(undoLimit_);
}

void TCustomRichEdit20::SelectionChanged() {
  ++selectionReports_;
  NoteCaretParagraph(*document(), textCursor().position());
  if (OnSelectionChange) OnSelectionChange(*this);
}

// ---- text and selection ----------------------------------------------------

TCharRange TCustomRichEdit20::GetSelection() const {
  QTextCursor c = textCursor();
  return TCharRange{c.selectionStart(), c.selectionEnd()};
}

void TCustomRichEdit20::SetSelection(int start, int end, bool scrollCaret) {
  int size = TextLength();
  if (end < 0) end = size;
  start = std::clamp(start, 0, size);
  end = std::clamp(end, 0, size);
  QTextCursor c(document());
  c.setPosition(start);
  c.setPosition(end, QTextCursor::KeepAnchor);
  setTextCursor(c);
  if (scrollCaret) ensureCursorVisible();
}

int TCustomRichEdit20::GetSelStart() const {
  return textCursor().selectionStart();
}

int TCustomRichEdit20::GetSelLength() const {
  QTextCursor c = textCursor();
  return c.selectionEnd() - c.selectionStart();
}

void TCustomRichEdit20::SetSelStart(int pos) {
  QScrollBar* v = verticalScrollBar();
  QScrollBar* h = horizontalScrollBar();
  int vv = v->value(), hv = h->value();
  QTextCursor c(document());
  c.setPosition(std::clamp(pos, 0, TextLength()));
  setTextCursor(c);
  // setTextCursor scrolls; this operation must not.
  v->setValue(vv);
  h->setValue(hv);
}

void TCustomRichEdit20::SetSelLength(int length) {
  int start = GetSelStart();
  SetSelection(start, start + std::max(0, length), true);
}

int TCustomRichEdit20::TextLength() const {
  return document()->characterCount() - 1;
}

std::u16string TCustomRichEdit20::GetTextRange(int start, int end) const {
  // What is in of a body still coming in stays as it is: a range within it
  // is answered at once, one reaching past it waits for the rest.
  if (end < 0 || end > TextLength()) FinishReading();
  int size = TextLength();
  if (end < 0 || end > size) end = size;
  start = std::clamp(start, 0, size);
  if (end <= start) return {};
  // Only the paragraphs the range touches are read: callers ask for small
  // ranges of large bodies many times.
  std::u16string out;
  out.reserve(static_cast<size_t>(end - start));
  for (QTextBlock b = document()->findBlock(start); b.isValid() && b.position() < end; b = b.next()) {
    QString text = b.text();
    int from = std::max(start, b.position()) - b.position();
    int to = std::min(end, b.position() + static_cast<int>(text.size())) - b.position();
    for (int i = from; i < to; ++i) {
      char16_t c = text.at(i).unicode();
      out.push_back(c == 0x2028 ? char16_t(0x0B) : c);
    }
    // Paragraph ends, and the cell and table boundaries Qt counts, read as CR.
    int separator = b.position() + b.length() - 1;
    if (separator >= start && separator < end) out.push_back(u'\r');
  }
  return out;
}

std::u16string TCustomRichEdit20::GetSelTextW() const {
  TCharRange r = GetSelection();
  return GetTextRange(r.cpMin, r.cpMax);
}

int TCustomRichEdit20::GetSelTextBufW(char16_t* buffer, int capacity) const {
  if (!buffer || capacity < 0) return 0;
  std::u16string text = GetSelTextW();
  int n = std::min<int>(capacity, static_cast<int>(text.size()));
  std::copy(text.begin(), text.begin() + n, buffer);
  buffer[n] = 0;
  return n;
}

std::u16string TCustomRichEdit20::GetAllText() const {
  return GetTextRange(0, -1);
}

bool TCustomRichEdit20::SetSelText(const std::u16string& text) {
  FinishReading();
  TCharRange r = GetSelection();
  if (!ProtectChange(TProtectMessage::replaceSel, r.cpMin, r.cpMax)) return false;
  QTextCursor c = textCursor();
  c.insertText(NormalizeBreaks(text));
  setTextCursor(c);
  return true;
}

bool TCustomRichEdit20::SetAllText(const std::u16string& text) {
  FinishReading();
  if (!ProtectChange(TProtectMessage::setText, 0, TextLength())) return false;
  QTextCursor c(document());
  c.select(QTextCursor::Document);
  c.insertText(NormalizeBreaks(text));
  return true;
}

QPoint TCustomRichEdit20::GetCharPos(int index) const {
  QTextCursor c(document());
  c.setPosition(std::clamp(index, 0, TextLength()));
  return cursorRect(c).topLeft();
}

QPoint TCustomRichEdit20::GetCaretPos() const {
  int end = textCursor().selectionEnd();
  int line = LineFromChar(end);
  return QPoint(end - GetLineIndex(line), line);
}

int TCustomRichEdit20::LineFromChar(int index) const {
  if (index < 0) index = textCursor().selectionStart();
  QTextBlock b = document()->findBlock(std::clamp(index, 0, TextLength()));
  return b.isValid() ? b.blockNumber() : 0;
}

int TCustomRichEdit20::GetLineIndex(int line) const {
  if (line < 0) line = LineFromChar(-1);
  QTextBlock b = document()->findBlockByNumber(line);
  return b.isValid() ? b.position() : -1;
}

int TCustomRichEdit20::GetLineLength(int index) const {
  if (index < 0) index = textCursor().selectionStart();
  QTextBlock b = document()->findBlock(std::clamp(index, 0, TextLength()));
  return b.isValid() ? b.length() - 1 : 0;
}

void TCustomRichEdit20::BeginUpdate() {
  if (updateDepth_++ == 0) viewport()->setUpdatesEnabled(false);
}

void TCustomRichEdit20::EndUpdate() {
  if (updateDepth_ > 0 && --updateDepth_ == 0) {
    viewport()->setUpdatesEnabled(true);
    viewport()->update();
  }
}

std::u16string TCustomRichEdit20::WordAtCursor() const {
  QTextBlock block = document()->findBlock(GetSelStart());
  // Words never cross a paragraph end, so the paragraph is enough text.
  std::u16string text = ToU16(block.text());
  int p = GetSelStart() - block.position();
  auto [start, end] = WordAtCursorRange(text, p);
  return TrimBlanks(text.substr(start, end - start));
}

int TCustomRichEdit20::CharFromPoint(const QPoint& p) const {
  QTextCursor c = cursorForPosition(p);
  if (c.isNull()) return -1;
  // cursorForPosition answers the nearest gap; the character is the one whose
  // box holds the point.
  int pos = c.position();
  QRect r = cursorRect(c);
  if (p.x() < r.left() && pos > c.block().position()) --pos;
  if (pos >= TextLength()) pos = TextLength() - 1;
  return pos;
}

platform::AnsiString TCustomRichEdit20::WordAtMouse(int x, int y) const {
  int pos = CharFromPoint(QPoint(x, y));
  if (pos < 0) return {};
  QTextBlock block = document()->findBlock(pos);
  if (!block.isValid() || block.blockNumber() >= lines_->GetCount()) return {};
  std::u16string line = ToU16(block.text());
  return platform::WideToAnsi(WordAroundInLine(line, pos - block.position()));
}

int TCustomRichEdit20::WordAtMouseEx(int x, int y, platform::AnsiString& text) const {
  int pos = CharFromPoint(QPoint(x, y));
  if (pos < 0) return -1;
  QTextBlock block = document()->findBlock(pos);
  if (!block.isValid() || block.blockNumber() >= lines_->GetCount()) return -1;
  int offset = pos - block.position();
  std::u16string tail = LineTailFrom(ToU16(block.text()), offset);
  platform::AnsiString ansi = platform::WideToAnsi(tail);
  if (ansi.find("<:TO") == std::string::npos) return -1;
  text = ansi;
  return offset;
}

int TCustomRichEdit20::RichFindText(const std::u16string& text, int start, int length,
                                    TRichSearchTypes options) {
  FinishReading();
  int size = TextLength();
  int from = std::clamp(start, 0, size);
  int to = std::clamp(start + std::abs(length), 0, size);
  QTextDocument::FindFlags flags;
  if (options.count(stRichWholeWord)) flags |= QTextDocument::FindWholeWords;
  if (options.count(stRichMatchCase)) flags |= QTextDocument::FindCaseSensitively;
  bool backward = options.count(stRichBackward) || level_ < 2;
  if (backward && level_ >= 2) flags |= QTextDocument::FindBackward;
  QTextCursor found;
  if (flags & QTextDocument::FindBackward) {
    found = document()->find(ToQ(text), to, flags);
    if (!found.isNull() && found.selectionStart() < from) found = QTextCursor();
  } else {
    found = document()->find(ToQ(text), from, flags);
    if (!found.isNull() && found.selectionEnd() > to) found = QTextCursor();
  }
  if (found.isNull() || text.empty()) return -1;
  int at = found.selectionStart();
  if (options.count(stRichSetSelection)) {
    QTextCursor c(document());
    c.setPosition(at);
    c.setPosition(found.selectionEnd(), QTextCursor::KeepAnchor);
    QScrollBar* v = verticalScrollBar();
    int vv = v->value();
    setTextCursor(c);
    if (!options.count(stRichScrollCaret)) v->setValue(vv);
  }
  if (options.count(stRichScrollCaret)) ensureCursorVisible();
  return at;
}

void TCustomRichEdit20::Clear() {
  DropSlicedRead();
  const TCharRange before = GetSelection();
  const unsigned reports = selectionReports_;
  CloseObjects();
  document()->clear();
  document()->setProperty(kHeaderGroupsProperty, QVariant());
  document()->clearUndoRedoStacks();
  document()->setModified(false);
  // Emptying the document moves the caret home; the text control signals
  // that only when a selection disappears, so a caret that moved silently
  // is reported here (line/column display).
  if (reports == selectionReports_ && (before.cpMin != 0 || before.cpMax != 0))
    SelectionChanged();
}

// ---- modes ---------------------------------------------------------------

void TCustomRichEdit20::SetAutoURLDetect(bool on) {
  autoUrlDetect_ = on;
  if (on && level_ >= 2) DetectUrls(0, TextLength());
}

void TCustomRichEdit20::SetHideSelection(bool hide) {
  if (hide == hideSelection_) return;
  hideSelection_ = hide;
  UpdateSelectionPalette(hasFocus());
}

void TCustomRichEdit20::UpdateSelectionPalette(bool focused) {
  QPalette p = palette();
  if (!focused && hideSelection_) {
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Inactive, QPalette::Base));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Inactive, QPalette::Text));
  } else {
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Active, QPalette::HighlightedText));
  }
  setPalette(p);
}

void TCustomRichEdit20::SetHideScrollBars(bool hide) {
  hideScrollBars_ = hide;
  Qt::ScrollBarPolicy policy = hide ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOn;
  setVerticalScrollBarPolicy(policy);
  setHorizontalScrollBarPolicy(lineWrapMode() == NoWrap ? policy : Qt::ScrollBarAsNeeded);
}

void TCustomRichEdit20::SetSelectionBar(bool on) {
  selectionBar_ = on;
  setViewportMargins(on ? kSelectionBarWidth : 0, 0, 0, 0);
}

bool TCustomRichEdit20::GetCanPaste() const {
  return canPaste();
}

bool TCustomRichEdit20::GetCanRedo() const {
  return level_ >= 2 && document()->isRedoAvailable();
}

void TCustomRichEdit20::ClearUndo() {
  document()->clearUndoRedoStacks();
  undoNames_.clear();
  undoFloor_ = 0;
}

void TCustomRichEdit20::StopGroupTyping() {
  // Qt merges typing into one undo step per edit block; a new edit block
  // starts a new step.
  QTextCursor c = textCursor();
  c.beginEditBlock();
  c.endEditBlock();
}

TRichSelectionType TCustomRichEdit20::GetSelectionType() const {
  TRichSelectionType result;
  QTextCursor c = textCursor();
  if (!c.hasSelection()) return result;
  QString text = c.selection().toRawText();
  int objects = static_cast<int>(text.count(QChar::ObjectReplacementCharacter));
  int chars = static_cast<int>(text.size()) - objects;
  if (chars > 0) result.insert(stText);
  if (chars > 1) result.insert(stMultiChar);
  if (objects > 0) result.insert(stObject);
  if (objects > 1) result.insert(stMultiObject);
  return result;
}

void TCustomRichEdit20::SetPlainText(bool plain) {
  if (plain == plainText_) return;
  if (plain) {
    // Formats go; the text stays.
    QString text = document()->toPlainText();
    bool modified = document()->isModified();
    QSignalBlocker block(this);
    document()->setPlainText(text);
    document()->setModified(modified);
  }
  plainText_ = plain;
  setAcceptRichText(!plain);
}

TRichStreamFormat TCustomRichEdit20::GetStreamFormat() const {
  return lines_->format;
}
void TCustomRichEdit20::SetStreamFormat(TRichStreamFormat format) {
  lines_->format = format;
}
TRichStreamModes TCustomRichEdit20::GetStreamMode() const {
  return lines_->modes;
}
void TCustomRichEdit20::SetStreamMode(const TRichStreamModes& modes) {
  lines_->modes = modes;
}

void TCustomRichEdit20::SetZoom(double factor) {
  if (factor <= 0) return;
  // Qt scales the widget font; explicit sizes in the text stay.
  double points = font().pointSizeF();
  if (points > 0) zoomInF(points * (factor / zoom_) - points);
  zoom_ = factor;
}

bool TCustomRichEdit20::GetModified() const {
  return document()->isModified();
}
void TCustomRichEdit20::SetModified(bool modified) {
  document()->setModified(modified);
}
bool TCustomRichEdit20::GetWordWrap() const {
  return lineWrapMode() != NoWrap;
}
void TCustomRichEdit20::SetWordWrap(bool wrap) {
  setLineWrapMode(wrap ? WidgetWidth : NoWrap);
}

void TCustomRichEdit20::SetSelAttributes(const TRichTextAttributes& value) {
  selAttributes_->Assign(value);
}
void TCustomRichEdit20::SetDefAttributes(const TRichTextAttributes& value) {
  defAttributes_->Assign(value);
}
void TCustomRichEdit20::SetWordAttributes(const TRichTextAttributes& value) {
  wordAttributes_->Assign(value);
}

void TCustomRichEdit20::SetRichEditStrings(const std::vector<platform::AnsiString>& lines) {
  lines_->Clear();
  lines_->AddStrings(lines);
}

// ---- printing --------------------------------------------------------------

bool TCustomRichEdit20::Print(const QString& caption, QPrinter& printer,
                              const std::function<bool(int printed, int total)>& pagePrinted) {
  FinishReading();
  printer.setDocName(caption);
  std::unique_ptr<QTextDocument> copy = CopyDocument(*document());
  RegisterKeptGroupHandler(*copy);
  // The copy has the control's flow page size, which printing would take
  // for its pages; without a page set up it is left unpaged, and printing
  // lays it out anew on the printer's pages.
  copy->setPageSize(QSizeF(0, 0));
  if (!pageRect_.isEmpty()) {
    QPageLayout layout = printer.pageLayout();
    layout.setMode(QPageLayout::FullPageMode);
    printer.setPageLayout(layout);
    copy->setPageSize(pageRect_.size());
  }
  return PrintPages(*copy, printer, pagePrinted);
}

void TCustomRichEdit20::PrintRect(const QString& caption, QPainter& painter, const QRect& rect) {
  FinishReading();
  setDocumentTitle(caption);
  std::unique_ptr<QTextDocument> copy = CopyDocument(*document());
  InstallBoundedLayout(*copy);
  RegisterKeptGroupHandler(*copy);
  copy->setTextWidth(rect.width());
  painter.save();
  painter.translate(rect.topLeft());
  const QRectF view(0, 0, rect.width(), rect.height());
  copy->drawContents(&painter, view);
  // Qt draws the text in the colour of the default palette.
  PaintNumberingMarks(*copy, painter, view, QPalette().color(QPalette::Text));
  painter.restore();
}

bool TCustomRichEdit20::PrintPreview(QPainter& painter, const QRect& rect, int page) {
  FinishReading();
  QTextDocument* doc = document();
  if (!previewCopy_ || previewSource_ != doc || previewCopy_->pageSize() != QSizeF(rect.size()) ||
      previewCopy_->defaultFont() != doc->defaultFont()) {
    previewCopy_ = CopyDocument(*doc);
    RegisterKeptGroupHandler(*previewCopy_);
    previewCopy_->setPageSize(rect.size());
    if (previewSource_ != doc) {
      previewSource_ = doc;
      QObject::connect(doc, &QTextDocument::contentsChanged, this, [this, doc] {
        if (previewSource_ == doc) previewCopy_.reset();
      });
    }
  }
  QTextDocument* copy = previewCopy_.get();
  int index = std::max(1, page) - 1;
  painter.save();
  painter.translate(rect.left(), rect.top() - index * rect.height());
  const QRectF view(0, index * rect.height(), rect.width(), rect.height());
  copy->drawContents(&painter, view);
  PaintNumberingMarks(*copy, painter, view, QPalette().color(QPalette::Text));
  painter.restore();
  return index + 1 < copy->pageCount();
}

// ---- protection --------------------------------------------------------------

bool TCustomRichEdit20::TouchesProtected(int start, int end) const {
  QTextDocument* doc = document();
  auto protectedAt = [doc](int pos) {
    QTextBlock b = doc->findBlock(pos);
    if (!b.isValid() || pos >= b.position() + b.length() - 1) return false;
    for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
      QTextFragment f = it.fragment();
      if (pos >= f.position() && pos < f.position() + f.length())
        return IsProtected(f.charFormat());
    }
    return false;
  };
  if (start == end) return start > 0 && protectedAt(start - 1) && protectedAt(start);
  for (QTextBlock b = doc->findBlock(start); b.isValid() && b.position() < end; b = b.next()) {
    for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
      QTextFragment f = it.fragment();
      if (f.position() < end && f.position() + f.length() > start && IsProtected(f.charFormat()))
        return true;
    }
  }
  return false;
}

bool TCustomRichEdit20::ProtectChange(TProtectMessage message, int startPos, int endPos) {
  if (!TouchesProtected(startPos, endPos)) return true;
  bool allow = false;
  if (OnProtectChangeEx) OnProtectChangeEx(*this, message, startPos, endPos, allow);
  else if (OnProtectChange) OnProtectChange(*this, startPos, endPos, allow);
  return allow;
}

void TCustomRichEdit20::ReportUnsupported(const std::vector<std::string>& keywords) {
  if (!OnUnsupportedKW || level_ < 2) return;
  for (const std::string& k : keywords) OnUnsupportedKW(*this, k);
}

// ---- events -------------------------------------------------------------------

void TCustomRichEdit20::SkipHiddenAfterMove(int before) {
  QTextCursor c = textCursor();
  int pos = c.position();
  if (pos == before) return;
  int step = pos > before ? 1 : -1;
  QTextDocument* doc = document();
  auto hidden = [doc](int i) {
    QTextCursor at(doc);
    at.setPosition(i + 1);
    return IsHidden(at.charFormat());
  };
  int to = SkipHidden(pos, step, TextLength(), hidden);
  if (to != pos) {
    c.setPosition(to, c.hasSelection() ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    setTextCursor(c);
  }
}

bool TCustomRichEdit20::TypeHeld(QKeyEvent* e) {
  QTextCursor c = textCursor();
  const QString text = e->text();
  if (isReadOnly() || c.hasSelection() || overwriteMode() || text.isEmpty() ||
      !text.at(0).isPrint() ||
      (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ||
      c.block().length() < kHeldParagraph)
    return false;
  // Typed here rather than by Qt, which asks the held paragraph's lines
  // where the caret went at once.
  HoldTyping(*document(), true);
  AsUndoStep(unTyping, [&] { InsertHeldText(c, text); });
  HoldTyping(*document(), false);
  if (!heldKeysQueued_) {
    heldKeysQueued_ = true;
    QMetaObject::invokeMethod(
        this, [this] { LayOutHeldKeys(); }, Qt::QueuedConnection);
  }
  e->accept();
  return true;
}

void TCustomRichEdit20::LayOutHeldKeys() {
  if (!heldKeysQueued_) return;
  heldKeysQueued_ = false;
  LayOutHeldTyping(*document());
  ensureCursorVisible();
  updateMicroFocus();
}

void TCustomRichEdit20::keyPressEvent(QKeyEvent* e) {
  QTextCursor c = textCursor();
  int start = c.selectionStart(), end = c.selectionEnd();
  if (e->matches(QKeySequence::Cut)) {
    GuardedCut();
    e->accept();
    return;
  }
  if (e->matches(QKeySequence::Paste)) {
    GuardedPaste();
    e->accept();
    return;
  }
  if (e->matches(QKeySequence::Undo) || e->matches(QKeySequence::Redo)) {
    if (!isReadOnly()) e->matches(QKeySequence::Undo) ? Undo() : Redo();
    e->accept();
    return;
  }
  TUndoName kind = unUnknown;
  if (!isReadOnly()) {
    bool edits = false;
    int from = start, to = end;
    if (e->key() == Qt::Key_Backspace) {
      edits = true;
      kind = unDelete;
      if (from == to && from > 0) from = to - 1;
    } else if (e->key() == Qt::Key_Delete || e->matches(QKeySequence::Delete)) {
      edits = true;
      kind = unDelete;
      if (from == to && to < TextLength()) to = from + 1;
    } else if (e->matches(QKeySequence::DeleteEndOfWord) ||
               e->matches(QKeySequence::DeleteStartOfWord)) {
      edits = true;
      kind = unDelete;
      QTextCursor w = c;
      w.movePosition(e->matches(QKeySequence::DeleteEndOfWord) ? QTextCursor::NextWord
                                                               : QTextCursor::PreviousWord,
                     QTextCursor::KeepAnchor);
      from = std::min(from, w.selectionStart());
      to = std::max(to, w.selectionEnd());
    } else if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter ||
               (!e->text().isEmpty() && e->text().at(0).isPrint())) {
      edits = true;
      kind = unTyping;
      if (maxLength_ > 0 && from == to && TextLength() >= maxLength_) {
        e->accept();
        return;
      }
    }
    if (edits && !ProtectChange(TProtectMessage::keyDown, from, to)) {
      e->accept();
      return;
    }
  }
  if (kind == unTyping && TypeHeld(e)) return;
  LayOutHeldKeys();
  int before = c.position();
  // Qt answers a Return in an empty paragraph whose format is not the
  // default by resetting the format, without a new paragraph: in a body read
  // from a file (every paragraph has its format) the second Return in a row
  // was lost and what was typed next took the default size. A Return splits
  // the paragraph and keeps its formats, as a word processor does; at an
  // empty list item it still ends the list, as Qt does.
  if (!isReadOnly() && e->matches(QKeySequence::InsertParagraphSeparator) && !c.hasSelection() &&
      c.block().length() == 1 && !c.currentList()) {
    AsUndoStep(kind, [&] {
      c.insertBlock(c.blockFormat(), c.charFormat());
      setTextCursor(c);
      ensureCursorVisible();
    });
    e->accept();
    return;
  }
  AsUndoStep(kind, [&] { QTextEdit::keyPressEvent(e); });
  SkipHiddenAfterMove(before);
}

void TCustomRichEdit20::inputMethodEvent(QInputMethodEvent* e) {
  LayOutHeldKeys();
  if (!e->commitString().isEmpty()) {
    TCharRange r = GetSelection();
    if (!ProtectChange(TProtectMessage::imeComposition, r.cpMin, r.cpMax)) {
      e->accept();
      return;
    }
  }
  QTextEdit::inputMethodEvent(e);
}

bool TCustomRichEdit20::LinkAt(int pos, std::u16string& url, TCharRange& range) const {
  if (pos < 0 || pos >= TextLength() || level_ < 2) return false;
  QTextBlock b = document()->findBlock(pos);
  QTextBlock::iterator it = b.begin();
  QList<QTextFragment> frags;
  int hit = -1;
  for (; !it.atEnd(); ++it) {
    frags.append(it.fragment());
    if (pos >= it.fragment().position() && pos < it.fragment().position() + it.fragment().length())
      hit = static_cast<int>(frags.size()) - 1;
  }
  if (hit < 0) return false;
  QTextCharFormat f = frags[hit].charFormat();
  if (!f.isAnchor() || f.anchorHref().isEmpty()) return false;
  QString href = f.anchorHref();
  int first = hit, last = hit;
  while (first > 0 && frags[first - 1].charFormat().anchorHref() == href) --first;
  while (last + 1 < frags.size() && frags[last + 1].charFormat().anchorHref() == href) ++last;
  range.cpMin = frags[first].position();
  range.cpMax = frags[last].position() + frags[last].length();
  url = GetTextRange(range.cpMin, range.cpMax);
  return true;
}

void TCustomRichEdit20::mousePressEvent(QMouseEvent* e) {
  LayOutHeldKeys();
  std::u16string url;
  TCharRange range;
  if ((e->button() == Qt::LeftButton || e->button() == Qt::RightButton) &&
      LinkAt(CharFromPoint(e->position().toPoint()), url, range)) {
    clickRange_ = range;
    clickButton_ = e->button() == Qt::LeftButton ? TMouseButton::mbLeft : TMouseButton::mbRight;
  }
  QTextEdit::mousePressEvent(e);
}

void TCustomRichEdit20::mouseReleaseEvent(QMouseEvent* e) {
  std::u16string url;
  TCharRange range;
  if ((e->button() == Qt::LeftButton || e->button() == Qt::RightButton) &&
      LinkAt(CharFromPoint(e->position().toPoint()), url, range)) {
    TMouseButton button = e->button() == Qt::LeftButton ? TMouseButton::mbLeft : TMouseButton::mbRight;
    bool same = button == clickButton_ && range == clickRange_;
    clickRange_ = TCharRange{-1, -1};
    if (same && OnURLClick) OnURLClick(*this, url, button, range);
  } else if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton) {
    clickRange_ = TCharRange{-1, -1};
  }
  QTextEdit::mouseReleaseEvent(e);
}

void TCustomRichEdit20::mouseMoveEvent(QMouseEvent* e) {
  std::u16string url;
  TCharRange range;
  if (LinkAt(CharFromPoint(e->position().toPoint()), url, range)) {
    bool handled = false;
    if (OnSetCursorOnURL) OnSetCursorOnURL(*this, handled);
    if (!handled) viewport()->setCursor(Qt::PointingHandCursor);
    if (OnMouseOnURL) OnMouseOnURL(*this, url);
  } else {
    viewport()->setCursor(Qt::IBeamCursor);
  }
  QTextEdit::mouseMoveEvent(e);
}

void TCustomRichEdit20::mouseDoubleClickEvent(QMouseEvent* e) {
  QTextEdit::mouseDoubleClickEvent(e);
  if (!wordSelection_) {
    // Without word selection a double click only places the caret.
    QTextCursor c = textCursor();
    c.clearSelection();
    setTextCursor(c);
  }
}

void TCustomRichEdit20::paintEvent(QPaintEvent* e) {
  LayOutHeldKeys();
  QTextEdit::paintEvent(e);
  // Also here (the caret blinks): a body laid out in steps after the caret
  // was put lets the first key into it be laid out alone too.
  NoteCaretParagraph(*document(), textCursor().position());
  {
    QPainter painter(viewport());
    PaintNumberingMarks(*this, painter);
  }
  if (OnPaint) OnPaint(*this);
}

void TCustomRichEdit20::scrollContentsBy(int dx, int dy) {
  QTextEdit::scrollContentsBy(dx, dy);
  if (OnScroll) OnScroll(*this);
}

void TCustomRichEdit20::focusInEvent(QFocusEvent* e) {
  UpdateSelectionPalette(true);
  QTextEdit::focusInEvent(e);
}

void TCustomRichEdit20::focusOutEvent(QFocusEvent* e) {
  UpdateSelectionPalette(false);
  QTextEdit::focusOutEvent(e);
}

void TCustomRichEdit20::GuardedCut() {
  TCharRange r = GetSelection();
  if (isReadOnly() || r.cpMin == r.cpMax) return;
  if (!ProtectChange(TProtectMessage::cut, r.cpMin, r.cpMax)) return;
  AsUndoStep(unCut, [this] { cut(); });
}

void TCustomRichEdit20::GuardedPaste() {
  if (isReadOnly()) return;
  // The check happens in insertFromMimeData, where the kind is known.
  paste();
}

void TCustomRichEdit20::GuardedDelete() {
  TCharRange r = GetSelection();
  if (isReadOnly() || r.cpMin == r.cpMax) return;
  if (!ProtectChange(TProtectMessage::keyDown, r.cpMin, r.cpMax)) return;
  AsUndoStep(unDelete, [this] { textCursor().removeSelectedText(); });
}

void TCustomRichEdit20::contextMenuEvent(QContextMenuEvent* e) {
  std::unique_ptr<QMenu> menu = GetPopupMenu(e->pos());
  if (!menu->actions().isEmpty()) menu->exec(e->globalPos());
}

void TCustomRichEdit20::dropEvent(QDropEvent* e) {
  // A move takes the dragged text out of its place: that place must be free too.
  if (e->source() == this && e->dropAction() == Qt::MoveAction) {
    TCharRange r = GetSelection();
    if (!ProtectChange(TProtectMessage::drop, r.cpMin, r.cpMax)) {
      e->ignore();
      return;
    }
  }
  dropping_ = true;
  AsUndoStep(unDragDrop, [&] { QTextEdit::dropEvent(e); });
  dropping_ = false;
}

QMimeData* TCustomRichEdit20::createMimeDataFromSelection() const {
  auto* mime = new QMimeData;
  TCharRange r = GetSelection();
  std::u16string text = GetTextRange(r.cpMin, r.cpMax);
  for (char16_t& c : text)
    if (c == u'\r') c = u'\n';
  mime->setText(ToQ(text));
  // Kept for the question when the control goes (OnSaveClipboard).
  clipboardData_ = mime;
  clipboardObjects_ = static_cast<int>(std::count(text.begin(), text.end(), u'\uFFFC'));
  clipboardChars_ = static_cast<int>(text.size()) - clipboardObjects_;
  if (!plainText_) {
    std::string rtf = WriteRtfRange(*document(), r.cpMin, r.cpMax);
    QByteArray bytes(rtf.data(), static_cast<qsizetype>(rtf.size()));
    mime->setData(kRtfMime[0], bytes);
    mime->setData(kRtfMime[1], bytes);
  }
  return mime;
}

bool TCustomRichEdit20::canInsertFromMimeData(const QMimeData* source) const {
  for (const char* m : kRtfMime)
    if (source->hasFormat(m)) return true;
  return source->hasText() || source->hasImage() || QTextEdit::canInsertFromMimeData(source);
}

void TCustomRichEdit20::insertFromMimeData(const QMimeData* source) {
  InsertMime(source, dropping_ ? TProtectMessage::drop : TProtectMessage::paste);
}

bool TCustomRichEdit20::InsertMime(const QMimeData* source, TProtectMessage kind) {
  if (isReadOnly()) return false;
  TCharRange r = GetSelection();
  if (!ProtectChange(kind, r.cpMin, r.cpMax)) return false;
  bool inserted = false;
  AsUndoStep(kind == TProtectMessage::drop ? unDragDrop : unPaste,
             [&] { inserted = InsertMimeChecked(source); });
  return inserted;
}

bool TCustomRichEdit20::InsertMimeChecked(const QMimeData* source) {
  QTextCursor c = textCursor();
  if (!plainText_) {
    for (const char* m : kRtfMime) {
      if (!source->hasFormat(m)) continue;
      QByteArray bytes = source->data(m);
      bool read = false;
      try {
        read = LoadRtf(c, std::string_view(bytes.constData(), bytes.size()), false);
      } catch (const EOutOfResources&) {
        c = textCursor();  // a paste that cannot be read changes nothing
      }
      if (!read) continue;
      setTextCursor(c);
      return true;
    }
    if (source->hasImage()) {
      QImage image = qvariant_cast<QImage>(source->imageData());
      if (!image.isNull()) return InsertBitmapByBitMap(image);
    }
  }
  if (source->hasText()) {
    c.insertText(NormalizeBreaks(ToU16(source->text())));
    setTextCursor(c);
    return true;
  }
  return false;
}

// ---- URL detection ------------------------------------------------------------

void TCustomRichEdit20::DocumentChanged(int position, int removed, int added) {
  // Told before the layout hears of the change: a new wrap mode set here
  // joins it, and the text is laid out once, in the new mode. A whole new
  // text (a body read) decides afresh; a change within the text only ever
  // turns the cheaper mode on, since seeing whether a long run is gone from
  // the whole text would cost every change the whole text.
  const QTextDocument& doc = *document();
  const bool whole = position == 0 && added >= doc.characterCount() - 1;
  if (whole || wordWrapMode() != QTextOption::WrapAnywhere) {
    const QTextOption::WrapMode mode = HasLongRun(doc, position, position + added)
                                           ? QTextOption::WrapAnywhere
                                           : whole ? QTextOption::WrapAtWordBoundaryOrAnywhere : wordWrapMode();
    if (mode != wordWrapMode()) setWordWrapMode(mode);
  }
  if (detectingUrls_ || loading_ || !autoUrlDetect_ || level_ < 2) return;
  DetectUrls(position, position + added);
}

bool TCustomRichEdit20::LoadRtf(QTextCursor& cursor, std::string_view rtf, bool wholeDocument) {
  loading_ = true;
  lastRtfRead_ = RtfReadResult();
  RtfReadResult result;
  // Links are marked inside the read's edit: marked afterwards, as an edit of
  // their own, they would have the layout lay out at once everything up to
  // the first of them, a whole long body for a link near its end.
  const std::function<void(int, int)> marks = UrlMarks();
  // A whole new text replaces one still being read; a text read into this
  // one goes into all of it.
  if (wholeDocument) DropSlicedRead();
  else FinishReading();
  std::unique_ptr<TSlicedRtfRead> sliced;
  try {
    if (wholeDocument && cursor.document() == document())
      sliced = TSlicedRtfRead::Prepare(rtf, kSlicedReadParagraphs);
    if (sliced && !sliced->Begin(*document())) sliced.reset();
    if (sliced) {
      sliced->Step(kSliceMs, marks);
      result = sliced->Result();
      cursor = QTextCursor(document());
      cursor.movePosition(QTextCursor::End);
    } else {
      result = ReadRtfInto(cursor, rtf, wholeDocument, marks);
    }
  } catch (const std::exception&) {
    // A text another user wrote must never take the program down: one that
    // cannot be read fails as the control's loads fail.
    loading_ = false;
    throw EOutOfResources("Failed to Load Stream");
  } catch (...) {
    loading_ = false;
    throw;
  }
  loading_ = false;
  if (sliced && !sliced->Done()) {
    slicedRead_ = std::move(sliced);
    readOnlyAfterRead_ = isReadOnly();
    setReadOnly(true);
    const unsigned read = ++slicedReads_;
    QTimer::singleShot(0, this, [this, read] { ReadNextSlice(read); });
    if (OnBodyReading) OnBodyReading(*this, true);
  }
  if (!result.ok) return false;
  ReportUnsupported(result.unsupportedKeywords);
  lastRtfRead_ = std::move(result);
  return true;
}

std::function<void(int, int)> TCustomRichEdit20::UrlMarks() const {
  if (!autoUrlDetect_ || level_ < 2) return nullptr;
  auto* self = const_cast<TCustomRichEdit20*>(this);
  return [self](int from, int to) { self->DetectUrls(from, to); };
}

bool TCustomRichEdit20::StepSlicedRead(int budgetMs) const {
  // The slices are the load's: they leave the text as unmodified as it was.
  auto* self = const_cast<TCustomRichEdit20*>(this);
  const bool modified = document()->isModified();
  const QScopedValueRollback<bool> loading(self->loading_, true);
  const bool done = slicedRead_->Step(budgetMs, UrlMarks());
  document()->setModified(modified);
  return done;
}

void TCustomRichEdit20::ReadNextSlice(unsigned read) {
  if (!slicedRead_ || read != slicedReads_) return;
  bool done = true;
  try {
    done = StepSlicedRead(kSliceMs);
  } catch (const std::exception&) {
    // Should Qt fail here, the text stays read-only with what came in, never
    // saved as the body.
    slicedRead_.reset();
    ++slicedReads_;
    if (OnBodyReading) OnBodyReading(*this, false);
    return;
  }
  if (done) {
    EndSlicedRead();
    return;
  }
  QTimer::singleShot(0, this, [this, read] { ReadNextSlice(read); });
}

void TCustomRichEdit20::FinishReading() const {
  if (!slicedRead_) return;
  auto* self = const_cast<TCustomRichEdit20*>(this);
  // Until no read is left: a read that replaced this one while the hook let
  // events run is read whole too, so the caller never gets half a text.
  while (slicedRead_) {
    // The slices' timer stands down: the rest is read here. The count also
    // tells whether the read still stands after the hook ran.
    const unsigned read = ++slicedReads_;
    const auto standing = [this, read] { return slicedRead_ && slicedReads_ == read; };
    if (OnReadingRest) OnReadingRest(*self, slicedRead_->Permille());
    while (standing() && !StepSlicedRead(kRestStepMs)) {
      if (OnReadingRest && standing()) OnReadingRest(*self, slicedRead_->Permille());
    }
    if (standing()) EndSlicedRead();
  }
  if (OnReadingRest) OnReadingRest(*self, -1);
}

void TCustomRichEdit20::EndSlicedRead() const {
  slicedRead_.reset();
  ++slicedReads_;
  auto* self = const_cast<TCustomRichEdit20*>(this);
  self->setReadOnly(readOnlyAfterRead_);
  if (OnBodyReading) OnBodyReading(*self, false);
}

void TCustomRichEdit20::DropSlicedRead() {
  if (!slicedRead_) return;
  EndSlicedRead();
}

void TCustomRichEdit20::SetReadOnly(bool readOnly) {
  if (slicedRead_) readOnlyAfterRead_ = readOnly;
  else setReadOnly(readOnly);
}

void TCustomRichEdit20::DetectUrls(int from, int to) {
  detectingUrls_ = true;
  QTextDocument* doc = document();
  // The link formats join the edit that caused them, so one undo takes both.
  QTextCursor edit(doc);
  edit.joinPreviousEditBlock();
  QTextBlock last = doc->findBlock(std::max(from, to));
  for (QTextBlock b = doc->findBlock(from); b.isValid(); b = b.next()) {
    if (b.length() == 1) {  // empty: neither links nor text (a body of empty lines is many)
      if (b == last) break;
      continue;
    }
    // Only the stretch the change can touch is looked at again: a key in a
    // paragraph of a megabyte read it all.
    const QString blockText = b.text();
    const std::u16string_view all(reinterpret_cast<const char16_t*>(blockText.utf16()),
                                  static_cast<size_t>(blockText.size()));
    const auto [near, far] = UrlScanStretch(all, from - b.position(), to - b.position());
    const std::u16string_view text = all.substr(near, far - near);
    const int start = b.position() + near, end = b.position() + far;
    QTextCursor c(doc);
    // Links found earlier are looked at again, so that edited URLs follow.
    for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
      QTextFragment f = it.fragment();
      if (f.position() >= end || f.position() + f.length() <= start ||
          !f.charFormat().boolProperty(kAutoLink))
        continue;
      c.setPosition(std::max(start, f.position()));
      c.setPosition(std::min(end, f.position() + f.length()), QTextCursor::KeepAnchor);
      QTextCharFormat plain;
      plain.setAnchor(false);
      plain.setAnchorHref(QString());
      plain.setProperty(kAutoLink, false);
      c.mergeCharFormat(plain);
    }
    for (auto [at, length] : FindUrls(text)) {
      c.setPosition(start + at);
      c.setPosition(start + at + length, QTextCursor::KeepAnchor);
      if (c.charFormat().isAnchor() && !c.charFormat().boolProperty(kAutoLink)) continue;
      QTextCharFormat link;
      link.setAnchor(true);
      link.setAnchorHref(ToQ(std::u16string(text.substr(at, length))));
      link.setProperty(kAutoLink, true);
      c.mergeCharFormat(link);
    }
    if (b == last) break;
  }
  edit.endEditBlock();
  detectingUrls_ = false;
}

}  // namespace richedit
