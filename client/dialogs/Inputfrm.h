#pragma once
// TZInputForm: the client's one-line input box. Six callers open it, each in
// its own mode, which picks the caption drawn on the skin, the prompt and
// how the text is treated.
//
// In every mode but 2 (a node's tag) the OK picture shows only once the
// user has typed a text that is not blank, and the text the caller reads is
// trimmed once, at OK; typing is never rewritten, so blanks inside a name can
// be typed and the caret stays where it is. Mode 2 keeps the text as typed
// and accepts an empty one. Mode 6 masks the input.
//
// Result: 1 (mrOk) from OK or Enter while OK shows; 2 (mrCancel) from
// Cancel, the close picture or Esc. GUI thread only.

#include <QString>

#include "widgets/SkinnedDialog.h"

class QLineEdit;

namespace widgets {
class TSkinImage;
}

namespace client {

enum TZInputMode : int {
  imFlexTitle = 1,
  imTag = 2,
  imPostil = 3,
  imRename = 4,
  imNewLibrary = 5,
  imPassword = 6,
};

struct tagINPUTINFO {
  int Mode = 0;
  QString Text;     // put into the edit box at start
  QString Caption;  // kept, not shown
};

class TZInputForm : public widgets::TSkinnedDialog {
  Q_OBJECT
 public:
  TZInputForm(QWidget* owner, const tagINPUTINFO& info);

  int Mode() const { return mode_; }
  const QString& Caption() const { return caption_; }
  // The mode's caption and prompt; empty for an unknown mode.
  static QString ModeCaption(int mode);
  static QString ModePrompt(int mode);

  // Runs OK as the OK picture's click does (nothing while it is hidden).
  void Ok();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  void TextEdited(const QString& text);
  int mode_;
  QString caption_;
  QLineEdit* edit_;
  widgets::TSkinImage* ok_;
};

// The text of the box's edit field (trimmed by OK where the mode trims).
QString GetInputText(const TZInputForm& box);

}  // namespace client
