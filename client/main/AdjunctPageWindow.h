#pragma once
// TAdjunctPageWindow ("AdjunctPageWindow"): a read-only window that shows a
// page or picture page of the attachments as far as a text browser can,
// for a window that has no HTML read view. Links are not followed and no
// script runs. Owned by its Qt parent; deletes itself when closed.
//
// GUI thread only.

#include <QWidget>

#include "platform/Exception.h"

class QTextBrowser;

namespace client {

class TAdjunctPageWindow : public QWidget {
  Q_OBJECT
 public:
  TAdjunctPageWindow(QWidget* owner, const platform::AnsiString& pagePath);
  QTextBrowser* Browser() const { return browser_; }

 private:
  QTextBrowser* browser_;
};

}  // namespace client
