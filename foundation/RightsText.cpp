/*
 * Builds rights text from read-write and read-only id lists and splits such text back into lists;
 * building refuses a read-only id the text already holds.
 */
#include "foundation/RightsText.h"

namespace foundation {

TRightsTextBuild BuildRightsText(const TRightsLists& lists, TRightsTextForm form) {
  TRightsTextBuild out;
  AnsiString& t = out.Text;
  // Example, client form, read-write 7, read-only 30: "\n" + "\n2:7" + "\n" + "\n1:30" + "\n"
  // gives "\n\n2:7\n\n1:30\n".
  if (form == TRightsTextForm::Client || !lists.ReadWrite.empty()) t += '\n';
  for (const auto& id : lists.ReadWrite) t += "\n2:" + id;
  t += '\n';
  for (const auto& id : lists.ReadOnly) {
    // Every read-write id is followed by LF by now, so a read-only id also listed read-write is
    // found here.
    if (t.find(":" + id + "\n") != AnsiString::npos) {
      out.Text.clear();
      out.DuplicateId = id;
      return out;
    }
    t += "\n1:" + id;
  }
  t += '\n';
  return out;
}

TRightsLists ParseRightsText(const AnsiString& text) {
  TRightsLists lists;
  std::size_t start = 0;
  // Using <= also visits the part after a final LF, an empty line that adds nothing; an id ends at
  // a second ':' if one follows.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == AnsiString::npos) end = text.size();
    const AnsiString line = text.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != AnsiString::npos) {
      const AnsiString level = line.substr(0, colon);
      std::size_t idEnd = line.find(':', colon + 1);
      const AnsiString id =
          line.substr(colon + 1, idEnd == AnsiString::npos ? AnsiString::npos : idEnd - colon - 1);
      if (level == "1") lists.ReadOnly.push_back(id);
      if (level == "2") lists.ReadWrite.push_back(id);
    }
    start = end + 1;
  }
  return lists;
}

}  // namespace foundation
