#pragma once
// Merging two users' changes of one node's attachment container. The server
// keeps a container whole and replaces it whole on each save; when another
// user saved attachments after this client read the container, sending the
// local one as it is would drop theirs. MergeAdjuncts takes the container
// this client read (base), the local one (mine) and the server's present one
// (theirs) and builds, over theirs, a container that loses nobody's entry:
//
// - entries the other user added or changed stay as they are;
// - entries this user added or changed go in (as new entries);
// - an entry this user deleted goes only when the other user left it as it
//   was; one the other user changed stays, and the user is told;
// - an entry the other user deleted goes only when this user left it as it
//   was (the user is told);
// - an entry both changed is kept twice: theirs, and this user's under a
//   unique name (the container's "<number>_<name>" rule).
//
// What a user did to an entry is judged by its content, not its number
// alone: taking a file back unchanged, or deleting it and adding the same
// file again, gives it a new number with the same name, type and bytes, and
// counts as leaving it as it was. An entry keeping its number under another
// name is a rename; a new entry taking an old one's name (in any letter
// case) is that entry changed. With the base unknown (a container kept by
// an older run) every entry counts as added: the result holds theirs and
// every entry of mine they lack. A file is never put in twice.
//
// Node information (SETNODEINFO) is merged field by field in the same way:
// the server's present record, with the fields this user changed since the
// tree list was read put over it, so a save never undoes another user's
// rename, tag, icon or rights change made meanwhile.
//
// Plain functions on values; thread-safe as values are.

#include <string>
#include <vector>

#include "client/core/NodeRecord.h"
#include "platform/Exception.h"

namespace client {

using platform::AnsiString;

struct TAdjunctMergeReport {
  std::vector<AnsiString> TheirsKept;     // added or changed by the other user
  std::vector<AnsiString> MineAdded;      // added or changed by this user (as stored)
  std::vector<AnsiString> MineDeleted;    // deleted by this user
  std::vector<AnsiString> DeleteRefused;  // deleted by this user, changed by the other: kept
  std::vector<AnsiString> BothChanged;    // this user's copy, under its stored name
  std::vector<AnsiString> TheirsDeleted;  // deleted by the other user, left by this one
};

// The merged container's text; false (merged untouched) when one of the
// containers is damaged so that an entry cannot be taken out of it.
bool MergeAdjuncts(const std::string* base, const std::string& mine, const std::string& theirs,
                   std::string& merged, TAdjunctMergeReport& report);

// What the user is told after a merge (code page 936): saved, or merged
// here and sent with the next save.
AnsiString AdjunctMergeText(const AnsiString& title, const TAdjunctMergeReport& report,
                            bool saved = true);

// ---- node information ----

using TInfoFields = __TreeNodeInfo::TInfoFields;

TInfoFields InfoFieldsOf(const __TreeNodeInfo& info);
void SetInfoFields(__TreeNodeInfo& info, const TInfoFields& fields);
// now (the server's record) takes every field in which mine differs from
// base; a field both changed takes mine, and its name goes into bothChanged.
void OverlayInfoChanges(const TInfoFields& base, const __TreeNodeInfo& mine, __TreeNodeInfo& now,
                        std::vector<AnsiString>* bothChanged = nullptr);
// The fields of a SETNODEINFO payload (requests::NodeInfoPayload); false
// when it does not parse.
bool InfoFieldsFromPayload(const std::string& payload, __TreeNodeInfo& into);

}  // namespace client
