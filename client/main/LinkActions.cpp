/*
 * Turns the rich editor's jump links, bookmarks and flex fields into working objects. Links are
 * visible runs followed by hidden markup that the editcore functions parse and plan; this class
 * finds them under the caret or the mouse, builds the formatted runs in one undo block, and
 * carries out what the markup asks for. The mouse path runs through an event filter on the
 * editor's viewport: moves give the hand cursor and a hint window, presses follow the link. Node
 * jumps, attachments and page marks go through the window's session and tree and through the
 * RunAdjunct, ShowPageMark, OpenJumpLinkDialog and OpenUrl callbacks, each used only when set. The
 * editor's protection callback asks before protected flex tags are changed by typing, cutting,
 * pasting, dropping or an input method.
 */
#include "client/main/LinkActions.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "client/core/ClientInterfaces.h"
#include "client/core/ClientSession.h"
#include "client/core/HintPlacement.h"
#include "client/main/EditorEdits.h"
#include "client/main/Editmainfrm.h"
#include "client/main/ZHintWindow.h"
#include "foundation/AnsiText.h"
#include "platform/CodePage.h"
#include "platform/UiHooks.h"
#include "richedit/RichEdit.h"
#include "richedit/TextFormats.h"

namespace client {
namespace {

using editcore::TLinkSpan;
using foundation::Ansi;

// Unpacks a colour stored as 0x00BBGGRR: the low byte is red, so 0x0000FF gives pure red and
// 0xFF0000 pure blue.
QColor FromTColor(std::int32_t c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

QString Q(const std::u16string& text) {
  return QString::fromStdU16String(text);
}

// The character whose box holds the point; -1 off the text.
int CharAt(const richedit::TCustomRichEdit20& editor, const QPoint& p) {
  // The cursor sits on the boundary nearest the point, which may lie after the character that was
  // hit.
  QTextCursor c = editor.cursorForPosition(p);
  if (c.isNull()) return -1;
  int pos = c.position();
  const QRect r = editor.cursorRect(c);
  // A point left of the boundary hit the character before it, except at the start of a line.
  if (p.x() < r.left() && pos > c.block().position()) --pos;
  // Past the end of a line there is no character.
  if (pos >= c.block().position() + c.block().length() - 1) return -1;
  return pos;
}

// The picture a bookmark shows: a small flag with its number.
QImage BookmarkPicture(int n) {
  // 14 by 16 pixels: a pole with a filled flag and the number drawn centred in white.
  QImage image(14, 16, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(120, 60, 10));
  p.drawLine(2, 1, 2, 15);
  p.setBrush(QColor(235, 90, 40));
  p.drawRect(QRectF(2.5, 1.5, 10, 8));
  QFont f;
  f.setPixelSize(8);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRectF(3, 1, 10, 9), Qt::AlignCenter, QString::number(n));
  return image;
}

}  // namespace

TLinkActions::TLinkActions(TQuillEditMainForm& window, IPrompter& prompter)
    : window_(window), prompter_(prompter) {
  // The default hands URLs to the desktop; the field can be replaced to open them some other way.
  OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  auto* editor = window_.Editor();
  // Tracking is needed for moves with no button held, which the hover hint and the hand cursor
  // come from.
  editor->viewport()->setMouseTracking(true);
  editor->viewport()->installEventFilter(this);
  editor->OnProtectChangeEx = [this](richedit::TCustomRichEdit20&, richedit::TProtectMessage m,
                                     int, int, bool& allow) { ProtectChangeEx(m, allow); };
  editor->OnURLClick = [this](richedit::TCustomRichEdit20&, const std::u16string& url,
                              richedit::TMouseButton button, richedit::TCharRange) {
    // Only left clicks on URLs the editor detected open them.
    if (button == richedit::TMouseButton::mbLeft) OpenTarget(url);
  };
}

TLinkActions::~TLinkActions() {
  // The editor's hooks are detached so they never call into this object after it is gone.
  if (auto* editor = window_.Editor()) {
    editor->viewport()->removeEventFilter(this);
    editor->OnProtectChangeEx = nullptr;
    editor->OnURLClick = nullptr;
  }
}

bool TLinkActions::Writable() const {
  return window_.BodyWritable();
}

bool TLinkActions::JumpByCtrl() const {
  return window_.Settings().JumpByCtrl;
}

// ---- links ----------------------------------------------------------------

QTextCharFormat TLinkActions::PlainFormat(const QTextCharFormat& base) const {
  // Clears everything a link or tag could leave on the format (hidden, protected, emphasis,
  // underline, colours, anchor) so text after the markup does not look like part of the link.
  QTextCharFormat f = base;
  richedit::SetHidden(f, false);
  f.setFontWeight(QFont::Normal);
  f.setFontItalic(false);
  f.setFontUnderline(false);
  f.setFontStrikeOut(false);
  f.clearProperty(richedit::kUnderlineKind);
  f.clearProperty(richedit::kProtected);
  f.setForeground(QColor(Qt::black));
  f.clearBackground();
  f.setAnchor(false);
  f.clearProperty(QTextFormat::AnchorHref);
  return f;
}

void TLinkActions::InsertJumpLink(const editcore::TJumpLinkInfo& link) {
  auto* editor = window_.Editor();
  // A link with no caption is not inserted, since there would be nothing visible to click.
  if (!Writable() || link.Caption.empty()) return;
  if (editing_) {
    // The link the editor was opened on is the one replaced, wherever the
    // selection went meanwhile.
    const auto [start, end] = *editing_;
    // The old link is selected again only when its text is unchanged; otherwise the current
    // selection is replaced.
    if (editor->GetTextRange(start, end) == editingText_) editor->SetSelection(start, end, false);
    editing_.reset();
  }
  const richedit::TCharRange sel = editor->GetSelection();
  // Replacing the selection goes through the editor's protection check, which may ask the user and
  // refuse.
  if (!editor->ProtectChange(richedit::TProtectMessage::replaceSel, sel.cpMin, sel.cpMax)) return;
  const auto& settings = window_.Settings();
  const std::u16string markup = editcore::BuildLinkMarkup(link);

  QTextCursor c = editor->textCursor();
  c.beginEditBlock();
  // The base format keeps the font at the caret but never carries hidden or protected state into
  // the new text.
  const QTextCharFormat base = [&] {
    QTextCharFormat f = c.charFormat();
    richedit::SetHidden(f, false);
    f.clearProperty(richedit::kProtected);
    return f;
  }();
  c.removeSelectedText();
  const int p = c.position();
  QTextCharFormat caption = base;
  caption.setFontUnderline(true);
  caption.setBackground(FromTColor(settings.JumpColor));
  caption.setForeground(FromTColor(settings.JumpTxtColor));
  // Layout: underlined coloured caption, a blank, the hidden markup, then a plain blank; LinkAt
  // and the edit command depend on this order.
  c.insertText(ParagraphText(link.Caption), caption);
  c.insertText(QStringLiteral(" "), base);
  QTextCharFormat plain = PlainFormat(base);
  QTextCharFormat hidden = plain;
  richedit::SetHidden(hidden, true);
  c.insertText(Q(markup), hidden);
  c.insertText(QStringLiteral(" "), plain);
  c.endEditBlock();
  (void)p;
  editor->setTextCursor(c);
  // Typing after the link continues in the plain format, not the caption's.
  editor->setCurrentCharFormat(plain);
  editor->SetModified(true);
  editor->setFocus();
}

void TLinkActions::Edit_InsertLinkActionExecute() {
  if (!Writable() || !OpenJumpLinkDialog) return;
  editing_.reset();
  // Empty markup and caption: the dialog opens for a new link.
  OpenJumpLinkDialog({}, {});
}

std::optional<TLinkSpan> TLinkActions::LinkAt(int pos) const {
  auto* editor = window_.Editor();
  if (pos < 0 || pos >= editor->TextLength()) return std::nullopt;
  const QTextBlock b = editor->document()->findBlock(pos);
  if (!b.isValid()) return std::nullopt;
  const int from = b.position();
  // Only the caret's paragraph is searched, without its separator; block length counts the
  // separator, hence the minus one.
  const std::u16string line = editor->GetTextRange(from, from + b.length() - 1);
  auto span = editcore::LinkAt(line, pos - from);
  if (!span) return std::nullopt;
  // editcore answers positions within the line; they are moved back to document positions.
  span->captionStart += from;
  span->markupStart += from;
  span->markupEnd += from;
  return span;
}

std::optional<TLinkSpan> TLinkActions::LinkAtPoint(const QPoint& viewportPoint) const {
  return LinkAt(CharAt(*window_.Editor(), viewportPoint));
}

void TLinkActions::Edit_EditLinkActionExecute() {
  auto* editor = window_.Editor();
  if (!Writable() || !OpenJumpLinkDialog) return;
  // The link the menu was opened on, else the one under the caret: the
  // caret in its caption or right after it.
  std::optional<TLinkSpan> span;
  if (contextLink_) {
    span = LinkAt(*contextLink_);
  } else {
    const int caret = editor->GetSelStart();
    span = LinkAt(caret);
    // The caret right after a caption sits one past it, so that position is tried too.
    if (!span && caret > 0) span = LinkAt(caret - 1);
  }
  // Flex field tags are not edited as links.
  if (!span || span->flexStart) return;
  const std::u16string caption =
      editor->GetTextRange(span->captionStart, span->markupStart - 1);
  // The link's trailing blank goes too: the new link brings its own.
  int end = span->markupEnd;
  if (editor->GetTextRange(end, end + 1) == u" ") ++end;
  editor->SetSelection(span->captionStart, end, true);
  // The range and its text are kept so that InsertJumpLink replaces this link even if the
  // selection moves while the dialog is open.
  editing_ = std::make_pair(span->captionStart, end);
  editingText_ = editor->GetTextRange(span->captionStart, end);
  linkUnderMouse_.clear();
  OpenJumpLinkDialog(span->markup, caption);
}

void TLinkActions::ClearHover() {
  // The cursor is reset only when this class set the hand, leaving the editor's own cursor alone
  // otherwise.
  if (hand_) window_.Editor()->viewport()->unsetCursor();
  hand_ = false;
  linkUnderMouse_.clear();
  hoverStart_ = -1;
  if (hint_) {
    hint_->hide();
    // Deleted later rather than at once, since this may run inside an event the hint window is
    // part of.
    hint_->deleteLater();
    hint_ = nullptr;
  }
}

void TLinkActions::HoverAt(const QPoint& viewportPoint, const QPoint& global) {
  const auto span = LinkAtPoint(viewportPoint);
  if (!span) {
    ClearHover();
    return;
  }
  auto* viewport = window_.Editor()->viewport();
  // Flex tags get the hand but no hint.
  if (span->flexStart) {
    ClearHover();
    viewport->setCursor(Qt::PointingHandCursor);
    hand_ = true;
    return;
  }
  viewport->setCursor(Qt::PointingHandCursor);
  hand_ = true;
  // The same link at the same place keeps its hint, so small mouse moves do not redraw it; two
  // equal links at different places still count as different.
  if (span->markup == linkUnderMouse_ && span->markupStart == hoverStart_) return;
  linkUnderMouse_ = span->markup;
  hoverStart_ = span->markupStart;
  const std::u16string text = editcore::GetLinkHint(
      span->markup, JumpByCtrl(), [this](const std::u16string& tid) { return GetTitleByTID(tid); });
  // Markup with no hint text keeps the hand cursor but shows no window.
  if (text.empty()) return;
  if (!hint_) hint_ = new TZHintWindow(window_.Editor(), QString());
  hint_->ShowHintAt(Q(text), global.x() + kHintCursorOffset, global.y() + kHintCursorOffset);
}

bool TLinkActions::MousePress(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return false;
  const auto span = LinkAtPoint(event->position().toPoint());
  if (!span) return false;
  // Flex tags toggle on any left click; other links need Ctrl when the JumpByCtrl setting is on.
  if (!span->flexStart && JumpByCtrl() && !(event->modifiers() & Qt::ControlModifier))
    return false;  // a plain click only moves the caret
  FollowJumpLink(*span);
  // Answering true eats the press, so the editor does not also move the caret or start a
  // selection.
  return true;
}

bool TLinkActions::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.Editor()->viewport()) {
    switch (event->type()) {
      case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Moves with a button held are a drag selection and are left to the editor.
        if (e->buttons() != Qt::NoButton) break;
        HoverAt(e->position().toPoint(), e->globalPosition().toPoint());
        // Over a link the hand stays (the editor would put its I-beam back).
        if (hand_) return true;
        break;
      }
      case QEvent::Leave:
        ClearHover();
        break;
      case QEvent::MouseButtonPress:
        // The press is consumed only when a link was followed.
        return MousePress(static_cast<QMouseEvent*>(event));
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void TLinkActions::OpenTarget(const std::u16string& target) {
  const std::u16string t = editcore::UnquoteTarget(target);
  // The policy is judged on the target as written, quotes included; only the opening uses the
  // unquoted text.
  switch (editcore::TargetPolicyOf(target)) {
    case editcore::TTargetPolicy::Refuse:
      return;
    case editcore::TTargetPolicy::AskFirst:
      if (prompter_.MessageBox(Ansi("这个链接指向“") + platform::WideToAnsi(t) +
                                   Ansi("”，它不是网页或邮件地址。\n要交给系统打开它吗？"),
                               Ansi("提示"),
                               platform::MB_YESNO | platform::MB_ICONQUESTION |
                                   platform::MB_DEFBUTTON2) != platform::IDYES)
        return;
      break;
    case editcore::TTargetPolicy::OpenDirectly:
      break;
  }
  const QString text = Q(t).trimmed();
  QUrl url(text, QUrl::TolerantMode);
  // A path (or anything without a scheme) is a local file.
  if (!url.isValid() || url.scheme().size() <= 1) url = QUrl::fromLocalFile(text);
  if (OpenUrl) OpenUrl(url);
}

void TLinkActions::FollowJumpLink(const TLinkSpan& span) {
  const editcore::TFollowAction a = editcore::FollowActionOf(span.markup);
  // The hint goes first, since the action may select another node or change the text under the
  // mouse.
  ClearHover();
  switch (a.kind) {
    case editcore::TFollowAction::None:
      return;
    case editcore::TFollowAction::OpenTarget:
    case editcore::TFollowAction::Command:
      OpenTarget(a.target);
      return;
    case editcore::TFollowAction::Node: {
      // Looked up before selecting so the user is told that the node is gone rather than seeing
      // nothing happen.
      if (!FindNodeByTID(a.node.tid)) {
        // Deleted for good, or hidden from this user: the tree never got it.
        prompter_.MessageBox(Ansi("文章已经不存在了。"), Ansi("提示"),
                             platform::MB_OK | platform::MB_ICONINFORMATION);
        return;
      }
      // When the selection does not land on the node, its bookmark, attachment and page mark are
      // not acted on.
      if (!SelectNodeByTID(a.node.tid)) return;
      if (!a.node.bookmark.empty()) {
        // Only the first character counts as the bookmark number; anything outside 1 to 9 is
        // ignored.
        const int n = a.node.bookmark[0] - u'0';
        if (n >= 1 && n <= 9) GoToBookmark(n, true);
      }
      if (!a.node.adjunct.empty() && RunAdjunct) RunAdjunct(a.node.adjunct);
      if (!a.node.pageMark.empty() && ShowPageMark) ShowPageMark(a.node.pageMark);
      return;
    }
    case editcore::TFollowAction::Bookmark: {
      // The target must be a single digit: "3" goes to bookmark 3, while "12" or "" gives 0 and
      // does nothing.
      const int n = a.target.size() == 1 ? a.target[0] - u'0' : 0;
      if (n >= 1 && n <= 9) GoToBookmark(n, true);
      return;
    }
    case editcore::TFollowAction::Adjunct:
      if (RunAdjunct) RunAdjunct(a.target);
      return;
    case editcore::TFollowAction::ToggleFlex:
      ToggleFlexField(span);
      return;
  }
}

// ---- nodes ------------------------------------------------------------------

TTreeNode* TLinkActions::FindNodeByTID(const std::u16string& tid) const {
  // An empty id finds nothing without asking the tree.
  if (tid.empty()) return nullptr;
  return window_.Session().Tree().FindNodeByTID(platform::WideToAnsi(tid));
}

std::u16string TLinkActions::GetTitleByTID(const std::u16string& tid) const {
  const TTreeNode* node = FindNodeByTID(tid);
  if (!node || !node->Info()) return {};
  // The node's info title when it has one, else the tree text.
  return platform::AnsiToWide(node->Info()->Title.empty() ? node->Text : node->Info()->Title);
}

bool TLinkActions::SelectNodeByTID(const std::u16string& tid) {
  TTreeNode* node = FindNodeByTID(tid);
  if (!node) return false;
  // Already selected: nothing to do.
  if (window_.Session().SelectedNode() == node) return true;
  QTreeWidgetItem* item = window_.ItemOf(node);
  if (!item) return false;
  window_.SelectNode(item);
  // The window may not end on the requested node, so success is checked afterwards.
  return window_.Session().SelectedNode() == node;
}

// ---- bookmarks -----------------------------------------------------------------

TTreeNode* TLinkActions::BookmarkNode() const {
  TTreeNode* node = window_.Session().SelectedNode();
  // Nodes without info, and the recycle bin, take no bookmarks.
  if (!node || !node->Info() || node->IsRecycleBin()) return nullptr;
  return node;
}

void TLinkActions::SetBookmarkChecked(bool checked, int n) {
  if (n < 1 || n > 9) return;
  // The menu actions are looked up by name: BookMark1Action to BookMark9Action.
  if (QAction* a = window_.Action(("BookMark" + std::to_string(n) + "Action").c_str()))
    a->setChecked(checked);
}

void TLinkActions::BM_AddActionExecute() {
  TTreeNode* node = BookmarkNode();
  auto* editor = window_.Editor();
  if (!Writable() || !node) return;
  // 0 means no number is free, and nothing is added.
  const int n = editcore::NextBookmarkNumber(platform::AnsiToWide(node->Info()->BookMarks));
  if (n == 0) return;
  const int p = editor->GetSelStart();
  // The selection collapses to its start so the bookmark is inserted without replacing text.
  editor->SetSelection(p, p, false);
  if (!editor->ProtectChange(richedit::TProtectMessage::replaceSel, p, p)) return;
  QTextCursor c(editor->document());
  c.beginEditBlock();
  c.setPosition(p);
  const QTextCharFormat base = [&] {
    QTextCharFormat f = c.charFormat();
    richedit::SetHidden(f, false);
    f.clearProperty(richedit::kProtected);
    return f;
  }();
  // The picture, protected.
  editor->setTextCursor(c);
  // The picture takes the single object character at p, which is then protected so it cannot be
  // typed over.
  editor->InsertBitmapByBitMap(BookmarkPicture(n));
  QTextCursor pic(editor->document());
  pic.setPosition(p);
  pic.setPosition(p + 1, QTextCursor::KeepAnchor);
  QTextCharFormat prot;
  prot.setProperty(richedit::kProtected, true);
  pic.mergeCharFormat(prot);
  c.setPosition(p + 1);
  QTextCharFormat hidden = PlainFormat(base);
  richedit::SetHidden(hidden, true);
  // The hidden markup follows the picture at p + 1 and is what GoToBookmark searches for.
  c.insertText(Q(editcore::BookmarkMarkup(n)), hidden);
  c.insertText(QStringLiteral(" "), PlainFormat(base));
  c.endEditBlock();
  editor->SetSelection(p, p, false);
  editor->setCurrentCharFormat(base);
  editor->SetModified(true);
  editor->setFocus();
  SetBookmarkChecked(true, n);
  // The node's bookmark record becomes this number alone, marked changed so it is saved.
  node->Info()->BookMarks = std::to_string(n);
  node->Info()->InfoChanged = true;
}

void TLinkActions::BM_ClearActionExecute() {
  TTreeNode* node = BookmarkNode();
  auto* editor = window_.Editor();
  if (!Writable() || !node) return;
  const std::u16string text = editor->GetAllText();
  const std::vector<bool> locked = LockedCharacters(*editor);
  // Only ranges whose picture position passes this check are planned for removal.
  const auto ranges = editcore::PlanClearBookmarks(text, [&](int pos) {
    // Only the bookmark's own picture goes: a protected object character.
    return pos >= 0 && static_cast<size_t>(pos) < text.size() && text[pos] == u'\uFFFC' &&
           richedit::IsProtected(FormatAt(*editor->document(), pos));
  });
  std::vector<editcore::TTextEdit> edits;
  // The edits are taken in the reverse of the plan's order.
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) edits.push_back({it->start, it->length, {}});
  const int caret = editor->GetSelStart();
  int removedBefore = 0;
  for (const auto& e : edits)
    if (e.start + e.length <= caret) removedBefore += e.length;
  ApplyEditsInOneBlock(*editor, edits);
  editor->SetSelection(caret - removedBefore, caret - removedBefore, false);
  for (int n = 1; n <= 9; ++n) SetBookmarkChecked(false, n);
  // The record is reset to "0" and all nine actions are unchecked.
  node->Info()->BookMarks = "0";
  node->Info()->InfoChanged = true;
}

bool TLinkActions::GoToBookmark(int n, bool after) {
  auto* editor = window_.Editor();
  const std::u16string mark = editcore::BookmarkMarkup(n);
  // The first copy of the markup in the text is used.
  const size_t at = editor->GetAllText().find(mark);
  if (at == std::u16string::npos) return false;
  // With after set the caret lands just past the markup, i.e. after the bookmark, not on it.
  const int pos = static_cast<int>(at + (after ? mark.size() : 0));
  editor->setFocus();
  editor->SetSelection(pos, pos, true);
  editor->ensureCursorVisible();
  return true;
}

// ---- flex fields ---------------------------------------------------------------

void TLinkActions::Edit_InsertFlexActionExecute() {
  auto* editor = window_.Editor();
  if (!Writable()) return;
  AnsiString typed;
  // Cancelling or entering an empty name inserts nothing.
  if (!prompter_.InputBox(1, typed) || typed.empty()) return;
  const std::u16string name = platform::AnsiToWide(typed);
  // A new id ties this field's start markup to its end markup.
  const std::u16string guid = editcore::NewFlexGuid();
  const richedit::TCharRange sel = editor->GetSelection();
  if (!editor->ProtectChange(richedit::TProtectMessage::replaceSel, sel.cpMin, sel.cpMax)) return;
  const auto& settings = window_.Settings();

  QTextCursor c = editor->textCursor();
  c.beginEditBlock();
  QTextCharFormat base = c.charFormat();
  richedit::SetHidden(base, false);
  base.clearProperty(richedit::kProtected);
  c.removeSelectedText();
  QTextCharFormat tag = base;
  tag.setBackground(FromTColor(settings.FlexColor));
  tag.setForeground(FromTColor(settings.FlexTxtColor));
  tag.setProperty(richedit::kProtected, true);
  QTextCharFormat hidden = PlainFormat(base);
  richedit::SetHidden(hidden, true);
  const QString br(QChar::ParagraphSeparator);
  // The field stands on its own paragraphs: a break before the opening tag, one between content
  // and closing tag, and one after.
  c.insertText(br, base);
  const std::u16string open = u"<" + name;
  // The visible tags are protected and coloured, so changes to them go through ProtectChangeEx.
  c.insertText(Q(open), tag);
  c.insertText(Q(editcore::FlexStartMarkup(guid, open)), hidden);
  c.insertText(QStringLiteral(">"), tag);
  c.insertText(ParagraphText(editcore::kFlexPlaceholder), base);
  c.insertText(br, base);
  const int caret = c.position() - 1 - 7;  // on the second row of dots
  c.insertText(Q(u"</" + name), tag);
  c.insertText(Q(editcore::FlexEndMarkup(guid)), hidden);
  c.insertText(QStringLiteral(">"), tag);
  c.insertText(br, base);
  c.endEditBlock();
  editor->SetSelection(caret, caret, true);
  editor->setCurrentCharFormat(base);
  editor->SetModified(true);
  editor->setFocus();
}

namespace {

// Hides or shows [start, end), keeping each run's own size and colour.
void SetHiddenRange(QTextDocument& doc, QTextCursor& c, int start, int end, bool hidden) {
  std::vector<std::tuple<int, int, QTextCharFormat>> runs;
  // Runs are collected before any change so that reformatting cannot disturb the fragment walk.
  for (QTextBlock b = doc.findBlock(start); b.isValid() && b.position() < end; b = b.next()) {
    for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      const int lo = std::max(start, f.position());
      const int hi = std::min(end, f.position() + f.length());
      if (lo < hi) runs.emplace_back(lo, hi, f.charFormat());
    }
    // The paragraph end takes the block's character format.
    const int sep = b.position() + b.length() - 1;
    // Each paragraph separator in the range is hidden or shown with its text.
    if (sep >= start && sep < end) runs.emplace_back(sep, sep + 1, b.charFormat());
  }
  for (auto& [lo, hi, format] : runs) {
    // Runs already in the wanted state are left untouched.
    if (richedit::IsHidden(format) == hidden) continue;
    richedit::SetHidden(format, hidden);
    c.setPosition(lo);
    c.setPosition(hi, QTextCursor::KeepAnchor);
    c.setCharFormat(format);
  }
}

bool AllHidden(QTextDocument& doc, int start, int end) {
  bool any = false;
  for (QTextBlock b = doc.findBlock(start); b.isValid() && b.position() < end; b = b.next())
    for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      // Fragments wholly outside the range are skipped.
      if (f.position() >= end || f.position() + f.length() <= start) continue;
      if (!richedit::IsHidden(f.charFormat())) return false;
      any = true;
    }
  // A range with no text counts as not hidden, so toggling it hides.
  return any;
}

}  // namespace

bool TLinkActions::ToggleFlexField(const TLinkSpan& startTag) {
  auto* editor = window_.Editor();
  const QTextBlock block = editor->document()->findBlock(startTag.markupStart);
  // The planner reads the text from the tag's paragraph on.
  const int from = block.position();
  // Text from the start of the tag's paragraph to the end of the document; -1 is passed as the
  // end.
  const std::u16string text = editor->GetTextRange(from, -1);
  // The span is moved to positions within that text for the planner.
  TLinkSpan local = startTag;
  local.captionStart -= from;
  local.markupStart -= from;
  local.markupEnd -= from;
  const auto plan = editcore::PlanFlexToggle(text, local);
  if (!plan) return false;
  const int start = plan->contentStart + from, end = plan->contentEnd + from;
  QScrollBar* v = editor->verticalScrollBar();
  const int scroll = v->value();
  const int caret = editor->GetSelStart();
  QTextDocument& doc = *editor->document();
  QTextCursor c(&doc);
  c.beginEditBlock();
  // A wholly hidden content is shown, otherwise it is hidden: a partly hidden field is hidden
  // completely.
  if (AllHidden(doc, start, end)) {
    SetHiddenRange(doc, c, start, end, false);
    // After showing, the ranges the plan names are hidden again, so markup inside the content
    // stays out of sight.
    for (const auto& r : plan->keepHidden)
      SetHiddenRange(doc, c, r.start + from, r.start + from + r.length, true);
  } else {
    SetHiddenRange(doc, c, start, end, true);
  }
  c.endEditBlock();
  // Caret and scroll position are put back so the toggle does not move the view.
  editor->SetSelection(caret, caret, false);
  v->setValue(scroll);
  return true;
}

// ---- protection ------------------------------------------------------------------

void TLinkActions::ProtectChangeEx(richedit::TProtectMessage message, bool& allow) {
  using richedit::TProtectMessage;
  switch (message) {
    case TProtectMessage::keyDown:
    case TProtectMessage::cut:
    case TProtectMessage::paste:
    case TProtectMessage::drop:
    case TProtectMessage::imeComposition:
      // Typing, cutting, pasting, dropping and input-method text over protected tags are asked
      // about, with No as the default button; only Yes allows the change.
      allow = prompter_.MessageBox(
                  Ansi("您正在修改“扩展隐藏域”的标志，\n如果您修改了可能会导致隐藏域内隐藏的内容"
                       "无法再显示。\n您肯定要修改吗？"),
                  Ansi("错误"),
                  platform::MB_YESNO | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2) ==
              platform::IDYES;
      return;
    default:
      // Any other kind of change to protected text goes through without asking.
      allow = true;
      return;
  }
}

}  // namespace client
