#pragma once
// TOptionForm: the client's options dialog ("设置Quillary"). Three pages
// chosen in the list on the left:
//   选项      check boxes (选择项) and the program options (输入项: external
//             editor, tab width, show/hide hot key);
//   颜色      the colours of editor, tree, links and flex fields (编辑区),
//             and the source-code colouring styles of PLconfig.ini (语法高亮);
//   快捷方式  desktop entries for the client.
// Settings are those of editcore/Options.h (section CFGFORMSETING of
// config.cfg): loaded once at creation, written in full by "确定" (after the
// tab width was checked) and colours only by "应用" and "默认". Settings that
// the program does not act on are not shown and keep what the file holds.
// After every write OnOptionsChanged runs (the main window reloads).
//
// The style editor writes a language's section at once: by its "应用", by
// "新增" (a new name only) and by Yes to the question that comes when
// another language is chosen while the shown one has unsaved changes.
//
// Colour choices go through a QColorDialog run by ExecDialog (object name
// "ColorDialog1"); boxes through the message-box hook. GUI thread only.

#include <QDialog>
#include <functional>
#include <map>

#include "client/editcore/ColourPalette.h"
#include "client/editcore/Options.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QKeySequenceEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace client {

class TOptionForm : public QDialog {
  Q_OBJECT
 public:
  // configPath: config.cfg; plIniPath: PLconfig.ini; languageIni: an ini
  // with section OptionForm for the dialog's messages ("" for the built-in).
  TOptionForm(QWidget* owner, platform::AnsiString configPath, platform::AnsiString plIniPath,
              platform::AnsiString languageIni = platform::AnsiString());

  std::function<void()> OnOptionsChanged;

  // The buttons, as their clicks run them.
  void OkClick();
  void ApplyColoursClick();
  void DefaultColoursClick();
  void ShortcutClick(int tag);
  void StyleApplyClick();
  void StyleNewClick();
  // Shows the language of the list's row (the change question first).
  void ChooseLanguage(int row);
  // Opens the colour dialog for a sample (tags 11 to 14: the labels' text
  // colours, 21 to 24: the panels' backgrounds) or a style colour (31 to 34:
  // keyword, comment, number, string).
  void PickSampleColour(int tag);

  // The values the controls hold now, as SaveOptions takes them.
  editcore::TOptionValues Values() const;
  // Where "确定" saved last; the backup of a damaged file when one was made.
  const editcore::TOptionsSave& LastSave() const { return lastSave_; }
  bool StyleChanged() const { return styleChanged_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildSetupPage(QWidget* page);
  void BuildColourPage(QWidget* page);
  void BuildStylePage(QWidget* page);
  void BuildShortcutPage(QWidget* page);
  void LoadOptions();
  void SetColour(int tag, editcore::TColor colour);
  editcore::TColor Colour(int tag) const;
  void Saved(const editcore::TOptionsSave& save);
  void FillLanguages();
  void ShowStyle(const QString& name);
  bool SaveStyle(const QString& name);
  void MarkStyleChanged();
  platform::AnsiString Message(const char* key, const char* def) const;

  platform::AnsiString configPath_, plIniPath_, languageIni_;
  editcore::TOptionValues loaded_;
  editcore::TOptionsSave lastSave_;
  std::map<std::string, QCheckBox*> checks_;
  std::map<int, QWidget*> colourTargets_;    // tag -> panel, label or shape
  std::map<int, editcore::TColor> colours_;  // tag -> colour shown
  QListWidget* optionList_ = nullptr;
  QStackedWidget* notebook_ = nullptr;
  QLineEdit* editor_ = nullptr;
  QLineEdit* tabCount_ = nullptr;
  QKeySequenceEdit* hotKey_ = nullptr;
  QPushButton* applyColours_ = nullptr;
  // style editor
  QListWidget* languages_ = nullptr;
  QLineEdit* plName_ = nullptr;
  QCheckBox* isUpLow_ = nullptr;
  QPlainTextEdit* keys_ = nullptr;
  QLineEdit* comments_ = nullptr;
  QComboBox* fontName_ = nullptr;
  QComboBox* fontSize_ = nullptr;
  QLineEdit* stringSymbol_ = nullptr;
  QLineEdit* symbols_ = nullptr;
  QCheckBox* keyBold_ = nullptr;
  QCheckBox* commentItalic_ = nullptr;
  QLineEdit* linkTypes_ = nullptr;
  QPushButton* styleApply_ = nullptr;
  QString shownLanguage_;
  int shownFontSize_ = 20;
  bool styleChanged_ = false;
  bool filling_ = false;
};

// Runs the dialog modally (through ExecDialog) on the settings files of
// this user; onChanged runs after each write of config.cfg.
void ShowOptions(QWidget* owner, std::function<void()> onChanged);

}  // namespace client
