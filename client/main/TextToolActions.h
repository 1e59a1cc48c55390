#pragma once
// TTextToolActions: the editor's text tools in the main window: the word
// translation and pinyin hints, editing the node in an outside word
// processor, inserting a text file, "Html ->Txt" (escaping the visible text
// as HTML, paragraph by paragraph) and the simplified <-> traditional
// Chinese conversion. Conversions work run by run on the visible text
// (editcore's planners) in one edit block, so formatting, pictures and
// hidden mark-up stay and one undo step takes the command back.
//
// Outside programs start with an argument vector, never through a shell;
// their file is a fresh private temporary file, never named after the node.
//
// GUI thread only; owned by the main window, which it must not outlive.

#include <QObject>
#include <QPointer>
#include <functional>
#include <string>

#include "client/editcore/TextTools.h"
#include "client/main/ZHintWindow.h"
#include "platform/Exception.h"

namespace client {

class IPrompter;
class TQuillEditMainForm;
class TZHintWindow;
class TEditCommands;

class TTextToolActions : public QObject {
  Q_OBJECT
 public:
  TTextToolActions(TQuillEditMainForm& window, IPrompter& prompter, TEditCommands& commands);
  ~TTextToolActions() override;

  // Chooses the text file to insert: true, its path and whether the user
  // chose its BIG5 view; by default the utility library's text-file dialog.
  std::function<bool(platform::AnsiString& path, bool& big5)> ChooseTextFile;
  // The word processor's command (program and leading arguments, split as a
  // command line; the file is the last argument). By default the setting
  // CFGFORMSETING/WordProcessor, else "lowriter".
  std::function<QString()> WordProcessorCommand;

  void Edit_TranslationActionExecute();
  void Edit_PYActionExecute();
  void Edit_RunWordActionExecute();
  void Edit_InsertTxtActionExecute();
  void Edit_Html2TxtActionExecute();
  void Edit_GB2Big5ActionExecute();
  void Edit_Big52GBActionExecute();

  // Edits a page file's source in the outside editor while the progress
  // window says why the window waits. When the file changed and the user
  // wants the changes, the editor takes the file as its text and is marked
  // modified. Only while the open document may be edited.
  void EditHtmlSourceExternally(const platform::AnsiString& pageFile);
  // Runs the outside editor on the file until it ends: true when the file's
  // last-write time changed. By default foundation::EditInExternalEditor
  // (the setting CFGFORMSETING/ExternalEditor).
  std::function<bool(const platform::AnsiString& file)> EditExternally;

  // Starts the program on the file and waits, with the wait window, until
  // it ends or the user closes the window. `changed`: the file's last-write
  // time changed meanwhile. When the window was closed first, the file is
  // left to the program and deleted (when `deleteAfter`) once it ends.
  editcore::TWaitEnd RunEditorAndWait(const QStringList& command, const QString& file,
                                      bool& changed, bool deleteAfter);

  TZHintWindow* Hint() const { return hint_; }

 private:
  void ShowHint(const QString& text, const QString& fontName);
  std::u16string WordAtCaret() const;

  TQuillEditMainForm& window_;
  IPrompter& prompter_;
  TEditCommands& commands_;
  QPointer<TZHintWindow> hint_;
};

}  // namespace client
