/*
 * Gives the main window its editor tool boxes. It builds four disabled actions (insert character,
 * table, object, line spacing) and adds them to the insert and format menus. It also wires the
 * options action and gives the link commands a way to open the jump-link box. The symbol box and
 * jump-link box stay open alongside the window and are held in member pointers: opening one
 * deletes the previous one, their close callbacks schedule their deletion, and LibraryClosed (also
 * run by the destructor) deletes both. Each insert command first asks the window whether the shown
 * body is writable.
 */
#include "client/main/EditorDialogs.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "client/dialogs/Colorfrm.h"
#include "client/dialogs/Jumplinkfrm.h"
#include "client/dialogs/Linespacefrm.h"
#include "client/dialogs/Optionsfrm.h"
#include "client/dialogs/PLfrm.h"
#include "client/dialogs/Symbolfrm.h"
#include "client/dialogs/Tablefrm.h"
#include "client/main/Editmainfrm.h"
#include "client/main/EditorTools.h"
#include "client/main/LinkActions.h"
#include "client/main/MainCommands.h"
#include "client/main/ZHintWindow.h"
#include "richedit/ObjectDialogs.h"
#include "richedit/RichEdit.h"

namespace client {
// Maps the picker's three outcomes onto the palette answers. chosen is written only when a colour
// was picked, so on Automatic or NoChoice it keeps whatever the caller passed in.
TPaletteAnswer PalettePopup(QWidget* parent, QPoint at, int kind,
                            std::optional<TColourValue> current, TColourValue& chosen) {
  const editcore::TPickResult r = PickColor(parent, kind, at, current);
  switch (r.kind) {
    case editcore::TPickResult::Colour:
      chosen = r.colour;
      return TPaletteAnswer::Colour;
    case editcore::TPickResult::Automatic:
      return TPaletteAnswer::DefaultEntry;
    case editcore::TPickResult::NoChoice:
      break;
  }
  return TPaletteAnswer::NoChoice;
}

TEditorDialogs::TEditorDialogs(TQuillEditMainForm& window, IServerLink& link)
    : QObject(&window), window_(window), link_(link) {
  setObjectName(QStringLiteral("EditorDialogs"));
  // Each action belongs to the window, starts disabled and runs its slot on this object; nothing
  // in this constructor enables these four.
  const auto add = [this](const char* name, const char* caption, void (TEditorDialogs::*slot)()) {
    auto* a = new QAction(QString::fromUtf8(caption), &window_);
    a->setObjectName(QString::fromLatin1(name));
    a->setEnabled(false);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  QAction* chars =
      add("Edit_InsertCharAction", "插入字符", &TEditorDialogs::Edit_InsertCharActionExecute);
  QAction* table =
      add("Edit_InsertTableAction", "插入表格", &TEditorDialogs::Edit_InsertTableActionExecute);
  QAction* object =
      add("Edit_InsertObjectAction", "插入对象", &TEditorDialogs::Edit_InsertObjectActionExecute);
  QAction* spacing =
      add("Edit_LineSpaceAction", "行间距", &TEditorDialogs::Edit_LineSpaceActionExecute);

  // Into the window's insert and format menus (made here when missing).
  const auto menu = [this](const char* name, const char* title) {
    // The menu is found by object name anywhere under the menu bar; a missing one is appended at
    // the end of the bar.
    QMenu* m = window_.menuBar()->findChild<QMenu*>(QString::fromLatin1(name));
    if (!m) {
      m = window_.menuBar()->addMenu(QString::fromUtf8(title));
      m->setObjectName(QString::fromLatin1(name));
    }
    return m;
  };
  QMenu* insert = menu("Menu_Insert", "插入(&I)");
  insert->addSeparator();
  insert->addAction(chars);
  insert->addAction(table);
  insert->addAction(object);
  QMenu* format = menu("Menu_Format", "格式(&R)");
  format->addSeparator();
  format->addAction(spacing);
  // The source colouring of the tool bar reads the styles where the options
  // dialog writes them.
  if (TMainCommands* commands = window_.Commands()) commands->SetPLConfigFile(PLConfigFilePath());

  // The link commands of the editor open the jump-link box; the links it
  // hands out are written by them.
  TLinkActions& links = window_.EditorTools().Links();
  // Each request from the link commands replaces any open jump-link box. The box's insert callback
  // writes the chosen link back through the same link actions.
  links.OpenJumpLinkDialog = [this, &links](const std::u16string& markup,
                                            const std::u16string& caption) {
    OpenJumpLink(markup, caption,
                 [&links](const editcore::TJumpLinkInfo& link) { links.InsertJumpLink(link); });
  };

  // The options command is enabled at once, unlike the four above, and is skipped when the window
  // has no action of that name.
  if (QAction* options = window_.Action("Fun_OptionsAction")) {
    options->setEnabled(true);
    connect(options, &QAction::triggered, this, &TEditorDialogs::Fun_OptionsActionExecute);
  }
}

TEditorDialogs::~TEditorDialogs() {
  // Closes any symbol or jump-link box still open, as when a library closes.
  LibraryClosed();
}

TInsertCharsForm* TEditorDialogs::InsertCharsBox() const {
  return insertChars_;
}

TJumpLinkForm* TEditorDialogs::JumpLinkBox() const {
  return jumpLink_;
}

bool TEditorDialogs::Writable() const {
  return window_.BodyWritable();
}

void TEditorDialogs::SetActionsEnabled(bool on) {
  window_.EditorTools().JumpLinkDialogAvailable(on);
}

void TEditorDialogs::LibraryClosed() {
  // Deleting a null pointer does nothing, so this is harmless when no box is open.
  delete insertChars_.data();
  delete jumpLink_.data();
}

// The control's insert-object dialog; the caret goes back to where it was.
void TEditorDialogs::Edit_InsertObjectActionExecute() {
  if (!Writable()) return;
  auto* editor = window_.Editor();
  // The dialog moves the selection, so the caret's start is saved and the selection is collapsed
  // back onto it afterwards.
  const int caret = editor->GetSelStart();
  richedit::InsertObjectDialog(*editor);
  editor->SetSelection(caret, caret, false);
}

void TEditorDialogs::Edit_InsertCharActionExecute() {
  if (!Writable()) return;
  // Only one symbol box at a time: an open one is deleted before the new one is shown.
  delete insertChars_.data();
  insertChars_ = ShowInsertSymbol(
      &window_,
      [this](const editcore::TInsertText& text) {
        // Writability is checked again at each insertion, because the box stays open while the
        // shown body may change or become read-only.
        if (Writable()) InsertSymbolText(*window_.Editor(), text);
      },
      [this] {
        // deleteLater rather than delete, since this callback runs from inside the box being
        // closed.
        if (insertChars_) insertChars_->deleteLater();
      });
}

void TEditorDialogs::Edit_InsertTableActionExecute() {
  if (Writable()) InsertTable(&window_, *window_.Editor());
}

void TEditorDialogs::Edit_LineSpaceActionExecute() {
  if (Writable()) SetLineSpacing(&window_, *window_.Editor());
}

void TEditorDialogs::Fun_OptionsActionExecute() {
  ShowOptions(&window_, [this] { window_.OptionsChanged(); });
}

TJumpLinkForm* TEditorDialogs::OpenJumpLink(
    const std::u16string& markup, const std::u16string& caption,
    std::function<void(const editcore::TJumpLinkInfo&)> onInsert) {
  // As with the symbol box, any open jump-link box is deleted first.
  delete jumpLink_.data();
  jumpLink_ = ShowJumpLinkEditor(
      &window_, link_, window_.Session().Identity(), window_.Session().OpenedDBName(),
      std::move(onInsert),
      [this] {
        if (jumpLink_) jumpLink_->deleteLater();
      },
      markup, caption,
      TJumpLinkSession{
          [this](const AnsiString& tid) { return window_.Session().NodePassword(tid); },
          [this](const AnsiString& tid) -> std::optional<AnsiString> {
            const TTreeNode* node = window_.Session().Tree().FindNodeByTID(tid);
            if (!node) return std::nullopt;
            return node->Text;
          }});
  return jumpLink_;
}

}  // namespace client
