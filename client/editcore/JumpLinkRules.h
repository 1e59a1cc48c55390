#pragma once
// The jump-link editor's rules without its window: reading an existing link
// back into the box, the record a choice makes, and the bookmark list.
//
// Pure functions, safe from any thread.

#include <string>
#include <vector>

#include "client/editcore/LinkMarkup.h"

namespace editcore {

// What ParseLink fills into the box.
struct TParsedLink {
  bool fileLink = false;          // the file group is filled, the tree left alone
  std::u16string fileCaption;     // file group
  std::u16string fileAddress;
  std::u16string titleCaption;    // title group (every other prefix)
  TNodeLinkParts node;            // "<:TOTI" links: the node and what it points into
  bool nodeLink = false;
};
// `linkText` runs from "<:TO" to the end of the mark-up with its length tail.
TParsedLink ParseLink(const std::u16string& linkText, const std::u16string& caption);

// TIDs compare as numbers; a TID that is not a non-negative number matches nothing.
bool SameTid(const std::u16string& a, const std::u16string& b);

// The record for a node link: kind 1 without bookmark and attachment, 5 with
// a bookmark, 6 with an attachment (and a bookmark when chosen), 7 instead
// of 5 and 6 when the bookmark list holds page marks. No field is cut.
TJumpLinkInfo NodeLinkRecord(const std::u16string& caption, const std::u16string& tid,
                             const std::u16string& bookmark, const std::u16string& adjunct,
                             bool pageMarks);
// The record for a file or URL link (kind 2).
TJumpLinkInfo FileLinkRecord(const std::u16string& caption, const std::u16string& address);

// The bookmark list of a rich-text node: an empty item, then 1 to its
// BookMarks count (0 when not a number; never more than nine).
std::vector<std::u16string> BookmarkItems(const std::u16string& bookMarks);

}  // namespace editcore
