#pragma once
// The client core's services as the program's windows give them:
//
//   InstallQtHooks   the foundation's hooks (message box, event pumping,
//                    cursor, main thread) on Qt; a box asked for on another
//                    thread is shown on the GUI thread, which the asking
//                    thread waits for.
//   TQtPrompter      questions through the message-box hook, the input box
//                    through ExecDialog (DialogExec.h).
//   TRichEditDocument the rich-text editor control as the session's editor.
//   TProgressWindow  the progress window as the session's progress.
//
// GUI thread only, except the hooks, which any thread may call.

#include "client/core/ClientInterfaces.h"

class QWidget;

namespace richedit {
class TCustomRichEdit20;
}

namespace client {

class TProcessForm;

void InstallQtHooks();

// Qt's own texts (the buttons of message boxes, file dialogs, the editors'
// context menus) in Chinese, from Qt's qtbase translation for zh_CN. The
// translation stays installed for the application's life. False when the
// translation is not installed (the texts stay English).
bool InstallQtTranslation();

// The program's locale is Chinese (China) whatever the system's is: the
// system's descriptions of file types in the file dialogs ("XML 文档" for
// "XML document") and Qt's dates and numbers follow it.
void InstallChineseLocale();

// The editor's text keeps 25 pixels free at the left and 5 at the right.
void SetEditorMargins(richedit::TCustomRichEdit20& editor);

class TQtPrompter : public IPrompter {
 public:
  explicit TQtPrompter(QWidget* owner) : owner_(owner) {}
  int MessageBox(const AnsiString& text, const AnsiString& caption, unsigned type) override;
  bool InputBox(int mode, AnsiString& text) override;

 private:
  QWidget* owner_;
};

// How much of the bytes the editor control reads: Partial when an RTF text
// was cut short (braces closed by the reader) or holds more than blanks after
// the document's end, which the reader leaves; Unreadable when it fails.
TBodyRead RichTextReadWhole(const std::string& bytes);

// Loads a text the user changed (a page saved by the HTML view, a page
// source edited outside) into the editor as the node's new body, marked
// modified. A text the editor cannot read whole is not loaded: a box says
// so and false comes back.
bool LoadChangedBody(richedit::TCustomRichEdit20& editor, const std::string& bytes,
                     IPrompter& prompter);

class TRichEditDocument : public IDocumentEditor {
 public:
  explicit TRichEditDocument(richedit::TCustomRichEdit20& editor) : editor_(editor) {}
  std::string SaveRichText() override;
  // The box of a body that cannot be read is the session's (skinned, as
  // every box of the prompter); an unreadable body leaves the editor empty
  // with the reason as its placeholder.
  TBodyRead LoadRichText(const std::string& bytes) override;
  void Clear() override;
  AnsiString PlainText() const override;
  bool Modified() const override;
  void SetModified(bool modified) override;
  void SetReadOnly(bool readOnly) override;

 private:
  richedit::TCustomRichEdit20& editor_;
};

class TProgressWindow : public IProgress {
 public:
  explicit TProgressWindow(TProcessForm& form) : form_(form) {}
  void ShowProgress(int kind, const AnsiString& text, bool withBar) override;
  void HideProgress() override;

 private:
  TProcessForm& form_;
};

}  // namespace client
