#pragma once
// TEditCommands: the main window's formatting and editing commands on the
// editor: bold, underline, italic, super- and subscript, alignment, indent,
// the style brush, font, insert picture, find and replace, delete blank
// lines and blanks, and the tool-bar states that follow the caret.
//
// Commands that change text run only while the editor is writable. The
// commands that change many places (replace all, delete blanks, delete blank
// lines) plan their edits over the visible text first (editcore's
// TextEdits.h: hidden mark-up and protected text are never touched, link
// captions keep their length fields right) and apply them in one edit
// block: one layout and one undo step however long the body is.
//
// GUI thread only; owned by the main window, which it must not outlive.

#include <QObject>
#include <QPointer>
#include <functional>
#include <string>

#include "client/editcore/TextEdits.h"
#include "client/main/FindReplaceForm.h"
#include "richedit/RichAttributes.h"

namespace client {

class IPrompter;
class TFindReplaceForm;
class TQuillEditMainForm;

class TEditCommands : public QObject {
  Q_OBJECT
 public:
  TEditCommands(TQuillEditMainForm& window, IPrompter& prompter);
  ~TEditCommands() override;

  bool Writable() const;

  // Chooses a picture file ("" when cancelled); a file dialog by default.
  std::function<QString()> ChoosePicture;

  // ---- character and paragraph format ----
  void Edit_BoldActionExecute();
  void Edit_UnderLineActionExecute();
  void Edit_InActionExecute();
  // clicked: "Edit_SuperAction" or "Edit_SubAction".
  void Edit_SuperActionExecute(const char* clicked);
  // tag 1 right ("右移"), 0 left ("左移").
  void Edit_IndentActionExecute(int tag);
  // tag 1 left, 2 centre, 3 right.
  void Edit_JustifyActionExecute(int tag);
  void Edit_StyleBrushActionExecute();
  void Edit_FontActionExecute();
  void Edit_InsertPicActionExecute();

  // ---- find and replace ----
  void Edit_SearchActionExecute();
  TFindReplaceForm* FindReplaceDialog() const { return dialog_; }
  // The dialog's requests.
  void FindReplaceDialogFind();
  void FindReplaceDialogReplace(bool replaceAll);
  const std::u16string& LastFindText() const { return lastFind_; }

  // ---- title, browser view, printer ----
  // The selection (1 to 99 characters, not blank) becomes the open node's
  // title, with the duplicate-title question.
  void Edit_SelAsTitleActionExecute();
  // The editor's visible text as a page in the HTML read view.
  void Edit_ViewInBrosActionExecute();
  void File_SetupPrinterActionExecute();
  // The printer set-up dialog; false when no printer can be set up. By
  // default Qt's page set-up dialog.
  std::function<bool(QWidget* parent)> SetupPrinter;

  // ---- clean-up ----
  void Edit_DelNullLineActionExecute();
  void Edit_DelSpaceActionExecute();
  // Half-width <-> full-width over the selection, or the whole text when
  // nothing is selected.
  void Edit_half2FullActionExecute() { ConvertWidth(true); }
  void Edit_Full2HalfActionExecute() { ConvertWidth(false); }

  // Applies a plan (sorted edits) to the editor in one edit block; answers
  // the number of edits.
  int ApplyPlan(const std::vector<editcore::TTextEdit>& edits);
  // The planners' view of the editor: its text and which characters are locked.
  std::u16string Text() const;
  editcore::TLockedFn Locked() const;

  // The editor's selection change: the format actions follow the caret, and
  // with a library open the editing actions follow the editor (below).
  void SelectionChanged();
  // With a library open (and the editor showing): Copy while text is
  // selected; Cut and "所选为标题" while text is selected, Paste while the
  // clipboard holds text or a picture, Undo and Redo while the editor can
  // undo or redo - these four only while the editor is writable, as they
  // change the text. Also run when the clipboard or the undo stack changes.
  void UpdateEditingStates();
  // Set once the editor was seen modified by a selection change.
  bool DocumentChanged() const { return documentChanged_; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ConvertWidth(bool toFullWidth);
  void ToggleStyle(const char* action, richedit::TFontStyle bit);
  void ApplyStyleBrush();
  void NotFound(const std::u16string& text);

  TQuillEditMainForm& window_;
  IPrompter& prompter_;
  QPointer<TFindReplaceForm> dialog_;
  std::u16string lastFind_;
  bool brushHeld_ = false;
  QTextCharFormat brush_;
  bool inSelectionChange_ = false;
  bool documentChanged_ = false;
};

}  // namespace client
