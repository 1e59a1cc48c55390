/*
 * Helpers that read the rich edit's character formats and rewrite its text. LockedCharacters
 * builds one lock flag per character from hidden and protected fragments, and LockedFn wraps that
 * map as the predicate the edit planners query. ApplyEditsInOneBlock then writes the planned edits
 * through one cursor edit block. It gets each new text's format from neighbouring characters
 * through FormatAt, and turns line breaks into paragraph ends through ParagraphText.
 */
#include "client/main/EditorEdits.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "client/main/Processfrm.h"
#include "richedit/RichEdit.h"
#include "richedit/TextFormats.h"

namespace client {

// A null form makes the guard do nothing, both here and in the destructor.
TEditBusy::TEditBusy(TProcessForm* form) : form_(form) {
  if (form_) form_->ShowProgress(5, QStringLiteral("正在处理..."), false);
}

TEditBusy::~TEditBusy() {
  if (form_) form_->HideProgress();
}

std::vector<bool> LockedCharacters(const richedit::TCustomRichEdit20& editor) {
  // Sized from TextLength, clamped at zero; fragment positions beyond that size are dropped, not
  // grown into.
  std::vector<bool> locked(static_cast<size_t>(std::max(0, editor.TextLength())), false);
  for (QTextBlock b = editor.document()->begin(); b.isValid(); b = b.next()) {
    for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      const QTextCharFormat format = f.charFormat();
      if (!richedit::IsHidden(format) && !richedit::IsProtected(format)) continue;
      for (int i = f.position(); i < f.position() + f.length(); ++i)
        if (i >= 0 && static_cast<size_t>(i) < locked.size()) locked[static_cast<size_t>(i)] = true;
    }
  }
  return locked;
}

editcore::TLockedFn LockedFn(std::vector<bool> locked) {
  return [locked = std::move(locked)](int i) {
    return i >= 0 && static_cast<size_t>(i) < locked.size() && locked[static_cast<size_t>(i)];
  };
}

// A cursor's charFormat belongs to the character before its position, so moving to pos+1 gives the
// format of character pos. The clamp to characterCount()-1 makes the last character answer for any
// position past the end. Example: pos 3 puts the cursor at 4 and reads character 3.
QTextCharFormat FormatAt(const QTextDocument& document, int pos) {
  QTextCursor c(const_cast<QTextDocument*>(&document));
  const int size = document.characterCount() - 1;
  c.setPosition(std::clamp(pos + 1, 0, std::max(0, size)));
  return c.charFormat();
}

QString ParagraphText(const std::u16string& text) {
  QString out;
  out.reserve(static_cast<qsizetype>(text.size()));
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // CR LF counts as one paragraph end, because the LF after a CR is skipped. Example: a CR LF b
    // CR c becomes a, separator, b, separator, c.
    if (c == u'\r') {
      out.append(QChar::ParagraphSeparator);
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else if (c == u'\n') {
      out.append(QChar::ParagraphSeparator);
    } else {
      out.append(QChar(c));
    }
  }
  return out;
}

int ApplyEditsInOneBlock(richedit::TCustomRichEdit20& editor,
                         const std::vector<editcore::TTextEdit>& edits) {
  if (edits.empty()) return 0;
  QTextDocument& doc = *editor.document();
  const int size = editor.TextLength();
  QTextCursor c(&doc);
  c.beginEditBlock();
  int applied = 0;
  // Walking from the last edit backwards keeps every earlier edit's start valid, since only text
  // after it has changed.
  for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
    const int start = std::clamp(it->start, 0, size);
    const int end = std::clamp(it->start + it->length, start, size);
    QTextCharFormat format;
    if (end > start) {
      format = FormatAt(doc, start);
    } else {
      format = FormatAt(doc, start);
      // An insertion at the very end, or just before hidden text, takes the preceding character's
      // format instead. Hidden is then switched off so the inserted text shows.
      if (start >= size || richedit::IsHidden(format)) format = FormatAt(doc, start - 1);
      if (richedit::IsHidden(format)) richedit::SetHidden(format, false);
    }
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    if (it->text.empty())
      c.removeSelectedText();
    else
      c.insertText(ParagraphText(it->text), format);
    ++applied;
  }
  c.endEditBlock();
  editor.SetModified(true);
  return applied;
}

}  // namespace client
