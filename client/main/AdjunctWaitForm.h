#pragma once
// TAdjunctWaitForm ("监视......", object name "AdjunctWaitForm"): shown
// modally (ExecDialog) while an attachment is open in an outside program.
// Desktop openers hand the file over and return at once, so the user tells
// when the program is done: "DoneBtn" ("编辑完成", result 1) takes the file
// back when it changed; "CancelBtn" ("取消", result 2) stops watching and
// leaves the attachment as it was. While it shows, it looks at the file
// every second and says so when the file was changed.
//
// GUI thread only.

#include <QDialog>

#include "client/core/AdjunctRules.h"

class QLabel;
class QTimer;

namespace client {

class TAdjunctWaitForm : public QDialog {
  Q_OBJECT
 public:
  TAdjunctWaitForm(QWidget* owner, const AnsiString& file, const TFileStamp& before);
  // Looks at the file now (the timer does so every second).
  void CheckFile();
  bool FileChanged() const { return changed_; }

 private:
  AnsiString file_;
  TFileStamp before_;
  bool changed_ = false;
  QLabel* state_;
  QTimer* timer_;
};

}  // namespace client
