// The insertions of pictures, animated objects and RTF fragments.
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTextCursor>
#include <QTextDocument>

#include "richedit/DibPicture.h"
#include "richedit/ObjectHooks.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"

namespace richedit {
namespace {

// Runs `load` with the stream modes set to exactly smSelection and takes
// smSelection out again afterwards, also when the load fails.
template <typename F>
void WithSelectionMode(TRichEditStrings& lines, F&& load) {
  // The old modes are replaced, not added to. The catch path takes smSelection out before
  // rethrowing, so a failing load leaves the same modes as a successful one.
  lines.modes = {smSelection};
  try {
    load();
  } catch (...) {
    lines.modes.erase(smSelection);
    throw;
  }
  lines.modes.erase(smSelection);
}

}  // namespace

bool TCustomRichEdit20::InsertBitmapByFile(const QString& fileName) {
  QFileInfo info(fileName);
  // Missing paths and directories give false. A ".gif" ending in any case goes to InsertGif. Other
  // pictures are recognised by content, not extension, and an unreadable picture throws with the
  // reader's error.
  if (!info.exists() || !info.isFile()) return false;
  if (fileName.toUpper().endsWith(QStringLiteral(".GIF"))) return InsertGif(fileName);
  QImageReader reader(fileName);
  reader.setDecideFormatFromContent(true);
  QImage image = reader.read();
  if (image.isNull())
    throw EInvalidGraphic("Cannot read the picture " + fileName.toStdString() + ": " +
                          reader.errorString().toStdString());
  return InsertBitmapByBitMap(image);
}

bool TCustomRichEdit20::InsertBitmapByBitMap(const QImage& bitmap) {
  // The picture goes in as RTF. SetPlainText(false) makes Lines() read the bytes as rich text when
  // its format is sfDefault.
  std::string rtf = DibPictureRtf(DibFromImage(bitmap));
  SetPlainText(false);
  // The caret stays after the picture, where the user goes on typing.
  WithSelectionMode(Lines(), [&] { Lines().LoadFromBytes(rtf); });
  return true;
}

bool TCustomRichEdit20::InsertGif(const QString& fileName) {
  QFileInfo info(fileName);
  if (!info.exists() || !info.isFile()) return false;
  // Animated pictures need objects allowed; without them this throws.
  if (!allowObjects_) throw EAssertionFailed("RichEditOle is null!");
  const ObjectHooks& hooks = CurrentObjectHooks();
  if (hooks.create) {
    ObjectSource source;
    source.kind = ObjectSource::Kind::pictureFile;
    source.fileName = fileName;
    if (std::optional<QTextCharFormat> format = hooks.create(source, *document())) {
      TCharRange r = GetSelection();
      // The object character goes in only if the protection check allows replacing the selection.
      if (!ProtectChange(TProtectMessage::replaceSel, r.cpMin, r.cpMax)) return false;
      QTextCursor c = textCursor();
      c.insertText(QString(QChar::ObjectReplacementCharacter), *format);
      setTextCursor(c);
      return true;
    }
  }
  // Without an animated-object module the picture goes in still.
  QImage first(fileName);
  if (first.isNull()) return false;
  return InsertBitmapByBitMap(first);
}

bool TCustomRichEdit20::InsertRtfString(const std::string& rtf) {
  // The bytes are rewound to position 0 so InsertRtfStream reads them from the start.
  platform::TMemoryStream stream;
  stream.WriteBuffer(rtf.data(), static_cast<std::int64_t>(rtf.size()));
  stream.SetPosition(0);
  return InsertRtfStream(stream);
}

bool TCustomRichEdit20::InsertRtfStream(platform::TStream& stream) {
  // The fragment is loaded at the caret with no text selected. The caret is then put back at the
  // start it had, before the inserted text.
  SetSelLength(0);
  int start = GetSelStart();
  SetPlainText(false);
  WithSelectionMode(Lines(), [&] { Lines().LoadFromStream(stream); });
  SetSelStart(start);
  return true;
}

bool TCustomRichEdit20::GetSelectedRtfStream(platform::TStream& stream) {
  // The selection is written in the strings' current stream format.
  WithSelectionMode(Lines(), [&] { Lines().SaveToStream(stream); });
  return true;
}

}  // namespace richedit
