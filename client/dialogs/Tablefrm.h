#pragma once
// TInsertTableForm: the small modal box "插入表格" that builds the RTF of a
// table from a row count, a column count and each column's width in pixels
// (boxes of digits only; an empty box counts as 1). "确定" answers mrOk (1)
// and GetTableRtf gives the table; "取消" or Esc answers mrCancel (2).
//
// GUI thread only.

#include <QDialog>
#include <string>

class QLineEdit;

namespace richedit {
class TCustomRichEdit20;
}

namespace client {

class TInsertTableForm : public QDialog {
  Q_OBJECT
 public:
  explicit TInsertTableForm(QWidget* owner);

  // The table of the last "确定"; empty before.
  const std::string& GetTableRtf() const { return rtf_; }
  void OkClick();

 private:
  QLineEdit* rows_;
  QLineEdit* cols_;
  QLineEdit* width_;
  std::string rtf_;
};

// Asks for a table (through ExecDialog); true with the table's RTF after "确定".
bool ShowInsertTable(QWidget* owner, std::string& rtf);
// Asks and inserts the table at the editor's selection; false when
// cancelled or the editor refused it.
bool InsertTable(QWidget* owner, richedit::TCustomRichEdit20& editor);

}  // namespace client
