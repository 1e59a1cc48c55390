#pragma once
// The client's working folder for one run: a folder the client creates
// itself (mode 0700) inside its temporary folder (foundation GetTempDir kind
// 2), holding the tree list, body stashes, attachment containers and one
// folder per node of a library ("nodes/<random>/") for what is shown or run
// of that node. Only a folder made here is ever deleted, never the system
// temporary folder or one that was there before.
//
// Node folders: pages come from other users of a shared library, and the
// HTML view lets a page read the files of its own folder (and below) and
// nothing else. So every node's attachments are run from a folder of that
// node alone (NodeDir), and its page (an HTML node's page, or the slide show
// of its pictures) is built in "HtmlFiles/" inside it (PageDir): a page then
// sees its own node's files and never what the user opened of another node.
// The folder names are random (mkdtemp), one per library and node while the
// working folder lives, so no library's node can find or share another's.
// What a node left behind goes when another node is opened and when the
// library is closed (RemoveNodeDirs), except a file held by Hold: one that an
// outside program still has open and that was not taken back yet.
//
// TUnsentStore keeps bodies and attachment containers whose upload failed
// when a library is closed or the program ends: they move to a folder of
// the user's application data ("<app data>/3qux/Quillary/Unsent/"), which
// the client never deletes, so the next start can offer them.
//
// Not thread-safe: the GUI thread only.

#include <map>
#include <set>
#include <string>
#include <utility>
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
  // The node's own folder (made, mode 0700, when missing), with a trailing
  // '/'; "" when it cannot be made.
  AnsiString NodeDir(const AnsiString& library, const AnsiString& tid);
  // The node's page folder "<NodeDir>HtmlFiles/" (made when missing).
  AnsiString PageDir(const AnsiString& library, const AnsiString& tid);
  // Deletes the node's page folder (its page or slide show is rebuilt).
  bool RemovePageDir(const AnsiString& library, const AnsiString& tid);
  // Deletes every node folder with what is in it, except held files (and
  // the folders that hold them).
  void RemoveNodeDirs();
  // A file an outside program has open: kept by every removal (Empty
  // included) until Release. Remove, at the program's end, takes it too.
  void Hold(const AnsiString& file);
  void Release(const AnsiString& file);
  bool Held(const AnsiString& file) const { return held_.count(file) != 0; }
  // True when this object created the folder (and may delete it).
  bool Owned() const { return owned_; }
  // Makes the folder again when it went missing.
  bool Ensure();
  // A new file name in the folder: the stem of fileName, four hex digits,
  // its extension. The file is created empty (exclusively), so no other
  // caller gets the name. "" on failure.
  AnsiString UniqueFile(const AnsiString& fileName);
  // Deletes everything in the folder (only when owned) but held files and
  // makes it again. A node folder that keeps a held file stays that node's
  // folder (NodeDir answers it again).
  bool Empty();
  // Deletes the folder (only when owned).
  bool Remove();

 private:
  AnsiString parent_;
  AnsiString path_;
  bool owned_ = false;
  std::set<std::string> HeldSysPaths() const;
  // (library, node id) -> its folder, while the working folder lives.
  std::map<std::pair<AnsiString, AnsiString>, AnsiString> nodeDirs_;
  std::set<AnsiString> held_;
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
