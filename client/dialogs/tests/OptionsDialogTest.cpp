// The options dialog on a temporary config.cfg and PLconfig.ini: what it
// shows, what "确定", "应用" and "默认" write, and the style editor.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "client/dialogs/DialogExec.h"
#include "client/dialogs/HotKeyCode.h"
#include "client/dialogs/Optionsfrm.h"
#include "client/dialogs/PLfrm.h"
#include "client/dialogs/QtText.h"
#include "client/dialogs/tests/BoxRecorder.h"
#include "client/editcore/IniFile.h"
#include "platform/Paths.h"
#include "platform/tests/TestSupport.h"

namespace client {
namespace {

using platform::testing::TempDir;

class OptionsDialogTest : public ::testing::Test {
 protected:
  // Clears the exec hook after each test, so an answer left by one test cannot answer a dialog
  // that opens in the next.
  void TearDown() override { SetDialogExecHook(nullptr); }
  // Both files live in a fresh temporary folder, so every test starts with neither file present
  // unless it writes one.
  std::string Config() const { return dir_ / "config.cfg"; }
  std::string PLIni() const { return dir_ / "PLconfig.ini"; }
  // Each call of OnOptionsChanged bumps changed_, so a test can count how often the form reported
  // saved options.
  std::unique_ptr<TOptionForm> Open() {
    auto form = std::make_unique<TOptionForm>(nullptr, Config(), PLIni());
    form->OnOptionsChanged = [this] { ++changed_; };
    return form;
  }
  // Looks a widget up by object name; a missing one fails the expectation with that name but still
  // returns null.
  template <class T>
  static T* Child(QWidget& w, const char* name) {
    T* c = w.findChild<T*>(QString::fromLatin1(name));
    EXPECT_TRUE(c) << name;
    return c;
  }
  // The sample labels show their colour through the WindowText role, and the panels through the
  // Window role.
  static QColor TextColour(QWidget& w, const char* label) {
    return Child<QLabel>(w, label)->palette().color(QPalette::WindowText);
  }
  static QColor Background(QWidget& w, const char* panel) {
    return Child<QWidget>(w, panel)->palette().color(QPalette::Window);
  }
  // The colour dialog answers with this colour.
  void ColourAnswer(QColor colour) {
    // The hook stands in for the modal colour dialog: it checks the dialog by object name, sets
    // the colour and reports Accepted, so no window is shown.
    SetDialogExecHook([colour](QDialog& d) {
      EXPECT_EQ(d.objectName(), "ColorDialog1");
      static_cast<QColorDialog&>(d).setCurrentColor(colour);
      return int(QDialog::Accepted);
    });
  }

  // Records every message box the code raises (Text, Caption), and answers from Answers when a
  // test sets them.
  testing::TBoxRecorder boxes_;
  TempDir dir_;
  int changed_ = 0;
};

// With no config.cfg the form falls back to its built-in defaults, including the checkboxes it
// keeps hidden.
TEST_F(OptionsDialogTest, WithoutAFileEveryDefaultShows) {
  auto form = Open();
  struct Check {
    const char* name;
    bool checked;
    bool visible;
  } checks[] = {
      {"ComfirmMultiTitleCheckBox", true, true},
      {"DragNodeByShiftCheckBox", true, true},
      {"AutoLockCheckBox", false, true},
      {"JumpByCtrlCheckBox", true, true},
      // Nothing in the program acts on these: not offered.
      {"DelConfigCheckBox", true, false},
      {"ClearConfigCheckBox", true, false},
      {"ClipboardViewerCheckBox", false, false},
      {"ShowHtmlErrorCheckBox", true, false},
  };
  // Checks both the checked state and the visibility, so a hidden box must still carry its default
  // value.
  for (const auto& c : checks) {
    auto* box = Child<QCheckBox>(*form, c.name);
    EXPECT_EQ(box->isChecked(), c.checked) << c.name;
    EXPECT_EQ(!box->isHidden(), c.visible) << c.name;
  }
  EXPECT_EQ(Child<QLineEdit>(*form, "TabCountEdit")->text(), "4");
  EXPECT_EQ(Child<QLineEdit>(*form, "LabeledEdit1")->text(), "notepad.exe");
  EXPECT_EQ(Child<QKeySequenceEdit>(*form, "ShowHideHotKey")->keySequence(),
            QKeySequence(Qt::CTRL | Qt::Key_QuoteLeft));
  EXPECT_EQ(Background(*form, "Panel1"), QColor(Qt::white));
  EXPECT_EQ(Background(*form, "Panel2"), QColor(Qt::white));
  EXPECT_EQ(Background(*form, "JumpLinkPanel3"), QColor(Qt::white));
  // The flex panel is the only sample whose default is not white, which is why the default-button
  // test below checks it.
  EXPECT_EQ(Background(*form, "FlexPanel"), QColor(0, 128, 128));
  EXPECT_EQ(TextColour(*form, "EditTextLabel"), QColor(Qt::black));
  EXPECT_EQ(TextColour(*form, "JumpLinkLabel"), QColor(Qt::blue));
  // Three pages are listed; rows are 43 pixels high.
  auto* list = Child<QListWidget>(*form, "OptionListBox");
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(2)->text(), QStringLiteral("快捷方式"));
  EXPECT_EQ(list->item(0)->sizeHint().height(), 43);
}

// The tab width is checked as text of digits only, not as a range: "0" is saved, while the empty
// text is refused with a box and the dialog is not accepted.
TEST_F(OptionsDialogTest, TheTabWidthMustBeDigits) {
  struct Case {
    const char* tab;
    bool saved;
  } cases[] = {{"", false}, {"0", true}, {"12", true}};
  for (const auto& c : cases) {
    // Cleared on each pass, so the box count below belongs to this case alone.
    boxes_.Boxes.clear();
    auto form = Open();
    Child<QLineEdit>(*form, "TabCountEdit")->setText(QString::fromLatin1(c.tab));
    // OkClick validates before it writes; a refused value leaves the result as it was and writes
    // nothing.
    form->OkClick();
    EXPECT_EQ(form->result() == QDialog::Accepted, c.saved) << c.tab;
    if (c.saved) {
      EXPECT_TRUE(boxes_.Boxes.empty());
      // The value is stored exactly as typed, e.g. "12" comes back as "12".
      EXPECT_EQ(editcore::LoadOptions(Config()).values["TabCount"], c.tab);
    } else {
      ASSERT_EQ(boxes_.Boxes.size(), 1u);
      EXPECT_EQ(boxes_.Boxes[0].Text, "Tab缩进数不正确，请重新输入！");
      EXPECT_EQ(boxes_.Boxes[0].Caption, "设置Quillary");
    }
  }
  // Two of the three cases saved, and each save fires OnOptionsChanged once; the refused one fires
  // nothing.
  EXPECT_EQ(changed_, 2);
}

// Sample colour picks only mark the form changed; ApplyColoursClick writes them, reports once, and
// disables its button again.
TEST_F(OptionsDialogTest, ColoursComeBackAsTheyWereSaved) {
  {
    auto form = Open();
    ColourAnswer(QColor(0x12, 0x34, 0x56));
    form->PickSampleColour(11);  // the editor's text
    ColourAnswer(QColor(0xAB, 0xCD, 0xEF));
    form->PickSampleColour(22);  // the tree's background
    EXPECT_TRUE(Child<QPushButton>(*form, "ApplyColorBtn")->isEnabled());
    form->ApplyColoursClick();
    EXPECT_FALSE(Child<QPushButton>(*form, "ApplyColorBtn")->isEnabled());
    EXPECT_EQ(changed_, 1);
  }
  const auto values = editcore::LoadOptions(Config()).values;
  // Colours are stored as decimal integers with red in the lowest byte: QColor(0x12, 0x34, 0x56)
  // is written as 0x563412.
  EXPECT_EQ(values.at("EditTxtColor"), std::to_string(0x563412));
  EXPECT_EQ(values.at("TreeColor"), std::to_string(0xEFCDAB));
  // Reopening reads the stored integers back into the same sample widgets.
  auto form = Open();
  EXPECT_EQ(TextColour(*form, "EditTextLabel"), QColor(0x12, 0x34, 0x56));
  EXPECT_EQ(Background(*form, "Panel2"), QColor(0xAB, 0xCD, 0xEF));
  form->OkClick();
  EXPECT_EQ(editcore::LoadOptions(Config()).values, values) << "unchanged through 确定";
}

// The default button writes the default colours at once; pressing Cancel afterwards does not undo
// that write.
TEST_F(OptionsDialogTest, DefaultsStayStoredAfterCancel) {
  {
    auto form = Open();
    // Stores a non-default flex colour first, so the default button has something to overwrite.
    ColourAnswer(QColor(1, 2, 3));
    form->PickSampleColour(24);
    form->ApplyColoursClick();
  }
  auto form = Open();
  Child<QPushButton>(*form, "DefaultColorBtn")->click();
  Child<QPushButton>(*form, "CancelBtn")->click();
  EXPECT_EQ(form->result(), QDialog::Rejected);
  // 8421376 is 0x808000, the default flex colour (0, 128, 128) in the same red-lowest byte order.
  EXPECT_EQ(editcore::LoadOptions(Config()).values.at("FlexColor"), "8421376");
  // One report from the apply in the first block and one from the default button; Cancel adds
  // none.
  EXPECT_EQ(changed_, 2);
}

// The form edits only its own keys in the XML file: the login section, the window position and
// settings the form does not offer survive a save.
TEST_F(OptionsDialogTest, OtherSettingsOfTheFileStay) {
  platform::testing::WriteFile(
      Config(),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CFGROOT><CFGLOGININFO><UserName>"
      "<![CDATA[zhang]]></UserName></CFGLOGININFO><CFGFORMSETING><ConfirmDelete><![CDATA[0]]>"
      "</ConfirmDelete><Form_X><![CDATA[77]]></Form_X></CFGFORMSETING></CFGROOT>");
  auto form = Open();
  Child<QCheckBox>(*form, "AutoLockCheckBox")->setChecked(true);
  form->OkClick();
  const std::string text = platform::testing::ReadFile(Config());
  EXPECT_NE(text.find("zhang"), std::string::npos);
  EXPECT_NE(text.find("77"), std::string::npos);
  const auto values = editcore::LoadOptions(Config()).values;
  // ConfirmDelete is not shown on the form, yet it keeps the 0 written here instead of taking a
  // default.
  EXPECT_EQ(values.at("ConfirmDelete"), "0") << "a setting not offered keeps its value";
  EXPECT_EQ(values.at("AutoLocked"), "1");
}

// A file that does not parse loads as if absent; the first save copies it aside and reports the
// copy's path in LastSave().
TEST_F(OptionsDialogTest, ADamagedFileIsKeptAsABackup) {
  platform::testing::WriteFile(Config(), "<CFGROOT><CFGLOGININFO>broken");
  auto form = Open();
  EXPECT_EQ(Child<QLineEdit>(*form, "TabCountEdit")->text(), "4") << "damaged counts as missing";
  form->OkClick();
  ASSERT_TRUE(form->LastSave().ok);
  ASSERT_FALSE(form->LastSave().backup.empty());
  // The backup holds the damaged bytes unchanged.
  EXPECT_EQ(platform::testing::ReadFile(form->LastSave().backup), "<CFGROOT><CFGLOGININFO>broken");
  EXPECT_EQ(editcore::LoadOptions(Config()).values.at("TabCount"), "4");
}

// HOME and the two XDG folders point into a temporary home, so the shortcut buttons write their
// .desktop files there.
TEST_F(OptionsDialogTest, ShortcutButtonsWriteDesktopEntries) {
  TempDir home;
  const std::pair<const char*, std::string> vars[] = {{"HOME", home.path()},
                                                      {"XDG_DATA_HOME", home / "data"},
                                                      {"XDG_CONFIG_HOME", home / "config"}};
  // Keeps each variable's old value, or nullopt when it was unset, so it can be restored or
  // removed afterwards.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name);
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
  }
  auto form = Open();
  const char* buttons[] = {"DesktopBtn", "StartMenuBtn", "ProgramsBtn", "StartupBtn"};
  for (const char* b : buttons) Child<QPushButton>(*form, b)->click();
  // Restored right after the clicks and before any expectation, so a failing check cannot leave
  // the redirected environment to later tests.
  for (const auto& [name, value] : saved)
    value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  const std::string file = "Quillary客户端(Quillary).desktop";
  // The desktop folder, the applications folder under XDG_DATA_HOME and the autostart folder under
  // XDG_CONFIG_HOME must each hold the entry.
  for (const std::string& folder :
       {home / "Desktop", home / "data/applications", home / "config/autostart"}) {
    const std::string entry = platform::testing::ReadFile(folder + "/" + file);
    EXPECT_NE(entry.find("[Desktop Entry]"), std::string::npos) << folder;
    EXPECT_NE(entry.find("Name=Quillary客户端(Quillary)"), std::string::npos) << folder;
  }
}

// Every case converts in both directions; in these cases 0x40 in the high byte goes with Ctrl,
// 0x80 with Alt and 0x60 with Shift plus Ctrl, and the low byte holds the key. For example, 16576
// is 0x40C0, Ctrl with the back-quote key.
TEST(HotKeyCodeTest, CodesAndSequencesRoundTrip) {
  struct Case {
    int code;
    QKeySequence sequence;
  } cases[] = {
      {16576, QKeySequence(Qt::CTRL | Qt::Key_QuoteLeft)},
      {0x4041, QKeySequence(Qt::CTRL | Qt::Key_A)},
      {0x8070, QKeySequence(Qt::ALT | Qt::Key_F1)},
      {0x6039, QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_9)},
      {0x0020, QKeySequence(Qt::Key_Space)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HotKeySequence(c.code), c.sequence) << c.code;
    EXPECT_EQ(HotKeyCode(c.sequence), c.code) << c.code;
  }
  // The Ctrl bit alone does not make a sequence when the low byte maps to no key.
  EXPECT_TRUE(HotKeySequence(0x40FF).isEmpty()) << "a key without counterpart";
  // An empty sequence maps to code 0.
  EXPECT_EQ(HotKeyCode(QKeySequence()), 0);
}

// ---- style editor ----

class StyleEditorTest : public OptionsDialogTest {
 protected:
  // Returns -1 when the name is not listed, so Choose then clears the current row.
  static int Row(TOptionForm& form, const char* name) {
    auto found = Child<QListWidget>(form, "PLnameListBox")
                     ->findItems(QString::fromUtf8(name), Qt::MatchExactly);
    return found.isEmpty() ? -1 : Child<QListWidget>(form, "PLnameListBox")->row(found.first());
  }
  // Changing the current row is what triggers the form's language switch, including its save
  // question.
  void Choose(TOptionForm& form, const char* name) {
    Child<QListWidget>(form, "PLnameListBox")->setCurrentRow(Row(form, name));
  }
};

TEST_F(StyleEditorTest, TheBuiltInLanguagesAreWrittenAndShown) {
  auto form = Open();
  // Merely opening the form writes the built-in languages into PLconfig.ini when the file is
  // missing.
  EXPECT_TRUE(platform::FileExists(PLIni()));
  // The languages come back in this order.
  EXPECT_EQ(StyleLanguages(PLIni()), QStringList({"c\\c++", "pascal"}));
  Choose(*form, "pascal");
  EXPECT_EQ(Child<QLineEdit>(*form, "EdtStringSymbol")->text(), "'");
  EXPECT_EQ(Child<QLineEdit>(*form, "EdtComments")->text(), "{ } // NULL (* *)");
  EXPECT_FALSE(Child<QCheckBox>(*form, "Cbx_isUpLow")->isChecked());
  EXPECT_TRUE(Child<QPlainTextEdit>(*form, "MemoKeys")->toPlainText().contains("BEGIN"));
  // Showing a language by itself does not count as a change, so Apply stays disabled.
  EXPECT_FALSE(Child<QPushButton>(*form, "StyleApplyBtn")->isEnabled());
  Choose(*form, "c\\c++");
  EXPECT_EQ(Child<QLineEdit>(*form, "EdtStringSymbol")->text(), "\"");
  EXPECT_EQ(Child<QLineEdit>(*form, "EdtLinkType")->text(), ".h .c .cpp");
  // No box appeared while switching between languages.
  EXPECT_TRUE(boxes_.Boxes.empty()) << "nothing changed: no question";
}

// StyleNewClick takes the name from EdtPLName; a name already listed is refused with a box and
// nothing is written.
TEST_F(StyleEditorTest, NewRefusesAnExistingNameAndAddsANewOne) {
  auto form = Open();
  Choose(*form, "pascal");
  form->StyleNewClick();
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(boxes_.Boxes[0].Text, "已经有同样的语法存在，请使用不同的名字。");
  Child<QLineEdit>(*form, "EdtPLName")->setText("java");
  Child<QLineEdit>(*form, "EdtStringSymbol")->setText("\"");
  // The new language takes every field as currently shown, so the fields left untouched carry
  // pascal's values.
  form->StyleNewClick();
  // The count is still one: this second New raised no box.
  EXPECT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_GE(Row(*form, "java"), 0);
  editcore::TIniFile ini(PLIni());
  EXPECT_EQ(ini.ReadString("java", "stringSymbol", ""), "\"");
  // The comment markers were never edited, so they are pascal's, copied into the java section.
  EXPECT_EQ(ini.ReadString("java", "comments", ""), "{ } // NULL (* *)");
}

TEST_F(StyleEditorTest, ChangesAreAskedForBeforeAnotherLanguageShows) {
  auto form = Open();
  Choose(*form, "pascal");
  // setText does not emit textEdited, so the signal is emitted by hand to mark the style changed
  // the way typing would.
  Child<QLineEdit>(*form, "EdtSymbols")->setText("=+");
  emit Child<QLineEdit>(*form, "EdtSymbols")->textEdited("=+");
  EXPECT_TRUE(form->StyleChanged());
  EXPECT_TRUE(Child<QPushButton>(*form, "StyleApplyBtn")->isEnabled());
  // The recorder answers the save question with No.
  boxes_.Answers = {platform::IDNO};
  Choose(*form, "c\\c++");
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(boxes_.Boxes[0].Text, "您已经修改了设置，是否保存？");
  // No drops the edit: pascal keeps its stored symbols and the switch goes ahead.
  EXPECT_EQ(editcore::TIniFile(PLIni()).ReadString("pascal", "Symbols", ""), "=+-*/\\(){}[]:<>,;")
      << "No keeps the file";

  // Yes saves the shown language first.
  emit Child<QLineEdit>(*form, "EdtSymbols")->textEdited("x");
  // The save reads the field text when it runs, so "!?" is written, not the "x" carried by the
  // signal.
  Child<QLineEdit>(*form, "EdtSymbols")->setText("!?");
  boxes_.Answers = {platform::IDYES};
  // Yes writes the language being left (c\c++) before pascal is shown.
  Choose(*form, "pascal");
  EXPECT_EQ(editcore::TIniFile(PLIni()).ReadString("c\\c++", "Symbols", ""), "!?");
  EXPECT_EQ(Child<QLineEdit>(*form, "EdtPLName")->text(), "pascal");

  // A save that is refused keeps the previous language shown.
  Child<QLineEdit>(*form, "EdtStringSymbol")->setText("");
  // An empty string symbol makes the pending save fail validation.
  emit Child<QLineEdit>(*form, "EdtStringSymbol")->textEdited("");
  boxes_.Boxes.clear();
  boxes_.Answers = {platform::IDYES};
  Choose(*form, "c\\c++");
  // The first box is the save question and the second reports the refused save; the selection then
  // goes back to pascal.
  ASSERT_EQ(boxes_.Boxes.size(), 2u);
  EXPECT_EQ(boxes_.Boxes[1].Text, "保存失败，请先输入所有的选项。");
  EXPECT_EQ(Child<QLineEdit>(*form, "EdtPLName")->text(), "pascal");
  EXPECT_EQ(Child<QListWidget>(*form, "PLnameListBox")->currentItem()->text(), "pascal");
}

// A font name read from the file is kept and written back even when this machine lacks that font.
TEST_F(StyleEditorTest, AFontThisMachineLacksIsKept) {
  {
    editcore::TIniFile ini(PLIni());
    // AText converts the UTF-8 name into the text form the ini file stores.
    ini.WriteString("lua", "FontName", AText(std::string_view("不存在的字体")));
    ini.WriteString("lua", "stringSymbol", "'");
    ASSERT_TRUE(ini.Save());
  }
  auto form = Open();
  Choose(*form, "lua");
  EXPECT_EQ(Child<QComboBox>(*form, "FontNameComboBox")->currentText(),
            QStringLiteral("不存在的字体"));
  Child<QCheckBox>(*form, "Cbx_isUpLow")->setChecked(true);
  // Apply writes the whole shown language, not only the changed checkbox.
  form->StyleApplyClick();
  editcore::TIniFile ini(PLIni());
  EXPECT_EQ(ini.ReadString("lua", "FontName", ""), AText(std::string_view("不存在的字体")));
  // No FontSize was written for lua, so the "20" comes from the form's own value, kept as it is.
  EXPECT_EQ(ini.ReadString("lua", "FontSize", ""), "20") << "a size outside the list stays";
  EXPECT_EQ(ini.ReadString("lua", "isUpLow", ""), "1");
}

// Apply writes every shown field of the current language and clears the changed flag.
TEST_F(StyleEditorTest, ApplyWritesTheShownLanguage) {
  auto form = Open();
  Choose(*form, "c\\c++");
  Child<QCheckBox>(*form, "cbx_KeyIsBold")->setChecked(false);
  ColourAnswer(QColor(0x11, 0x22, 0x33));
  // Picking sample 31 opens the colour dialog, which the hook answers.
  form->PickSampleColour(31);  // keywords
  form->StyleApplyClick();
  EXPECT_FALSE(form->StyleChanged());
  editcore::TIniFile ini(PLIni());
  EXPECT_EQ(ini.ReadString("c\\c++", "KeyIsBold", ""), "0");
  // Keyword colours use the same red-lowest order: (0x11, 0x22, 0x33) becomes 0x332211.
  EXPECT_EQ(ini.ReadString("c\\c++", "keycolor", ""), std::to_string(0x332211));
  // The link section maps each file extension listed in EdtLinkType to its language name.
  EXPECT_EQ(ini.ReadString("link", ".cpp", ""), "c\\c++");
}

}  // namespace
}  // namespace client
