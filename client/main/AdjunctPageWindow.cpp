/*
 * Builds the read-only page window: a top-level window, titled by the page's file name, whose only
 * child is a text browser that fills it and loads the page from its local path.
 */
#include "client/main/AdjunctPageWindow.h"

#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "client/dialogs/QtText.h"
#include "platform/Paths.h"

namespace client {

TAdjunctPageWindow::TAdjunctPageWindow(QWidget* owner, const platform::AnsiString& pagePath)
    : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("AdjunctPageWindow"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QText(platform::ExtractFileName(pagePath)));
  browser_ = new QTextBrowser(this);
  browser_->setObjectName(QStringLiteral("PageBrowser"));
  // With openLinks off, a clicked link only emits the browser's anchor signal, and the shown page
  // stays.
  browser_->setOpenLinks(false);
  browser_->setOpenExternalLinks(false);
  // Pictures of the page come from its own folder only.
  browser_->setSearchPaths({QText(platform::ExtractFilePath(pagePath))});
  browser_->setSource(QUrl::fromLocalFile(QText(pagePath)));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  resize(640, 480);
}

}  // namespace client
