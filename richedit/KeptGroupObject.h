#pragma once
// Draws the characters that stand for kept RTF groups: an object's result
// picture, the text a field shows, or nothing for groups that show nothing.
// Kept groups are never activated or run; they are only drawn and written
// back.

#include <QObject>
#include <QTextObjectInterface>

namespace richedit {

class KeptGroupObject : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  using QObject::QObject;
  QSizeF intrinsicSize(QTextDocument* doc, int posInDocument, const QTextFormat& format) override;
  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int posInDocument,
                  const QTextFormat& format) override;
};

}  // namespace richedit
