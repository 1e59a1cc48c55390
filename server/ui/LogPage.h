#pragma once
// The console's log page (Page_Log): the log list ListBox_Log under the
// header "时间" / "信息", and its menu (copy to the clipboard, save to a
// file, clear). The list keeps at most Capacity() lines: the oldest fall
// off, so a flood of log lines cannot grow the window without bound.
//
// The lines come from the server's log list (server/core/ServerLog.h),
// which any thread fills without waiting; the console follows it on a timer
// of the GUI thread (Poll), so no link thread ever waits for the window.
//
// GUI thread only.

#include <QWidget>
#include <cstdint>

class QListWidget;
class QMenu;

namespace server {

struct TConsoleContext;

class TLogPage : public QWidget {
  Q_OBJECT

 public:
  explicit TLogPage(const TConsoleContext& context, QWidget* parent = nullptr,
                    int capacity = 5000);

  // Appends a whole line (time stamp included).
  void AddLogLine(const QString& line);
  // Takes the server's new log lines into the list.
  void Poll();
  QStringList Lines() const;
  int Capacity() const { return capacity_; }

  void LogToClipboard();  // action 11
  void LogToFile();       // action 12
  void ClearLog();        // action 13

 private:
  const TConsoleContext& context_;
  QListWidget* list_;
  QMenu* menu_;
  int capacity_;
  std::uint64_t seen_ = 0;
};

}  // namespace server
