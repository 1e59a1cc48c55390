#pragma once
// The client's working folder for one run: a folder the client creates
// itself (mode 0700) inside its temporary folder (foundation GetTempDir kind
// 2), holding the tree list, body stashes, attachment containers and the
// HTML page folder "HtmlFiles/". Only a folder made here is ever deleted,
// never the system temporary folder or one that was there before.
//
// TUnsentStore keeps bodies and attachment containers whose upload failed
// when a library is closed or the program ends: they move to a folder of
// the user's application data ("<app data>/3qux/Quillary/Unsent/"), which
// the client never deletes, so the next start can offer them.
//
// Not thread-safe: the GUI thread only.

#include <string>
#include <vector>

#include "platform/Exception.h"

namespace client {

using platform::AnsiString;

// A whole file written (through a temporary file and a rename) or read, by
// program path; false on failure.
bool WriteFileBytes(const AnsiString& path, const std::string& bytes);
bool ReadFileBytes(const AnsiString& path, std::string& bytes);

class TClientTempDir {
 public:
  // Creates a new folder below parent ("" = foundation GetTempDir(2)).
  explicit TClientTempDir(const AnsiString& parent = AnsiString());
  ~TClientTempDir();
  TClientTempDir(const TClientTempDir&) = delete;
  TClientTempDir& operator=(const TClientTempDir&) = delete;

  // With a trailing '/'; "" when no folder could be made.
  const AnsiString& Path() const { return path_; }
  AnsiString HtmlDir() const { return path_.empty() ? path_ : path_ + "HtmlFiles/"; }
  // True when this object created the folder (and may delete it).
  bool Owned() const { return owned_; }
  // Makes the folder again when it went missing.
  bool Ensure();
  // A new file name in the folder: the stem of fileName, four hex digits,
  // its extension. The file is created empty (exclusively), so no other
  // caller gets the name. "" on failure.
  AnsiString UniqueFile(const AnsiString& fileName);
  // Deletes everything in the folder (only when owned) and makes it again.
  bool Empty();
  // Deletes the folder (only when owned).
  bool Remove();
  // Deletes the HTML page folder inside (never anything outside).
  bool RemoveHtmlDir();

 private:
  AnsiString parent_;
  AnsiString path_;
  bool owned_ = false;
};

class TUnsentStore {
 public:
  // "" = "<AppDataFolder>/3qux/Quillary/Unsent/".
  explicit TUnsentStore(const AnsiString& folder = AnsiString());
  const AnsiString& Folder() const { return folder_; }
  // Moves (or copies, across file systems) the file into the store as
  // "<library>_<tid>_<kind><ext>" with a number added when taken; answers
  // the new path, "" on failure (the source then stays where it was).
  AnsiString Keep(const AnsiString& file, const AnsiString& library, const AnsiString& tid,
                  const AnsiString& kind);
  // The files kept so far (full paths, sorted).
  std::vector<AnsiString> List() const;

 private:
  AnsiString folder_;
};

}  // namespace client
