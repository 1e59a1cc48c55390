#pragma once
// TMainCommands: the main window's smaller commands, their actions, the text
// tool bar's font boxes, colour, date and layout buttons, and the status
// bar's tag panel; also the two commands that open the node icon picker and
// the library properties dialog.
//
// Built once by the main window, which it extends: actions are children of
// the window (found by name through TQuillEditMainForm::Action), controls
// live in the window's text tool bar "TextToolBar" (made here when the window
// has none yet). SetLibraryControlsEnabled follows the window's library
// action group.
//
// What would wait for a person (file names, the printer, the colour palette,
// the reading window, the web browser) goes through TMainCommandHooks, so
// tests answer it. GUI thread only.

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "client/core/MainCommandRules.h"

class QAction;
class QLineEdit;
class QMenu;
class QStatusBar;
class QToolBar;
class QToolButton;
class QFontComboBox;
class QWidget;

namespace client {

class TQuillEditMainForm;
class TZHintWindow;

struct TMainCommandHooks {
  // The file to save to ("" for cancel): title, filter (Qt form), proposed name.
  std::function<QString(QWidget* parent, const QString& title, const QString& filter,
                        const QString& proposed)>
      SaveFileName;
  // Prints the editor under the title; false when there is no printer or
  // the user cancelled before or while printing (cancel: printed stays unset).
  std::function<bool(QWidget* parent, const QString& title, bool& cancelled)> Print;
  // The colour palette at a screen point for kind 1 (text) or 2 (background)
  // starting from current (nullopt: none).
  std::function<TPaletteAnswer(QWidget* parent, QPoint at, int kind,
                               std::optional<TColourValue> current, TColourValue& chosen)>
      Palette;
  // Shows the reading page full screen.
  std::function<void(QWidget* parent, const QString& pageFile)> ShowReader;
  // Opens an address in the user's browser.
  std::function<void(const QString& address)> OpenUrl;
};
// Replaces the defaults (Qt's dialogs); empty members keep them.
void SetMainCommandHooks(TMainCommandHooks hooks);

class TMainCommands : public QObject {
  Q_OBJECT
 public:
  explicit TMainCommands(TQuillEditMainForm& window);

  // The window's library group: colour, date and syntax buttons, the font
  // boxes, reading mode, icon and properties commands.
  void SetLibraryControlsEnabled(bool on);

  // Shows the font of the caret or selection in the two boxes without
  // applying it (the editor's selection changes call it).
  void ShowSelectionFont(const QString& family, int size);

  // ---- handlers ----
  void FontNameComBoxChange();
  void FontSizeEditChange();
  void Menu_DataTimePopup();
  void DataTimePopupMenuClick(QAction* item);
  // kind: the Tag of XT1 (1) or RTF1 (2); 0 keeps the last one.
  void Edit_SaveDocAsActionExecute(int kind = 0);
  void File_PrintActionExecute();
  void StatusBar1MouseDown(int x);
  void StatusBar1DblClick();
  void StatusBar1MouseMove(QPoint at);
  void Fun_ShowAreaExecute(QAction* action);
  void Fun_ReaderActionExecute();
  void Fun_MiniSizeActionExecute();
  void About_AboutActionExecute();
  void Fun_OnTopActionExecute();
  void About_WebHomeActionExecute();
  void ColorBtnClick();
  void BackColorBtnClick();
  void ColorBtnDropDown(int kind);
  void PickTextColour(QToolButton* button, int kind, std::optional<TColourValue> current,
                      bool dropDown);
  // Syntax colouring of the selection: the language menu (built at its
  // first pop-up from PLconfig.ini), a language chosen, the colouring.
  void BuildStyleColorMenu();
  void StyleColorItemClick(QAction* item);
  void HighlightSelection(const QString& language);
  // PLconfig.ini (default: in the program folder).
  void SetPLConfigFile(const AnsiString& path) { plConfig_ = path; }
  QMenu* StyleColorMenu() const { return styleColorMenu_; }

  void Tree_ChangeIconActionExecute();
  void File_DBProActionExecute();

  int SaveAsKind() const { return saveAsKind_; }
  QMenu* DataTimeMenu() const { return dataTimeMenu_; }
  QLineEdit* FontSizeEdit() const { return fontSize_; }
  TZHintWindow* StatusHint() const { return statusHint_; }
  bool Writable() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAction* AddAction(const char* name, const char* caption, QKeySequence key = {});
  QToolBar* TextToolBar();
  void BuildActions();
  void BuildToolBar();
  void BuildMenus();
  void SetButtonColour(QToolButton* button, TColourValue colour);
  int StatusPanelUnder(int x) const;

  TQuillEditMainForm& window_;
  QFontComboBox* fontName_ = nullptr;
  QLineEdit* fontSize_ = nullptr;
  QWidget* upDown_ = nullptr;
  QToolButton* colorBtn_ = nullptr;
  QToolButton* backColorBtn_ = nullptr;
  QToolButton* dataTimeBtn_ = nullptr;
  QToolButton* layoutBtn_ = nullptr;
  QMenu* dataTimeMenu_ = nullptr;
  QMenu* styleColorMenu_ = nullptr;
  QToolButton* styleColorBtn_ = nullptr;
  AnsiString plConfig_;
  QPointer<TZHintWindow> statusHint_;
  QPointer<QStatusBar> statusBar_;
  int saveAsKind_ = 0;
  int statusDownX_ = -1;
  bool onTop_ = false;
  bool updatingBoxes_ = false;
};

}  // namespace client
