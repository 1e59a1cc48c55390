#pragma once
// TNodeAdjuncts: what the attachment commands of the main window do to the
// open node's attachments, without widgets. The node's attachments live in
// its local container file (the record's AdjunctFile, in the client's
// working folder); every change is saved to that file at once and marks the
// node (AdjunctChanged, AdjunctSize 1), so that leaving or saving the node
// sends the whole container (TClientSession::UploadAdjuncts).
//
// Files these operations make, write or delete:
// - the container file and new containers, in the client's working folder;
// - attachments opened in their program or shown: the node's own folder
//   and its page folder (TClientTempDir::NodeDir, PageDir), so that a page
//   sees no other node's files, under the attachment's name made safe
//   (SafeAdjunctFileName), so a name from a container never reaches
//   another folder or one of the client's own files;
// - saves: the path the user chose, or the folder the user chose plus the
//   safe name, each file replaced only with the user's leave (askReplace).
// Nothing is deleted outside the working folder.
//
// Held files: a file opened in an outside program is held (Hold) while the
// program may still have unsaved edits of it. Every write of an entry's
// bytes here (opening it in its program or as a page, saving it, a page
// folder) looks first: a held file that differs from the bytes is never
// replaced without the user's answer to AskHeld: take the file back into
// the entry it came from, use the file as it is, or keep both (the bytes go
// to a free "name(2).ext" beside it). Without an AskHeld the bytes go beside
// it, as for keeping both. Whichever entry is written (the one the file came
// from, or another whose name makes the same file), the file stays. A path
// is the held file when it reaches that file however it is spelled (a
// symbolic link, "dir/./name", a doubled '/', a hard link): files are
// compared, not the paths' text.
//
// A node that has attachments on the server but no local container (the
// first addition after a download that never happened, or after the user
// declined to keep a failed upload) fetches the server's container before
// anything is added, so an addition never starts an empty container that
// would replace the server's attachments.
//
// Changes run only on the selected node while it is writable (rights level
// 2, the read-only switch off). GUI thread, like the session it works with.

#include <functional>
#include <map>
#include <vector>

#include "client/core/AdjunctContainer.h"
#include "client/core/AdjunctRules.h"
#include "client/core/ClientSession.h"

namespace client {

// What a write of an entry's bytes is for: opening it in its program,
// showing it (a page, the slide show, a page node's pictures, the files a
// page refers to) or saving it where the user chose.
enum class TWriteRoad { kOpen, kShow, kSave };

// The question about a held file an entry's bytes would replace.
struct THeldQuestion {
  TWriteRoad Road = TWriteRoad::kOpen;
  AnsiString EntryName;  // the entry about to be written
  AnsiString Path;       // the held file
  AnsiString CopyPath;   // where a second copy would go ("" none free)
  AnsiString Owner;      // the entry the file came from (its name)
  bool CanTakeBack = false;  // the node can change now and that entry is there
};
enum class THeldAnswer { kTakeBack, kUseAsIs, kKeepBoth };

// Where an entry's bytes went (or what stands for them).
struct TWrittenFile {
  AnsiString Path;      // "" nothing usable (failure)
  int Number = 0;       // the entry the file at Path belongs to now
  bool Differs = false; // a held file used as it is: not the entry's bytes
  bool TookBack = false;  // a held file was taken back (the list changed)
  bool Copy = false;    // the bytes went beside a held file
};

class TNodeAdjuncts {
 public:
  using TAskHeld = std::function<THeldAnswer(const THeldQuestion&)>;
  TAskHeld AskHeld;
  // progress may be null.
  TNodeAdjuncts(TClientSession& session, IProgress* progress);

  // The entries of the node's local container, in number order; empty when
  // the node has none, no local container, or it cannot be read.
  std::vector<TAdjunctInfo> List(TTreeNode* node) const;
  // The node's container as it is in its local file; false when there is none.
  bool Read(TTreeNode* node, TAdjunctContainer& container) const;

  // Whether changes may be made to the node now.
  bool Writable(TTreeNode* node) const;

  // A local container to add to: the one there, else the server's (fetched
  // when the server has attachments), else a new empty one. False when the
  // server's could not be fetched (nothing may be added then).
  bool PrepareForAdding(TTreeNode* node);

  struct TAddResult {
    std::vector<int> Numbers;                                   // entries added
    std::vector<std::pair<AnsiString, AnsiString>> Failed;      // path, reason
  };
  // Called before each file is taken: its place in the list (from 1) and
  // the number of files.
  using TAddProgress = std::function<void(std::size_t done, std::size_t total)>;
  // Adds the files (full paths) as new entries; pageFiles marks them as page
  // files of an HTML node. Unreadable files and names with nothing usable
  // are reported and skipped.
  TAddResult AddFiles(TTreeNode* node, const std::vector<AnsiString>& paths, bool pageFiles,
                      const TAddProgress& onFile = {});

  // Deletes the entries; answers how many went. ADJCOUNT stays.
  int Remove(TTreeNode* node, const std::vector<int>& numbers);
  // Gives the entry the new name, made a valid file name; false (error
  // says why) when nothing usable is left, another entry has the name, or
  // the entry is missing.
  bool Rename(TTreeNode* node, int number, const AnsiString& newName, AnsiString* error = nullptr);

  // Writes the entry's bytes to the path (which the user chose). False when
  // the entry is missing or the file cannot be written. A held file there
  // is asked about; `written` (may be null) tells where the bytes went.
  bool Export(TTreeNode* node, int number, const AnsiString& path,
              TWrittenFile* written = nullptr);

  struct TSaveResult {
    int Written = 0;
    std::vector<AnsiString> Failed;  // names that could not be written
    bool Stopped = false;            // the user stopped the save
    bool TookBack = false;           // a held file was taken back (the list changed)
  };
  using TAskReplace = std::function<TReplaceAnswer(const AnsiString& fileName)>;
  // Writes the entries into the folder under their safe names; a file that
  // is there already (or that an earlier entry of this save wrote) is
  // replaced only when askReplace says so.
  TSaveResult SaveToFolder(TTreeNode* node, const std::vector<int>& numbers,
                           const AnsiString& folder, const TAskReplace& askReplace);

  // Writes the entry to "<the node's folder><safe name>" for its program
  // (road kOpen) or the HTML view (kShow); answers the path, "" on failure.
  // A held file there is asked about (AskHeld): `written` tells what came of it.
  AnsiString ExportForOpening(TTreeNode* node, int number, TWrittenFile* written = nullptr,
                              TWriteRoad road = TWriteRoad::kOpen);

  // Writes the other entries the page file refers to (PageRefersTo) beside
  // it, in its folder, so that the view shows its pictures; answers how
  // many were written. tookBack (may be null) is set when a held file was
  // taken back on the way (the list changed).
  int WriteBesidePage(TTreeNode* node, const AnsiString& pagePath, bool* tookBack = nullptr);

  // A held file of the node's folder (one an earlier visit left, also from
  // before the library was opened again), with the entry it came from.
  struct THeldFile {
    AnsiString Path;
    AnsiString Owner;                   // the entry's name
    std::optional<TAdjunctInfo> Entry;  // that entry now (none: it is gone)
    bool Differs = true;                // not the entry's bytes (or no entry)
  };
  std::vector<THeldFile> HeldFiles(TTreeNode* node) const;

  // Holds the file (TClientTempDir::Hold) as opened from the entry of that
  // name, or lets it go.
  void Hold(const AnsiString& path, const AnsiString& entryName);
  void Release(const AnsiString& path);
  // A free name beside path for a second copy ("name(2).ext" ...); "" when none.
  AnsiString KeepBothPath(const AnsiString& path) const;
  // The node's folder and its page folder (made when missing); "" on failure.
  AnsiString OpenedFolder(TTreeNode* node) const;
  AnsiString PageFolder(TTreeNode* node) const;

  // Writes the entries ExportsToPageFolder(mode) selects into the node's page
  // folder (made when missing); answers how many were written. tookBack (may
  // be null) is set when a held file was taken back on the way.
  int ExportToPageFolder(TTreeNode* node, int mode, bool* tookBack = nullptr);

  // Puts the file's bytes back in place of the entry after it was edited
  // outside: the entry is removed and added again under its own name and
  // with its own type. Answers the new entry's number, 0 on failure.
  int TakeBack(TTreeNode* node, int number, const AnsiString& file);
  // The same for the entry the file's name stands for, matched by the whole
  // name (MatchAdjunctByName); 0 when no entry is meant for sure.
  int TakeBackByName(TTreeNode* node, const AnsiString& file);

 private:
  bool Save(TTreeNode* node, const TAdjunctContainer& container);
  // Writes the entry's bytes to path unless a held file that differs is
  // there: then asks and does what the user chose. False when nothing
  // could be written.
  bool WriteEntry(TTreeNode* node, const TAdjunctInfo& entry, const std::string& data,
                  const AnsiString& path, TWriteRoad road, TWrittenFile& written,
                  const std::function<bool(const AnsiString&, const std::string&)>& write);
  // Writes the entries of the container into dir under their safe names
  // for a view (road kShow); answers how many were written.
  int WriteEntries(TTreeNode* node, const TAdjunctContainer& container,
                   const std::vector<TAdjunctInfo>& entries, const AnsiString& dir, bool* tookBack);
  // The held file that path reaches, compared as files (SameFile), so a
  // link, "dir/./name" or a doubled '/' finds it too; "" when none (one
  // held but gone is not asked about).
  AnsiString HeldFileAt(const AnsiString& path) const;

  TClientSession& session_;
  IProgress* progress_;
  // Held file -> the name of the entry it was opened from.
  std::map<AnsiString, AnsiString> heldFrom_;
};

}  // namespace client
