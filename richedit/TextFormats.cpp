/*
 * Converts the RTF character and paragraph attributes to Qt's text formats and back, storing what
 * Qt lacks as user properties beside Qt's own values. ToQt and ApplyPara write both the exact RTF
 * value (half points, twips, underline kind) and the nearest Qt setting. FromQt and ParaOf read
 * the exact property first and fall back to Qt's setting only when it is absent, so formats Qt
 * made itself still convert. Hidden runs are a look that SetHidden lays over the format, which
 * FromQt takes off a copy before reading size and colour. Cell borders travel as a nested
 * QVariantList under one property.
 */
#include "richedit/TextFormats.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QList>
#include <QTextBlock>
#include <QTextList>
#include <QTextOption>

namespace richedit {
namespace {

// RtfColor holds red in its low byte, then green, then blue: 0x00FF8040 gives red 0x40, green
// 0x80, blue 0xFF.
QColor ToQColor(RtfColor c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

RtfColor FromQColor(const QColor& c) {
  return MakeRtfColor(c.red(), c.green(), c.blue());
}

QString ToQString(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

std::u16string ToU16(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size());
}

}  // namespace

bool IsHidden(const QTextCharFormat& f) {
  return f.boolProperty(kHidden);
}

bool IsProtected(const QTextCharFormat& f) {
  return f.boolProperty(kProtected);
}

void SetHidden(QTextCharFormat& f, bool hidden) {
  // Returning when already in the wanted state keeps a second hide from saving the 1-pixel look as
  // the real size and colour.
  if (hidden == IsHidden(f)) return;
  if (hidden) {
    f.setProperty(kHidden, true);
    // Only a size or colour the run actually set is saved, so showing it again adds no property it
    // never had.
    if (f.hasProperty(QTextFormat::FontPointSize))
      f.setProperty(kHiddenSavedSize, f.fontPointSize());
    if (f.hasProperty(QTextFormat::ForegroundBrush))
      f.setProperty(kHiddenSavedColor, f.foreground());
    // The point size is cleared so that the 1-pixel size is the only size left on the format.
    f.clearProperty(QTextFormat::FontPointSize);
    f.setProperty(QTextFormat::FontPixelSize, 1);
    f.setFontLetterSpacingType(QFont::PercentageSpacing);
    f.setFontLetterSpacing(1);
    f.setForeground(Qt::transparent);
    return;
  }
  // Showing clears every property the hidden look set, including any foreground, then puts back
  // the saved size and colour where they exist; a run hidden without its own colour comes back
  // with none.
  f.clearProperty(kHidden);
  f.clearProperty(QTextFormat::FontPixelSize);
  f.clearProperty(QTextFormat::FontLetterSpacing);
  f.clearProperty(QTextFormat::FontLetterSpacingType);
  f.clearProperty(QTextFormat::ForegroundBrush);
  if (f.hasProperty(kHiddenSavedSize)) f.setFontPointSize(f.doubleProperty(kHiddenSavedSize));
  if (f.hasProperty(kHiddenSavedColor)) f.setForeground(f.brushProperty(kHiddenSavedColor));
  // The saved values are dropped so a later hide starts from the run's current size and colour.
  f.clearProperty(kHiddenSavedSize);
  f.clearProperty(kHiddenSavedColor);
}

QTextCharFormat ToQt(const RtfCharFormat& f) {
  QTextCharFormat q;
  if (!f.fontName.empty()) q.setFontFamilies(QStringList{ToQString(f.fontName)});
  if (f.charset >= 0) q.setProperty(kCharset, f.charset);
  if (f.fontFamilyPitch) {
    q.setProperty(kPitch, f.fontFamilyPitch);
    // A pitch of 1 marks fixed pitch for Qt; the raw value stays in kPitch for the way back.
    q.setFontFixedPitch(f.fontFamilyPitch == 1);
  }
  // Half points become points: 21 gives 10.5, and because 21 is odd kHalfPoints keeps it, so
  // FromQt need not round.
  q.setFontPointSize(f.halfPoints / 2.0);
  if (f.halfPoints % 2) q.setProperty(kHalfPoints, f.halfPoints);
  if (f.bold) q.setFontWeight(QFont::Bold);
  if (f.italic) q.setFontItalic(true);
  if (f.strike) q.setFontStrikeOut(true);
  // Every kind other than none, dotted and wave draws as a single line; kUnderlineKind below keeps
  // the real kind for each one that is not solid.
  switch (f.underline) {
    case UnderlineKind::none:
      break;
    case UnderlineKind::dotted:
      q.setUnderlineStyle(QTextCharFormat::DotLine);
      break;
    case UnderlineKind::wave:
      q.setUnderlineStyle(QTextCharFormat::WaveUnderline);
      break;
    default:
      q.setUnderlineStyle(QTextCharFormat::SingleUnderline);
      break;
  }
  if (f.underline != UnderlineKind::none && f.underline != UnderlineKind::solid)
    q.setProperty(kUnderlineKind, static_cast<int>(f.underline));
  if (f.script == ScriptKind::sub) q.setVerticalAlignment(QTextCharFormat::AlignSubScript);
  if (f.script == ScriptKind::super) q.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
  if (f.offsetHalfPoints) {
    q.setProperty(kOffsetHalfPoints, f.offsetHalfPoints);
    // Qt's baseline offset is a percentage of the font size: an offset of 6 half points in
    // 24-half-point text gives 25; max(1, ...) keeps a size of 0 from dividing by zero.
    q.setBaselineOffset(100.0 * f.offsetHalfPoints / std::max(1, f.halfPoints));
  }
  if (f.color) q.setForeground(ToQColor(*f.color));
  if (f.backColor) q.setBackground(ToQColor(*f.backColor));
  if (f.isProtected) q.setProperty(kProtected, true);
  if (f.disabled) q.setProperty(kDisabled, true);
  if (f.revAuthor) q.setProperty(kRevAuthor, f.revAuthor);
  if (!f.link.empty()) {
    q.setAnchor(true);
    q.setAnchorHref(ToQString(f.link));
  }
  // Hiding comes last so that SetHidden saves the size and colour set above.
  if (f.hidden) SetHidden(q, true);
  return q;
}

RtfCharFormat FromQt(const QTextCharFormat& in) {
  // A copy with the hidden look taken off, so the size and colour read below are the run's real
  // ones; the hidden flag itself comes from the input.
  QTextCharFormat q = in;
  if (IsHidden(q)) SetHidden(q, false);
  RtfCharFormat f;
  f.hidden = IsHidden(in);
  QStringList families = q.fontFamilies().toStringList();
  if (!families.isEmpty()) f.fontName = ToU16(families.front());
  // -1 marks no character set; intProperty gives 0 for an absent property, which the other reads
  // below rely on.
  f.charset = q.hasProperty(kCharset) ? q.intProperty(kCharset) : -1;
  f.fontFamilyPitch = q.intProperty(kPitch);
  if (q.hasProperty(kHalfPoints)) {
    f.halfPoints = q.intProperty(kHalfPoints);
  } else if (q.hasProperty(QTextFormat::FontPointSize)) {
    // Without kHalfPoints the point size is rounded to half points: 12 pt gives 24.
    f.halfPoints = static_cast<int>(q.fontPointSize() * 2 + 0.5);
  }
  // DemiBold and heavier weights read as bold.
  f.bold = q.fontWeight() >= QFont::DemiBold;
  f.italic = q.fontItalic();
  f.strike = q.fontStrikeOut();
  // The kept kind wins over Qt's style; formats from Qt alone map their style back, and any style
  // other than dotted or wave reads as solid.
  if (q.hasProperty(kUnderlineKind)) {
    f.underline = static_cast<UnderlineKind>(q.intProperty(kUnderlineKind));
  } else if (q.fontUnderline() || q.underlineStyle() != QTextCharFormat::NoUnderline) {
    switch (q.underlineStyle()) {
      case QTextCharFormat::DotLine:
        f.underline = UnderlineKind::dotted;
        break;
      case QTextCharFormat::WaveUnderline:
        f.underline = UnderlineKind::wave;
        break;
      default:
        f.underline = UnderlineKind::solid;
    }
  }
  if (q.verticalAlignment() == QTextCharFormat::AlignSubScript) f.script = ScriptKind::sub;
  if (q.verticalAlignment() == QTextCharFormat::AlignSuperScript) f.script = ScriptKind::super;
  f.offsetHalfPoints = q.intProperty(kOffsetHalfPoints);
  // A brush with no style counts as no colour.
  if (q.hasProperty(QTextFormat::ForegroundBrush) && q.foreground().style() != Qt::NoBrush)
    f.color = FromQColor(q.foreground().color());
  if (q.hasProperty(QTextFormat::BackgroundBrush) && q.background().style() != Qt::NoBrush)
    f.backColor = FromQColor(q.background().color());
  f.isProtected = q.boolProperty(kProtected);
  f.disabled = q.boolProperty(kDisabled);
  f.revAuthor = q.intProperty(kRevAuthor);
  // Links the control found itself are not given back as links.
  if (q.isAnchor() && !q.anchorHref().isEmpty() && !q.boolProperty(kAutoLink)) f.link = ToU16(q.anchorHref());
  return f;
}

void ApplyPara(QTextBlockFormat& b, const RtfParaFormat& f) {
  switch (f.align) {
    case ParaAlign::left:
      b.setAlignment(Qt::AlignLeft);
      break;
    case ParaAlign::right:
      b.setAlignment(Qt::AlignRight);
      break;
    case ParaAlign::center:
      b.setAlignment(Qt::AlignHCenter);
      break;
    case ParaAlign::justify:
      b.setAlignment(Qt::AlignJustify);
      break;
  }
  // Zero means default: the property is cleared rather than stored, and ParaOf reads an absent
  // property as 0.
  auto keep = [&](int prop, int value) {
    if (value) b.setProperty(prop, value);
    else b.clearProperty(prop);
  };
  keep(kParaLeft, f.leftIndent);
  keep(kParaRight, f.rightIndent);
  keep(kParaFirst, f.firstIndent);
  keep(kParaBefore, f.spaceBefore);
  keep(kParaAfter, f.spaceAfter);
  keep(kParaLineSpacing, f.lineSpacing);
  keep(kParaLineMultiple, f.lineMultiple ? 1 : 0);
  keep(kParaNumbering, f.numbering);
  // A start of 1 is stored as absent; ParaOf then leaves numberingStart as RtfParaFormat
  // constructs it.
  keep(kParaNumberingStart, f.numberingStart == 1 ? 0 : f.numberingStart);
  keep(kParaNumberingTab, f.numberingTab);
  // Level and list id are kept only on a numbered paragraph.
  keep(kParaNumberingLevel, f.numbering ? f.numberingLevel : 0);
  keep(kParaListId, f.numbering ? f.listId : 0);
  keep(kParaStyle, f.styleNumber);
  if (f.numbering && !f.numberingText.empty())
    b.setProperty(kParaNumberingText,
                  QString::fromUtf16(f.numberingText.data(), static_cast<qsizetype>(f.numberingText.size())));
  else
    b.clearProperty(kParaNumberingText);
  // Twips become pixels at 15 twips per pixel: 1440 twips (an inch) give 96 pixels.
  b.setLeftMargin(TwipsToPixels(f.leftIndent));
  b.setRightMargin(TwipsToPixels(f.rightIndent));
  // A numbered paragraph's first line starts with the others: its mark is
  // drawn in the hanging indent (NumberingMarks.h).
  b.setTextIndent(f.numbering ? 0.0 : TwipsToPixels(f.firstIndent));
  b.setTopMargin(TwipsToPixels(f.spaceBefore));
  b.setBottomMargin(TwipsToPixels(f.spaceAfter));
  // RTF line spacing of 0 is single. With lineMultiple it counts 240 per single line, so 360 gives
  // 150 %. Otherwise a positive value is a minimum height, and a negative one is a fixed height of
  // its magnitude, so -300 gives exactly 20 pixels.
  if (f.lineSpacing == 0) {
    b.setLineHeight(100, QTextBlockFormat::SingleHeight);
  } else if (f.lineMultiple) {
    b.setLineHeight(f.lineSpacing * 100.0 / 240.0, QTextBlockFormat::ProportionalHeight);
  } else if (f.lineSpacing > 0) {
    b.setLineHeight(TwipsToPixels(f.lineSpacing), QTextBlockFormat::MinimumHeight);
  } else {
    b.setLineHeight(TwipsToPixels(-f.lineSpacing), QTextBlockFormat::FixedHeight);
  }
  if (f.tabs.empty()) {
    b.clearProperty(kParaTabs);
    b.clearProperty(QTextFormat::TabPositions);
  } else {
    // Tabs are kept twice: exact twips in kParaTabs for ParaOf, and left tabs in pixels for Qt's
    // layout.
    QList<int> tabs(f.tabs.begin(), f.tabs.end());
    b.setProperty(kParaTabs, QVariant::fromValue(tabs));
    QList<QTextOption::Tab> qtabs;
    for (int t : f.tabs) qtabs.append(QTextOption::Tab(TwipsToPixels(t), QTextOption::LeftTab));
    b.setTabPositions(qtabs);
  }
}

void SetCellBorders(QTextTableCellFormat& cell, const std::array<RtfBorder, 4>& borders) {
  // One entry per side in the order given, each {style, width, colour}; a side without colour gets
  // -1, which CellBordersOf reads back as none.
  QVariantList sides;
  bool any = false;
  for (const RtfBorder& b : borders) {
    any = any || !b.style.empty();
    sides.append(QVariant(QVariantList{QString::fromStdString(b.style), b.width,
                                       b.color ? static_cast<qint64>(*b.color) : qint64(-1)}));
  }
  // The property exists only when some side has a style, so a cell without borders carries
  // nothing.
  if (any)
    cell.setProperty(kCellBorders, sides);
  else
    cell.clearProperty(kCellBorders);
}

std::array<RtfBorder, 4> CellBordersOf(const QTextTableCellFormat& cell) {
  std::array<RtfBorder, 4> borders;
  // An absent property gives an empty list and so four default borders; at most four entries are
  // read, and an entry not of three items leaves that side default.
  const QVariantList sides = cell.property(kCellBorders).toList();
  for (qsizetype i = 0; i < sides.size() && i < 4; ++i) {
    const QVariantList side = sides[i].toList();
    if (side.size() != 3) continue;
    RtfBorder& b = borders[static_cast<size_t>(i)];
    b.style = side[0].toString().toStdString();
    b.width = side[1].toInt();
    const qint64 color = side[2].toLongLong();
    if (color >= 0) b.color = static_cast<RtfColor>(color);
  }
  return borders;
}

RtfParaFormat ParaOf(const QTextBlock& block) {
  QTextBlockFormat b = block.blockFormat();
  RtfParaFormat f;
  // Only the horizontal bits count; left or no alignment leaves align as RtfParaFormat sets it,
  // and right is tested before centre and justify.
  Qt::Alignment a = b.alignment() & Qt::AlignHorizontal_Mask;
  if (a & Qt::AlignRight) f.align = ParaAlign::right;
  else if (a & Qt::AlignHCenter) f.align = ParaAlign::center;
  else if (a & Qt::AlignJustify) f.align = ParaAlign::justify;
  // The exact twips property wins, and without it Qt's pixel value is converted. For a numbered
  // paragraph this matters: ApplyPara set its text indent to 0, while kParaFirst still holds the
  // real first indent.
  auto twips = [&](int prop, double pixels) {
    return b.hasProperty(prop) ? b.intProperty(prop) : PixelsToTwips(pixels);
  };
  f.leftIndent = twips(kParaLeft, b.leftMargin());
  f.rightIndent = twips(kParaRight, b.rightMargin());
  f.firstIndent = twips(kParaFirst, b.textIndent());
  f.spaceBefore = twips(kParaBefore, b.topMargin());
  f.spaceAfter = twips(kParaAfter, b.bottomMargin());
  f.lineSpacing = b.intProperty(kParaLineSpacing);
  f.lineMultiple = b.intProperty(kParaLineMultiple) != 0;
  // The twips list avoids the rounding of converting pixel tabs back.
  if (b.hasProperty(kParaTabs)) {
    for (int t : b.property(kParaTabs).value<QList<int>>()) f.tabs.push_back(t);
  } else {
    for (const QTextOption::Tab& t : b.tabPositions()) f.tabs.push_back(PixelsToTwips(t.position));
  }
  f.numbering = b.intProperty(kParaNumbering);
  if (b.hasProperty(kParaNumberingStart)) f.numberingStart = b.intProperty(kParaNumberingStart);
  f.numberingTab = b.intProperty(kParaNumberingTab);
  f.numberingLevel = b.intProperty(kParaNumberingLevel);
  f.listId = b.intProperty(kParaListId);
  f.styleNumber = b.intProperty(kParaStyle);
  if (b.hasProperty(kParaNumberingText)) {
    const QString text = b.stringProperty(kParaNumberingText);
    f.numberingText.assign(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
  }
  // A paragraph of a list Qt styled numbers as its list; those of the
  // reader's lists say their numbering themselves (one without it has had
  // its numbering taken off).
  if (!b.hasProperty(kParaNumbering) && block.textList() &&
      !block.textList()->format().hasProperty(kListNumbering)) {
    // Qt's decimal, alpha and roman styles map to numbering kinds 2 to 6; any other style reads as
    // 1.
    switch (block.textList()->format().style()) {
      case QTextListFormat::ListDecimal:
        f.numbering = 2;
        break;
      case QTextListFormat::ListLowerAlpha:
        f.numbering = 3;
        break;
      case QTextListFormat::ListUpperAlpha:
        f.numbering = 4;
        break;
      case QTextListFormat::ListLowerRoman:
        f.numbering = 5;
        break;
      case QTextListFormat::ListUpperRoman:
        f.numbering = 6;
        break;
      default:
        f.numbering = 1;
    }
  }
  return f;
}

}  // namespace richedit
