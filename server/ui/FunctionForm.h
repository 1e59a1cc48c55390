#pragma once
// TFunctionForm: the administration console in the right-hand part of the
// server window: a heading above one page per task (home list, log,
// settings, users, libraries, messages), driven by the numbered console
// actions (RunConsoleAction) that the option list, the home list and the
// main window use:
//   0 home; 1 log; 2 settings (library folder, icons); 3 users; 4 libraries;
//   5 messages; 6 the machine's addresses; 11-13 log copy, save, clear;
//   14-19 user and department operations; 21-23 conversion; 31-33 rights
//   editor; 41-42 compaction; any other number does nothing. Actions that
//   stand for a button run only while the button is enabled.
//
// While the server window is locked (SetLocked), nothing of the console
// acts: console actions and home-list clicks are dropped, and every action
// of its pages is disabled, so neither a late queued call nor a trigger by
// name or through the accessibility interface reaches a page. The window
// disables the console's widgets themselves. The accessibility interface
// still writes into disabled edit boxes: what the boxes and choices held at
// the lock is put back at the unlock, so nothing typed meanwhile waits
// there for the administrator's next click.
//
// GUI thread only.

#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <utility>
#include <vector>

#include "server/ui/ConsoleAccounts.h"

class QActionGroup;
class QListWidget;
class QStackedWidget;
class QTabWidget;

namespace server {

struct TConsoleContext;
class TConfigPage;
class TLibraryFilesPage;
class TLogPage;
class TMessagesPage;
class TRightsEditorPage;
class TUserPage;
class THeadingPanel;

class TFunctionForm : public QWidget {
  Q_OBJECT

 public:
  explicit TFunctionForm(const TConsoleContext& context, QWidget* parent = nullptr);
  ~TFunctionForm() override;

  void RunConsoleAction(int action);
  // Locks or unlocks the console (see above); it starts unlocked.
  void SetLocked(bool locked);
  bool Locked() const { return locked_; }
  // Appends a line to the log list (time stamp included).
  void AddLogLine(const QString& line);

  TLogPage* LogPage() const { return log_; }
  TUserPage* UserPage() const { return users_; }
  TConfigPage* ConfigPage() const { return config_; }
  TLibraryFilesPage* LibraryFilesPage() const { return files_; }
  TRightsEditorPage* RightsPage() const { return rights_; }
  TMessagesPage* MessagesPage() const { return messages_; }
  QWidget* CurrentPage() const;
  QString Heading() const;
  QListWidget* HomeList() const { return home_; }
  // Clicks home item index (what a click on the list does).
  void ClickHomeItem(int index);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildHomeList();
  void ArrangeHomeList();
  void ShowPage(QWidget* page, const QString& heading);
  QString HomeCaption(int index) const;

  const TConsoleContext& context_;
  TConsoleAccounts accounts_;
  THeadingPanel* heading_;
  QStackedWidget* pages_;
  QListWidget* home_;
  TLogPage* log_;
  TConfigPage* config_;
  TUserPage* users_;
  QTabWidget* database_;
  QWidget* databasePage_;
  TRightsEditorPage* rights_;
  TLibraryFilesPage* files_;
  TMessagesPage* messages_;
  // Holds every action of the pages; disabled while locked, which leaves
  // each action's own enabled state as it was.
  QActionGroup* actions_;
  bool locked_ = false;
  // The texts and choices of the pages at the lock.
  std::vector<std::pair<QPointer<QWidget>, QVariant>> kept_;
};

}  // namespace server
