#pragma once
// TAdjunctActions: the attachment commands of the main window over its
// attachment panel. It owns the actions "Adj_AddAction" (添加附件),
// "Adj_DelAction" (删除附件), "Adj_SaveAsAction" (附件另存为),
// "Adj_RunAction" (运行附件, also a double-click in either list) and
// "Adj_RenameAction" (重命名附件), the four view buttons (BigIconBtn,
// SmallIconBtn, ListIconBtn, ReportIconBtn) and the pop-up menu "Menu_FJ";
// the work on the container is TNodeAdjuncts'.
//
// Running an attachment: pictures and pages of a rich-text node are shown
// through the page view (IAdjunctPageView; without one, in a read-only
// window of this class); anything else is written to the node's own folder
// (TClientTempDir::NodeDir, where its pages run too, so that a page sees no
// other node's files) and opened with the desktop's program for its type,
// started with an argument vector. Openers return at once, so a wait window
// ("AdjunctWaitForm") stays until the user says the program is done
// ("DoneBtn") or stops watching ("CancelBtn"); a file whose last-write time
// or size changed meanwhile is offered to be taken back, keeping its name
// and type. The file is held (never deleted with the node's folder) while
// the program may still have unsaved edits of it: until it was taken back
// or the user was done with it; after a stopped watch, until the program
// ends. No write of an entry (running it in its program or as a page,
// saving it) replaces a held file that differs from the entry: the user
// takes it back, uses it as it is, or keeps both (the entry's bytes go to
// "name(2).ext" beside it); TNodeAdjuncts asks through AskHeld.
//
// Questions go through the injected prompter; file and folder choices and
// the opener through Desktop, which tests replace. GUI thread only.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "client/core/ClientSession.h"
#include "client/core/NodeAdjuncts.h"

class QAction;
class QMenu;
class QWidget;

namespace client {

class TAdjunctPanel;

// Shows a page over the edit area: a page file of an attachment (with
// back, forward and "use as title"), or the slide show of the node's
// pictures (pictures true, without those buttons). The HTML read view
// implements it; the window hands it to SetPageView.
class IAdjunctPageView {
 public:
  virtual ~IAdjunctPageView() = default;
  virtual void ShowAdjunctPage(const AnsiString& pagePath, bool pictures) = 0;
};

// What the commands need of the desktop.
struct TAdjunctDesktop {
  // The files to add (title "添加附件"); empty: cancelled.
  std::function<QStringList(QWidget* owner)> ChooseFilesToAdd;
  // Where one attachment is saved, proposing the name; "" cancelled. The
  // dialog asks before it replaces a file.
  std::function<QString(QWidget* owner, const QString& proposed)> ChooseSavePath;
  // The folder several attachments go to ("请选择导出目录："); "" cancelled.
  std::function<QString(QWidget* owner)> ChooseFolder;
  // Opens the file with the desktop's program for it; false when none starts.
  std::function<bool(const QString& path)> OpenWithProgram;
};

class TAdjunctActions : public QObject {
  Q_OBJECT
 public:
  // events: the window, for the status bar texts. progress may be null.
  TAdjunctActions(QWidget* window, TClientSession& session, IPrompter& prompter,
                  IProgress* progress, ISessionEvents& events);
  ~TAdjunctActions() override;

  TAdjunctPanel* Panel() const { return panel_; }
  TNodeAdjuncts& Adjuncts() { return adjuncts_; }
  QMenu* PopupMenu() const { return menu_; }
  // Desktop services; the defaults are Qt's file dialogs and the desktop opener.
  TAdjunctDesktop Desktop;
  // Not owned; null: the read-only page window of this class.
  void SetPageView(IAdjunctPageView* view) { pageView_ = view; }

  // The window's hooks.
  void SetEnabled(bool on);     // SetAdjunctActionsEnabled
  void List(TTreeNode* node);   // ListAdjuncts (null: empty the lists)
  // The HTML view saved a file of the node's attachments (the page-saved
  // message): the attachment of the file's whole name takes its bytes.
  bool PageFileSaved(const AnsiString& file);

  // The commands (their actions run them while enabled).
  void Adj_AddActionExecute();
  void Adj_DelActionExecute();
  void Adj_SaveAsActionExecute();
  // Runs the entry chosen in the page-file list when that list is shown and
  // has a choice, else the one chosen in the list of every attachment.
  void Adj_RunActionExecute();
  // Runs that entry (made the choice of the list of every attachment).
  void RunAdjunct(int number);
  void Adj_RenameActionExecute();
  void Adj_FJViewIcon(int style);

 private:
  TTreeNode* Node() const;
  bool Writable() const;
  void UpdateActions();
  std::vector<int> Chosen() const;
  void ShowPage(const AnsiString& path, bool pictures);
  // differs: the file was not the attachment's bytes when it was opened
  // (a held file opened as it is), so it is offered back even unchanged.
  void OpenAndWatch(TTreeNode* node, int number, const AnsiString& path, bool differs);
  // The question about a held file an entry's bytes would replace: take
  // it back first, use it as it is, or keep it beside a new copy.
  THeldAnswer AskHeld(const THeldQuestion& question);
  // On entering a node: the held files an earlier visit left in its folder
  // (also before the library was opened again) that differ from their
  // entries are offered back, or their place is told when they cannot
  // come back. True when one was taken back (the list changed).
  bool OfferHeldFiles(TTreeNode* node);
  int Box(const char* utf8Text, const char* utf8Caption, unsigned type);

  QWidget* window_;
  TClientSession& session_;
  IPrompter& prompter_;
  IProgress* progress_;
  ISessionEvents& events_;
  TNodeAdjuncts adjuncts_;
  TAdjunctPanel* panel_;
  QMenu* menu_;
  IAdjunctPageView* pageView_ = nullptr;
  bool enabled_ = false;
  // The library and node listed last ("" after the lists were emptied): a
  // list of another node is an entry into it (a tree read again keeps it).
  AnsiString listed_;
};

}  // namespace client
