/*
 * Hosts the HTML read view over the main window's edit area and routes the view's signals back to
 * the window and the editor. The host holds the view in a QPointer, so after the view is deleted
 * (by Close or the destructor) every `!view_` check sees no view and the next ShowPage makes a new
 * one. ShowPage switches the window's editing actions off and Close switches them on; the view's
 * back-to-edit signal switches them on as well. Page saves and title selections reach the document
 * and the tree only while the session reports the document editable. The two TQuillEditMainForm
 * methods at the end forward to the host, and do nothing when the window has none.
 */
#include "client/main/HtmlViewHost.h"

#include <QEvent>
#include <QTreeWidget>
#include <QWebEngineView>

#include "client/core/ClientTempDir.h"
#include "client/dialogs/QtText.h"
#include "client/main/Editmainfrm.h"
#include "client/main/QtServices.h"
#include "client/main/TreeOperations.h"
#include "foundation/TextRoutines.h"
#include "platform/Paths.h"
#include "richedit/RichEdit.h"

namespace client {

THtmlViewHost::THtmlViewHost(TQuillEditMainForm& window, QWidget* editArea, IPrompter& prompter)
    : window_(window), editArea_(editArea), prompter_(prompter) {
  // The filter is what keeps the view sized to the area as the area resizes.
  if (editArea_) editArea_->installEventFilter(this);
}

THtmlViewHost::~THtmlViewHost() {
  delete view_.data();
}

void THtmlViewHost::MakeView(const AnsiString& pageFile) {
  // The view is a child of the edit area, so it is laid over it, and the window's prompter is
  // passed on for its messages.
  view_ = new THtmlForm(editArea_, pageFile, &prompter_);
  view_->setGeometry(editArea_ ? editArea_->rect() : QRect());
  connect(view_, &THtmlForm::statusTextChanged, this,
          [this](const QString& text) { window_.StatusText(0, AText(text)); });
  connect(view_, &THtmlForm::backToEdit, this, [this] { window_.SetEditActionsEnabled(true); });
  connect(view_, &THtmlForm::selAsTitle, this, &THtmlViewHost::SelectionAsTitle);
  connect(view_, &THtmlForm::pageSaved, this, &THtmlViewHost::PageSaved);
  connect(view_, &THtmlForm::editHtml, this, [this](const QString& file) {
    if (EditPageSource) EditPageSource(AText(file));
  });
}

void THtmlViewHost::ShowPage(const AnsiString& pageFile, const THtmlViewButtons& buttons) {
  const bool made = !view_;
  if (made) MakeView(pageFile);
  THtmlViewButtons shown = buttons;
  // The edit-source button is offered only when something can take the request.
  shown.EditHtml = shown.EditHtml && static_cast<bool>(EditPageSource);
  view_->SetButtons(shown);
  // A view made just now already has this page, and an unchanged page only needs showing again;
  // any other page is loaded by navigation.
  if (made || pageFile == view_->GetHtmlPageFile()) {
    view_->ShowPage();
  } else {
    view_->show();
    view_->raise();
    view_->Navigate(QUrl::fromLocalFile(QText(pageFile)));
  }
  window_.SetEditActionsEnabled(false);
}

void THtmlViewHost::ShowNodePage(const AnsiString& pageFile, int style) {
  ShowPage(pageFile, NodePageButtons(style));
}

void THtmlViewHost::ShowAdjunctPage(const AnsiString& pagePath, bool pictures) {
  ShowPage(pagePath, AttachmentButtons(!pictures));
}

void THtmlViewHost::Close() {
  if (!view_) return;
  // Stopped before deletion so that no page load keeps running while the view goes away.
  view_->Browser()->stop();
  delete view_.data();
  window_.SetEditActionsEnabled(true);
}

bool THtmlViewHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editArea_ && event->type() == QEvent::Resize && view_)
    view_->setGeometry(editArea_->rect());
  // The event is only watched, never consumed: the edit area still handles its own resize.
  return QObject::eventFilter(watched, event);
}

void THtmlViewHost::PageSaved(const QString& scriptFile) {
  if (!view_ || !window_.Session().IsDocEditable()) return;
  std::string bytes;
  // The page file the view wrote is read back whole and the editor loads it as the changed body;
  // when the file cannot be read or there is no editor, the body is left as it was.
  if (ReadFileBytes(view_->GetHtmlPageFile(), bytes) && window_.Editor())
    LoadChangedBody(*window_.Editor(), bytes, prompter_);
  const AnsiString script = AText(scriptFile);
  // The script is passed on only when the view named one, it exists on disk, and a keeper is set.
  if (!script.empty() && platform::FileExists(script) && KeepPatchedScript)
    KeepPatchedScript(script);
}

void THtmlViewHost::SelectionAsTitle() {
  if (!view_ || !window_.Session().IsDocEditable()) return;
  TTreeNode* node = window_.NodeOf(window_.Tree()->currentItem());
  // The selected text becomes a valid file name first; when nothing of it survives, or no node is
  // selected, nothing is renamed.
  const AnsiString title = foundation::MakeValidFileName(view_->GetSelectedTitle());
  // Renamed as the tree renames: a title another node bears is asked about.
  if (node && !title.empty()) window_.TreeOps().TreeView_DBEdited(node, title);
}

// ---- the window's events for the view ----

void TQuillEditMainForm::ShowHtmlView(const AnsiString& pagePath, int style) {
  if (htmlView_) htmlView_->ShowNodePage(pagePath, style);
}

void TQuillEditMainForm::CloseHtmlView() {
  if (htmlView_) htmlView_->Close();
}

}  // namespace client
