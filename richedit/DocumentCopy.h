#pragma once
// A copy of a text to print or preview: what QTextDocument::clone() copies
// (the text, its formats, frames, tables and lists, the pictures it shows,
// the page size, default font and text options), in time that grows with
// the text's length alone.
//
// Qt's clone() goes through an intermediate fragment whose lists are Qt's
// own: each paragraph joining a list there marks every paragraph of the
// list changed, so a 20 000-item list took half a minute per copy. This
// copy is made piece by piece straight into a TListDocument, whose lists
// take a paragraph added after their last one at no cost to the others.
//
// GUI thread only; `source` is read, not changed.

#include <QTextDocument>
#include <memory>

namespace richedit {

std::unique_ptr<QTextDocument> CopyDocument(const QTextDocument& source);

}  // namespace richedit
