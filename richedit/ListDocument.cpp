#include "richedit/ListDocument.h"

#include <QTextBlock>
#include <QTextList>
#include <QtGui/private/qtextdocument_p.h>
#include <QtGui/private/qtextobject_p.h>

namespace richedit {
namespace {

class AppendingList final : public QTextList {
 public:
  using QTextList::QTextList;

 protected:
  void blockInserted(const QTextBlock& block) override {
    QTextBlockGroupPrivate* d = Private();
    // Past the last paragraph: every number before it stays.
    if (!d->blocks.isEmpty() && d->blocks.constLast() < block) {
      d->blocks.append(block);
      d->pieceTable->documentChange(block.position(), block.length());
      return;
    }
    QTextList::blockInserted(block);
  }

  void blockRemoved(const QTextBlock& block) override {
    QTextBlockGroupPrivate* d = Private();
    // The last paragraph leaves a list that goes on holding others (Qt
    // drops a list left empty): the numbers before it stay. The change of
    // the paragraph itself is marked by the document.
    if (d->blocks.size() > 1 && d->blocks.constLast() == block) {
      d->blocks.removeLast();
      return;
    }
    QTextList::blockRemoved(block);
  }

  void blockFormatChanged(const QTextBlock& block) override {
    Private()->pieceTable->documentChange(block.position(), block.length());
  }

 private:
  QTextBlockGroupPrivate* Private() {
    return static_cast<QTextBlockGroupPrivate*>(QObjectPrivate::get(this));
  }
};

}  // namespace

QTextObject* TListDocument::createObject(const QTextFormat& format) {
  if (format.isListFormat()) return new AppendingList(this);
  return QTextDocument::createObject(format);
}

}  // namespace richedit
