#pragma once
// A text document whose lists take a paragraph added after their last one
// in time that does not grow with the list.
//
// Qt keeps a list's paragraphs in text order and, at every paragraph that
// joins or leaves a list or changes its format, marks each paragraph of the
// list changed, asking each its place in the text: a list read paragraph by
// paragraph cost the square of its length (a 40 000-item list a minute). The
// lists of this document do the same where a paragraph comes or goes in the
// middle (the numbers after it change), but a paragraph added after the
// list's last one, the list's last one leaving it, and a format change mark
// that paragraph alone: no other paragraph's number changes. What a list
// holds, its numbers and the document's text are Qt's own otherwise.
//
// GUI thread only, as any document.

#include <QTextDocument>

namespace richedit {

class TListDocument : public QTextDocument {
 public:
  using QTextDocument::QTextDocument;

 protected:
  QTextObject* createObject(const QTextFormat& format) override;
};

}  // namespace richedit
