/*
 * An open-file dialog for TXT and RTF files with a preview panel at its right. Each change of the
 * current file reads the file's head into bytes_ and notes whether it is RTF. ShowPreview then
 * renders that head as RTF, as the RTF's plain text through the BIG5 conversion, or as text
 * decoded by TextOfFileBytes, and runs again whenever the BIG5 box is toggled. Callers run
 * Execute, then read FileName and Big5.
 */
#include "utility/dialogs/WingOpenFileDialog.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/CodePage.h"
#include "richedit/RichEdit.h"
#include "utility/TextFileText.h"
#include "widgets/ChineseFileColumns.h"

namespace utility {

namespace {
QString Text(const char* utf8) {
  return QString::fromUtf8(utf8);
}
}  // namespace

TWingOpenFileDialog::TWingOpenFileDialog(QWidget* owner) : QFileDialog(owner) {
  // The preview panel goes into the dialog's own layout, which only the non-native dialog has.
  setOption(QFileDialog::DontUseNativeDialog, true);
  setOption(QFileDialog::HideNameFilterDetails, true);
  widgets::UseChineseFileColumns(*this);
  setFileMode(QFileDialog::ExistingFile);
  setAcceptMode(QFileDialog::AcceptOpen);
  setNameFilters({Text("ALL(*.TXT,*.RTF) (*.TXT *.txt *.RTF *.rtf)"),
                  Text("*.TXT (*.TXT *.txt)"), Text("*.RTF (*.RTF *.rtf)")});
  setDefaultSuffix(QStringLiteral("TXT"));
  setWindowTitle(Text("打开"));
  setSizeGripEnabled(false);

  panel_ = new QWidget(this);
  auto* column = new QVBoxLayout(panel_);
  column->setContentsMargins(6, 6, 6, 6);
  label_ = new QLabel(Text("文件:"), panel_);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  preview_ = new richedit::TRichEdit20(panel_);
  preview_->SetReadOnly(true);
  preview_->SetWordWrap(true);
  preview_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  preview_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  preview_->setMinimumWidth(260);
  big5_ = new QCheckBox(QStringLiteral("BIG5"), panel_);
  column->addWidget(label_);
  column->addWidget(preview_, 1);
  column->addWidget(big5_);
  // The panel takes a new column right of the dialog's grid, spanning every row; without a grid
  // layout it is left unplaced.
  if (auto* grid = qobject_cast<QGridLayout*>(layout()))
    grid->addWidget(panel_, 0, grid->columnCount(), grid->rowCount(), 1);

  connect(this, &QFileDialog::currentChanged, this,
          [this](const QString& path) { DoSelectionChange(path); });
  connect(big5_, &QCheckBox::toggled, this, [this](bool) { ShowPreview(); });
}

bool TWingOpenFileDialog::Execute() {
  // Accepted with no file selected counts as cancelled.
  return exec() == QDialog::Accepted && !selectedFiles().isEmpty();
}

QString TWingOpenFileDialog::FileName() const {
  const QStringList files = selectedFiles();
  return files.isEmpty() ? QString() : files.front();
}

bool TWingOpenFileDialog::Big5() const {
  return big5_->isChecked();
}

void TWingOpenFileDialog::DoSelectionChange(const QString& path) {
  const QFileInfo info(path);
  label_->setToolTip(info.fileName());
  std::string bytes;
  // An empty path, a folder or an unreadable file leaves the previous bytes, preview and label
  // text as they were; only the tool tip follows.
  if (path.isEmpty() || !ReadFileHead(path.toStdString(), kPreviewBytes, bytes)) return;
  bytes_ = std::move(bytes);
  rtf_ = IsRtfBytes(bytes_);
  label_->setText(Text("文件:") + info.fileName());
  ShowPreview();
}

void TWingOpenFileDialog::ShowPreview() {
  preview_->Clear();
  // A file read whole ends where it ends; only a capped head may end
  // inside a character.
  const std::string_view head =
      bytes_.size() < kPreviewBytes ? std::string_view(bytes_) : WholeCharacters(bytes_);
  if (rtf_ && !big5_->isChecked()) {
    preview_->InsertRtfString(std::string(head));
  } else if (rtf_) {
    // The BIG5 view of an RTF file: its plain text (the reader already
    // decoded BIG5 fonts) through the BIG5 conversion, without formatting.
    preview_->InsertRtfString(std::string(head));
    // The RTF reader's text is turned back into BIG5 bytes, so TextOfFileBytes can convert it as
    // it would a BIG5 text file.
    const std::string big5 = platform::Utf8ToBig5(platform::WideToUtf8(preview_->GetAllText()));
    preview_->Clear();
    preview_->SetAllText(platform::Utf8ToWide(TextOfFileBytes(big5, true)));
  } else {
    preview_->SetAllText(platform::Utf8ToWide(TextOfFileBytes(head, big5_->isChecked())));
  }
  // The cursor goes to the start, so the preview shows the file's top.
  preview_->moveCursor(QTextCursor::Start);
}

}  // namespace utility
