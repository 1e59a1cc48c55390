#pragma once
// Moving every file of the library folder into another folder, all or
// nothing: first every name is checked against the destination (an existing
// file there is never replaced), then each file is moved (renamed, or copied
// and removed across file systems); when one move fails, the files moved so
// far go back, so the old folder stays whole and in use.
//
// File-system paths (UTF-8). Pure file work, no widgets; the caller stops
// the service and ends the library sessions first.

#include <string>
#include <vector>

namespace server {

struct TFolderMoveResult {
  bool Ok = false;
  // The files moved (file names), and on failure the file that failed and why.
  std::vector<std::string> Moved;
  std::string FailedFile;
  std::string Error;
};

// Folders with or without a trailing '/'. The same folder is no move (Ok,
// nothing moved). The destination is created when missing.
TFolderMoveResult MoveFolderFiles(const std::string& from, const std::string& to);

}  // namespace server
