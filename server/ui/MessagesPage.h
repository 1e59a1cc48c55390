#pragma once
// The console's messages page (Page_Msg): the login message (sent with
// every LOGIN reply) and the online message (delivered once to every user
// online when it is saved). Both are stored in config.cfg as base64 of
// their code page 936 bytes; saving reloads them into the server at once.
// A text with a character code page 936 cannot hold is refused with a
// message instead of being stored changed.
//
// GUI thread only.

#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace server {

struct TConsoleContext;

class TMessagesPage : public QWidget {
  Q_OBJECT

 public:
  explicit TMessagesPage(const TConsoleContext& context, QWidget* parent = nullptr);

  // Action 5: the stored texts into the boxes.
  void LoadConsoleMessages();
  // SaveMsgBtn; false when nothing was saved.
  bool SaveMessages();

 private:
  const TConsoleContext& context_;
  QLineEdit* login_;
  QPlainTextEdit* online_;
  QPushButton* save_;
};

}  // namespace server
