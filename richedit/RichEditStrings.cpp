#include "richedit/RichEditStrings.h"

#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "platform/CodePage.h"
#include "richedit/ListDocument.h"
#include "richedit/RichEdit.h"
#include "richedit/RtfDocument.h"
#include "richedit/RtfReader.h"

namespace richedit {
namespace {

// Code page 936 read through tables made once from the platform's own
// conversion, byte and byte pair at a time: the same text as AnsiToWide
// gives, in one pass whatever the bytes. (The conversion starts over after
// each byte it cannot take, so a body of such bytes took seconds a
// megabyte.) Its rule is kept: a lead byte takes the next byte when that is
// 0x40 or more, whether the pair is a character or not; otherwise the lead
// byte stands alone.
class Cp936Decoder {
 public:
  static const Cp936Decoder& Get() {
    static const Cp936Decoder decoder;
    return decoder;
  }

  QString Decode(const platform::AnsiString& s) const {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    // No byte gives more than one unit, no pair more than two.
    QString out;
    out.resize(static_cast<qsizetype>(n));  // left uninitialised
    QChar* const begin = out.data();
    QChar* d = begin;
    auto put = [&](const std::u16string& w) {
      for (char16_t u : w) *d++ = QChar(u);
    };
    for (size_t i = 0; i < n;) {
      unsigned char b = p[i];
      if (b < 0x80) {
        *d++ = QChar(b);
        ++i;
      } else if (platform::IsLeadByte(b) && i + 1 < n && p[i + 1] >= 0x40) {
        put(pairs_[(b - 0x81) * 192 + (p[i + 1] - 0x40)]);
        i += 2;
      } else {
        put(single_[b]);
        ++i;
      }
    }
    out.truncate(static_cast<qsizetype>(d - begin));
    return out;
  }

 private:
  Cp936Decoder() : single_(256), pairs_(126 * 192) {
    for (int b = 0x80; b < 0x100; ++b) single_[b] = platform::AnsiToWide(std::string(1, static_cast<char>(b)));
    for (int lead = 0x81; lead <= 0xFE; ++lead)
      for (int trail = 0x40; trail <= 0xFF; ++trail)
        pairs_[(lead - 0x81) * 192 + (trail - 0x40)] = platform::AnsiToWide(
            std::string{static_cast<char>(lead), static_cast<char>(trail)});
    // Never so (a code point takes two units at most); keeps Decode's bound.
    for (std::u16string& w : single_)
      if (w.size() > 1) w.resize(1);
    for (std::u16string& w : pairs_)
      if (w.size() > 2) w.resize(2);
  }

  std::vector<std::u16string> single_;  // bytes 0x80-0xFF standing alone
  std::vector<std::u16string> pairs_;   // lead 0x81-0xFE, next byte 0x40-0xFF
};

QString AnsiToQ(const platform::AnsiString& s) {
  return Cp936Decoder::Get().Decode(s);
}

platform::AnsiString QToAnsi(const QString& s) {
  return platform::WideToAnsi(
      std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size()));
}

// Plain text bytes (code page 936, or UTF-16LE) with CR, LF and CR LF as
// paragraph ends.
QString DecodePlain(const std::string& bytes, bool unicode) {
  QString text;
  if (unicode) {
    size_t n = bytes.size() / 2;
    size_t skip = n > 0 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                          static_cast<unsigned char>(bytes[1]) == 0xFE
                      ? 1
                      : 0;
    text.resize(static_cast<qsizetype>(n - skip));
    for (size_t i = skip; i < n; ++i)
      text[static_cast<qsizetype>(i - skip)] =
          QChar(static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                      static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  } else {
    text = AnsiToQ(bytes);
  }
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QChar(u'\r'), QChar(u'\n'));
  return text;
}

std::string ReadRest(platform::TStream& stream) {
  std::string bytes;
  std::int64_t left = stream.Size() - stream.Position();
  if (left > 0) {
    bytes.resize(static_cast<size_t>(left));
    std::int64_t got = stream.Read(bytes.data(), left);
    bytes.resize(static_cast<size_t>(std::max<std::int64_t>(0, got)));
  }
  return bytes;
}

}  // namespace

bool TRichEditStrings::Rich() const {
  if (format == sfRichText) return true;
  if (format == sfPlainText) return false;
  return !owner_.GetPlainText();
}

int TRichEditStrings::GetCount() const {
  owner_.FinishReading();
  QTextDocument* doc = owner_.document();
  int count = doc->blockCount();
  if (doc->lastBlock().length() <= 1) --count;
  return count;
}

platform::AnsiString TRichEditStrings::Get(int index) const {
  owner_.FinishReading();
  QTextBlock b = owner_.document()->findBlockByNumber(index);
  if (!b.isValid()) return {};
  platform::AnsiString line = QToAnsi(b.text());
  if (b.next().isValid()) line += '\r';
  return line;
}

void TRichEditStrings::Put(int index, const platform::AnsiString& text) {
  owner_.FinishReading();
  QTextBlock b = owner_.document()->findBlockByNumber(index);
  if (!b.isValid() || index >= GetCount()) return;
  QTextCursor c(owner_.document());
  c.setPosition(b.position());
  c.setPosition(b.position() + b.length() - 1, QTextCursor::KeepAnchor);
  owner_.setLinesUpdating(true);
  c.insertText(AnsiToQ(text));
  owner_.setLinesUpdating(false);
}

void TRichEditStrings::Insert(int index, const platform::AnsiString& text) {
  owner_.FinishReading();
  if (index < 0) return;
  QTextDocument* doc = owner_.document();
  QTextCursor c(doc);
  QString line = AnsiToQ(text);
  if (index < GetCount()) {
    c.setPosition(doc->findBlockByNumber(index).position());
    owner_.setLinesUpdating(true);
    c.insertText(line + QChar(u'\n'));
  } else {
    QTextBlock before = doc->findBlockByNumber(index - 1);
    if (index == 0 && GetCount() == 0) {
      // An empty control takes its first line as it is.
      owner_.setLinesUpdating(true);
      c.insertText(line);
    } else if (before.isValid() && before.length() > 1) {
      c.setPosition(before.position() + before.length() - 1);
      owner_.setLinesUpdating(true);
      c.insertText(QChar(u'\n') + line);
    } else {
      return;
    }
  }
  owner_.setLinesUpdating(false);
}

void TRichEditStrings::Delete(int index) {
  owner_.FinishReading();
  QTextDocument* doc = owner_.document();
  QTextBlock b = doc->findBlockByNumber(index);
  if (!b.isValid() || index >= GetCount()) return;
  QTextCursor c(doc);
  if (b.next().isValid()) {
    c.setPosition(b.position());
    c.setPosition(b.next().position(), QTextCursor::KeepAnchor);
  } else {
    // The last line: its text and the paragraph end in front of it.
    c.setPosition(std::max(0, b.position() - 1));
    c.setPosition(b.position() + b.length() - 1, QTextCursor::KeepAnchor);
  }
  owner_.setLinesUpdating(true);
  c.removeSelectedText();
  owner_.setLinesUpdating(false);
}

void TRichEditStrings::Clear() {
  owner_.Clear();
}

void TRichEditStrings::AddStrings(const std::vector<platform::AnsiString>& lines) {
  auto handler = std::move(owner_.OnSelectionChange);
  owner_.OnSelectionChange = nullptr;
  try {
    for (const platform::AnsiString& l : lines) Add(l);
  } catch (...) {
    owner_.OnSelectionChange = std::move(handler);
    throw;
  }
  owner_.OnSelectionChange = std::move(handler);
}

platform::AnsiString TRichEditStrings::GetTextStr() const {
  owner_.FinishReading();
  platform::AnsiString out;
  for (QTextBlock b = owner_.document()->begin(); b.isValid(); b = b.next()) {
    out += QToAnsi(b.text());
    if (b.next().isValid() || b.length() > 1) out += "\r\n";
  }
  return out;
}

void TRichEditStrings::SetTextStr(const platform::AnsiString& text) {
  owner_.DropSlicedRead();
  auto handler = std::move(owner_.OnChange);
  owner_.OnChange = nullptr;
  QString t = DecodePlain(text, false);
  if (t.endsWith(QChar(u'\n'))) t.chop(1);
  owner_.document()->setPlainText(t);
  owner_.OnChange = std::move(handler);
}

void TRichEditStrings::SetUpdateState(bool updating) {
  if (updating) {
    owner_.BeginUpdate();
  } else {
    owner_.EndUpdate();
    owner_.update();
  }
}

namespace {

// While a whole text is read the text control has no caret. The control's
// caret would be carried to the end of the new text, and bringing it home
// afterwards has the control measure where it was, which lays the whole
// text out at once (seconds for a body of some megabytes). Without a caret
// there is nothing to measure. The caret comes back home at the end; its
// listeners hear of it once, when the selection is not where it was.
class TCaretAwayWhileReading {
 public:
  explicit TCaretAwayWhileReading(TCustomRichEdit20& owner)
      : owner_(owner), before_(owner.GetSelection()) {
    QSignalBlocker quiet(&owner_);
    owner_.setTextCursor(QTextCursor());
  }
  ~TCaretAwayWhileReading() {
    if (owner_.textCursor().isNull()) Home(QTextCursor(owner_.document()));
  }
  TCaretAwayWhileReading(const TCaretAwayWhileReading&) = delete;
  TCaretAwayWhileReading& operator=(const TCaretAwayWhileReading&) = delete;

  void Home(const QTextCursor& caret) {
    {
      QSignalBlocker quiet(&owner_);
      owner_.setTextCursor(caret);
    }
    const TCharRange now = owner_.GetSelection();
    if (now.cpMin == before_.cpMin && now.cpMax == before_.cpMax) return;
    if (before_.cpMin != before_.cpMax) Q_EMIT owner_.selectionChanged();
    Q_EMIT owner_.cursorPositionChanged();
  }

 private:
  TCustomRichEdit20& owner_;
  const TCharRange before_;
};

}  // namespace

void TRichEditStrings::LoadFromBytes(const std::string& bytes) {
  bool selection = modes.count(smSelection) != 0;
  if (!selection) owner_.DropSlicedRead();
  QTextCursor c = owner_.textCursor();
  std::optional<TCaretAwayWhileReading> away;
  if (!selection) away.emplace(owner_);
  if (selection && !owner_.ProtectChange(TProtectMessage::replaceSel, c.selectionStart(),
                                         c.selectionEnd()))
    throw EOutOfResources("Failed to Load Stream");
  if (Rich()) {
    if (owner_.LoadRtf(c, bytes, !selection)) {
      if (!selection) {
        c.setPosition(0);
        owner_.document()->clearUndoRedoStacks();
        away->Home(c);
      } else {
        owner_.setTextCursor(c);
      }
      owner_.ensureCursorVisible();
      return;
    }
    // Text that is not RTF: into the selection it is refused without a
    // change; as a whole document it is plain text.
    if (selection) throw EOutOfResources("Failed to Load Stream");
  }
  QString text = DecodePlain(bytes, modes.count(smUnicode) && owner_.Level() >= 2);
  if (selection) {
    c.insertText(text);
    owner_.setTextCursor(c);
  } else {
    owner_.document()->setPlainText(text);
    owner_.document()->clearUndoRedoStacks();
    away->Home(QTextCursor(owner_.document()));
  }
  owner_.ensureCursorVisible();
}

void TRichEditStrings::LoadFromStream(platform::TStream& stream) {
  if (!converter) {
    LoadFromBytes(ReadRest(stream));
    return;
  }
  std::string bytes;
  constexpr std::int64_t kChunk = 64 * 1024;
  std::vector<char> chunk(static_cast<size_t>(kChunk));
  for (;;) {
    std::int64_t got = 0;
    try {
      got = converter->ConvertReadStream(stream, chunk.data(), kChunk);
    } catch (const std::exception&) {
      throw EOutOfResources("Failed to Load Stream");
    }
    if (got <= 0) break;
    bytes.append(chunk.data(), static_cast<size_t>(std::min(got, kChunk)));
  }
  LoadFromBytes(bytes);
}

std::string TRichEditStrings::SaveToBytes() const {
  owner_.FinishReading();
  bool selection = modes.count(smSelection) != 0;
  TCharRange r = owner_.GetSelection();
  int from = selection ? r.cpMin : 0;
  int to = selection ? r.cpMax : owner_.TextLength();
  if (Rich()) {
    std::string rtf = selection ? WriteRtfRange(*owner_.document(), from, to)
                                : WriteRtf(*owner_.document());
    if (modes.count(smNoObjects)) {
      // Without objects: kept groups go, text and pictures stay.
      TListDocument copy;
      QTextCursor c(&copy);
      ReadRtfInto(c, rtf, true);
      QTextCursor scan(&copy);
      for (int i = copy.characterCount() - 2; i >= 0; --i) {
        scan.setPosition(i);
        scan.setPosition(i + 1, QTextCursor::KeepAnchor);
        if (scan.charFormat().objectType() != QTextFormat::NoObject &&
            !scan.charFormat().isImageFormat())
          scan.removeSelectedText();
      }
      rtf = WriteRtf(copy);
    }
    return rtf;
  }
  std::u16string text = owner_.GetTextRange(from, to);
  std::u16string out;
  out.reserve(text.size() + 16);
  for (char16_t ch : text) {
    if (ch == u'\r') {
      out += u"\r\n";
    } else if (ch == 0x0B) {
      out += u"\r\n";
    } else if (ch != 0xFFFC) {
      out += ch;
    }
  }
  if (modes.count(smUnicode) && owner_.Level() >= 2) {
    std::string bytes;
    bytes.reserve(out.size() * 2);
    for (char16_t ch : out) {
      bytes.push_back(static_cast<char>(ch & 0xFF));
      bytes.push_back(static_cast<char>(ch >> 8));
    }
    return bytes;
  }
  return platform::WideToAnsi(out);
}

void TRichEditStrings::SaveToStream(platform::TStream& stream) const {
  std::string bytes;
  try {
    bytes = SaveToBytes();
  } catch (const EOutOfResources&) {
    throw;
  } catch (const std::exception&) {
    throw EOutOfResources("Failed to Save Stream");
  }
  try {
    if (!converter) {
      stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
      return;
    }
    std::int64_t done = 0;
    const auto size = static_cast<std::int64_t>(bytes.size());
    while (done < size) {
      const std::int64_t put = converter->ConvertWriteStream(stream, bytes.data() + done, size - done);
      if (put <= 0) throw EOutOfResources("Failed to Save Stream");
      done += put;
    }
  } catch (const std::exception&) {
    throw EOutOfResources("Failed to Save Stream");
  }
}

namespace {

// The format the file's extension has in the format list, giving the lines
// object that format's converter when it has none; anything else keeps the
// stream format.
TRichStreamFormat FormatForFile(const std::string& fileName, TRichStreamFormat current,
                                std::unique_ptr<TConversion>& converter) {
  TRichConversionFormat found;
  if (!FindConversionFormat(std::filesystem::path(fileName).extension().string(), found))
    return current;
  if (!converter) converter = found.ConversionClass();
  return found.PlainText ? sfPlainText : sfRichText;
}

}  // namespace

void TRichEditStrings::LoadFromFile(const std::string& fileName) {
  TRichStreamFormat saved = format;
  format = FormatForFile(fileName, format, converter);
  try {
    platform::TFileStream file(fileName, platform::fmOpenRead);
    LoadFromStream(file);
  } catch (...) {
    format = saved;
    converter.reset();
    throw;
  }
  format = saved;
}

void TRichEditStrings::SaveToFile(const std::string& fileName) const {
  auto* self = const_cast<TRichEditStrings*>(this);
  TRichStreamFormat saved = format;
  self->format = FormatForFile(fileName, format, self->converter);
  try {
    platform::TFileStream file(fileName, platform::fmCreate);
    SaveToStream(file);
  } catch (...) {
    self->format = saved;
    self->converter.reset();
    throw;
  }
  self->format = saved;
}

}  // namespace richedit
