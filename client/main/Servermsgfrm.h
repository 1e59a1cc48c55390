#pragma once
// TServerMsgForm: the small pop-up that shows a message the administrator
// left for the user, in the bottom-right corner of the main window. It is a
// child of the main window, not modal and without an event loop of its own:
// any number can be open, each closes by its close picture and frees itself.
// A link in the message opens with the left button, and only for http,
// https and mailto.
//
// GUI thread only.

#include <QWidget>
#include <functional>

namespace richedit {
class TRichEdit20;
}

namespace client {

class TServerMsgForm : public QWidget {
  Q_OBJECT
 public:
  TServerMsgForm(QWidget* mainWindow, const QString& text);

  // Opens an allowed link (default: the desktop's browser or mail program).
  static std::function<void(const QString& url)> OpenLink;
  // The click handler of the message's links.
  void LinkClicked(const std::u16string& url, bool leftButton);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  richedit::TRichEdit20* text_;
  QPoint dragFrom_;
  bool dragging_ = false;
};

}  // namespace client
