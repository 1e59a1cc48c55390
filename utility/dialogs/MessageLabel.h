#pragma once
// The message text of the skinned message box: plain text, wrapped to the
// label's width at word boundaries (between any two Chinese characters) and,
// where one word is wider than a line (a long path), inside the word, so no
// part of a line is cut off at the right. Line breaks in the text (LF, CR LF
// or CR) start new lines.
//
// text() is the text as given. GUI thread only.

#include <QLabel>

class QTextLayout;

namespace utility {

class TMessageLabel : public QLabel {
 public:
  explicit TMessageLabel(QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  // The height the text's lines take at this width (at least one line).
  int heightForWidth(int width) const override;
  // The rectangle the drawn lines take, in the label's coordinates.
  QRect TextRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Lays the text out in the layout at this width; answers the lines' bounds.
  QRectF LayOut(QTextLayout& layout, int width) const;
};

}  // namespace utility
