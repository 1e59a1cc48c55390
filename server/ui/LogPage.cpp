/*
 * Builds the log page: a header row above the log list, and a context menu whose actions copy,
 * save or clear the list's lines. Poll asks the server log for the lines after seen_ and appends
 * each through AddLogLine, which drops the oldest rows beyond the capacity and scrolls to the end.
 * Copy and save both write every listed line followed by CRLF.
 */
#include "server/ui/LogPage.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QVBoxLayout>

#include "platform/CodePage.h"
#include "server/ui/ConsoleContext.h"
#include "server/ui/ConsoleDialogs.h"

namespace server {

TLogPage::TLogPage(const TConsoleContext& context, QWidget* parent, int capacity)
    : QWidget(parent), context_(context), capacity_(capacity) {
  setObjectName("Page_Log");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* header = new QWidget(this);
  header->setObjectName("HeaderControl1");
  auto* hl = new QHBoxLayout(header);
  hl->setContentsMargins(4, 2, 4, 2);
  auto* time = new QLabel(QStringLiteral("时间"), header);
  time->setFixedWidth(125);
  hl->addWidget(time);
  hl->addWidget(new QLabel(QStringLiteral("信息"), header), 1);
  layout->addWidget(header);
  list_ = new QListWidget(this);
  list_->setObjectName("ListBox_Log");
  list_->setUniformItemSizes(true);
  layout->addWidget(list_, 1);

  menu_ = new QMenu(this);
  menu_->setObjectName("LogPopupMenu");
  QAction* a = menu_->addAction(QStringLiteral("将日志复制到剪贴板"), this, &TLogPage::LogToClipboard);
  a->setObjectName("LogToClipMenu");
  a = menu_->addAction(QStringLiteral("将日志保存到文件"), this, &TLogPage::LogToFile);
  a->setObjectName("LogToFileMenu");
  menu_->addSeparator();
  a = menu_->addAction(QStringLiteral("清空日志"), this, &TLogPage::ClearLog);
  a->setObjectName("ClearLogMenu");
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The click point is in viewport coordinates, so it is mapped from the viewport to place the
  // menu.
  connect(list_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { menu_->popup(list_->viewport()->mapToGlobal(p)); });
}

void TLogPage::AddLogLine(const QString& line) {
  list_->addItem(line);
  while (list_->count() > capacity_) delete list_->takeItem(0);
  list_->scrollToBottom();
}

void TLogPage::Poll() {
  const auto lines = context_.Server->State().Log.LinesAfter(seen_);
  if (lines.empty()) return;
  // Updates are off for the batch so the list repaints once rather than once per line.
  list_->setUpdatesEnabled(false);
  // Server lines are in the ANSI code page and are turned into UTF-8 before display.
  for (const auto& l : lines) AddLogLine(QString::fromStdString(platform::AnsiToUtf8(l)));
  list_->setUpdatesEnabled(true);
}

QStringList TLogPage::Lines() const {
  QStringList lines;
  for (int i = 0; i < list_->count(); ++i) lines << list_->item(i)->text();
  return lines;
}

void TLogPage::LogToClipboard() {
  QString text;
  // Each line, the last included, ends with CRLF.
  for (const QString& l : Lines()) text += l + QStringLiteral("\r\n");
  QApplication::clipboard()->setText(text);
}

void TLogPage::LogToFile() {
  const QString path = ConsoleDialogs().SaveFile(this, QStringLiteral("保存日志"),
                                                 QStringLiteral("tractlog.txt"),
                                                 QStringLiteral("*.*"));
  // An empty path means the dialog was cancelled: nothing is written.
  if (path.isEmpty()) return;
  QFile f(path);
  // Truncate replaces any earlier content of the chosen file; when it cannot be opened an error
  // box shows and nothing is written.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    ConsoleBox(this, QStringLiteral("无法写入文件“%1”。").arg(path), QStringLiteral("错误"),
               platform::MB_ICONERROR);
    return;
  }
  for (const QString& l : Lines()) f.write((l + QStringLiteral("\r\n")).toUtf8());
}

void TLogPage::ClearLog() {
  // Only the list widget is emptied.
  list_->clear();
}

}  // namespace server
