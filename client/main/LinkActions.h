#pragma once
// TLinkActions: the jump links, bookmarks and flex fields of the main
// window's editor. The mark-up they keep in the text is editcore's
// (LinkMarkup.h); this class writes it with the right formats and acts on it:
//
//   hover      the link under the mouse shows the hand cursor and its hint
//              (the target and, for a node, its title);
//   click      follows it (with Ctrl only when the JumpByCtrl setting is on):
//              a node link opens the node in the tree, then its bookmark,
//              attachment or page mark; a bookmark link scrolls to the
//              bookmark; file, URL and command targets are never executed:
//              they go to the URL opener, and anything but http, https and
//              mailto only after the user agreed; a flex start tag shows or
//              hides the field;
//   commands   insert a link, edit the link under the caret, add, clear and
//              go to bookmarks, insert a flex field;
//   protection changes of protected text (flex tags, bookmark pictures) by
//              keys, cut, paste, drop or input-method text are asked about.
//
// Changes run only while the editor is writable (a node the user may write
// is open and the read-only switch is off). GUI thread only; owned by the
// main window, which it must not outlive.

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>

#include "client/editcore/LinkMarkup.h"
#include "client/main/ZHintWindow.h"
#include "richedit/RichEditTypes.h"

class QMouseEvent;
class QTextCharFormat;

namespace client {

class IPrompter;
class TQuillEditMainForm;
class TTreeNode;
class TZHintWindow;

class TLinkActions : public QObject {
  Q_OBJECT
 public:
  TLinkActions(TQuillEditMainForm& window, IPrompter& prompter);
  ~TLinkActions() override;

  // ---- services of other parts of the window (empty: nothing happens) ----
  // Runs the first attachment of the open node whose caption begins with
  // the text; false when there is none.
  std::function<bool(const std::u16string& captionStart)> RunAdjunct;
  // Shows the page mark of that name in the HTML read view.
  std::function<void(const std::u16string& mark)> ShowPageMark;
  // Opens the jump-link editor: for a new link (markup empty) or on the
  // link being edited. The dialog hands its record to InsertJumpLink.
  std::function<void(const std::u16string& markup, const std::u16string& caption)>
      OpenJumpLinkDialog;
  // The desktop's URL opener (QDesktopServices::openUrl).
  std::function<bool(const QUrl&)> OpenUrl;

  // ---- state ----
  bool Writable() const;
  // The mark-up of the link under the mouse, empty when none.
  const std::u16string& LinkUnderMouse() const { return linkUnderMouse_; }
  // The hint shown for it (null when none shows).
  TZHintWindow* Hint() const { return hint_; }

  // ---- links ----
  // Writes the link at the selection (replacing it): caption, blank,
  // hidden mark-up, blank; one undo step. When the link under the caret is
  // being edited, it is the one replaced.
  void InsertJumpLink(const editcore::TJumpLinkInfo& link);
  void Edit_InsertLinkActionExecute();
  // Selects the link under the caret (or the one the editor's right-click
  // menu was opened on) and opens the jump-link editor on it.
  void Edit_EditLinkActionExecute();
  // The link the right-click menu was opened on (a position inside it);
  // nullopt: the one under the caret.
  void SetContextLink(std::optional<int> pos) { contextLink_ = pos; }
  // The link at a position (its caption, blank or mark-up).
  std::optional<editcore::TLinkSpan> LinkAt(int pos) const;
  // The link or flex tag under a point of the editor's viewport.
  std::optional<editcore::TLinkSpan> LinkAtPoint(const QPoint& viewportPoint) const;
  // The hover of the mouse at a viewport point (global: where the hint goes).
  void HoverAt(const QPoint& viewportPoint, const QPoint& global);
  void FollowJumpLink(const editcore::TLinkSpan& span);
  // Opens a file, URL or command target of a document as the rules allow.
  void OpenTarget(const std::u16string& target);

  // ---- nodes ----
  TTreeNode* FindNodeByTID(const std::u16string& tid) const;
  std::u16string GetTitleByTID(const std::u16string& tid) const;
  // Opens the node as the user would; false when there is none or the
  // change was refused (the old node stays selected then).
  bool SelectNodeByTID(const std::u16string& tid);

  // ---- bookmarks ----
  void BM_AddActionExecute();
  void BM_ClearActionExecute();
  // Puts the caret at bookmark n (1 to 9) (after its mark with `after`).
  bool GoToBookmark(int n, bool after);
  void SetBookmarkChecked(bool checked, int n);

  // ---- flex fields ----
  void Edit_InsertFlexActionExecute();
  // Shows the hidden flex field of this start tag or hides the shown one.
  bool ToggleFlexField(const editcore::TLinkSpan& startTag);

  // The editor's protection question; allow is set by the answer.
  void ProtectChangeEx(richedit::TProtectMessage message, bool& allow);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ClearHover();
  bool MousePress(QMouseEvent* event);
  bool JumpByCtrl() const;
  QTextCharFormat PlainFormat(const QTextCharFormat& base) const;
  TTreeNode* BookmarkNode() const;

  TQuillEditMainForm& window_;
  IPrompter& prompter_;
  std::u16string linkUnderMouse_;
  int hoverStart_ = -1;
  bool hand_ = false;  // the hand cursor shows over a link or flex tag
  QPointer<TZHintWindow> hint_;
  // The link the jump-link editor was opened on: its range and text.
  std::optional<std::pair<int, int>> editing_;
  std::u16string editingText_;
  std::optional<int> contextLink_;
};

}  // namespace client
