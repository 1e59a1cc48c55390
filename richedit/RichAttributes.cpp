/*
 * Gives the rich-edit control's character and paragraph attribute objects their property reads and
 * writes over Qt's text formats. Character reads go through Read, which turns the format of the
 * selection's first character, the typing format or the default font into an RtfCharFormat.
 * Character writes go through Write, which runs a change callback on the typing format, or on each
 * fragment of the selection in one undo step after the protection check, and then on the typing
 * format too. Paragraph reads take the caret's block through ParaOf; paragraph writes edit an
 * RtfParaFormat per selected block and store it back with ApplyPara.
 */
#include "richedit/RichAttributes.h"

#include <QFontInfo>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>
#include <cmath>

#include "richedit/RichEdit.h"
#include "richedit/TextFormats.h"

namespace richedit {
namespace {

// Block-format properties of this file's own: only the numbering-style and table-style accessors
// below read or write them, and they bypass RtfParaFormat.
constexpr int kNumberingStyle = QTextFormat::UserProperty + 0x5310;
constexpr int kTableStyle = QTextFormat::UserProperty + 0x5311;

QString ToQ(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// A plain cast, so an RtfColor and a TColor must share the same value layout.
TColor FromRtf(RtfColor c) {
  return static_cast<TColor>(c);
}

// The cursor whose format an attribute object reads and writes.
QTextCursor TargetCursor(TCustomRichEdit20& owner, TRichAttributeType type) {
  QTextCursor c = owner.textCursor();
  // A caret with no selection under atWord widens to the word it stands in; a caret between two
  // spaces may select nothing, and callers then fall back to the typing format.
  if (type == atWord && !c.hasSelection()) c.select(QTextCursor::WordUnderCursor);
  return c;
}

int ScreenDpi(const TCustomRichEdit20& owner) {
  QScreen* s = owner.screen();
  // Falls back to 96 when the control is not on a screen yet; a fractional logical DPI is rounded,
  // e.g. 95.6 becomes 96.
  return s ? static_cast<int>(std::lround(s->logicalDotsPerInchY())) : 96;
}

}  // namespace

// ---- character attributes ---------------------------------------------------

bool TRichTextAttributes::Level2() const {
  // Level 1 controls make every level-2 property read neutral and ignore its writes.
  return owner_.Level() >= 2;
}

RtfCharFormat TRichTextAttributes::Read() const {
  if (type_ == atDefaultText) {
    // The document's default font is the base and the typing format is merged over it, so
    // properties the typing format leaves unset read as the default font's.
    QTextCharFormat f;
    f.setFont(owner_.document()->defaultFont());
    f.merge(owner_.currentCharFormat());
    return FromQt(f);
  }
  QTextCursor c = TargetCursor(owner_, type_);
  // A selection reads as its first character's format; a caret as the
  // format typing would use.
  if (c.hasSelection()) {
    QTextCursor first(owner_.document());
    // A cursor's charFormat is that of the character before its position, so selectionStart() + 1
    // reads the selection's first character.
    first.setPosition(c.selectionStart() + 1);
    return FromQt(first.charFormat());
  }
  return FromQt(owner_.currentCharFormat());
}

void TRichTextAttributes::Write(const std::function<void(QTextCharFormat&)>& change,
                                bool protectionOnly) {
  QTextDocument* doc = owner_.document();
  if (type_ == atDefaultText) {
    // The change runs on the typing format, and only the font part of the result is merged onto
    // the document's default font; colour and other non-font properties stay in the typing format
    // alone.
    QTextCharFormat f = owner_.currentCharFormat();
    change(f);
    QFont font = doc->defaultFont();
    font = f.font().resolve(font);
    doc->setDefaultFont(font);
    owner_.setCurrentCharFormat(f);
    return;
  }
  QTextCursor c = TargetCursor(owner_, type_);
  // With no selection, only the format the next typed text gets changes; the document's text is
  // untouched.
  if (!c.hasSelection()) {
    QTextCharFormat f = owner_.currentCharFormat();
    change(f);
    owner_.setCurrentCharFormat(f);
    return;
  }
  // Changing the protection itself is always allowed; other changes of
  // protected text ask first.
  if (!protectionOnly &&
      !owner_.ProtectChange(TProtectMessage::setCharFormat, c.selectionStart(), c.selectionEnd()))
    return;
  // Each run keeps what the change does not touch (hidden runs their real
  // size and colour), so the change goes fragment by fragment.
  int from = c.selectionStart(), to = c.selectionEnd();
  c.beginEditBlock();
  // Ranges and new formats are collected first, because setting a format while walking the
  // fragments would split or merge the very fragments being walked.
  std::vector<std::pair<std::pair<int, int>, QTextCharFormat>> runs;
  // A block that starts exactly at `to` is visited, but each of its fragments clips to an empty
  // range and is skipped.
  for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() <= to; b = b.next()) {
    for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
      QTextFragment fr = it.fragment();
      // Clips the fragment to the selection: a fragment from 5 to 15 under a selection from 8 to
      // 20 gives the run 8 to 15.
      int s = std::max(from, fr.position()), e = std::min(to, fr.position() + fr.length());
      if (s >= e) continue;
      QTextCharFormat f = fr.charFormat();
      change(f);
      runs.push_back({{s, e}, f});
    }
  }
  QTextCursor w(doc);
  for (auto& [range, f] : runs) {
    w.setPosition(range.first);
    w.setPosition(range.second, QTextCursor::KeepAnchor);
    w.setCharFormat(f);
  }
  c.endEditBlock();
  // The typing format gets the same change, so text typed after the call matches the changed
  // selection.
  QTextCharFormat typing = owner_.currentCharFormat();
  change(typing);
  owner_.setCurrentCharFormat(typing);
}

int TRichTextAttributes::GetCharset() const {
  int cs = Read().charset;
  // A negative charset reads as 134, the same value the font Assign takes by default.
  return cs < 0 ? 134 : cs;
}
void TRichTextAttributes::SetCharset(int charset) {
  Write([&](QTextCharFormat& f) { f.setProperty(kCharset, charset); });
}

bool TRichTextAttributes::GetProtected() const {
  return Read().isProtected;
}
void TRichTextAttributes::SetProtected(bool on) {
  Write([&](QTextCharFormat& f) {
    // Write is told this is a protection-only change, so it skips the protection prompt that would
    // otherwise block unprotecting protected text.
    if (on) f.setProperty(kProtected, true);
    else f.clearProperty(kProtected);
  }, true);
}

bool TRichTextAttributes::GetLink() const {
  return Level2() && !Read().link.empty();
}
void TRichTextAttributes::SetLink(bool on) {
  if (!Level2()) return;
  Write([&](QTextCharFormat& f) {
    if (on) {
      f.setAnchor(true);
      // An existing target is kept; only a link with none gets the fixed placeholder href.
      if (f.anchorHref().isEmpty()) f.setAnchorHref(QStringLiteral("link"));
    } else {
      f.setAnchor(false);
      // Both the anchor flag and its target go, so GetLink's test on the link text reads false
      // afterwards.
      f.setAnchorHref(QString());
    }
  });
}

int TRichTextAttributes::GetRevAuthorIndex() const {
  return Read().revAuthor;
}
void TRichTextAttributes::SetRevAuthorIndex(int index) {
  if (!Level2()) return;
  Write([&](QTextCharFormat& f) { f.setProperty(kRevAuthor, index); });
}

bool TRichTextAttributes::GetHidden() const {
  return Level2() && Read().hidden;
}
void TRichTextAttributes::SetHidden(bool on) {
  if (!Level2()) return;
  // The free function richedit::SetHidden is called, not this member, which would recurse.
  Write([&](QTextCharFormat& f) { richedit::SetHidden(f, on); });
}

bool TRichTextAttributes::GetDisabled() const {
  return Level2() && Read().disabled;
}
void TRichTextAttributes::SetDisabled(bool on) {
  if (!Level2()) return;
  Write([&](QTextCharFormat& f) {
    if (on) f.setProperty(kDisabled, true);
    else f.clearProperty(kDisabled);
  });
}

TColor TRichTextAttributes::GetColor() const {
  RtfCharFormat f = Read();
  return f.color ? FromRtf(*f.color) : clWindowText;
}
void TRichTextAttributes::SetColor(TColor color) {
  Write([&](QTextCharFormat& f) {
    // Hiding is lifted around the change and put back after it, so the new colour is set on the
    // visible format and hiding then applies to it as it does to any run.
    bool hidden = IsHidden(f);
    if (hidden) richedit::SetHidden(f, false);
    // The two "automatic" colours clear the brush, so the text follows the palette's text colour
    // instead of holding a fixed one.
    if (color == clWindowText || color == clDefault) f.clearProperty(QTextFormat::ForegroundBrush);
    else f.setForeground(QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF));
    if (hidden) richedit::SetHidden(f, true);
  });
}

TColor TRichTextAttributes::GetBackColor() const {
  if (!Level2()) return clWindow;
  RtfCharFormat f = Read();
  return f.backColor ? FromRtf(*f.backColor) : clWindow;
}
void TRichTextAttributes::SetBackColor(TColor color) {
  if (!Level2()) return;
  Write([&](QTextCharFormat& f) {
    // Clearing rather than painting clWindow leaves the run without its own background, so it
    // shows whatever is behind it.
    if (color == clWindow || color == clDefault) f.clearProperty(QTextFormat::BackgroundBrush);
    else f.setBackground(QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF));
  });
}

std::u16string TRichTextAttributes::GetName() const {
  RtfCharFormat f = Read();
  if (!f.fontName.empty()) return f.fontName;
  QString family = owner_.document()->defaultFont().family();
  // family.utf16() is used as UTF-16 code units of the stated size, so the string carries no
  // terminator.
  return std::u16string(reinterpret_cast<const char16_t*>(family.utf16()), family.size());
}
void TRichTextAttributes::SetName(const std::u16string& name) {
  // Names longer than 31 characters are cut, e.g. a 40-character family keeps its first 31.
  std::u16string cut = name.substr(0, 31);
  Write([&](QTextCharFormat& f) { f.setFontFamilies(QStringList{ToQ(cut)}); });
}

TFontStyles TRichTextAttributes::GetStyle() const {
  RtfCharFormat f = Read();
  TFontStyles s;
  if (f.bold) s.insert(fsBold);
  if (f.italic) s.insert(fsItalic);
  if (f.underline != UnderlineKind::none) s.insert(fsUnderline);
  if (f.strike) s.insert(fsStrikeOut);
  return s;
}
void TRichTextAttributes::SetStyle(const TFontStyles& style) {
  Write([&](QTextCharFormat& f) {
    f.setFontWeight(style.count(fsBold) ? QFont::Bold : QFont::Normal);
    f.setFontItalic(style.count(fsItalic) != 0);
    f.setFontStrikeOut(style.count(fsStrikeOut) != 0);
    if (style.count(fsUnderline)) {
      // An underline already set in another style (dotted, wave) is kept, so turning fsUnderline
      // on again does not flatten it to a single line.
      if (f.underlineStyle() == QTextCharFormat::NoUnderline)
        f.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    } else {
      f.setUnderlineStyle(QTextCharFormat::NoUnderline);
      // Turning the underline off also drops the recorded word or double kind, so a later single
      // underline does not read back as one of them.
      f.clearProperty(kUnderlineKind);
    }
  });
}

TUnderlineType TRichTextAttributes::GetUnderlineType() const {
  if (!Level2()) return utNone;
  return static_cast<TUnderlineType>(Read().underline);
}
void TRichTextAttributes::SetUnderlineType(TUnderlineType type) {
  if (!Level2()) return;
  Write([&](QTextCharFormat& f) {
    switch (type) {
      case utNone:
        f.setUnderlineStyle(QTextCharFormat::NoUnderline);
        break;
      case utDotted:
        f.setUnderlineStyle(QTextCharFormat::DotLine);
        break;
      case utWave:
        f.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        break;
      default:
        // utSolid, utWord and utDouble all draw as Qt's single underline; the property below is
        // what tells the word and double kinds apart on reading.
        f.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    }
    if (type == utWord || type == utDouble) f.setProperty(kUnderlineKind, static_cast<int>(type));
    else f.clearProperty(kUnderlineKind);
  });
}

int TRichTextAttributes::GetOffset() const {
  // Offsets are kept in half-points, so this halves them with truncation toward zero: 6 reads 3
  // points, -5 reads -2.
  return Read().offsetHalfPoints * 10 / 20;  // half-points to twips, then points
}
void TRichTextAttributes::SetOffset(int points) {
  Write([&](QTextCharFormat& f) {
    int half = points * 2;
    if (half) f.setProperty(kOffsetHalfPoints, half);
    else f.clearProperty(kOffsetHalfPoints);
    // Qt's baseline offset is a percentage of the font size; a format without its own point size
    // is treated as 12 points.
    double size = f.hasProperty(QTextFormat::FontPointSize) ? f.fontPointSize() : 12.0;
    // E.g. 3 points raised on 12-point text gives half 6 and a baseline offset of 25 percent; 0
    // clears both the property and the offset.
    f.setBaselineOffset(half ? 100.0 * points / size : 0.0);
  });
}

int TRichTextAttributes::GetSize() const {
  return Read().halfPoints / 2;
}
void TRichTextAttributes::SetSize(int points) {
  // Zero and negative sizes leave every format as it was.
  if (points <= 0) return;
  Write([&](QTextCharFormat& f) {
    // The half-point property is dropped so the point size set now is the one that reads back.
    f.clearProperty(kHalfPoints);
    // A hidden run keeps its size in the saved-size property and only gets it back when unhidden,
    // so the size goes there instead of onto the font.
    if (IsHidden(f)) f.setProperty(kHiddenSavedSize, static_cast<double>(points));
    else f.setFontPointSize(points);
  });
}

int TRichTextAttributes::GetHeight() const {
  // Points to screen pixels: 12 points at 96 DPI is 16 pixels; at 120 DPI it is 20.
  return static_cast<int>(std::lround(GetSize() * ScreenDpi(owner_) / 72.0));
}
void TRichTextAttributes::SetHeight(int pixels) {
  // The inverse rounding: 16 pixels at 96 DPI is 12 points; SetSize then ignores a result of 0 or
  // less.
  SetSize(static_cast<int>(std::lround(pixels * 72.0 / ScreenDpi(owner_))));
}

TFontPitch TRichTextAttributes::GetPitch() const {
  // Only the low two bits count: 1 reads fixed, 2 variable, and 0 or 3 default.
  int p = Read().fontFamilyPitch & 3;
  return p == 1 ? fpFixed : p == 2 ? fpVariable : fpDefault;
}

TSubscriptStyle TRichTextAttributes::GetSubscriptStyle() const {
  if (!Level2()) return ssNone;
  switch (Read().script) {
    case ScriptKind::sub:
      return ssSubscript;
    case ScriptKind::super:
      return ssSuperscript;
    default:
      return ssNone;
  }
}
void TRichTextAttributes::SetSubscriptStyle(TSubscriptStyle style) {
  if (!Level2()) return;
  Write([&](QTextCharFormat& f) {
    f.setVerticalAlignment(style == ssSubscript     ? QTextCharFormat::AlignSubScript
                           : style == ssSuperscript ? QTextCharFormat::AlignSuperScript
                                                    : QTextCharFormat::AlignNormal);
  });
}

TRichConsistentAttributes TRichTextAttributes::GetConsistentAttributes() const {
  TRichConsistentAttributes result;
  // The default format has no range to compare, so it reports no attribute as consistent.
  if (type_ == atDefaultText) return result;
  QTextCursor c = TargetCursor(owner_, type_);
  std::vector<RtfCharFormat> formats;
  QTextDocument* doc = owner_.document();
  if (!c.hasSelection()) {
    formats.push_back(FromQt(owner_.currentCharFormat()));
  } else {
    int from = c.selectionStart(), to = c.selectionEnd();
    // Unlike Write, this walk stops before a block that starts at `to`, and only fragments
    // overlapping the selection are gathered.
    for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() < to; b = b.next())
      for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
        QTextFragment fr = it.fragment();
        if (fr.position() < to && fr.position() + fr.length() > from)
          formats.push_back(FromQt(fr.charFormat()));
      }
  }
  if (formats.empty()) return result;
  // Compares each gathered format's member with the first one's, so a single fragment or a caret
  // marks every attribute consistent.
  auto same = [&](auto member) {
    for (const RtfCharFormat& f : formats)
      if (!(f.*member == formats.front().*member)) return false;
    return true;
  };
  // Bold and weight are one member here, so both are reported together; level 1 then takes
  // caWeight out again below.
  if (same(&RtfCharFormat::bold)) result.insert(caBold), result.insert(caWeight);
  if (same(&RtfCharFormat::color)) result.insert(caColor);
  if (same(&RtfCharFormat::fontName)) result.insert(caFace);
  if (same(&RtfCharFormat::italic)) result.insert(caItalic);
  if (same(&RtfCharFormat::halfPoints)) result.insert(caSize);
  if (same(&RtfCharFormat::strike)) result.insert(caStrikeOut);
  if (same(&RtfCharFormat::underline)) result.insert(caUnderline);
  if (same(&RtfCharFormat::isProtected)) result.insert(caProtected);
  if (same(&RtfCharFormat::offsetHalfPoints)) result.insert(caOffset);
  if (same(&RtfCharFormat::hidden)) result.insert(caHidden);
  if (Level2()) {
    if (same(&RtfCharFormat::link)) result.insert(caLink);
    if (same(&RtfCharFormat::backColor)) result.insert(caBackColor);
    if (same(&RtfCharFormat::disabled)) result.insert(caDisabled);
    if (same(&RtfCharFormat::script)) result.insert(caSubscript);
    if (same(&RtfCharFormat::revAuthor)) result.insert(caRevAuthor);
  } else {
    result.erase(caWeight);
  }
  return result;
}

void TRichTextAttributes::Assign(const QFont& font, TColor color, int charset) {
  Write([&](QTextCharFormat& f) {
    bool hidden = IsHidden(f);
    if (hidden) richedit::SetHidden(f, false);
    f.setFontFamilies(QStringList{font.family().left(31)});
    // Qt reports a negative point size for fonts sized in pixels, so those fonts leave the run's
    // size as it is.
    if (font.pointSizeF() > 0) {
      f.setFontPointSize(font.pointSizeF());
      f.clearProperty(kHalfPoints);
    }
    f.setFontWeight(font.weight());
    f.setFontItalic(font.italic());
    f.setFontUnderline(font.underline());
    f.setFontStrikeOut(font.strikeOut());
    f.setProperty(kCharset, charset);
    // Only fixed pitch is recorded, as 1; every other font gets 0, which GetPitch reads as
    // fpDefault.
    f.setProperty(kPitch, font.fixedPitch() ? 1 : 0);
    if (color == clWindowText || color == clDefault) f.clearProperty(QTextFormat::ForegroundBrush);
    else f.setForeground(QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF));
    if (hidden) richedit::SetHidden(f, true);
  });
}

void TRichTextAttributes::Assign(const TRichTextAttributes& other) {
  RtfCharFormat source = other.Read();
  // The other object's format is read whole through RtfCharFormat and turned back into one Qt
  // format that replaces each run's.
  QTextCharFormat whole = ToQt(source);
  Write([&](QTextCharFormat& f) {
    QTextCharFormat keep = f;
    f = whole;
    // The object a character stands for is not an attribute.
    if (keep.objectType() != QTextFormat::NoObject) {
      // For an object character the copied attributes are merged onto its own format, so the
      // object's properties survive while every attribute is still taken over.
      QTextCharFormat merged = keep;
      merged.merge(whole);
      f = merged;
    }
  });
}

void TRichTextAttributes::AssignTo(QFont& font) const {
  RtfCharFormat f = Read();
  font.setFamily(ToQ(GetName()));
  // setPointSize takes whole points, so a 21 half-point size becomes 10 points.
  font.setPointSize(f.halfPoints / 2);
  font.setBold(f.bold);
  font.setItalic(f.italic);
  font.setUnderline(f.underline != UnderlineKind::none);
  font.setStrikeOut(f.strike);
  font.setFixedPitch(GetPitch() == fpFixed);
}

// ---- paragraph attributes ------------------------------------------------------

RtfParaFormat TRichParaAttributes::Read() const {
  // The paragraph read is always the caret's block, even when a selection spans several.
  return ParaOf(owner_.textCursor().block());
}

void TRichParaAttributes::Write(const std::function<void(RtfParaFormat&)>& change) {
  QTextCursor c = owner_.textCursor();
  QTextDocument* doc = owner_.document();
  // Without a selection from equals to, so only the caret's block is changed.
  int from = c.selectionStart(), to = c.selectionEnd();
  QTextCursor w(doc);
  w.beginEditBlock();
  for (QTextBlock b = doc->findBlock(from); b.isValid(); b = b.next()) {
    RtfParaFormat f = ParaOf(b);
    change(f);
    QTextBlockFormat bf = b.blockFormat();
    ApplyPara(bf, f);
    // A paragraph whose numbering is taken off or changed leaves the list it
    // was read in: the list counts on without it.
    if (const QTextList* list = b.textList();
        list && list->format().hasProperty(kListNumbering) &&
        list->format().intProperty(kListNumbering) != ListKind(f.numbering))
      bf.setObjectIndex(-1);
    // In a right-to-left control left and right are swapped, so a stored left alignment shows on
    // the reading start side.
    if (owner_.layoutDirection() == Qt::RightToLeft) {
      Qt::Alignment a = bf.alignment();
      if (a & Qt::AlignLeft) bf.setAlignment((a & ~Qt::AlignLeft) | Qt::AlignRight);
      else if (a & Qt::AlignRight) bf.setAlignment((a & ~Qt::AlignRight) | Qt::AlignLeft);
    }
    w.setPosition(b.position());
    w.setBlockFormat(bf);
    // Stops after the block holding `to`, or after one starting at or beyond it, so a selection
    // ending at a block's start still includes that block.
    if (b.contains(to) || b.position() >= to) break;
  }
  w.endEditBlock();
}

TParaAlignment TRichParaAttributes::GetAlignment() const {
  return static_cast<TParaAlignment>(Read().align);
}
void TRichParaAttributes::SetAlignment(TParaAlignment a) {
  Write([&](RtfParaFormat& f) { f.align = static_cast<ParaAlign>(a); });
}

TRichNumbering TRichParaAttributes::GetNumbering() const {
  int n = Read().numbering;
  // A level-1 control has only bullets, so every numbering kind reads as nsBulletA.
  if (owner_.Level() < 2 && n) return nsBulletA;
  return static_cast<TRichNumbering>(n);
}
void TRichParaAttributes::SetNumbering(TRichNumbering n) {
  if (owner_.Level() < 2 && n != nsNoneA) n = nsBulletA;
  Write([&](RtfParaFormat& f) {
    // The following lines' indent (offset) is 0 without numbering and at least 10 points with it.
    int start = f.leftIndent + f.firstIndent;
    int offset = -f.firstIndent;
    if (n == nsNoneA) offset = 0;
    else if (offset < 200) offset = 200;
    f.firstIndent = -offset;
    f.leftIndent = start + offset;
    f.numbering = n;
  });
}

int TRichParaAttributes::GetNumberingStyle() const {
  if (owner_.Level() < 2) return 0x200;
  return owner_.textCursor().block().blockFormat().intProperty(kNumberingStyle);
}
void TRichParaAttributes::SetNumberingStyle(int style) {
  if (owner_.Level() < 2) return;
  QTextCursor c = owner_.textCursor();
  QTextBlockFormat bf;
  // Only the low 16 bits are kept: 0x12345 is stored as 0x2345.
  bf.setProperty(kNumberingStyle, style & 0xFFFF);
  // mergeBlockFormat touches only this property and applies it to every block the selection
  // covers, without the list handling or alignment swap of Write.
  c.mergeBlockFormat(bf);
}

int TRichParaAttributes::GetNumberingTab() const {
  return Read().numberingTab / 20;
}
void TRichParaAttributes::SetNumberingTab(int points) {
  if (owner_.Level() < 2) return;
  Write([&](RtfParaFormat& f) { f.numberingTab = points * 20; });
}

int TRichParaAttributes::GetNumberingStart() const {
  return Read().numberingStart;
}
void TRichParaAttributes::SetNumberingStart(int start) {
  Write([&](RtfParaFormat& f) { f.numberingStart = start; });
}

int TRichParaAttributes::GetFirstIndent() const {
  RtfParaFormat f = Read();
  return (f.leftIndent + f.firstIndent) / 20;
}
void TRichParaAttributes::SetFirstIndent(int points) {
  Write([&](RtfParaFormat& f) {
    int offset = -f.firstIndent;
    // The hanging offset is kept and the first line moved: 10 points with an offset of 200 gives
    // leftIndent 400 and, with firstIndent -200, a first line at 200 twips.
    f.leftIndent = points * 20 + offset;
  });
}

int TRichParaAttributes::GetLeftIndent() const {
  return -Read().firstIndent / 20;
}
void TRichParaAttributes::SetLeftIndent(int points) {
  Write([&](RtfParaFormat& f) {
    // The first line's position is kept while the following lines move: start 100 and 15 points
    // gives firstIndent -300 and leftIndent 400.
    int start = f.leftIndent + f.firstIndent;
    f.firstIndent = -points * 20;
    f.leftIndent = start + points * 20;
  });
}

int TRichParaAttributes::GetRightIndent() const {
  return Read().rightIndent / 20;
}
void TRichParaAttributes::SetRightIndent(int points) {
  Write([&](RtfParaFormat& f) { f.rightIndent = points * 20; });
}

int TRichParaAttributes::GetSpaceBefore() const {
  return Read().spaceBefore / 20;
}
void TRichParaAttributes::SetSpaceBefore(int points) {
  if (owner_.Level() < 2) return;
  Write([&](RtfParaFormat& f) { f.spaceBefore = points * 20; });
}

int TRichParaAttributes::GetSpaceAfter() const {
  return Read().spaceAfter / 20;
}
void TRichParaAttributes::SetSpaceAfter(int points) {
  if (owner_.Level() < 2) return;
  Write([&](RtfParaFormat& f) { f.spaceAfter = points * 20; });
}

int TRichParaAttributes::GetHeadingStyle() const {
  return owner_.Level() < 3 ? 0 : Read().styleNumber;
}
void TRichParaAttributes::SetHeadingStyle(int style) {
  if (owner_.Level() < 3) return;
  Write([&](RtfParaFormat& f) { f.styleNumber = style; });
}

int TRichParaAttributes::GetLineSpacing() const {
  // The sign only tells exact spacing from at-least spacing, so both read as the same number of
  // points.
  return std::abs(Read().lineSpacing) / 20;
}
void TRichParaAttributes::SetLineSpacing(int points) {
  Write([&](RtfParaFormat& f) {
    int twips = points * 20;
    // The rule is read from the caret's paragraph, so each paragraph in the selection gets the new
    // spacing in that paragraph's form.
    TLineSpacingRule rule = GetLineSpacingRule();
    if (rule == lsSpecified) f.lineSpacing = -twips;
    else if (rule == lsSpecifiedOrMore || rule == lsMultiple) f.lineSpacing = twips;
    else if (twips) f.lineSpacing = twips, f.lineMultiple = false;
  });
}

TLineSpacingRule TRichParaAttributes::GetLineSpacingRule() const {
  RtfParaFormat f = Read();
  if (f.lineSpacing == 0) return lsSingle;
  if (f.lineMultiple) {
    if (f.lineSpacing == 360) return lsOneAndHalf;
    if (f.lineSpacing == 480) return lsDouble;
    return lsMultiple;
  }
  // With lineMultiple false, a positive value is a minimum and a negative one is exact.
  return f.lineSpacing > 0 ? lsSpecifiedOrMore : lsSpecified;
}
void TRichParaAttributes::SetLineSpacingRule(TLineSpacingRule rule) {
  Write([&](RtfParaFormat& f) {
    // The magnitude carries over between rules; a paragraph without spacing gets 240 under any of
    // the last three rules.
    int spacing = std::abs(f.lineSpacing);
    switch (rule) {
      case lsSingle:
        f.lineSpacing = 0, f.lineMultiple = false;
        break;
      case lsOneAndHalf:
        f.lineSpacing = 360, f.lineMultiple = true;
        break;
      case lsDouble:
        f.lineSpacing = 480, f.lineMultiple = true;
        break;
      case lsSpecifiedOrMore:
        f.lineSpacing = spacing ? spacing : 240, f.lineMultiple = false;
        break;
      case lsSpecified:
        f.lineSpacing = -(spacing ? spacing : 240), f.lineMultiple = false;
        break;
      case lsMultiple:
        f.lineSpacing = spacing ? spacing : 240, f.lineMultiple = true;
        break;
    }
  });
}

int TRichParaAttributes::GetTab(int index) const {
  RtfParaFormat f = Read();
  // A missing index reads 0, the same as a tab stop that is stored as 0.
  if (index < 0 || index >= static_cast<int>(f.tabs.size())) return 0;
  return f.tabs[index] / 20;
}
void TRichParaAttributes::SetTab(int index, int points) {
  if (index < 0 || index > 31) return;
  Write([&](RtfParaFormat& f) {
    // Setting tab 5 on a paragraph with two tabs grows the list to six, filling tabs 2 to 4 with
    // 0.
    if (static_cast<int>(f.tabs.size()) < index + 1) f.tabs.resize(index + 1, 0);
    f.tabs[index] = points * 20;
  });
}

int TRichParaAttributes::GetTabCount() const {
  return static_cast<int>(Read().tabs.size());
}
void TRichParaAttributes::SetTabCount(int count) {
  // Counts are clamped to 0 through 32, and growing pads with tab stops of 0.
  count = std::clamp(count, 0, 32);
  Write([&](RtfParaFormat& f) { f.tabs.resize(count, 0); });
}

TParaTableStyle TRichParaAttributes::GetTableStyle() const {
  if (owner_.Level() < 2) return tsNone;
  int bits = owner_.textCursor().block().blockFormat().intProperty(kTableStyle);
  // Only these exact values map back; any other bit pattern, including a mixed one, reads tsNone.
  if (bits == 0xC000) return tsTableRow;
  if (bits == 0x8000) return tsTableCellEnd;
  if (bits == 0x4000) return tsTableCell;
  return tsNone;
}
void TRichParaAttributes::SetTableStyle(TParaTableStyle style) {
  if (owner_.Level() < 2) return;
  // Indexed by TParaTableStyle in declaration order, so the table must change with the enum.
  static const int bits[] = {0, 0xC000, 0x8000, 0x4000};
  QTextCursor c = owner_.textCursor();
  QTextBlockFormat bf;
  bf.setProperty(kTableStyle, bits[style]);
  c.mergeBlockFormat(bf);
}

void TRichParaAttributes::Assign(const TRichParaAttributes& other) {
  RtfParaFormat source = other.Read();
  Write([&](RtfParaFormat& f) {
    // Table membership and depth belong to where the paragraph stands, not to its format, so they
    // survive the copy.
    bool inTable = f.inTable;
    int tableDepth = f.tableDepth;
    f = source;
    f.inTable = inTable;
    f.tableDepth = tableDepth;
  });
}

}  // namespace richedit
