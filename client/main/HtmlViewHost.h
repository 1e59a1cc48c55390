#pragma once
// THtmlViewHost: the main window's side of the HTML read view (THtmlForm,
// client/htmlview). It makes the view over the window's edit area when a page
// is to be shown and there is none, keeps it on that area as the area
// resizes, frees it when the session closes it (another node opened, the
// library closed), and carries out what the view reports:
//   status text      -> status panel 0
//   back to edit     -> the editing actions on again
//   selection title  -> the selected node renamed (a valid file name) when
//                       the document is editable, as the tree renames it
//                       (a title another node bears is asked about)
//   page saved       -> when the document is editable, the editor loads the
//                       page file and is marked modified; a rewritten script
//                       file goes to KeepPatchedScript
//   edit html        -> EditPageSource (the button shows only when it is set)
//
// Other parts of the window show pages through ShowPage (the editor's text in
// the browser) with the buttons of their use, the attachments through
// IAdjunctPageView, and reach the view (ScrollToMark of a jump link) through
// View().
//
// GUI thread only. The window owns the host; the host owns the view.

#include <QObject>
#include <QPointer>
#include <functional>

#include "client/core/ClientInterfaces.h"
#include "client/htmlview/HtmlReadView.h"
#include "client/main/AdjunctActions.h"

namespace client {

class TQuillEditMainForm;

class THtmlViewHost : public QObject, public IAdjunctPageView {
  Q_OBJECT
 public:
  THtmlViewHost(TQuillEditMainForm& window, QWidget* editArea, IPrompter& prompter);
  ~THtmlViewHost() override;

  // Shows the page over the edit area (making the view with that page when
  // there is none, else navigating the view to it) and switches the editing
  // actions off.
  void ShowPage(const AnsiString& pageFile, const THtmlViewButtons& buttons);
  // A node's body of Style 2 (page) or 3 (web archive).
  void ShowNodePage(const AnsiString& pageFile, int style);
  // An attachment's page, or the slide show of a node's pictures.
  void ShowAdjunctPage(const AnsiString& pagePath, bool pictures) override;
  // Stops and frees the view (nothing when there is none) and switches the
  // editing actions on again.
  void Close();

  THtmlForm* View() const { return view_; }

  // Set by the parts that own these: the attachments (a script file the view
  // rewrote is kept with the node) and the external editor of page sources.
  std::function<void(const AnsiString& scriptFile)> KeepPatchedScript;
  std::function<void(const AnsiString& pageFile)> EditPageSource;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void MakeView(const AnsiString& pageFile);
  void PageSaved(const QString& scriptFile);
  void SelectionAsTitle();

  TQuillEditMainForm& window_;
  QWidget* editArea_;
  IPrompter& prompter_;
  QPointer<THtmlForm> view_;
};

}  // namespace client
