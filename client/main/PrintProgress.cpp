/*
 * Prints the editor's text while a window-modal progress dialog counts the pages, driven by the
 * callback that Print calls for each page. The dialog starts as a busy bar and switches to a page
 * count once a total is reported. Each callback pumps events so the dialog paints and its Cancel
 * button works. A false return from Print counts as Cancelled; otherwise the printer's state
 * decides between Printed and Failed.
 */
#include "client/main/PrintProgress.h"

#include <QCoreApplication>
#include <QFile>
#include <QPrinter>
#include <QProgressDialog>

#include "richedit/RichEdit.h"

namespace client {

TPrintOutcome PrintWithProgress(QWidget* owner, richedit::TCustomRichEdit20& editor,
                                const QString& title, QPrinter& printer) {
  QProgressDialog progress(owner);
  progress.setObjectName(QStringLiteral("PrintProgress"));
  progress.setWindowTitle(QStringLiteral("打印"));
  progress.setLabelText(QStringLiteral("正在打印......"));
  progress.setCancelButtonText(QStringLiteral("取消"));
  progress.setWindowModality(Qt::WindowModal);
  // Without these, a setValue at the maximum would reset or hide the dialog before Print returns.
  progress.setAutoReset(false);
  progress.setAutoClose(false);
  progress.setMinimumDuration(500);
  // Busy until the number of pages is known.
  progress.setRange(0, 0);
  progress.setValue(0);
  const bool printed = editor.Print(title, printer, [&](int done, int total) {
    // The range is set once the total is known, e.g. total 12 gives 0 to 12 and the label "已打印 3 /
    // 12 页".
    if (total > 0 && progress.maximum() != total) progress.setRange(0, total);
    progress.setLabelText(total > 0 ? QStringLiteral("已打印 %1 / %2 页").arg(done).arg(total)
                                    : QStringLiteral("已打印 %1 页").arg(done));
    if (total > 0) progress.setValue(done);
    // Shown, the window takes the clicks on its button (and the owner gets
    // none); before, input waits until the print is over.
    QCoreApplication::processEvents(progress.isVisible() ? QEventLoop::AllEvents
                                                         : QEventLoop::ExcludeUserInputEvents);
    // False asks Print to stop.
    return !progress.wasCanceled();
  });
  if (!printed) {
    // An empty output name means a real printer; otherwise the partly written file is removed.
    if (!printer.outputFileName().isEmpty()) QFile::remove(printer.outputFileName());
    return TPrintOutcome::Cancelled;
  }
  return printer.printerState() == QPrinter::Error ? TPrintOutcome::Failed : TPrintOutcome::Printed;
}

}  // namespace client
