#pragma once
// The text-file open dialog with a preview: a file dialog (Qt's own, not the
// desktop's, so that the preview can sit in it) with a pane that shows the
// selected file read-only as the editor's "insert text file" would insert
// it: RTF files formatted, other files as text (UTF-8 when valid, else code
// page 936), and with "BIG5" checked as BIG5 text converted to simplified
// characters. Only the head of a file is read (kPreviewBytes); the file is
// never changed. The list's columns read in Chinese (ChineseFileColumns.h).
//
// GUI thread only.

#include <QFileDialog>
#include <string>

class QCheckBox;
class QLabel;
class QWidget;

namespace richedit {
class TRichEdit20;
}

namespace utility {

class TWingOpenFileDialog : public QFileDialog {
 public:
  explicit TWingOpenFileDialog(QWidget* owner);

  // Runs the dialog modally; true when a file was chosen.
  bool Execute();
  // The chosen file (UTF-8 path).
  QString FileName() const;
  // True when the preview showed the file as BIG5 text when it was chosen.
  bool Big5() const;

  // The preview's reaction to a change of the selection (public for tests).
  void DoSelectionChange(const QString& path);

  richedit::TRichEdit20* Preview() const { return preview_; }
  QLabel* FileLabel() const { return label_; }
  QCheckBox* Big5Box() const { return big5_; }

 private:
  void ShowPreview();

  QWidget* panel_ = nullptr;
  QLabel* label_ = nullptr;
  QCheckBox* big5_ = nullptr;
  richedit::TRichEdit20* preview_ = nullptr;
  std::string bytes_;  // head of the file last previewed
  bool rtf_ = false;
};

}  // namespace utility
