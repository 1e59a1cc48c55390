#pragma once
// The character and paragraph attribute objects of the rich-edit control:
// plain property access on the selection (atSelected), the word at the
// selection (atWord) or the control's default format (atDefaultText), and on
// the paragraphs of the selection.
//
// Sizes, offsets and indents are points outside, twips inside; point reads
// drop the remainder. Properties tied to feature level 2 read their neutral
// value and ignore writes at level 1.
//
// GUI thread only; owned by their control.

#include <QFont>
#include <QTextCharFormat>
#include <functional>
#include <set>
#include <string>

#include "richedit/RichEditTypes.h"
#include "richedit/RtfFormat.h"

namespace richedit {

class TCustomRichEdit20;

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = std::set<TFontStyle>;
enum TFontPitch { fpDefault, fpVariable, fpFixed };
enum TUnderlineType { utNone, utSolid, utWord, utDouble, utDotted, utWave };
enum TSubscriptStyle { ssNone, ssSubscript, ssSuperscript };
enum TRichConsistentAttribute {
  caBold, caColor, caFace, caItalic, caSize, caStrikeOut, caUnderline, caProtected, caOffset,
  caHidden, caLink, caBackColor, caDisabled, caWeight, caSubscript, caRevAuthor
};
using TRichConsistentAttributes = std::set<TRichConsistentAttribute>;

class TRichTextAttributes {
 public:
  TRichTextAttributes(TCustomRichEdit20& owner, TRichAttributeType type)
      : owner_(owner), type_(type) {}

  TRichAttributeType Type() const { return type_; }

  int GetCharset() const;
  void SetCharset(int charset);
  bool GetProtected() const;
  void SetProtected(bool on);
  bool GetLink() const;
  void SetLink(bool on);
  int GetRevAuthorIndex() const;
  void SetRevAuthorIndex(int index);
  bool GetHidden() const;
  void SetHidden(bool on);
  bool GetDisabled() const;
  void SetDisabled(bool on);
  TColor GetColor() const;
  void SetColor(TColor color);
  TColor GetBackColor() const;
  void SetBackColor(TColor color);
  std::u16string GetName() const;
  void SetName(const std::u16string& name);  // cut to 31 characters
  TFontStyles GetStyle() const;
  void SetStyle(const TFontStyles& style);
  TUnderlineType GetUnderlineType() const;
  void SetUnderlineType(TUnderlineType type);
  int GetOffset() const;
  void SetOffset(int points);
  int GetSize() const;
  void SetSize(int points);
  int GetHeight() const;
  void SetHeight(int pixels);
  TFontPitch GetPitch() const;
  void SetPitch(TFontPitch) {}  // written with an empty mask: the pitch stays
  TSubscriptStyle GetSubscriptStyle() const;
  void SetSubscriptStyle(TSubscriptStyle style);
  TRichConsistentAttributes GetConsistentAttributes() const;

  // Takes over a font: size, colour (clWindowText/clDefault: automatic),
  // face, styles, character set, pitch and weight in one change.
  void Assign(const QFont& font, TColor color = clWindowText, int charset = 134);
  // Takes over another attribute object's whole format.
  void Assign(const TRichTextAttributes& other);
  void AssignTo(QFont& font) const;

 private:
  RtfCharFormat Read() const;
  // Writes the fields that `change` sets; `mask` names them for the guard.
  void Write(const std::function<void(QTextCharFormat&)>& change, bool protectionOnly = false);
  bool Level2() const;

  TCustomRichEdit20& owner_;
  TRichAttributeType type_;
};

enum TParaAlignment { paLeftJustify, paRightJustify, paCenterA, paJustify };
enum TRichNumbering {
  nsNoneA, nsBulletA, nsArabicNumbers, nsLoCaseLetter, nsUpCaseLetter, nsLoCaseRoman,
  nsUpCaseRoman
};
enum TLineSpacingRule { lsSingle, lsOneAndHalf, lsDouble, lsSpecifiedOrMore, lsSpecified, lsMultiple };
enum TParaTableStyle { tsNone, tsTableRow, tsTableCellEnd, tsTableCell };

class TRichParaAttributes {
 public:
  explicit TRichParaAttributes(TCustomRichEdit20& owner) : owner_(owner) {}

  TParaAlignment GetAlignment() const;
  void SetAlignment(TParaAlignment a);
  TRichNumbering GetNumbering() const;
  void SetNumbering(TRichNumbering n);
  int GetNumberingStyle() const;
  void SetNumberingStyle(int style);
  int GetNumberingTab() const;
  void SetNumberingTab(int points);
  int GetNumberingStart() const;
  void SetNumberingStart(int start);
  int GetFirstIndent() const;  // the first line's indent
  void SetFirstIndent(int points);
  int GetLeftIndent() const;   // the following lines' indent relative to the first
  void SetLeftIndent(int points);
  int GetRightIndent() const;
  void SetRightIndent(int points);
  int GetSpaceBefore() const;
  void SetSpaceBefore(int points);
  int GetSpaceAfter() const;
  void SetSpaceAfter(int points);
  int GetHeadingStyle() const;
  void SetHeadingStyle(int style);
  int GetLineSpacing() const;
  void SetLineSpacing(int points);
  TLineSpacingRule GetLineSpacingRule() const;
  void SetLineSpacingRule(TLineSpacingRule rule);
  int GetTab(int index) const;
  void SetTab(int index, int points);
  int GetTabCount() const;
  void SetTabCount(int count);
  TParaTableStyle GetTableStyle() const;
  void SetTableStyle(TParaTableStyle style);
  void Assign(const TRichParaAttributes& other);

 private:
  RtfParaFormat Read() const;
  void Write(const std::function<void(RtfParaFormat&)>& change);
  TCustomRichEdit20& owner_;
};

}  // namespace richedit
