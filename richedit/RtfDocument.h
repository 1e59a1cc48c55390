#pragma once
// RTF texts into and out of a QTextDocument, through RtfReader/RtfWriter and
// the attribute mapping of TextFormats.h.
//
// Reading keeps what the document cannot show: pictures Qt cannot decode,
// \object groups no installed object hook takes, fields other than links and
// unknown groups become one object character each (kKeptGroupObject) that
// carries the group's bytes; header groups (style sheet, document
// information) are kept on the document. Writing gives all of them back
// unchanged, each in the character format it stood in.
//
// Lists of the list tables (\ls, \ilvl) become Qt lists, one per list and
// level, counted as word processors count them; writing puts the list tables
// back from the paragraphs' numbering.
//
// Needs QtGui (a QGuiApplication for layout); GUI thread only.

#include <QTextCursor>
#include <QTextDocument>
#include <functional>
#include <string>
#include <string_view>

#include "richedit/RtfReader.h"

namespace richedit {

// Reads `rtf` at the cursor (replacing its selection). With `wholeDocument`
// the document is emptied first and the last paragraph takes the text's
// last paragraph format. The cursor ends after the inserted content.
// A text that is not RTF changes nothing and answers a result that is not ok.
// `beforeEnd`, when given, runs after a successful read with the range the
// text was read into, inside the read's edit block: its changes join the
// read's, and the layout hears of both at once.
RtfReadResult ReadRtfInto(QTextCursor& cursor, std::string_view rtf, bool wholeDocument,
                          const std::function<void(int from, int to)>& beforeEnd = nullptr);

// The whole document as RTF.
std::string WriteRtf(const QTextDocument& document);
// The characters from `from` up to `to` as RTF.
std::string WriteRtfRange(const QTextDocument& document, int from, int to);

// Registers the drawing of kept groups (placeholders and objects' result
// pictures) on the document's layout; the control does this for its document.
void RegisterKeptGroupHandler(QTextDocument& document);

// Name of the document property (QByteArrayList) holding the kept header groups.
inline constexpr const char* kHeaderGroupsProperty = "richeditHeaderGroups";

}  // namespace richedit
