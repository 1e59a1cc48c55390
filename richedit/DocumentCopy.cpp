#include "richedit/DocumentCopy.h"

#include <QSet>
#include <QTextBlock>
#include <QTextFrame>
#include <QUrl>
#include <QtGui/private/qtextdocument_p.h>
#include <QtGui/private/qtextformat_p.h>
#include <vector>

#include "richedit/ListDocument.h"

namespace richedit {
namespace {

bool IsSeparator(QChar c) {
  return c == QChar::ParagraphSeparator || c == QTextBeginningOfFrame || c == QTextEndOfFrame;
}

// The copy's index of each format of the source, made at its first use. A
// format of an object's (a list's paragraph, a frame's or a table cell's
// boundary) takes the copy's own object along, made once per object.
class FormatMap {
 public:
  FormatMap(const QTextFormatCollection& from, QTextFormatCollection& to) : from_(from), to_(to) {}

  int operator()(int index) {
    if (index < 0) return index;
    if (static_cast<size_t>(index) >= formats_.size()) formats_.resize(index + 1, -1);
    if (formats_[index] < 0) {
      QTextFormat f = from_.format(index);
      if (f.objectIndex() != -1) f.setObjectIndex(Object(f.objectIndex()));
      formats_[index] = to_.indexForFormat(f);
    }
    return formats_[index];
  }

  QTextFormat Format(int index) { return to_.format((*this)(index)); }

 private:
  int Object(int index) {
    if (static_cast<size_t>(index) >= objects_.size()) objects_.resize(index + 1, -1);
    if (objects_[index] < 0) objects_[index] = to_.createObjectIndex(from_.objectFormat(index));
    return objects_[index];
  }

  const QTextFormatCollection& from_;
  QTextFormatCollection& to_;
  std::vector<int> formats_, objects_;
};

// The text, piece by piece, in the source's order: each paragraph is added
// after the last one of its list, as the copy's lists take it quickly.
void CopyText(const QTextDocument& source, QTextDocument& copy) {
  const QTextDocumentPrivate* from = QTextDocumentPrivate::get(&source);
  QTextDocumentPrivate* to = QTextDocumentPrivate::get(&copy);
  FormatMap map(*from->formatCollection(), *to->formatCollection());
  to->beginEditBlock();
  // The first paragraph is the copy's own empty one; the others come with
  // the separator before them, which carries their character format.
  const QTextBlock first = source.firstBlock();
  to->setBlockFormat(to->blocksBegin(), to->blocksBegin(),
                     map.Format(first.blockFormatIndex()).toBlockFormat());
  to->setCharFormat(-1, 1, map.Format(first.charFormatIndex()).toCharFormat());
  const QString buffer = from->buffer();
  // The text's last separator ends the copy's last paragraph already.
  const int end = from->length() - 1;
  int at = 0;
  for (auto it = from->begin(); it != from->end() && it.position() < end; ++it) {
    const QTextFragmentData* piece = it.value();
    const int length = static_cast<int>(piece->size_array[0]);
    const QString text = buffer.mid(piece->stringPosition, length);
    if (length == 1 && IsSeparator(text.at(0))) {
      const QTextBlock next = from->blocksFind(it.position() + 1);
      to->insertBlock(text.at(0), at, map(next.blockFormatIndex()), map(piece->format));
    } else {
      to->insert(at, text, map(piece->format));
    }
    at += length;
  }
  to->endEditBlock();
  for (QTextBlock s = source.firstBlock(), c = copy.firstBlock(); s.isValid() && c.isValid();
       s = s.next(), c = c.next())
    if (s.userState() != -1) c.setUserState(s.userState());
}

// The pictures the text shows, under their names.
void CopyPictures(const QTextDocument& source, QTextDocument& copy) {
  QSet<QString> copied;
  for (const QTextFormat& f : source.allFormats()) {
    if (!f.isImageFormat()) continue;
    const QString text = f.toImageFormat().name();
    if (text.isEmpty() || copied.contains(text)) continue;
    copied.insert(text);
    const QUrl name(text);
    const QVariant picture = source.resource(QTextDocument::ImageResource, name);
    if (picture.isValid()) copy.addResource(QTextDocument::ImageResource, name, picture);
  }
}

}  // namespace

std::unique_ptr<QTextDocument> CopyDocument(const QTextDocument& source) {
  auto copy = std::make_unique<TListDocument>();
  copy->setUndoRedoEnabled(false);
  CopyText(source, *copy);
  copy->setUndoRedoEnabled(true);
  copy->setDocumentMargin(source.documentMargin());
  copy->rootFrame()->setFrameFormat(source.rootFrame()->frameFormat());
  for (auto info :
       {QTextDocument::DocumentTitle, QTextDocument::DocumentUrl, QTextDocument::CssMedia})
    copy->setMetaInformation(info, source.metaInformation(info));
  copy->setPageSize(source.pageSize());
  copy->setIndentWidth(source.indentWidth());
  copy->setDefaultTextOption(source.defaultTextOption());
  copy->setDefaultFont(source.defaultFont());
  if (!source.defaultStyleSheet().isEmpty()) copy->setDefaultStyleSheet(source.defaultStyleSheet());
  copy->setResourceProvider(source.resourceProvider());
  CopyPictures(source, *copy);
  return copy;
}

}  // namespace richedit
