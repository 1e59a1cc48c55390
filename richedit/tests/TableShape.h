#pragma once
// The shape of a document's tables, for comparing two reads: each table
// (rows x columns, its merged cells, the depth it stands at) in order.

#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <string>

namespace richedit::testing {

inline void Shape(QTextFrame* frame, int depth, std::string& out) {
  for (QTextFrame* child : frame->childFrames()) {
    auto* table = qobject_cast<QTextTable*>(child);
    if (!table) continue;
    out += "table" + std::to_string(depth) + " " + std::to_string(table->rows()) + "x" +
           std::to_string(table->columns());
    for (int r = 0; r < table->rows(); ++r)
      for (int c = 0; c < table->columns(); ++c) {
        QTextTableCell cell = table->cellAt(r, c);
        if (cell.row() == r && cell.column() == c && (cell.rowSpan() > 1 || cell.columnSpan() > 1))
          out += " span" + std::to_string(r) + "." + std::to_string(c) + "=" +
                 std::to_string(cell.rowSpan()) + "x" + std::to_string(cell.columnSpan());
      }
    out += "\n";
    Shape(table, depth + 1, out);
  }
}

inline std::string Shape(QTextDocument& doc) {
  std::string out;
  Shape(doc.rootFrame(), 1, out);
  return out;
}

}  // namespace richedit::testing
