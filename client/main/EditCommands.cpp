/*
 * Carries out the main window's editing and format commands on its rich editor. It reaches the
 * editor, actions, settings and session through window_ and asks the user through prompter_. The
 * bulk text commands pass Text() and Locked() to an editcore planner and hand the resulting edit
 * list to ApplyPlan, which applies it and keeps the caret beside the same text. Selection changes,
 * undo and redo availability, clipboard changes and the read-only action all lead to
 * SelectionChanged or UpdateEditingStates, which check and enable actions found by object name.
 * The style brush spans two events: its action captures a format into brush_, and the next mouse
 * release on the viewport, caught by eventFilter, paints it once. Find and replace share lastFind_
 * and a dialog that is built on first use.
 */
#include "client/main/EditCommands.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QFontDialog>
#include <QMouseEvent>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <fstream>
#include <QTextCursor>
#include <QTextDocument>

#include "client/core/ClientInterfaces.h"
#include "client/core/ClientSession.h"
#include "client/dialogs/DialogExec.h"
#include "client/editcore/TextTools.h"
#include "client/main/EditorEdits.h"
#include "client/main/Editmainfrm.h"
#include "client/main/PrintSetup.h"
#include "client/main/FindReplaceForm.h"
#include "client/main/HtmlViewHost.h"
#include "client/main/Processfrm.h"
#include "foundation/AnsiText.h"
#include "foundation/PathRoutines.h"
#include "richedit/TextRules.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/UiHooks.h"
#include "richedit/RichEdit.h"
#include "richedit/TextFormats.h"
#include "widgets/ChineseFileColumns.h"

namespace client {
namespace {

using foundation::Ansi;
using richedit::TFontStyle;

// Turns a UTF-16 std string into a QString for the find dialog's fields.
QString Q(const std::u16string& text) {
  return QString::fromStdU16String(text);
}

}  // namespace

// Installs default ChoosePicture and SetupPrinter callables, which callers may replace afterwards.
// It then hooks the viewport for the style brush's mouse release, chains the selection callback,
// and refreshes the edit actions on undo and redo availability, clipboard changes and read-only
// toggles.
TEditCommands::TEditCommands(TQuillEditMainForm& window, IPrompter& prompter)
    : window_(window), prompter_(prompter) {
  ChoosePicture = [this] {
    return widgets::ChooseOpenFileName(
        &window_, QStringLiteral("插入图片"), QString(),
        QStringLiteral("All (*.gif *.png *.jpg *.jpeg *.bmp);;GIF Image (*.gif);;JPEG Image "
                       "File (*.jpg *.jpeg);;Bitmaps (*.bmp);;Png Image File (*.png)"));
  };
  SetupPrinter = [](QWidget* parent) {
    // Without any printer the page dialog is never shown; the false answer makes
    // File_SetupPrinterActionExecute show its error box.
    if (QPrinterInfo::availablePrinters().isEmpty()) return false;
    QPrinter printer;
    // The dialog opens on the set-up kept from the last accepted choice.
    ApplyPrintSetup(printer);
    QPageSetupDialog dialog(&printer, parent);
    // What is chosen here is what the next print uses.
    if (ExecDialog(dialog) == QDialog::Accepted) KeepPrintSetup(printer);
    return true;
  };
  auto* editor = window_.Editor();
  editor->viewport()->installEventFilter(this);
  // The handler already on the editor is captured and called first, so this one is added beside it
  // rather than replacing it.
  auto previous = editor->OnSelectionChange;
  editor->OnSelectionChange = [this, previous](richedit::TCustomRichEdit20& e) {
    if (previous) previous(e);
    SelectionChanged();
  };
  connect(editor, &QTextEdit::undoAvailable, this, &TEditCommands::UpdateEditingStates);
  connect(editor, &QTextEdit::redoAvailable, this, &TEditCommands::UpdateEditingStates);
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
          &TEditCommands::UpdateEditingStates);
  // When no action has this name, no connection is made.
  if (QAction* readOnly = window_.Action("Edit_ReadOnlyAction"))
    connect(readOnly, &QAction::triggered, this, &TEditCommands::UpdateEditingStates);
}

TEditCommands::~TEditCommands() {
  // The editor can be gone while the window is being torn down, hence the null check before
  // removing the filter.
  if (auto* editor = window_.Editor()) editor->viewport()->removeEventFilter(this);
}

bool TEditCommands::Writable() const {
  return window_.BodyWritable();
}

std::u16string TEditCommands::Text() const {
  return window_.Editor()->GetAllText();
}

editcore::TLockedFn TEditCommands::Locked() const {
  return LockedFn(LockedCharacters(*window_.Editor()));
}

// Works out where the caret's text will land by summing the length change of every edit that ends
// at or before the caret. Example: caret at 10, one edit turns 2 characters at 3 into 5 (+3) and
// another deletes 1 at 20; shift is 3 and the caret ends at 13. An edit that straddles the caret
// adds nothing.
int TEditCommands::ApplyPlan(const std::vector<editcore::TTextEdit>& edits) {
  auto* editor = window_.Editor();
  const int caret = editor->GetSelStart();
  int shift = 0;
  for (const auto& e : edits)
    if (e.start + e.length <= caret) shift += static_cast<int>(e.text.size()) - e.length;
  const int n = ApplyEditsInOneBlock(*editor, edits);
  // When no edit was applied, the selection is left exactly as it was.
  if (n > 0) editor->SetSelection(caret + shift, caret + shift, false);
  return n;
}

// ---- character and paragraph format ----------------------------------------

void TEditCommands::ToggleStyle(const char* name, TFontStyle bit) {
  // With a selection the style is read from and written to SelAttributes. Without one it is read
  // from WordAttributes but written to DefAttributes, so it applies to what is typed next.
  auto* editor = window_.Editor();
  if (!Writable()) return;
  QAction* a = window_.Action(name);
  // The new state comes from the action's own check mark, which SelectionChanged keeps in step
  // with the caret, not from the text.
  const bool on = !a->isChecked();
  a->setChecked(on);
  const bool selected = editor->GetSelLength() > 0;
  auto& source = selected ? editor->SelAttributes() : editor->WordAttributes();
  auto style = source.GetStyle();
  if (on) style.insert(bit);
  else style.erase(bit);
  (selected ? editor->SelAttributes() : editor->DefAttributes()).SetStyle(style);
}

void TEditCommands::Edit_BoldActionExecute() {
  ToggleStyle("Edit_BoldAction", richedit::fsBold);
}
void TEditCommands::Edit_UnderLineActionExecute() {
  ToggleStyle("Edit_UnderLineAction", richedit::fsUnderline);
}
void TEditCommands::Edit_InActionExecute() {
  ToggleStyle("Edit_InAction", richedit::fsItalic);
}

// The clicked action is flipped first. Subscript is read before superscript, so when both are
// checked the text gets subscript, and when neither is checked it gets none. With no selection the
// style goes to WordAttributes.
void TEditCommands::Edit_SuperActionExecute(const char* clicked) {
  auto* editor = window_.Editor();
  if (!Writable()) return;
  QAction* a = window_.Action(clicked);
  a->setChecked(!a->isChecked());
  const auto style = window_.Action("Edit_SubAction")->isChecked()     ? richedit::ssSubscript
                     : window_.Action("Edit_SuperAction")->isChecked() ? richedit::ssSuperscript
                                                                        : richedit::ssNone;
  (editor->GetSelLength() > 0 ? editor->SelAttributes() : editor->WordAttributes())
      .SetSubscriptStyle(style);
}

// A selection that spans lines shifts the paragraph's first indent by the configured tab count. On
// a single line, right inserts a tab before the selection, and left deletes a tab just before the
// caret.
void TEditCommands::Edit_IndentActionExecute(int tag) {
  auto* editor = window_.Editor();
  if (!Writable()) return;
  const richedit::TCharRange r = editor->GetSelection();
  if (editor->LineFromChar(r.cpMax) != editor->LineFromChar(r.cpMin)) {
    auto& para = editor->Paragraph();
    para.SetFirstIndent(editcore::ShiftedFirstIndent(para.GetFirstIndent(),
                                                     window_.Settings().TabCount, tag == 1));
    return;
  }
  if (tag == 1) {
    // The tab goes in at the selection's start, so the old selection moves one place: 5..9 becomes
    // 6..10.
    editor->SetSelection(r.cpMin, r.cpMin, false);
    // When SetSelText answers false, the selection stays collapsed at the old start.
    if (!editor->SetSelText(u"\t")) return;
    editor->SetSelection(r.cpMin + 1, r.cpMax + 1, false);
    return;
  }
  const int caret = editor->GetSelStart();
  // At position 0 there is nothing before the caret to remove.
  if (caret == 0) return;
  editor->SetSelection(caret - 1, caret, false);
  // Only a tab is deleted; any other character before the caret is just left selected.
  if (editor->GetSelTextW() == u"\t") editor->SetSelText(u"");
}

// Tags outside 1 to 3 change nothing. SelectionChanged still runs so the three alignment actions
// show the paragraph's real alignment.
void TEditCommands::Edit_JustifyActionExecute(int tag) {
  if (!Writable()) return;
  auto& para = window_.Editor()->Paragraph();
  switch (tag) {
    case 1: para.SetAlignment(richedit::paLeftJustify); break;
    case 2: para.SetAlignment(richedit::paCenterA); break;
    case 3: para.SetAlignment(richedit::paRightJustify); break;
    default: break;
  }
  SelectionChanged();
}

// Switching the brush on takes the character format at the selection start and shows a cross
// cursor until the brush is used or switched off. Switching it off only restores the cursor.
void TEditCommands::Edit_StyleBrushActionExecute() {
  auto* editor = window_.Editor();
  if (!Writable()) return;
  QAction* a = window_.Action("Edit_StyleBrushAction");
  a->setChecked(!a->isChecked());
  brushHeld_ = a->isChecked();
  if (brushHeld_) {
    brush_ = FormatAt(*editor->document(), editor->GetSelStart());
    // Hiding, protection, link anchor and href, and object type are stripped, so painting never
    // hides, locks or links the target text or marks it as an object.
    richedit::SetHidden(brush_, false);
    brush_.clearProperty(richedit::kProtected);
    brush_.setAnchor(false);
    brush_.clearProperty(QTextFormat::AnchorHref);
    brush_.clearProperty(QTextFormat::ObjectType);
    editor->viewport()->setCursor(Qt::CrossCursor);
  } else {
    editor->viewport()->unsetCursor();
  }
}

// Paints only a non-empty selection that ProtectChange allows. The brush is merged over each
// maximal run of unlocked characters. Example: selection 0..6 with characters 2 and 3 locked gets
// two merges, 0..2 and 4..6.
void TEditCommands::ApplyStyleBrush() {
  auto* editor = window_.Editor();
  const richedit::TCharRange r = editor->GetSelection();
  if (r.cpMax > r.cpMin &&
      editor->ProtectChange(richedit::TProtectMessage::setCharFormat, r.cpMin, r.cpMax)) {
    // Hidden mark-up inside the selection keeps its look: only the visible
    // runs take the brush.
    const std::vector<bool> locked = LockedCharacters(*editor);
    QTextCursor c(editor->document());
    // All runs share one edit block, so the paint is a single undo step.
    c.beginEditBlock();
    for (int i = r.cpMin; i < r.cpMax;) {
      // Positions beyond the end of the locked vector count as unlocked.
      if (static_cast<size_t>(i) < locked.size() && locked[static_cast<size_t>(i)]) {
        ++i;
        continue;
      }
      int end = i;
      while (end < r.cpMax && !(static_cast<size_t>(end) < locked.size() && locked[end])) ++end;
      c.setPosition(i);
      c.setPosition(end, QTextCursor::KeepAnchor);
      c.mergeCharFormat(brush_);
      i = end;
    }
    c.endEditBlock();
    editor->SetModified(true);
  }
  // This runs even when nothing was painted, so an empty or protected selection still spends the
  // brush.
  Edit_StyleBrushActionExecute();  // the brush applies once
}

// The font dialog opens on the selection's font. The colour is read beforehand and passed back
// with the chosen font.
void TEditCommands::Edit_FontActionExecute() {
  auto* editor = window_.Editor();
  if (!Writable()) return;
  QFont font;
  editor->SelAttributes().AssignTo(font);
  QFontDialog dialog(font, &window_);
  dialog.setObjectName(QStringLiteral("FontDialog"));
  if (ExecDialog(dialog) != QDialog::Accepted) return;
  const richedit::TColor colour = editor->SelAttributes().GetColor();
  editor->SelAttributes().Assign(dialog.selectedFont(), colour);
}

void TEditCommands::Edit_InsertPicActionExecute() {
  if (!Writable() || !ChoosePicture) return;
  const QString file = ChoosePicture();
  if (file.isEmpty()) return;
  auto* editor = window_.Editor();
  // The extension test ignores case, so "A.GIF" also goes to InsertGif; every other file goes to
  // InsertBitmapByFile.
  if (file.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive))
    editor->InsertGif(file);
  else
    editor->InsertBitmapByFile(file);
}

// ---- find and replace ----------------------------------------------------------

void TEditCommands::Edit_SearchActionExecute() {
  auto* editor = window_.Editor();
  // dialog_ is a QPointer and reads null once the form is destroyed, so a new one is built on the
  // next call.
  if (!dialog_) {
    dialog_ = new TFindReplaceForm(&window_);
    dialog_->OnFind = [this] { FindReplaceDialogFind(); };
    dialog_->OnReplace = [this](bool all) { FindReplaceDialogReplace(all); };
  }
  // The find text comes from the selection through FindTextFromSelection, with the last search as
  // the fallback.
  lastFind_ = editcore::FindTextFromSelection(editor->GetSelTextW(), lastFind_);
  dialog_->SetFindText(Q(lastFind_));
  // The replace field is reset to its placeholder text every time the dialog opens.
  dialog_->SetReplaceText(QStringLiteral("要替换的内容"));
  dialog_->show();
  dialog_->raise();
}

void TEditCommands::NotFound(const std::u16string& text) {
  // The wide find text is converted to ANSI to fit the prompter's strings.
  prompter_.MessageBox(Ansi("“") + platform::WideToAnsi(text) + Ansi("”没有找到。"), Ansi("查找"),
                       platform::MB_ICONINFORMATION);
}

void TEditCommands::FindReplaceDialogFind() {
  if (!dialog_) return;
  auto* editor = window_.Editor();
  const std::u16string find = dialog_->FindText().toStdU16String();
  lastFind_ = find;
  const richedit::TCharRange sel = editor->GetSelection();
  // The search starts at the selection's end, so repeating Find steps past the match that is
  // already selected.
  const int at = editcore::FindVisible(Text(), find, sel.cpMax, dialog_->Options(), Locked());
  // Not finding the text also closes the dialog.
  if (at < 0) {
    NotFound(find);
    dialog_->close();
    return;
  }
  editor->SetSelection(at, at + static_cast<int>(find.size()), true);
}

void TEditCommands::FindReplaceDialogReplace(bool replaceAll) {
  if (!dialog_ || !Writable()) return;
  auto* editor = window_.Editor();
  const std::u16string find = dialog_->FindText().toStdU16String();
  const std::u16string with = dialog_->ReplaceText().toStdU16String();
  // An empty find text does nothing at all, not even a "not found" box.
  if (find.empty()) return;
  lastFind_ = find;
  const auto options = dialog_->Options();
  const std::u16string text = Text();
  const auto locked = Locked();
  if (replaceAll) {
    // Replace all asks for confirmation first. Any answer other than yes leaves the text and the
    // dialog untouched.
    if (prompter_.MessageBox(Ansi("确认要替换掉所有的“") + platform::WideToAnsi(find) +
                                 Ansi("”吗？"),
                             Ansi("替换"), platform::MB_YESNO | platform::MB_ICONQUESTION) !=
        platform::IDYES)
      return;
    ApplyPlan(editcore::PlanReplaceAll(text, find, with, options, locked));
    dialog_->close();
    return;
  }
  // A single replace goes on from the selection: the match selected by the
  // last find (or the next one after the caret).
  const int at = editcore::FindVisible(text, find, editor->GetSelStart(), options, locked);
  if (at < 0) {
    NotFound(find);
    dialog_->close();
    return;
  }
  editor->SetSelection(at, at + static_cast<int>(find.size()), true);
  if (prompter_.MessageBox(Ansi("要替换这里的字符串吗？"), Ansi("替换"),
                           platform::MB_YESNO | platform::MB_ICONQUESTION) == platform::IDYES) {
    // The single edit goes through WithLinkTailsFixed, as the planned edits do, before it is
    // applied in one block.
    ApplyEditsInOneBlock(*editor, editcore::WithLinkTailsFixed(
                                      text, {{at, static_cast<int>(find.size()), with}}));
    // The replacement is selected, using the length of the new text.
    editor->SetSelection(at, at + static_cast<int>(with.size()), true);
  }
  // The dialog closes after a single replace whether the answer was yes or no.
  dialog_->close();
}

// ---- title, browser view, printer -------------------------------------------------

void TEditCommands::Edit_SelAsTitleActionExecute() {
  auto* editor = window_.Editor();
  if (!Writable()) return;
  const std::u16string selected = editor->GetSelTextW();
  // Any selection that SelectionFitsTitle rejects ends the command silently.
  if (!editcore::SelectionFitsTitle(selected)) return;
  TTreeNode* node = window_.Session().SelectedNode();
  if (!node || !node->Info() || node->IsRecycleBin()) return;
  std::u16string title = richedit::TrimBlanks(selected);
  if (title.empty()) return;
  const richedit::TCharRange keep = editor->GetSelection();
  auto& tree = window_.Session().Tree();
  // Checks every node in the tree except the target node itself, comparing ANSI titles exactly.
  const auto exists = [&tree, node](const std::u16string& t) {
    const AnsiString ansi = platform::WideToAnsi(t);
    bool found = false;
    tree.ForEach([&](TTreeNode* n) {
      if (n != node && n->Info() && n->Info()->Title == ansi) found = true;
    });
    return found;
  };
  const int answer = editcore::CheckDuplicateTitle(
      title, !tree.HasVisibleNodes(), true, window_.Settings().ComfirmMultiTitle, exists, [this] {
        return prompter_.MessageBox(
            Ansi("相同的标题已经存在了。是否继续？\n是（包括相同的），\n否（不包括相同的），\n取消（退出）。"),
            Ansi("提示"), platform::MB_YESNOCANCEL | platform::MB_ICONQUESTION);
      });
  // The node is renamed only on a yes answer from CheckDuplicateTitle; no and cancel leave the
  // title as it was.
  if (answer == platform::IDYES) window_.Session().RenameNode(node, platform::WideToAnsi(title));
  // The selection is restored whatever the answer was.
  editor->SetSelection(keep.cpMin, keep.cpMax, false);
}

void TEditCommands::Edit_ViewInBrosActionExecute() {
  THtmlViewHost* host = window_.HtmlView();
  if (!host) return;
  // The page is always rewritten to the same file, HtmlTemp.htm, in the client's temp "html/"
  // folder.
  const AnsiString folder = foundation::GetTempDir(foundation::kProgramClient) + "html/";
  foundation::CreateDirectoryTree(folder);
  const AnsiString file = folder + "HtmlTemp.htm";
  // The visible text only: the links' hidden mark-up is no part of the page.
  const std::u16string text = Text();
  const auto locked = Locked();
  std::u16string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!locked(static_cast<int>(i)) || text[i] == u'\r') shown.push_back(text[i] == u'\r' ? u'\n' : text[i]);
  {
    // The inner block closes the stream before ShowPage reads the file.
    std::ofstream out(platform::ToSysPath(file), std::ios::binary | std::ios::trunc);
    // The page is written as UTF-8, starting with the byte order mark.
    out << "\xEF\xBB\xBF" << platform::WideToUtf8(shown);
  }
  THtmlViewButtons buttons;
  buttons.BackToEdit = true;
  host->ShowPage(file, buttons);
}

void TEditCommands::File_SetupPrinterActionExecute() {
  // A cleared SetupPrinter, or one that answers false, leads to the error box.
  if (SetupPrinter && SetupPrinter(&window_)) return;
  prompter_.MessageBox(Ansi("没找到您电脑上的打印机！"), Ansi("提示"), platform::MB_ICONERROR);
}

// ---- clean-up -------------------------------------------------------------------

void TEditCommands::Edit_DelNullLineActionExecute() {
  if (!Writable()) return;
  window_.Editor()->setFocus();
  ApplyPlan(editcore::PlanDeleteBlankLines(Text(), Locked()));
}

void TEditCommands::Edit_DelSpaceActionExecute() {
  if (!Writable()) return;
  // busy stays alive until the function returns, so it covers both the planning and the applying.
  TEditBusy busy(window_.Progress());
  ApplyPlan(editcore::PlanDeleteBlanks(Text(), Locked()));
}

void TEditCommands::ConvertWidth(bool toFullWidth) {
  auto* editor = window_.Editor();
  editor->setFocus();
  if (!Writable()) return;
  const std::u16string text = Text();
  int from = editor->GetSelStart();
  int to = from + editor->GetSelLength();
  // With no selection the whole text is converted: a caret at 7 gives the range 0..text.size().
  if (from == to) {
    from = 0;
    to = static_cast<int>(text.size());
  }
  ApplyPlan(editcore::PlanWidthConversion(text, toFullWidth, Locked(), from, to));
}

// ---- caret-following states -------------------------------------------------------

void TEditCommands::UpdateEditingStates() {
  // With no library open, or while the HTML view is showing, the actions are left as they were.
  if (window_.Session().OpenedDBName().empty()) return;
  if (THtmlViewHost* host = window_.HtmlView())
    if (host->View() && host->View()->isVisible()) return;
  auto* editor = window_.Editor();
  const bool selected = editor->GetSelLength() > 0;
  const bool writable = Writable();
  const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
  // Paste needs text or an image on the clipboard; other clipboard formats keep it disabled.
  const bool canPaste = clip && (clip->hasText() || clip->hasImage());
  const auto enable = [this](const char* name, bool on) {
    if (QAction* a = window_.Action(name)) a->setEnabled(on);
  };
  enable("Edit_CopyAction", selected);
  enable("Edit_CutAction", selected && writable);
  enable("Edit_SelAsTitleAction", selected && writable);
  enable("Edit_PasteAction", canPaste && writable);
  enable("Edit_UndoAction", editor->GetCanUndo() && writable);
  enable("Edit_RedoAction", editor->GetCanRedo() && writable);
}

void TEditCommands::SelectionChanged() {
  // A call that arrives while one is already running returns at once.
  if (inSelectionChange_) return;
  inSelectionChange_ = true;
  auto* editor = window_.Editor();
  if (!window_.Session().OpenedDBName().empty()) {
    UpdateEditingStates();
    // documentChanged_ is only ever set here, never cleared.
    if (editor->GetModified()) documentChanged_ = true;
  }
  const bool selected = editor->GetSelLength() > 0;
  const auto& attributes = selected ? editor->SelAttributes() : editor->WordAttributes();
  const auto style = attributes.GetStyle();
  const auto check = [this](const char* name, bool on) {
    if (QAction* a = window_.Action(name)) a->setChecked(on);
  };
  check("Edit_BoldAction", style.count(richedit::fsBold) > 0);
  check("Edit_UnderLineAction", style.count(richedit::fsUnderline) > 0);
  check("Edit_InAction", style.count(richedit::fsItalic) > 0);
  const auto sub = attributes.GetSubscriptStyle();
  check("Edit_SuperAction", sub == richedit::ssSuperscript);
  check("Edit_SubAction", sub == richedit::ssSubscript);
  const auto align = editor->Paragraph().GetAlignment();
  check("Edit_LeftJustifyAction", align == richedit::paLeftJustify);
  check("Edit_CenterAction", align == richedit::paCenterA);
  check("Edit_RightJustifyAction", align == richedit::paRightJustify);
  const QTextCursor c = editor->textCursor();
  window_.StatusText(1, Ansi("行:") + std::to_string(c.blockNumber() + 1) + Ansi(",列:") +
                            std::to_string(c.positionInBlock() + 1));
  inSelectionChange_ = false;
}

bool TEditCommands::eventFilter(QObject* watched, QEvent* event) {
  // Reacts only to a mouse release on the viewport while the brush is held and the editor is
  // writable. The event always goes on to the editor.
  if (watched == window_.Editor()->viewport() && event->type() == QEvent::MouseButtonRelease &&
      brushHeld_ && Writable()) {
    // Let the editor finish the selection first.
    QMetaObject::invokeMethod(this, [this] { if (brushHeld_) ApplyStyleBrush(); },
                              Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace client
