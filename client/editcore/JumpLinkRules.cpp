/*
 * Turns a link's mark-up back into the fields the jump-link box shows, builds the TJumpLinkInfo
 * record a choice in the box produces, and lists a node's bookmark choices. ParseLink relies on
 * StripLengthTail and SplitNodeLink, and BookmarkItems relies on NextBookmarkNumber, all from the
 * link mark-up code.
 */
#include "client/editcore/JumpLinkRules.h"

namespace editcore {

TParsedLink ParseLink(const std::u16string& linkText, const std::u16string& caption) {
  TParsedLink r;
  // The first six units are the kind prefix, such as "<:TOFI" or "<:TOTI". A text shorter than six
  // units gives a shorter prefix that matches neither.
  const std::u16string prefix = linkText.substr(0, 6);
  const std::u16string body = StripLengthTail(linkText);
  if (prefix == kFileMark) {
    r.fileLink = true;
    r.fileCaption = caption;
    // A file link returns here, so its title caption and node parts stay empty.
    r.fileAddress = body.size() > 6 ? body.substr(6) : std::u16string();
    return r;
  }
  r.titleCaption = caption;
  if (prefix == kNodeMark) {
    r.nodeLink = true;
    r.node = SplitNodeLink(body.size() > 6 ? body.substr(6) : std::u16string());
  }
  return r;
}

bool SameTid(const std::u16string& a, const std::u16string& b) {
  // Only 1 to 18 decimal digits are accepted, which keeps the value below 10^18 inside the 64-bit
  // accumulator. For example, "007" and "7" both give 7 and match.
  auto number = [](const std::u16string& t, unsigned long long& v) {
    if (t.empty() || t.size() > 18) return false;
    v = 0;
    for (char16_t c : t) {
      if (c < u'0' || c > u'9') return false;
      v = v * 10 + (c - u'0');
    }
    return true;
  };
  unsigned long long x, y;
  return number(a, x) && number(b, y) && x == y;
}

TJumpLinkInfo NodeLinkRecord(const std::u16string& caption, const std::u16string& tid,
                             const std::u16string& bookmark, const std::u16string& adjunct,
                             bool pageMarks) {
  TJumpLinkInfo r{caption, tid, bookmark, adjunct, jlNode};
  // An attachment outranks a bookmark. With both set the kind is 6 (or 7), and BuildLinkMarkup
  // then writes the bookmark as well.
  if (!adjunct.empty())
    r.Kind = pageMarks ? jlNodePageMark : jlNodeAdjunct;
  else if (!bookmark.empty())
    r.Kind = pageMarks ? jlNodePageMark : jlNodeBookmark;
  return r;
}

TJumpLinkInfo FileLinkRecord(const std::u16string& caption, const std::u16string& address) {
  return {caption, address, u"", u"", jlFileOrUrl};
}

std::vector<std::u16string> BookmarkItems(const std::u16string& bookMarks) {
  std::vector<std::u16string> items{u""};
  const int next = NextBookmarkNumber(bookMarks);
  // NextBookmarkNumber gives 0 once nine bookmarks exist, so all nine items are listed. Otherwise
  // it gives count plus one: "3" gives 4, and the items are "", "1", "2", "3".
  const int count = next == 0 ? 9 : next - 1;
  for (int i = 1; i <= count; ++i) items.push_back(std::u16string(1, static_cast<char16_t>(u'0' + i)));
  return items;
}

}  // namespace editcore
