#pragma once
// The files of a page shown in the HTML read view: the page file the view
// writes back after a mark is put or all marks are deleted, the page's
// external script files, which the view rewrites so that they cannot write
// into the page when it is shown again, and what a page may reach: pages
// come from other users of a shared library, so a page sees the local files
// of its own folder and nothing else, and it never moves the view on to
// another address by itself.
//
// Rules that hold throughout:
// - a script path taken from a page is confined to the page's folder: no
//   absolute path, no "..", no web address or drive, and the file it names
//   (symbolic links resolved) lies inside the folder;
// - a page or script file is replaced whole, through a temporary file and a
//   rename, and never by an empty text that comes from a helper that failed
//   (the utility library missing or refusing): then nothing is written.
//
// Paths are program paths (code page 936, platform/Paths.h). Texts are bytes.
// Thread-safety: pure functions over the file system; callers keep one thread
// per page folder.

#include <optional>
#include <string>

#include "platform/Exception.h"

namespace client {

using platform::AnsiString;

// The first line of a script file the view rewrote.
extern const char* const kScriptPatchMark;

// The existing regular file that a script's src names inside the page's
// folder (letter case ignored per path step, as on the system the pages come
// from; '\' counts as '/'); "" when src is not such a path.
AnsiString ResolvePageScript(const AnsiString& pageFolder, const std::string& src);

// The script text rewritten: its lines with the patch mark as the first line
// (unless the first line already holds it), passed through the utility
// library's CommentOutDocumentWrite, joined by CR LF. An empty script stays
// empty. nullopt when the library failed.
std::optional<std::string> PatchScriptText(const std::string& script);

enum class TScriptPatch {
  kEmpty,    // the file is empty: left as it is
  kPatched,  // rewritten
  kFailed,   // unreadable, not writable or the library failed: left as it is
};
TScriptPatch PatchScriptFile(const AnsiString& path);

// The page text ready for the page file: document.write calls commented out
// (CommentOutDocumentWrite) and the error script of older views removed.
// nullopt when the library failed.
std::optional<std::string> PreparePageText(const std::string& html);

// Writes the page text as lines each ended by CR LF, replacing the file
// whole. False (nothing written) for an empty text or when the write failed.
bool SavePageText(const AnsiString& path, const std::string& text);

// The page text (UTF-8) in the document's character set (its WHATWG label
// as the browser reports it; GBK and GB2312 are code page 936, as the editor
// and the node bodies keep pages). A character the set lacks becomes a
// numeric character reference, so nothing of the page is lost. An unknown
// set keeps UTF-8.
std::string EncodePageText(const std::string& utf8, const std::string& charset);

// Bytes of a page in a character set as UTF-8: GBK, GB2312 and an empty
// label read as code page 936; bytes the set cannot read become U+FFFD; an
// unknown set is taken as UTF-8.
std::string DecodePageText(const std::string& bytes, const std::string& charset);

// Whether a page shown from the local file pagePath may load the local file
// (or folder) path: only what lies in the page's own folder. Both are system
// paths as a file: address names them; symbolic links and ".." are resolved
// on both sides first, so a link inside the folder that points out of it
// counts as outside. A path that does not exist is refused.
bool PageMayLoadLocalFile(const std::string& pagePath, const std::string& path);

// A navigation of the view, as the browser asks about it.
struct TPageNavigation {
  std::string Scheme;         // of the address asked for, lower case
  bool MainFrame = true;      // the page itself, not one of its frames
  bool ByViewer = false;      // the owner or the user through the view's own
                              // controls (address, back, forward, reload, home)
  bool SameDocument = false;  // the address is the page now shown (fragment aside)
  bool Redirect = false;      // a load moved on (a server's redirect, or a
                              // page's script or refresh while it loads)
  bool ViewerLoading = false; // a navigation of the viewer's to a web
                              // address is under way
  bool UserClicked = false;   // a link followed right after the user's click or key
};

enum class TNavigationAnswer {
  kLoad,           // the view goes there
  kOpenInBrowser,  // the desktop's browser (or mail program) takes the address
  kRefuse,         // nothing happens
};

// Frames load (what they load is confined as every other request of the
// page); the view's own navigations load; a link the user clicked to a web
// or mail address goes to the desktop (after the user saw the address and
// agreed, since the page's script may have written it), as from the editor;
// a page reloading itself loads; a redirect loads only while a navigation
// of the viewer's goes on (a web server's answer to it) and never to a local
// file; every other move a page makes (a script, a refresh, a form, a link
// to a local file) is refused, so a page cannot carry what it read off to a
// web address by moving the view.
TNavigationAnswer NavigationAnswer(const TPageNavigation& navigation);

}  // namespace client
