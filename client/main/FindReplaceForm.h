#pragma once
// TFindReplaceForm: the editor's modeless find and replace box: the find
// and replace texts, whole-word and match-case choices, and the buttons
// find next, replace, replace all and close. It only reports the user's
// requests; the editor commands (EditCommands.h) carry them out.
//
// GUI thread only; owned by its parent.

#include <QDialog>
#include <functional>

#include "client/editcore/TextEdits.h"

class QCheckBox;
class QLineEdit;

namespace client {

class TFindReplaceForm : public QDialog {
  Q_OBJECT
 public:
  explicit TFindReplaceForm(QWidget* parent);

  QString FindText() const;
  QString ReplaceText() const;
  void SetFindText(const QString& text);
  void SetReplaceText(const QString& text);
  editcore::TFindOptions Options() const;

  std::function<void()> OnFind;
  // replaceAll: the "全部替换" button, else "替换".
  std::function<void(bool replaceAll)> OnReplace;

 private:
  QLineEdit* find_;
  QLineEdit* replace_;
  QCheckBox* wholeWord_;
  QCheckBox* matchCase_;
};

}  // namespace client
