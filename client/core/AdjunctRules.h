#pragma once
// Decisions of the attachment commands that need no file, list or window:
// which attachment a file name stands for, which files of a save need the
// user's leave to be replaced, whether a file opened in an outside program
// came back changed, and where an attachment that is run goes.
//
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <vector>

#include "client/core/AdjunctContainer.h"

namespace client {

// The entry a file name stands for, by the whole name: the entry of exactly
// that name when there is one; otherwise the one entry whose name differs
// only in letter case; nothing when there is none or several such entries
// (a name is never guessed, and a prefix or a part is never enough).
std::optional<TAdjunctInfo> MatchAdjunctByName(const std::vector<TAdjunctInfo>& entries,
                                               const AnsiString& name);

// One file of a save to a folder the user chose.
struct TSaveTarget {
  int Number = 0;        // the entry
  AnsiString FileName;   // the safe file name in the folder; "" when the name has nothing usable
  bool Replaces = false; // a file of that name is there already (or an earlier
                         // entry of this save takes that name)
};

// The files a save of the entries into one folder writes. exists tells
// whether the folder holds a file of a name already. Entries whose names
// come out equal (in any letter case, as the folder may not tell them apart)
// replace each other, so a later one counts as replacing.
template <typename Exists>
std::vector<TSaveTarget> PlanSaveToFolder(const std::vector<TAdjunctInfo>& entries,
                                          Exists&& exists);

// What a user answers when a file of the save is there already.
enum class TReplaceAnswer { kReplace, kSkip, kStopAll };

// A file's stamp as the outside program may change it.
struct TFileStamp {
  bool Exists = false;
  std::int64_t ModifiedNs = 0;  // last-write time
  std::int64_t Size = 0;
};
TFileStamp StampOf(const AnsiString& path);
// Whether the file came back changed: it exists and its last-write time or
// size differs from before (a file that appeared counts as changed; one that
// went away cannot be taken back).
bool FileChangedSince(const TFileStamp& before, const TFileStamp& after);

// Whether two paths reach one file, however each is spelled (a symbolic
// link, "dir/./name", a doubled '/', another hard link): the device and
// inode when both exist (links followed), else the canonical path of each
// one's folder with its name. False when either is empty.
bool SameFile(const AnsiString& a, const AnsiString& b);

// Where running an attachment leads: pictures and pages of a node that is
// not itself a page are shown in the HTML read view (pictures as the slide
// show of all the node's pictures); anything else, and every attachment of a
// page node (Style 2 or 3), opens in its own program and is watched.
enum class TAdjunctRun { kOpenAndWatch, kShowPage, kShowPictures };
TAdjunctRun DecideAdjunctRun(const AnsiString& name, int nodeStyle);

// Which of the file names a page's text refers to as files beside it: a name
// (code page 936, or UTF-8, either also with %-escapes) appears in the text
// without regard to ASCII letter case, right after a quote, '=', '(', '/',
// '\\' or a blank, or at the start (not after '>': text between tags). A
// false match only writes one more of the node's own files beside its page.
std::vector<bool> PageRefersTo(const std::string& page, const std::vector<AnsiString>& fileNames);

// ---- template ----

template <typename Exists>
std::vector<TSaveTarget> PlanSaveToFolder(const std::vector<TAdjunctInfo>& entries,
                                          Exists&& exists) {
  std::vector<TSaveTarget> out;
  for (const TAdjunctInfo& e : entries) {
    TSaveTarget t;
    t.Number = e.Number;
    t.FileName = SafeAdjunctFileName(e.Name);
    if (!t.FileName.empty()) {
      t.Replaces = exists(t.FileName);
      for (const TSaveTarget& earlier : out)
        if (!earlier.FileName.empty() && SameAdjunctName(earlier.FileName, t.FileName))
          t.Replaces = true;
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace client
