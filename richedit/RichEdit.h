#pragma once
// TCustomRichEdit20: the client's rich-text editing control over QTextEdit.
//
// Positions are character indexes of the document: every character counts
// one, hidden ones included, and so does every paragraph end (and, in
// tables, every cell boundary), so that the positions the jump-link,
// bookmark and field mark-up is built on (all hidden text) stay what the
// callers compute. Hidden text stays in the document, drawn at practically
// no width (TextFormats.h); the caret does not stop inside it.
//
// Protected text can change only when OnProtectChangeEx (or, without it,
// OnProtectChange) allows it; without either handler every change is
// refused. Typing, deleting, cutting, pasting, dropping, input-method text,
// SetSelText/SetAllText and attribute writes are all checked.
//
// Rich text goes in and out as RTF through our reader and writer (the lines
// object's streams, the clipboard and drag and drop, the insertions of
// RichEditInsert.cpp). Lines of the lines object are paragraphs.
//
// Everything runs on the GUI thread. Events are plain callbacks (set them
// before use; empty ones are skipped).
//
// The selection bar (SelectionBar, on by default) is a margin left of the
// text: a click there selects the line beside it, a double click its
// paragraph, and a drag extends the selection line by line.
//
// Undo (level 2; RichEditBehaviours.cpp): UndoLimit steps can be undone
// (0 turns undo off) when undo goes through the control (Undo, the Undo
// key, the control's menu); Qt's text document keeps the older steps in
// memory all the same, since it cannot drop its oldest ones. GetUndoName
// and GetRedoName tell typing, deleting, drag and drop, cutting and pasting
// done through the control; every other change (the calls that replace
// text, formats, loads) and every step that Qt merged into an earlier one
// of another kind answer unUnknown.

#include <QMenu>
#include <QMimeData>
#include <QPoint>
#include <QPointer>
#include <QTextEdit>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Streams.h"
#include "richedit/RichEditTypes.h"
#include "richedit/RtfReader.h"

class QPrinter;
class QPainter;
class QImage;

namespace richedit {

// Width of the selection bar left of the text, in pixels.
inline constexpr int kSelectionBarWidth = 8;

class TRichEditStrings;
class TSlicedRtfRead;
class TRichTextAttributes;
class TRichParaAttributes;

class TCustomRichEdit20 : public QTextEdit {
 public:
  explicit TCustomRichEdit20(QWidget* parent = nullptr,
                             TRichEditVersion level = kDefaultRichEditVersion);
  ~TCustomRichEdit20() override;

  TRichEditVersion Level() const { return level_; }

  // ---- text and selection ----
  TCharRange GetSelection() const;
  void SetSelection(int start, int end, bool scrollCaret);
  int GetSelStart() const;
  int GetSelLength() const;
  void SetSelStart(int pos);
  void SetSelLength(int length);
  std::u16string GetSelTextW() const;
  // Copies at most `capacity` characters of the selection and a terminating
  // zero (so `buffer` holds capacity + 1 units); answers the count copied.
  int GetSelTextBufW(char16_t* buffer, int capacity) const;
  // Replace the selection / the whole text, undoably; CR, LF and CR LF are
  // paragraph ends. Refused (false) when protected text would change.
  bool SetSelText(const std::u16string& text);
  bool SetAllText(const std::u16string& text);
  std::u16string GetAllText() const;
  // The characters from start up to end (end -1: to the end); paragraph ends
  // read as CR, line breaks as VT, objects as U+FFFC.
  std::u16string GetTextRange(int start, int end) const;
  QPoint GetCharPos(int index) const;
  QPoint GetCaretPos() const;
  int LineFromChar(int index) const;
  int GetLineIndex(int line) const;   // -1: the caret's line
  int GetLineLength(int index) const; // length of the line holding character `index`
  void BeginUpdate();
  void EndUpdate();
  std::u16string WordAtCursor() const;
  platform::AnsiString WordAtMouse(int x, int y) const;
  int WordAtMouseEx(int x, int y, platform::AnsiString& text) const;
  int RichFindText(const std::u16string& text, int start, int length, TRichSearchTypes options);
  // Empties the document and its undo list; a caret that was not at the
  // start reports the selection change (OnSelectionChange).
  void Clear();
  int TextLength() const;  // characters, paragraph ends included

  // ---- modes and settings ----
  bool GetAutoURLDetect() const { return autoUrlDetect_; }
  void SetAutoURLDetect(bool on);
  bool GetWordSelection() const { return wordSelection_; }
  void SetWordSelection(bool on) { wordSelection_ = on; }
  TRichLangOptions GetLangOptions() const { return langOptions_; }
  void SetLangOptions(const TRichLangOptions& options) { langOptions_ = options; }
  bool GetHideSelection() const { return hideSelection_; }
  void SetHideSelection(bool hide);
  bool GetHideScrollBars() const { return hideScrollBars_; }
  void SetHideScrollBars(bool hide);
  bool GetSelectionBar() const { return selectionBar_; }
  void SetSelectionBar(bool on);
  bool GetAutoVerbMenu() const { return autoVerbMenu_; }
  void SetAutoVerbMenu(bool on) { autoVerbMenu_ = on; }
  // The menu the control offers on a right click (none: its standard editing
  // menu; an empty menu: no items of its own). Not owned.
  QMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(QMenu* menu) { popupMenu_ = menu; }
  // The menu to show at a viewport point, owned by the caller: the control's
  // popup menu and, with AutoVerbMenu on and exactly one object selected, a
  // separator and "<type> Properties" after its items (the item alone when
  // it has none). Objects here are never run, so they have no verbs and no
  // verbs' submenu.
  std::unique_ptr<QMenu> GetPopupMenu(const QPoint& viewportPos);
  bool GetAllowObjects() const { return allowObjects_; }
  void SetAllowObjects(bool allow) { allowObjects_ = allow; }
  const QString& GetTitle() const { return title_; }
  void SetTitle(const QString& title) { title_ = title; }
  int GetUndoLimit() const { return undoLimit_; }
  // Negative limits count as 0. At level 1 only stored.
  void SetUndoLimit(int limit);
  bool GetCanPaste() const;
  bool GetCanUndo() const;
  bool GetCanRedo() const;
  TUndoName GetUndoName() const;
  TUndoName GetRedoName() const;
  void Undo();
  void Redo();
  // Cuts the selection as the Cut key does: nothing in a read-only control,
  // and protected text only when the handlers allow it.
  void CutToClipboard() { GuardedCut(); }
  // Deletes the selection as the Delete key does (nothing without one).
  void ClearSelection() { GuardedDelete(); }
  void ClearUndo();
  void StopGroupTyping();
  TRichSelectionType GetSelectionType() const;
  bool GetPlainText() const { return plainText_; }
  virtual void SetPlainText(bool plain);
  TRichStreamFormat GetStreamFormat() const;
  void SetStreamFormat(TRichStreamFormat format);
  TRichStreamModes GetStreamMode() const;
  void SetStreamMode(const TRichStreamModes& modes);
  // Characters the user may type; 0: no limit. Loads are never cut.
  int GetMaxLength() const { return maxLength_; }
  void DoSetMaxLength(int length) { maxLength_ = length; }
  double GetZoom() const { return zoom_; }
  void SetZoom(double factor);
  bool GetModified() const;
  void SetModified(bool modified);
  // While a body is read in slices the control is read-only; these answer and
  // take what it is to be once the body is in.
  bool GetReadOnly() const { return slicedRead_ ? readOnlyAfterRead_ : isReadOnly(); }
  void SetReadOnly(bool readOnly);
  bool GetWordWrap() const;
  void SetWordWrap(bool wrap);
  // Page area for Print in printer pixels; empty: the whole printable page.
  void SetPageRect(const QRect& rect) { pageRect_ = rect; }

  // ---- attribute objects (owned) and the lines object ----
  TRichTextAttributes& SelAttributes() { return *selAttributes_; }
  TRichTextAttributes& DefAttributes() { return *defAttributes_; }
  TRichTextAttributes& WordAttributes() { return *wordAttributes_; }
  TRichParaAttributes& Paragraph() { return *paragraph_; }
  void SetSelAttributes(const TRichTextAttributes& value);
  void SetDefAttributes(const TRichTextAttributes& value);
  void SetWordAttributes(const TRichTextAttributes& value);
  TRichEditStrings& Lines() { return *lines_; }
  void SetRichEditStrings(const std::vector<platform::AnsiString>& lines);

  // ---- printing ----
  // Prints a copy of the text; `pagePrinted` (PrintedPages.h) is told of
  // each page and may stop the print (PrintPages): answers false then.
  virtual bool Print(const QString& caption, QPrinter& printer,
                     const std::function<bool(int printed, int total)>& pagePrinted = {});
  // Draws the beginning of the text into `rect` of the painter's device.
  void PrintRect(const QString& caption, QPainter& painter, const QRect& rect);
  // Draws page `page` (from 1; 0 and below: the first) of the text laid out
  // in pages of `rect`'s size; answers whether text follows that page. The
  // pages are drawn from one copy of the text, made again once the text
  // changes.
  bool PrintPreview(QPainter& painter, const QRect& rect, int page);

  // ---- insertions (RichEditInsert.cpp) ----
  bool InsertBitmapByFile(const QString& fileName);
  bool InsertBitmapByBitMap(const QImage& bitmap);
  bool InsertGif(const QString& fileName);
  bool InsertRtfString(const std::string& rtf);
  bool InsertRtfStream(platform::TStream& stream);
  bool GetSelectedRtfStream(platform::TStream& stream);

  // Embedded objects: kept objects are never activated, so there is nothing
  // to close; the call stays for the callers' sake.
  void CloseObjects() {}

  // ---- events ----
  std::function<void(TCustomRichEdit20&)> OnChange;
  std::function<void(TCustomRichEdit20&)> OnSelectionChange;
  // The content's size changed: the rectangle (the text area's place in the
  // control) with the width and height the content needs.
  std::function<void(TCustomRichEdit20&, const QRect&)> OnResizeRequest;
  // Raised when the control goes while the clipboard still holds what it
  // cut or copied, with that data's object and character counts; setting
  // keep to false empties the clipboard.
  std::function<void(TCustomRichEdit20&, int numObjects, int numChars, bool& keep)> OnSaveClipboard;
  std::function<void(TCustomRichEdit20&, int startPos, int endPos, bool& allowChange)>
      OnProtectChange;
  std::function<void(TCustomRichEdit20&, TProtectMessage message, int startPos, int endPos,
                     bool& allowChange)>
      OnProtectChangeEx;
  std::function<void(TCustomRichEdit20&, const std::u16string& url, TMouseButton button,
                     TCharRange range)>
      OnURLClick;
  std::function<void(TCustomRichEdit20&, const std::u16string& url)> OnMouseOnURL;
  std::function<void(TCustomRichEdit20&, bool& handled)> OnSetCursorOnURL;
  std::function<void(TCustomRichEdit20&, const platform::AnsiString& keyword)> OnUnsupportedKW;
  std::function<void(TCustomRichEdit20&)> OnPaint;
  // A body read in slices began (true) or ended (false): all of it in, the
  // read dropped or failed. BodyReading() answers the same when it is raised.
  std::function<void(TCustomRichEdit20&, bool reading)> OnBodyReading;
  // FinishReading reads the rest of such a body at once: raised before its
  // first step and after each with how far the read came (thousandths), and
  // with -1 when it is over. A handler may let events run (to show a wait
  // window); the slices' timer stays out meanwhile, a read replaced
  // meanwhile is not read on, and one that replaced it is read whole too.
  std::function<void(TCustomRichEdit20&, int permille)> OnReadingRest;
  std::function<void(TCustomRichEdit20&)> OnScroll;

  // ---- used by the lines object and the insertions ----
  // Asks the handlers whether the characters from start to end may change.
  bool ProtectChange(TProtectMessage message, int startPos, int endPos);
  // Whether a change of [start, end) (an insertion when equal) touches protected text.
  bool TouchesProtected(int start, int end) const;
  // Reports the unsupported keywords of a read to OnUnsupportedKW.
  void ReportUnsupported(const std::vector<std::string>& keywords);
  bool linesUpdating() const { return linesUpdating_; }
  // Reads RTF at the cursor (the whole document with `wholeDocument`), with
  // URL detection run once over what came in and unsupported keywords
  // reported; false when the text is not RTF (nothing changed then). A text
  // that cannot be read throws EOutOfResources "Failed to Load Stream" and
  // leaves nothing of it behind.
  bool LoadRtf(QTextCursor& cursor, std::string_view rtf, bool wholeDocument);
  // What the last RTF read that went through (LoadRtf answering true) found:
  // braces it had to close and where it stopped, so a caller can tell a
  // body read whole from one read in part without reading it again.
  const RtfReadResult& LastRtfRead() const { return lastRtfRead_; }
  // A whole body of many paragraphs (kSlicedReadParagraphs paragraph ends or
  // more) is read in slices (TSlicedRtfRead): the
  // first before LoadRtf returns, the rest from the event loop, each within
  // kSliceMs; LoadRtf's verdict is the whole text's. Meanwhile the control is
  // read-only (see GetReadOnly) and BodyReading() is true. Whatever reads the
  // text past what is in, prints, finds in or changes the text through the
  // control reads the rest at once first (FinishReading); TextLength and
  // positions answer what is in. A new whole read or Clear drops it.
  // Callers that reach the document itself call FinishReading first.
  static constexpr int kSlicedReadParagraphs = 100000;
  static constexpr int kSliceMs = 40;
  // FinishReading's steps: short enough for a bar to move.
  static constexpr int kRestStepMs = 100;
  bool BodyReading() const { return slicedRead_ != nullptr; }
  void FinishReading() const;
  // Stops a read in slices where it stands, for whoever replaces the text.
  void DropSlicedRead();
  void setLinesUpdating(bool on) { linesUpdating_ = on; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  // The selection bar's mouse events arrive on the control itself.
  bool event(QEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  QMimeData* createMimeDataFromSelection() const override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  friend class TRichEditStrings;
  void AttachDocument();
  void DocumentChanged(int position, int removed, int added);
  void DetectUrls(int from, int to);
  void SelectionChanged();
  void GuardedCut();
  void GuardedPaste();
  void GuardedDelete();
  // The link run at a position: its text and range; false when none.
  bool LinkAt(int pos, std::u16string& url, TCharRange& range) const;
  int CharFromPoint(const QPoint& viewportPoint) const;
  bool InsertMime(const QMimeData* source, TProtectMessage kind);
  // The insertion itself, once the protection check allowed it.
  bool InsertMimeChecked(const QMimeData* source);
  void UpdateSelectionPalette(bool focused);
  void SkipHiddenAfterMove(int before);
  // Keys typed into a long paragraph land in the text at once and are laid
  // out together from the event loop (HoldTyping), before anything that
  // needs the lines: the next key of another kind, a click, a paint.
  bool TypeHeld(QKeyEvent* event);
  void LayOutHeldKeys();
  // ---- RichEditBehaviours.cpp ----
  bool InSelectionBar(const QPoint& controlPos) const;
  bool SelectionBarMouse(QMouseEvent* event);
  // The visual line at a viewport height: its first position and the
  // position after it (its line end included).
  TCharRange LineRangeAt(int viewportY) const;
  void UndoCommandAdded();
  // Runs a change whose undo step gets the name kind.
  template <typename Fn>
  void AsUndoStep(TUndoName kind, Fn&& change) {
    const TUndoName outer = pendingUndoName_;
    pendingUndoName_ = kind;
    change();
    pendingUndoName_ = outer;
  }
  void ContentSizeChanged(const QSizeF& size);
  void SaveClipboardOnExit();

  TRichEditVersion level_;
  bool hideScrollBars_ = true;
  bool selectionBar_ = true;
  bool autoUrlDetect_ = true;
  unsigned selectionReports_ = 0;  // counts OnSelectionChange calls (Clear)
  bool wordSelection_ = true;
  bool plainText_ = false;
  bool hideSelection_ = true;
  bool allowObjects_ = true;
  bool linesUpdating_ = false;
  bool detectingUrls_ = false;
  bool dropping_ = false;
  bool heldKeysQueued_ = false;  // LayOutHeldKeys is due from the event loop
  bool loading_ = false;
  RtfReadResult lastRtfRead_;
  // The body being read in slices, what GetReadOnly is to answer after it,
  // and a count that tells a slice's timer whether its read still stands.
  // Mutable: reading the rest is no change of the text the control holds.
  mutable std::unique_ptr<TSlicedRtfRead> slicedRead_;
  bool readOnlyAfterRead_ = false;
  mutable unsigned slicedReads_ = 0;
  // DetectUrls over a range read in, when links are marked; else empty.
  std::function<void(int, int)> UrlMarks() const;
  // One slice of the body being read, within budgetMs; true when all is in.
  bool StepSlicedRead(int budgetMs) const;
  void ReadNextSlice(unsigned read);
  void EndSlicedRead() const;
  int undoLimit_ = 100;
  // Undo steps below this many available ones are out of the limit's reach.
  int undoFloor_ = 0;
  // Names of the document's undo steps, oldest first; the ones past the
  // available count are the redo steps.
  std::vector<TUndoName> undoNames_;
  TUndoName pendingUndoName_ = unUnknown;
  bool undoing_ = false;  // inside Undo or Redo
  bool autoVerbMenu_ = true;
  QPointer<QMenu> popupMenu_;
  // The selection bar's drag: the line it started on.
  bool barDragging_ = false;
  TCharRange barAnchor_{-1, -1};
  QRect lastRequestedRect_;
  // What the control last put on the clipboard, with its counts.
  mutable QPointer<QMimeData> clipboardData_;
  mutable int clipboardObjects_ = 0;
  mutable int clipboardChars_ = 0;
  int maxLength_ = 0;
  int updateDepth_ = 0;
  double zoom_ = 1.0;
  TRichLangOptions langOptions_{rlAutoFont};
  QString title_;
  QRect pageRect_;
  // The copy the preview draws its pages from, and the text it was made of.
  std::unique_ptr<QTextDocument> previewCopy_;
  QPointer<QTextDocument> previewSource_;
  TCharRange clickRange_{-1, -1};
  TMouseButton clickButton_ = TMouseButton::mbLeft;
  std::unique_ptr<TRichTextAttributes> selAttributes_, defAttributes_, wordAttributes_;
  std::unique_ptr<TRichParaAttributes> paragraph_;
  std::unique_ptr<TRichEditStrings> lines_;
};

// The published form with the defaults the form designer gives it.
class TRichEdit20 : public TCustomRichEdit20 {
 public:
  using TCustomRichEdit20::TCustomRichEdit20;
};

}  // namespace richedit
