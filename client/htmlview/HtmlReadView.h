#pragma once
// THtmlForm: the HTML read view. It shows a page file (an HTML page or a web
// archive) inside the owner's edit area over Qt WebEngine, with a tool bar
// (back, forward, stop, refresh, home, back to the editor, edit the page's
// source, selection as title, character set, highlight marks and the list
// of notes) and an address box.
//
// Contract with the owner (the main window, or whoever shows a page):
// - The owner creates the view as a child of its edit area, places it over
//   that area (SetArea or its own geometry calls) and frees it when another
//   node is opened or the library is closed. The view owns nothing of the
//   owner's; the prompter passed in must outlive it.
// - SetButtons picks the buttons for the use (NodePageButtons,
//   ViewInBrowserButtons, AttachmentButtons); ShowPage navigates to the page
//   file given at construction, Navigate to any address.
// - Every change the view makes to the page (a mark put, all marks deleted)
//   is written back into the page file whole (a failed helper never empties
//   it) and announced by pageSaved; the owner then reloads the node body
//   from GetHtmlPageFile. pageSaved is also emitted, before the page is
//   written, once for every script file of the page that the view met, with
//   that file when it was rewritten (GetPatchedScriptFile), so that the
//   owner can keep the rewritten file with the node.
// - The other signals: statusTextChanged (the text under the mouse's link),
//   backToEdit (the view deleted its page file and hid itself),
//   selAsTitle (GetSelectedTitle holds more than 2 bytes), editHtml (the
//   owner edits the page file in an external editor before the slot returns;
//   the view reloads the page after it).
// - Script paths taken from a page are confined to the page's folder; the
//   view's own scripts run in a world of their own, out of the page's reach.
//
// Pages come from other users of a shared library, so what a page may reach
// is fenced in (the rules are HtmlPageFiles.h's):
// - every view has a browser profile of its own, kept in memory only, whose
//   request filter lets a local page load local files from its own folder
//   alone (data: and blob: addresses are the page's own) and nothing from
//   anywhere else: a picture, style, frame, form, XMLHttpRequest, fetch or
//   WebSocket to a web address is refused, so what a page read cannot leave
//   that way; names are not looked up ahead (no DNS prefetch) and WebRTC
//   gets no UDP (PrepareWebEngine);
// - a link the user clicks to a web or mail address goes to OpenLink (the
//   desktop's browser) after the user saw the whole address and said yes
//   (the page's script may have put what it read into it); a page never
//   moves the view on by itself (a script, a refresh, a form, a link to
//   another local file); only the owner and the view's own controls do;
// - scripts run inside the page, with no bridge to the program (no web
//   channel) and no new windows.
//
// When the process runs as root, Chromium's sandbox is switched off before
// the first view is made (Chromium refuses to start otherwise).
//
// GUI thread only. Page work is asynchronous: the operations return at
// once and finish when the page has answered (see the signals).

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "client/core/ClientInterfaces.h"

class QComboBox;
class QWebEngineProfile;
class QMenu;
class QToolButton;
class QWebEngineView;
class QVariant;

namespace client {

// Which tool buttons a use shows. Stop, refresh and home are always there;
// the notes button shows by itself when the page has marks.
struct THtmlViewButtons {
  bool Back = false;
  bool Forward = false;
  bool BackToEdit = false;
  bool EditHtml = false;
  bool SelAsTitle = false;
  bool Code = false;
  bool Mark = false;
};

// A node's body (Style 2 page, 3 web archive): marks on pages only.
THtmlViewButtons NodePageButtons(int style);
// The editor's text shown in the browser.
THtmlViewButtons ViewInBrowserButtons();
// An attachment shown: a page or a picture.
THtmlViewButtons AttachmentButtons(bool page);

// Switches Chromium's sandbox off when the process runs as root (and the
// user did not decide otherwise). Called by the first view; a program may
// call it earlier: before its QApplication exists, it also has the
// application share its drawing contexts, as the browser needs.
void PrepareWebEngine();

class THtmlForm : public QWidget {
  Q_OBJECT
 public:
  THtmlForm(QWidget* owner, const AnsiString& pageFile, IPrompter* prompter);
  ~THtmlForm() override;

  void SetButtons(const THtmlViewButtons& buttons);
  // Navigates to the page file and shows the view.
  void ShowPage();
  void Navigate(const QUrl& url);

  AnsiString GetHtmlStatusText() const { return statusText_; }
  AnsiString GetHtmlPageFile() const { return pageFile_; }
  AnsiString GetPatchedScriptFile() const { return patchedScriptFile_; }
  AnsiString GetSelectedTitle() const { return selectedTitle_; }
  // The page has loaded (and is not loading again).
  bool Ready() const { return ready_; }

  // Scrolls the mark of that name (as the page text writes it) to the top,
  // once the page has loaded.
  void ScrollToMark(const std::string& name);
  // The names of the page's marks, as the notes menu lists them.
  const std::vector<std::string>& MarkNames() const { return markNames_; }

  // The tool bar's operations. PutMark asks for the note first.
  void PutMark(int colour);
  void InsertMark(int colour, const AnsiString& postil);
  void DeleteAllMarks();
  void TakeSelectionAsTitle();
  void BackToEdit();
  void EditHtml();

  QWebEngineView* Browser() const { return browser_; }

  // Where a link the user clicked to a web or mail address goes; the
  // desktop's URL opener unless replaced.
  std::function<void(const QUrl&)> OpenLink;
  // Asked by the view's page about each navigation: whether the view goes
  // there (a web or mail link the user clicked goes to OpenLink instead).
  bool NavigationAsked(const QUrl& url, int type, bool mainFrame);

 signals:
  void statusTextChanged(const QString& text);
  void backToEdit();
  void selAsTitle(const QString& title);
  void pageSaved(const QString& patchedScriptFile);
  void editHtml(const QString& pageFile);
  // The postil menu was rebuilt after a load or a save.
  void marksListed();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TPageText {
    std::string Html;  // UTF-8
    std::string Charset;
    std::vector<std::string> Scripts;  // src attributes in page order
  };
  void BuildWindow();
  void BuildMenus();
  void LoadStarted();
  void LoadFinished(bool ok);
  void UrlChanged(const QUrl& url);
  void UrlEntered();
  void FocusDocument();
  void RebuildPostilMenu(const std::string& html);
  void ListMarksOfPage();
  void PatchScripts(const std::vector<std::string>& scripts);
  bool SavePage(const TPageText& page, const std::string& html);
  void ReadPage(std::function<void(const TPageText&)> done);
  void RunScript(const QString& script, std::function<void(const QVariant&)> done);
  void SetCharset(const QString& charset);
  QToolButton* AddButton(const char* name, const QString& caption, int icon);

  AnsiString pageFile_;
  IPrompter* prompter_;
  AnsiString statusText_;
  AnsiString selectedTitle_;
  AnsiString patchedScriptFile_;
  std::vector<std::string> markNames_;
  std::string pendingScroll_;
  bool ready_ = false;
  bool busy_ = false;
  // When the user last clicked or pressed a key in the page (ms since the
  // epoch): a link followed right after it is the user's.
  qint64 lastUserInput_ = 0;
  // A navigation the owner or the user made to a web address is loading
  // (its server's redirects load).
  bool viewerLoading_ = false;

  QWebEngineProfile* profile_ = nullptr;
  QWebEngineView* browser_ = nullptr;
  QComboBox* urlBox_ = nullptr;
  QMenu* colorMenu_ = nullptr;
  QMenu* postilMenu_ = nullptr;
  QMenu* codeMenu_ = nullptr;
  QToolButton* backBtn_ = nullptr;
  QToolButton* forwardBtn_ = nullptr;
  QToolButton* stopBtn_ = nullptr;
  QToolButton* backToEditBtn_ = nullptr;
  QToolButton* editHtmlBtn_ = nullptr;
  QToolButton* selAsTitleBtn_ = nullptr;
  QToolButton* codeBtn_ = nullptr;
  QToolButton* markBtn_ = nullptr;
  QToolButton* postilBtn_ = nullptr;
};

}  // namespace client
