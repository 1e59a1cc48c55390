/*
 * Asks for a table's row count, column count and width in pixels, turns them into RTF with
 * editcore's GetTableRtf, and inserts that RTF into the rich editor. Cancelling, or an empty RTF,
 * inserts nothing.
 */
#include "client/dialogs/Tablefrm.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "client/dialogs/DialogExec.h"
#include "client/editcore/InsertSymbols.h"
#include "richedit/RichEdit.h"

namespace client {
namespace {

std::u16string U16(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                        static_cast<size_t>(s.size()));
}

}  // namespace

TInsertTableForm::TInsertTableForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("InsertTableForm"));
  setWindowTitle(QStringLiteral("插入表格"));
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(220, 92);
  const auto edit = [this](const char* name, const char* label, const char* text, int maxLength,
                           QRect labelRect, QRect editRect) {
    auto* l = new QLabel(QString::fromUtf8(label), this);
    l->setGeometry(labelRect);
    auto* e = new QLineEdit(QString::fromUtf8(text), this);
    e->setObjectName(QString::fromLatin1(name));
    e->setMaxLength(maxLength);
    // Each field accepts digits only, with at most 2 digits for rows and columns and 3 for the
    // width; TableNumber turns the text, which may be empty, into the number.
    e->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
    e->setGeometry(editRect);
    return e;
  };
  rows_ = edit("RowsEdit", "行数：", "1", 2, QRect(8, 8, 40, 20), QRect(46, 6, 36, 22));
  cols_ = edit("ColEdit", "列数：", "1", 2, QRect(112, 8, 40, 20), QRect(150, 6, 36, 22));
  width_ = edit("WidthEdit", "表格宽度：", "100", 3, QRect(8, 36, 64, 20), QRect(70, 34, 50, 22));
  auto* px = new QLabel(QStringLiteral("像素"), this);
  px->setGeometry(124, 36, 40, 20);
  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName(QStringLiteral("OkBnt"));
  ok->setGeometry(46, 62, 60, 24);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] { OkClick(); });
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("CancelBtn"));
  cancel->setGeometry(114, 62, 60, 24);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  if (owner) {
    // The box is a top-level tool window, so it is placed in screen coordinates, centred on the
    // owner's centre.
    const QPoint c = owner->mapToGlobal(owner->rect().center());
    move(c - QPoint(width() / 2, height() / 2));
  }
}

void TInsertTableForm::OkClick() {
  // The RTF is built only on OK; when it comes back empty, ShowInsertTable returns false even
  // though the dialog was accepted.
  rtf_ = editcore::GetTableRtf(editcore::TableNumber(U16(rows_->text())),
                               editcore::TableNumber(U16(cols_->text())),
                               editcore::TableNumber(U16(width_->text())));
  accept();
}

bool ShowInsertTable(QWidget* owner, std::string& rtf) {
  TInsertTableForm box(owner);
  if (ExecDialog(box) != QDialog::Accepted || box.GetTableRtf().empty()) return false;
  rtf = box.GetTableRtf();
  return true;
}

bool InsertTable(QWidget* owner, richedit::TCustomRichEdit20& editor) {
  std::string rtf;
  // The editor is touched only after the dialog has given RTF; the result is false when the dialog
  // was cancelled or InsertRtfString fails.
  return ShowInsertTable(owner, rtf) && editor.InsertRtfString(rtf);
}

}  // namespace client
