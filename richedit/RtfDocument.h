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
// Tables become Qt tables: a table in a cell a table in that cell, cells
// merged across or down (or spanning other rows' edges) merged cells, and
// each cell keeps its borders for writing. The empty paragraph Qt keeps
// right before a table is not the text's and is not written.
//
// Needs QtGui (a QGuiApplication for layout); GUI thread only.

#include <QTextCursor>
#include <QTextDocument>
#include <functional>
#include <memory>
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

// A whole text of many paragraphs read in slices, the event loop turning
// between them: Qt spends microseconds on every paragraph it adds, seconds on
// a body of a million empty lines, which read at once would stop the window
// that long. Prepare reads the text whole into a list of what it holds (the
// read's verdict is then known); each Step adds what follows for a bounded
// time. A text with fewer paragraph ends than asked for answers null
// (ReadRtfInto reads it). Tables, pictures, objects and kept groups come in
// with the paragraphs around them; a step may end inside a table.
// The result in the document is what ReadRtfInto makes of the text: both
// replay one recording of every event the reader gives.
//
// Begin empties the document as a whole read does and turns its undo off
// until the last step (or the object's end) puts it back; it refuses (false,
// nothing touched) a text whose tables a whole read would refuse for a cell
// too tall to lay out, which ReadRtfInto then reads and refuses.
// Between steps the caller keeps the document from other changes. GUI
// thread only; the document must outlive the object or be dropped before it
// (then nothing is touched).
class TSlicedRtfRead {
 public:
  static std::unique_ptr<TSlicedRtfRead> Prepare(std::string_view rtf, int minParagraphs);
  ~TSlicedRtfRead();
  TSlicedRtfRead(const TSlicedRtfRead&) = delete;
  TSlicedRtfRead& operator=(const TSlicedRtfRead&) = delete;

  const RtfReadResult& Result() const;
  bool Begin(QTextDocument& document);
  // Adds what follows in one edit block, for about budgetMs milliseconds (one
  // paragraph at least); `beforeEnd` as ReadRtfInto's, with the range this
  // step added. True once the whole text is in.
  bool Step(int budgetMs, const std::function<void(int from, int to)>& beforeEnd = nullptr);
  bool Done() const;
  // How far the steps have come, in thousandths of the text's parts.
  int Permille() const;

  struct Recorded;

 private:
  explicit TSlicedRtfRead(std::unique_ptr<Recorded> recorded);
  // Why a whole read would refuse the text's tables in a document of this
  // font; empty when it would not.
  QString TablesRefused(const QFont& font) const;
  std::unique_ptr<Recorded> recorded_;
  struct State;
  std::unique_ptr<State> state_;
};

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
