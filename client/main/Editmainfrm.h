#pragma once
// TQuillEditMainForm: the client's main window. The library tree on the
// left, the rich-text editor on the right, the status bar with its four
// panels; menus and tool bars with the library, document and session
// commands. The logic lives in the core's TClientSession; this window gives
// it its services (the link that runs on a worker, the questions, the
// editor, the progress window), mirrors its tree, and carries out what it
// reports (action groups, status texts, selection).
//
// Start-up (Start): the login box first (the program ends when it does not
// complete), then the settings, the working folders and the heartbeat.
// Closing saves the open node and closes the library first; when the user
// keeps unsent changes and cancels, the window stays open.
//
// Every action runs only while enabled. Ctrl+X is Cut. Windows of the
// client talk to this one through Qt signals.
//
// GUI thread only.

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>

#include "client/core/ClientSession.h"
#include "client/core/ClientSettings.h"
#include "client/core/Heartbeat.h"
#include "client/core/LibraryTree.h"

class QAction;
class QLabel;
class QMenu;
class QShortcut;
class QTreeWidget;
class QTreeWidgetItem;

namespace richedit {
class TRichEdit20;
}

namespace widgets {
class ITrayBackend;
class TImageList;
class TNewTrayIcon;
}  // namespace widgets

namespace client {

class TEditorTools;
class TAdjunctActions;
class TEditorDialogs;
class TMainCommands;
class THtmlViewHost;
class TProcessForm;
class TQtPrompter;
class TRichEditDocument;
class TProgressWindow;
class TTreeOperations;
class TWorkerServerLink;
class TZHintWindow;

class TQuillEditMainForm : public QMainWindow, public ISessionEvents, public ITreeObserver {
  Q_OBJECT
 public:
  explicit TQuillEditMainForm(QWidget* parent = nullptr);
  ~TQuillEditMainForm() override;

  // The login gate and the start-up services; false: the program ends.
  bool Start();

  TClientSession& Session() { return *session_; }
  TTreeOperations& TreeOps() { return *treeOps_; }
  QAction* Action(const char* name) const;
  QTreeWidget* Tree() const { return tree_; }
  richedit::TRichEdit20* Editor() const { return editor_; }
  // The body shown may be changed: the session lets it be edited, and the
  // editor is not read-only (it also is while a long body still comes in).
  bool BodyWritable() const;
  TProcessForm* Progress() const { return progress_; }
  IServerLink& Link() const;
  IPrompter& Prompter() const;
  TMainCommands* Commands() const { return commands_; }
  // The HTML read view's host (HtmlViewHost.h): pages are shown through it.
  THtmlViewHost* HtmlView() const { return htmlView_.get(); }
  QString StatusPanelText(int panel) const;
  // What the first status panel says before its other texts: why the body
  // shown cannot be edited (still coming in, or not read whole); empty when
  // it can.
  AnsiString Panel0Note() const;
  QTreeWidgetItem* ItemOf(TTreeNode* node) const;
  TTreeNode* NodeOf(QTreeWidgetItem* item) const;
  // Selects the node as the user would (the session's change events run).
  void SelectNode(QTreeWidgetItem* item);
  bool Closing() const { return closing_; }
  const TFormSettings& Settings() const { return settings_; }
  // The editor's links, bookmarks, formatting and text tools.
  TEditorTools& EditorTools() { return *editorTools_; }
  // The attachment panel's commands.
  TAdjunctActions* Adjuncts() const { return adjuncts_; }
  // The editor's tool boxes (symbols, table, line spacing, options, jump link).
  TEditorDialogs* EditorDialogs() const { return editorDialogs_; }
  // The options were written: the settings are read again and the colours
  // applied (the window keeps its place and its switches).
  void OptionsChanged();

  // The heartbeat's interval in ms (150000; tests shorten it before Start).
  static unsigned HeartbeatInterval;

  // ---- commands (run by their actions while enabled) ----
  void DoLogin(bool first);
  void DB_OpenActionExecute();
  void DB_NewActionExecute();
  void DB_CloseActionExecute();
  void Edit_SaveDocActionExecute();
  void File_LoginActionExecute();
  void File_ChangePSWActionExecute();
  void File_ClearHistoryActionExecute();
  void OpenLibrary(const platform::AnsiString& name);
  void ShowServerMessage(const QString& text);

  // ---- start-up services: tray, hot key, crash catcher (EditmainStartup.cpp) ----
  // The hot key: hides the window to the tray while it is shown, else shows it.
  void ToggleShowHide();
  void ShowFromTray();
  void HideToTray();
  bool WindowShown() const { return windowShown_; }
  widgets::TNewTrayIcon* TrayIcon() const { return tray_; }
  QShortcut* ShowHideHotKey() const { return hotKey_; }
  // An exception escaped an event handler: its report goes to the error log,
  // the user is told, the progress window hides; the program goes on.
  void EurekaLog1ExceptionNotify(const std::string& type, const std::string& message);
  // Tests: the tray backend of the next window (empty: the desktop's tray).
  static std::function<std::unique_ptr<widgets::ITrayBackend>()> TrayBackendFactory;
  // Tests: the animated-picture module registered at start ("" = the
  // program folder's Zintra.so).
  static std::string ZintraModulePath;

  // ---- ISessionEvents ----
  void SetLibraryActionsEnabled(bool on) override;
  void SetEditActionsEnabled(bool on) override;
  void SetAdjunctActionsEnabled(bool on) override;
  void ListAdjuncts(TTreeNode* node) override;
  void StatusText(int panel, const AnsiString& text) override;
  void ShowHtmlView(const AnsiString& pagePath, int style) override;  // HtmlViewHost.cpp
  void CloseHtmlView() override;
  void SelectNode(TTreeNode* node) override;
  void CollapseNode(TTreeNode* node) override;
  void LibraryOpened(const AnsiString& name) override;
  void LibraryClosed() override;
  void HistoryChanged() override;

  // ---- ITreeObserver ----
  void TreeReset() override;
  void NodeAdded(TTreeNode* node) override;
  void NodeRemoving(TTreeNode* node) override;
  void NodeMoved(TTreeNode* node, TTreeNode* oldParent) override;
  void NodeChanged(TTreeNode* node) override;

 signals:
  void heartbeatStatus(const QString& text);
  void serverMessage(const QString& text);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildActions();
  void BuildWindow();
  void LoadConfig();
  void SaveConfig();
  void BuildHistoryMenu();
  bool DoLogout();
  bool RunAction(const char* name);
  void SetActionsEnabled(const std::vector<const char*>& names, bool on);
  // A node with a document is selected (not the recycle bin, not nothing).
  bool DocumentShown() const;
  // Turns off what acts on the document while none is shown.
  void DisableWithoutDocument();
  // Copy and Select all for the control with the focus.
  void CopyFromFocus();
  void SelectAllInFocus();
  QTreeWidgetItem* AddItem(TTreeNode* node);
  void RefreshItem(TTreeNode* node);
  void TreeCurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
  void TreeExpanded(QTreeWidgetItem* item);
  void TreeCollapsed(QTreeWidgetItem* item);
  void StartHeartbeat();
  void StartServices();
  void RegisterShowHideHotKey(int shortcut);
  void OfferUnsent();

  std::unique_ptr<TWorkerServerLink> link_;
  std::unique_ptr<TTcpServerLink> heartbeatLink_;
  std::unique_ptr<TQtPrompter> prompter_;
  std::unique_ptr<TRichEditDocument> document_;
  std::unique_ptr<TProgressWindow> progressWindow_;
  std::unique_ptr<TClientSession> session_;
  std::unique_ptr<THeartbeat> heartbeat_;
  std::unique_ptr<TTreeOperations> treeOps_;
  TFormSettings settings_;

  QTreeWidget* tree_ = nullptr;
  richedit::TRichEdit20* editor_ = nullptr;
  TProcessForm* progress_ = nullptr;
  TZHintWindow* hint_ = nullptr;
  TMainCommands* commands_ = nullptr;
  TAdjunctActions* adjuncts_ = nullptr;
  TEditorDialogs* editorDialogs_ = nullptr;
  QMenu* historyMenu_ = nullptr;
  QAction* historySeparator_ = nullptr;
  QLabel* panels_[4] = {};
  // The first panel's last text without the note before it (Panel0Note).
  AnsiString panel0Text_;
  // The wait window shows while the rest of a body is read at once.
  bool readingRest_ = false;
  std::map<TTreeNode*, QTreeWidgetItem*> items_;
  bool suppressView_ = false;
  bool libraryActionsOn_ = false;  // the last SetLibraryActionsEnabled
  bool closing_ = false;
  bool loggedOut_ = false;
  widgets::TNewTrayIcon* tray_ = nullptr;
  widgets::TImageList* trayImages_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  QShortcut* hotKey_ = nullptr;
  bool windowShown_ = true;
  std::unique_ptr<THtmlViewHost> htmlView_;  // last: its view goes before the window's children
  // Last: destroyed first, while the editor is still there.
  std::unique_ptr<TEditorTools> editorTools_;
};

}  // namespace client
