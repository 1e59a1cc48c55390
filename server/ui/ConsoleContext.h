#pragma once
// What the console's pages reach of the running server, all through calls
// that are safe from any thread (server/core): the log list, the library
// folder (always read from the server's one copy, never kept), QuillAPI,
// the library layer (tables behind the per-library gate, the tree-index
// lock), and the Run and Stop commands. The window never waits for a
// handler, and no handler ever waits for the window.
//
// The context is owned by the main window and outlives the console.

#include <QString>
#include <functional>
#include <string>

#include "server/core/QuillServer.h"

namespace server {

struct TConsoleContext {
  TQuillServer* Server = nullptr;
  // The language file (file-system path).
  std::string LanguageFile;
  // The program folder (file-system path ending with '/').
  std::string ProgramFolder;
  // Runs an option-list event (the main window hands it to the option list).
  std::function<void(const std::string& event)> FireOptionEvent;

  // The library folder now (file-system path ending with '/').
  std::string LibraryFolder() const { return Server->State().LibraryFolder(); }
  // QuillAPI, null when the module is not loaded.
  TQuillAPI* Api() const { return Server->State().Api(); }
  TLibraryService* Library() const { return Server->Library(); }
  // A line of the log list (UTF-8 text).
  void Log(const QString& text) const;
  // The language file's text for a QuillAPI result code, UTF-8.
  QString ErrorText(int code) const;
};

}  // namespace server
