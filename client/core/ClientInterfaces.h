#pragma once
// What the client's logic needs of its window, injected so the logic runs
// and is tested without a display:
//
//   IPrompter        questions and boxes to the user (modal; answers
//                    IDOK/IDYES/IDNO/IDCANCEL of platform/UiHooks.h) and the
//                    input box (7.105 modes).
//   IProgress        the progress window; TProgressScope pairs show and hide
//                    on every path (the window keeps a nesting count).
//   IDocumentEditor  the rich-text editor: its bytes in and out, the
//                    modified flag and read-only state.
//   ISessionEvents   what the session tells the window (action groups,
//                    status texts, the HTML view, attachment lists, the
//                    selection it moves by itself).
//
// All calls come on the thread that drives the session (the GUI thread).

#include <string>

#include "platform/Exception.h"
#include "platform/UiHooks.h"

namespace client {

using platform::AnsiString;
class TTreeNode;

// Modes of the input box.
enum TInputMode : int {
  kInputTag = 2,
  kInputNewLibrary = 5,
  kInputPassword = 6,
};

class IPrompter {
 public:
  virtual ~IPrompter() = default;
  virtual int MessageBox(const AnsiString& text, const AnsiString& caption, unsigned type) = 0;
  // The input box in the mode, starting with text; false on cancel. The
  // text is trimmed once, at OK.
  virtual bool InputBox(int mode, AnsiString& text) = 0;
};

// Kinds of the progress window.
enum TProcessKind : int {
  kProcessDownload = 0,
  kProcessUpload = 1,
  kProcessAdjunct = 2,
  kProcessAdjunctAdd = 3,
  kProcessAdjunctDel = 4,
};

class IProgress {
 public:
  virtual ~IProgress() = default;
  virtual void ShowProgress(int kind, const AnsiString& text, bool withBar) = 0;
  virtual void HideProgress() = 0;
};

// Shows on construction and hides on destruction (null: nothing).
class TProgressScope {
 public:
  TProgressScope(IProgress* progress, int kind, const AnsiString& text, bool withBar);
  ~TProgressScope();
  TProgressScope(const TProgressScope&) = delete;
  TProgressScope& operator=(const TProgressScope&) = delete;
  // Hides early (once).
  void Hide();

 private:
  IProgress* progress_;
};

// How much of a body the editor could read: all of it, only a part (the
// text was cut short, or holds more after its end than the reader takes),
// nothing, or nothing because a well-formed body has a table cell too tall
// for the editor to lay out (TooTall: the body is sound, only not shown).
// What the editor holds of a body not read whole is not the body.
enum class TBodyRead { Whole, Partial, Unreadable, TooTall };

class IDocumentEditor {
 public:
  virtual ~IDocumentEditor() = default;
  // The document as rich text (what SETDBDOC sends and a stash keeps).
  virtual std::string SaveRichText() = 0;
  // Replaces the document by the bytes (rich text; other text is shown as
  // plain text). Leaves the editor unmodified with an empty undo list.
  // Answers how much of the bytes it could read; it says nothing to the
  // user itself.
  virtual TBodyRead LoadRichText(const std::string& bytes) = 0;
  virtual void Clear() = 0;
  // The document's text as lines joined by CR LF (code page 936): a page kept
  // as rich text is this text.
  virtual AnsiString PlainText() const { return AnsiString(); }
  virtual bool Modified() const = 0;
  virtual void SetModified(bool modified) = 0;
  virtual void SetReadOnly(bool readOnly) = 0;
};

class ISessionEvents {
 public:
  virtual ~ISessionEvents() = default;
  virtual void SetLibraryActionsEnabled(bool on) {}
  virtual void SetEditActionsEnabled(bool on) {}
  virtual void SetAdjunctActionsEnabled(bool on) {}
  // Panel 0 hints, 2 the tag star, 3 the heartbeat text.
  virtual void StatusText(int panel, const AnsiString& text) {}
  // Show the HTML read view with the page file (Style 2 or 3); close it.
  virtual void ShowHtmlView(const AnsiString& pagePath, int style) {}
  virtual void CloseHtmlView() {}
  // List the node's attachments (null: empty the lists).
  virtual void ListAdjuncts(TTreeNode* node) {}
  // The session moved the selection itself (to the recycle bin or nothing);
  // the view selects it without raising its change events.
  virtual void SelectNode(TTreeNode* node) {}
  // The node's subtree collapsed by the session (refused password).
  virtual void CollapseNode(TTreeNode* node) {}
  virtual void LibraryOpened(const AnsiString& name) {}
  virtual void LibraryClosed() {}
  // The history list changed (rebuild the menu).
  virtual void HistoryChanged() {}
};

}  // namespace client
