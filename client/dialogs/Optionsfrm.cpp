/*
 * Builds and runs the options dialog: a three-row list switches a stacked widget between pages for
 * general settings, colours and syntax highlighting, and shortcut creation. LoadOptions reads the
 * config file into loaded_ and the widgets, and Values lays the widgets back over loaded_, so keys
 * the form does not edit reach SaveOptions unchanged. Colours live in colours_ under integer tags,
 * and colourTargets_ maps tags to sample widgets whose clicks eventFilter turns into colour picks.
 * The syntax page edits one language of the PL ini file at a time. filling_ stops change tracking
 * while widgets are filled by code, and styleChanged_ marks unsaved edits.
 */
#include "client/dialogs/Optionsfrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QTabWidget>

#include "client/dialogs/Colorfrm.h"
#include "client/dialogs/DialogExec.h"
#include "client/dialogs/HotKeyCode.h"
#include "client/dialogs/PLfrm.h"
#include "client/dialogs/QtText.h"
#include "client/editcore/IniFile.h"
#include "client/editcore/PLToRtf.h"
#include "foundation/ConfigFile.h"
#include "foundation/GetDravikHinstace.h"
#include "foundation/PathRoutines.h"
#include "platform/Paths.h"
#include "platform/UiHooks.h"
#include "widgets/ChineseFileColumns.h"

namespace client {
namespace {

using platform::AnsiString;

// Passed as both name arguments to CreateShortcut in ShortcutClick.
constexpr const char* kShortcutName = "Quillary客户端(Quillary)";

// Colour tags and their keys.
struct TColourTag {
  // Key into colours_ and colourTargets_.
  int tag;
  // Option key the colour is loaded from and saved under.
  const char* key;
};
// Tags 11-14 are text colours painted on the sample labels and 21-24 the backgrounds of the sample
// panels. BuildColourPage wires label i to tag 11+i and panel i to tag 21+i.
constexpr TColourTag kColourTags[] = {
    {11, "EditTxtColor"}, {12, "TreeTxtColor"}, {13, "JumpTxtColor"}, {14, "FlexTxtColor"},
    {21, "EditColor"},    {22, "TreeColor"},    {23, "JumpColor"},    {24, "FlexColor"},
};
// Style colour shapes: tag 31 + state (keyword, comment, number, string).
constexpr int kStyleTagBase = 31;
// Order matches the four colour shapes on the style page, so shape i has tag 31+i and token state
// kStyleStates[i].
constexpr editcore::TTokenState kStyleStates[] = {editcore::tsKeyword, editcore::tsComment,
                                                  editcore::tsNumber, editcore::tsString};

editcore::TColor FromQColor(const QColor& c) {
  // Red goes in the low byte, then green, then blue: red 0x10, green 0x20, blue 0x30 gives
  // 0x302010.
  return static_cast<editcore::TColor>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

editcore::TColor ParseColour(const AnsiString& text) {
  // The text passes through NormalizeNumber with "0" as fallback before std::stoll, which throws
  // if the result does not start with a number.
  return static_cast<editcore::TColor>(std::stoll(editcore::NormalizeNumber(text, "0")));
}

// Paints the 32x32 icon for list row `item`. Any item other than 0 or 1 gets the shortcut arrow.
QIcon ItemPicture(int item) {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(60, 90, 150), 2));
  switch (item) {
    case 0:  // settings: a check box
      p.setBrush(Qt::white);
      p.drawRoundedRect(QRectF(5, 5, 22, 22), 3, 3);
      p.drawPolyline(QPolygonF({QPointF(10, 16), QPointF(15, 21), QPointF(23, 10)}));
      break;
    case 1:  // colours: three drops
      for (int i = 0; i < 3; ++i) {
        p.setBrush(QColor::fromHsv(i * 120, 200, 230));
        p.drawEllipse(QRectF(3 + i * 8, 8 + (i % 2) * 6, 13, 13));
      }
      break;
    default:  // shortcuts: an arrow
      p.setBrush(QColor(250, 225, 140));
      p.drawRect(QRectF(5, 5, 22, 22));
      p.drawLine(11, 21, 21, 11);
      p.drawPolyline(QPolygonF({QPointF(14, 11), QPointF(21, 11), QPointF(21, 18)}));
      break;
  }
  return QIcon(pm);
}

}  // namespace

TOptionForm::TOptionForm(QWidget* owner, AnsiString configPath, AnsiString plIniPath,
                         AnsiString languageIni)
    : QDialog(owner),
      configPath_(std::move(configPath)),
      plIniPath_(std::move(plIniPath)),
      languageIni_(std::move(languageIni)) {
  setObjectName(QStringLiteral("OptionForm"));
  setWindowTitle(QStringLiteral("设置Quillary"));
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(580, 408);

  optionList_ = new QListWidget(this);
  optionList_->setObjectName(QStringLiteral("OptionListBox"));
  optionList_->setGeometry(8, 8, 112, 352);
  optionList_->setIconSize(QSize(32, 32));
  const char* items[] = {"选项", "颜色", "快捷方式"};
  for (int i = 0; i < 3; ++i) {
    auto* item = new QListWidgetItem(ItemPicture(i), QString::fromUtf8(items[i]), optionList_);
    item->setSizeHint(QSize(100, 43));
  }

  notebook_ = new QStackedWidget(this);
  notebook_->setObjectName(QStringLiteral("Notebook1"));
  notebook_->setGeometry(128, 8, 444, 352);
  // List row i selects page i of the stack through the connection below.
  const char* pages[] = {"Setup", "AppColor", "LinkSetup", "FileType"};
  for (const char* name : pages) {
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    notebook_->addWidget(page);
  }
  BuildSetupPage(notebook_->widget(0));
  BuildColourPage(notebook_->widget(1));
  BuildShortcutPage(notebook_->widget(2));
  connect(optionList_, &QListWidget::currentRowChanged, notebook_,
          &QStackedWidget::setCurrentIndex);
  // The connection is made first so that selecting row 0 also shows page 0.
  optionList_->setCurrentRow(0);

  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName(QStringLiteral("OKBtn"));
  ok->setGeometry(408, 370, 76, 28);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] { OkClick(); });
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("CancelBtn"));
  cancel->setGeometry(492, 370, 76, 28);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // These run after every page is built because they write into checks_, tabCount_, editor_,
  // hotKey_, the colour samples and languages_.
  LoadOptions();
  FillLanguages();
  if (owner) {
    // Centres the dialog on the owner's top-level window, not on the owner widget itself.
    const QPoint c = owner->window()->mapToGlobal(owner->window()->rect().center());
    move(c - QPoint(width() / 2, height() / 2));
  }
}

void TOptionForm::BuildSetupPage(QWidget* page) {
  auto* tabs = new QTabWidget(page);
  tabs->setObjectName(QStringLiteral("SetupPageControl"));
  tabs->setGeometry(0, 0, 444, 352);
  auto* choices = new QWidget;
  choices->setObjectName(QStringLiteral("ChoiceSheet"));
  struct Check {
    const char* key;
    const char* name;
    const char* caption;
  };
  // Every check box exists (tests and older files know them by name); only
  // the offered ones are shown.
  const Check checks[] = {
      {"ConfirmDelete", "DelConfigCheckBox", "删除标题时提示。"},
      {"ConfirmClear", "ClearConfigCheckBox", "清空回收站时提示。"},
      {"ComfirmMultiTitle", "ComfirmMultiTitleCheckBox", "标题重复时是否提示。"},
      {"DragDropNodebyShift", "DragNodeByShiftCheckBox", "拖放标题时是否需要按下shift键。"},
      {"AutoLocked", "AutoLockCheckBox", "启动时自动锁定编辑区。"},
      {"JumpByCtrl", "JumpByCtrlCheckBox", "按住Ctrl进行链接跳转。"},
      {"ClipboardViewer", "ClipboardViewerCheckBox", "程序启动时自动监视剪贴板"},
      {"ShowHtmlError", "ShowHtmlErrorCheckBox", "不显示网页页面的错误提示。"},
      {"ImportWithoutExt", "ImportWithExtCheckBox", "导入时不要后缀名。"},
      {"AutoImport", "NoAskCheckBox", "导入时不要询问。"},
      {"ImportNoneFiles", "NoneFilesCheckBox", "非默认类型以附件类型添加。"},
  };
  int y = 16;
  for (const Check& c : checks) {
    auto* box = new QCheckBox(QString::fromUtf8(c.caption), choices);
    box->setObjectName(QString::fromLatin1(c.name));
    const editcore::TOptionKey* key = editcore::FindOptionKey(c.key);
    // The y position advances 30 pixels only for shown boxes, so hidden ones leave no gap in the
    // column.
    if (key && key->offered) {
      box->setGeometry(20, y, 380, 22);
      y += 30;
    } else {
      box->hide();
    }
    // Every box is recorded under its option key, shown or not, so LoadOptions sets all of them.
    checks_[c.key] = box;
  }
  tabs->addTab(choices, QStringLiteral("选择项"));

  auto* inputs = new QWidget;
  inputs->setObjectName(QStringLiteral("InputSheet"));
  auto* group = new QGroupBox(QStringLiteral("程序选项"), inputs);
  group->setGeometry(10, 10, 418, 200);
  auto* l1 = new QLabel(QStringLiteral("网页编辑的外部程序："), group);
  l1->setGeometry(14, 24, 300, 20);
  editor_ = new QLineEdit(group);
  editor_->setObjectName(QStringLiteral("LabeledEdit1"));
  editor_->setGeometry(14, 46, 330, 24);
  auto* browse = new QPushButton(QStringLiteral("..."), group);
  browse->setObjectName(QStringLiteral("ExternalEditorBtn"));
  browse->setGeometry(350, 46, 40, 24);
  connect(browse, &QPushButton::clicked, this, [this] {
    QFileDialog dialog(this, QStringLiteral("网页编辑的外部程序"));
    dialog.setObjectName(QStringLiteral("OpenDialog1"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    widgets::UseChineseFileColumns(dialog);
    // The text changes only when the dialog was accepted with a file selected.
    if (ExecDialog(dialog) == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      editor_->setText(dialog.selectedFiles().first());
  });
  auto* l2 = new QLabel(QStringLiteral("Tab缩进空格数："), group);
  l2->setGeometry(14, 88, 120, 20);
  tabCount_ = new QLineEdit(group);
  tabCount_->setObjectName(QStringLiteral("TabCountEdit"));
  // Digits only, and empty is allowed. OkClick checks the number itself through ValidTabCount.
  tabCount_->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), tabCount_));
  tabCount_->setGeometry(134, 86, 60, 24);
  auto* l3 = new QLabel(QStringLiteral("显示缩小热键："), group);
  l3->setGeometry(14, 128, 120, 20);
  hotKey_ = new QKeySequenceEdit(group);
  hotKey_->setObjectName(QStringLiteral("ShowHideHotKey"));
  // One key combination only: the first one typed stays.
  connect(hotKey_, &QKeySequenceEdit::editingFinished, this, [this] {
    const QKeySequence s = hotKey_->keySequence();
    // Typing Ctrl+A then Ctrl+B keeps only Ctrl+A.
    if (s.count() > 1) hotKey_->setKeySequence(QKeySequence(s[0]));
  });
  hotKey_->setGeometry(134, 126, 160, 24);
  tabs->addTab(inputs, QStringLiteral("输入项"));
}

void TOptionForm::BuildColourPage(QWidget* page) {
  auto* tabs = new QTabWidget(page);
  tabs->setObjectName(QStringLiteral("ColorPageControl"));
  tabs->setGeometry(0, 0, 444, 352);
  auto* sheet = new QWidget;
  sheet->setObjectName(QStringLiteral("EditAreaSheet"));
  auto* hint = new QLabel(QStringLiteral("请点击相应的部分来选择颜色："), sheet);
  hint->setGeometry(16, 12, 300, 20);
  struct Sample {
    const char* panel;
    const char* label;
    const char* text;
  };
  const Sample samples[] = {{"Panel1", "EditTextLabel", "编辑区文字"},
                            {"Panel2", "TitleTreeLable", "标题树文字"},
                            {"JumpLinkPanel3", "JumpLinkLabel", "链接文字"},
                            {"FlexPanel", "FlexLabel", "扩展文字"}};
  for (int i = 0; i < 4; ++i) {
    auto* panel = new QFrame(sheet);
    panel->setObjectName(QString::fromLatin1(samples[i].panel));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setAutoFillBackground(true);
    // Panels sit in a 2x2 grid. Panel 3, for example, lands at x 16+206=222, y 40+100=140.
    panel->setGeometry(16 + (i % 2) * 206, 40 + (i / 2) * 100, 190, 86);
    panel->setCursor(Qt::PointingHandCursor);
    // Panel and label are both filtered, so a click on the label picks its text colour and a click
    // elsewhere on the panel picks the background.
    panel->installEventFilter(this);
    auto* label = new QLabel(QString::fromUtf8(samples[i].text), panel);
    label->setObjectName(QString::fromLatin1(samples[i].label));
    QFont f = label->font();
    f.setPixelSize(16);
    label->setFont(f);
    label->adjustSize();
    // Centres the label in the 190x86 panel once adjustSize has given it its real size.
    label->move((190 - label->width()) / 2, (86 - label->height()) / 2);
    label->installEventFilter(this);
    colourTargets_[21 + i] = panel;
    colourTargets_[11 + i] = label;
  }
  auto* defaults = new QPushButton(QStringLiteral("默认"), sheet);
  defaults->setObjectName(QStringLiteral("DefaultColorBtn"));
  defaults->setGeometry(250, 250, 76, 28);
  connect(defaults, &QPushButton::clicked, this, [this] { DefaultColoursClick(); });
  applyColours_ = new QPushButton(QStringLiteral("应用"), sheet);
  applyColours_->setObjectName(QStringLiteral("ApplyColorBtn"));
  applyColours_->setGeometry(334, 250, 76, 28);
  // Stays disabled until PickSampleColour changes an edit-area colour.
  applyColours_->setEnabled(false);
  connect(applyColours_, &QPushButton::clicked, this, [this] { ApplyColoursClick(); });
  tabs->addTab(sheet, QStringLiteral("编辑区"));

  auto* styles = new QWidget;
  styles->setObjectName(QStringLiteral("StyleSheet"));
  BuildStylePage(styles);
  tabs->addTab(styles, QStringLiteral("语法高亮"));
}

void TOptionForm::BuildStylePage(QWidget* page) {
  languages_ = new QListWidget(page);
  languages_->setObjectName(QStringLiteral("PLnameListBox"));
  languages_->setGeometry(6, 8, 100, 306);
  connect(languages_, &QListWidget::currentRowChanged, this, [this](int row) {
    // Row changes made by code while filling_ is set do not load a style.
    if (!filling_) ChooseLanguage(row);
  });
  auto* area = new QWidget(page);
  area->setGeometry(112, 2, 324, 318);
  auto* grid = new QGridLayout(area);
  grid->setContentsMargins(2, 4, 2, 2);
  grid->setVerticalSpacing(4);
  int row = 0;
  const auto label = [&](const char* text, int r, int c = 0) {
    grid->addWidget(new QLabel(QString::fromUtf8(text), area), r, c);
  };
  const auto lineEdit = [&](const char* name) {
    auto* e = new QLineEdit(area);
    e->setObjectName(QString::fromLatin1(name));
    // Every editing widget reports to MarkStyleChanged, which ignores changes made while filling_
    // is set.
    connect(e, &QLineEdit::textEdited, this, [this] { MarkStyleChanged(); });
    return e;
  };
  const auto check = [&](const char* name, const char* caption) {
    auto* b = new QCheckBox(QString::fromUtf8(caption), area);
    b->setObjectName(QString::fromLatin1(name));
    connect(b, &QCheckBox::toggled, this, [this] { MarkStyleChanged(); });
    return b;
  };
  label("语法名：", row);
  plName_ = lineEdit("EdtPLName");
  grid->addWidget(plName_, row++, 1, 1, 3);
  label("关键字：", row);
  keys_ = new QPlainTextEdit(area);
  keys_->setObjectName(QStringLiteral("MemoKeys"));
  keys_->setFixedHeight(64);
  connect(keys_, &QPlainTextEdit::textChanged, this, [this] { MarkStyleChanged(); });
  grid->addWidget(keys_, row++, 1, 1, 3);
  label("注释符：", row);
  comments_ = lineEdit("EdtComments");
  grid->addWidget(comments_, row++, 1, 1, 3);
  label("分隔符：", row);
  symbols_ = lineEdit("EdtSymbols");
  grid->addWidget(symbols_, row++, 1, 1, 3);
  label("字符串符号：", row);
  stringSymbol_ = lineEdit("EdtStringSymbol");
  // The string symbol is one character. SaveStyle also takes only its first character.
  stringSymbol_->setMaxLength(1);
  stringSymbol_->setFixedWidth(36);
  grid->addWidget(stringSymbol_, row, 1);
  isUpLow_ = check("Cbx_isUpLow", "大小写敏感");
  grid->addWidget(isUpLow_, row++, 2, 1, 2);
  label("字体名：", row);
  fontName_ = new QComboBox(area);
  fontName_->setObjectName(QStringLiteral("FontNameComboBox"));
  connect(fontName_, &QComboBox::activated, this, [this] { MarkStyleChanged(); });
  grid->addWidget(fontName_, row, 1);
  label("大小：", row, 2);
  fontSize_ = new QComboBox(area);
  fontSize_->setObjectName(QStringLiteral("CBB_fontSize"));
  // Offers sizes 8 to 15 only. A stored size outside this range leaves no current index, and
  // SaveStyle then keeps shownFontSize_.
  for (int s = 8; s <= 15; ++s) fontSize_->addItem(QString::number(s));
  connect(fontSize_, &QComboBox::activated, this, [this] { MarkStyleChanged(); });
  grid->addWidget(fontSize_, row++, 3);
  keyBold_ = check("cbx_KeyIsBold", "粗体");
  commentItalic_ = check("Cbx_commentIsItalic", "斜体");
  label("关键字：", row);
  grid->addWidget(keyBold_, row, 1);
  label("注释：", row, 2);
  grid->addWidget(commentItalic_, row++, 3);
  const char* shapeNames[] = {"SpKeyColor", "SpCommentColor", "SpNumberColor", "SpStringColor"};
  const char* shapeLabels[] = {"关键字颜色：", "注释颜色：", "数字颜色：", "字符串颜色："};
  for (int i = 0; i < 4; ++i) {
    // The four shapes form two rows of two. Shape 2, for example, goes in row+1 with its label in
    // column 0 and the shape in column 1.
    label(shapeLabels[i], row + i / 2, (i % 2) * 2);
    auto* shape = new QFrame(area);
    shape->setObjectName(QString::fromLatin1(shapeNames[i]));
    shape->setFrameStyle(QFrame::Box | QFrame::Plain);
    shape->setAutoFillBackground(true);
    shape->setFixedSize(48, 20);
    shape->setCursor(Qt::PointingHandCursor);
    shape->installEventFilter(this);
    // Style shapes take tags 31-34, above every edit-area tag. PickSampleColour relies on this to
    // tell the two groups apart.
    colourTargets_[kStyleTagBase + i] = shape;
    grid->addWidget(shape, row + i / 2, (i % 2) * 2 + 1);
  }
  row += 2;
  label("关联文件类型：", row);
  linkTypes_ = lineEdit("EdtLinkType");
  grid->addWidget(linkTypes_, row++, 1, 1, 3);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  styleApply_ = new QPushButton(QStringLiteral("应用"), area);
  styleApply_->setObjectName(QStringLiteral("StyleApplyBtn"));
  styleApply_->setEnabled(false);
  connect(styleApply_, &QPushButton::clicked, this, [this] { StyleApplyClick(); });
  auto* add = new QPushButton(QStringLiteral("新增"), area);
  add->setObjectName(QStringLiteral("StyleNewBtn"));
  connect(add, &QPushButton::clicked, this, [this] { StyleNewClick(); });
  buttons->addWidget(styleApply_);
  buttons->addWidget(add);
  grid->addLayout(buttons, row++, 0, 1, 4);
  grid->setRowStretch(row, 1);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  // Installed families are listed last. ShowStyle may insert a style's missing font in front of
  // them.
  fontName_->addItems(QFontDatabase::families());
}

void TOptionForm::BuildShortcutPage(QWidget* page) {
  auto* group = new QGroupBox(QStringLiteral("快捷方式："), page);
  group->setGeometry(10, 10, 424, 200);
  const char* captions[] = {"桌面快捷方式", "开始菜单快捷方式", "程序菜单快捷方式",
                            "启动菜单快捷方式"};
  const char* names[] = {"DesktopBtn", "StartMenuBtn", "ProgramsBtn", "StartupBtn"};
  for (int tag = 0; tag < 4; ++tag) {
    auto* b = new QPushButton(QString::fromUtf8(captions[tag]), group);
    b->setObjectName(QString::fromLatin1(names[tag]));
    b->setProperty("Tag", tag);
    b->setGeometry(24, 30 + tag * 40, 180, 30);
    // The tag is captured per button and indexes the folder table in ShortcutClick.
    connect(b, &QPushButton::clicked, this, [this, tag] { ShortcutClick(tag); });
  }
}

void TOptionForm::LoadOptions() {
  const editcore::TOptionsLoad load = editcore::LoadOptions(configPath_);
  loaded_ = load.values;
  // A box is checked only when the stored value is exactly "1".
  for (auto& [key, box] : checks_) box->setChecked(loaded_[key] == "1");
  tabCount_->setText(QText(loaded_["TabCount"]));
  editor_->setText(QText(loaded_["ExternalEditor"]));
  // Non-numeric text gives 0 through atoi.
  hotKey_->setKeySequence(HotKeySequence(std::atoi(loaded_["ShowHideHotKey"].c_str())));
  // Fills colours_ and paints the matching samples.
  for (const TColourTag& t : kColourTags) SetColour(t.tag, ParseColour(loaded_[t.key]));
}

void TOptionForm::SetColour(int tag, editcore::TColor colour) {
  // The colour is kept even when no sample widget has this tag.
  colours_[tag] = colour;
  QWidget* w = colourTargets_[tag];
  if (!w) return;
  QPalette p = w->palette();
  // Tags 11-14 colour the label text. Every other tag colours the widget background.
  p.setColor(tag >= 11 && tag <= 14 ? QPalette::WindowText : QPalette::Window, ColourOf(colour));
  w->setPalette(p);
}

editcore::TColor TOptionForm::Colour(int tag) const {
  auto it = colours_.find(tag);
  // An unknown tag reads as 0.
  return it == colours_.end() ? 0 : it->second;
}

editcore::TOptionValues TOptionForm::Values() const {
  // Starting from loaded_ keeps keys the form never shows.
  editcore::TOptionValues v = loaded_;
  for (const auto& [key, box] : checks_)
    if (editcore::FindOptionKey(key)->offered) v[key] = AnsiString(1, box->isChecked() ? '1' : '0');
  v["TabCount"] = AText(tabCount_->text());
  v["ExternalEditor"] = AText(editor_->text());
  v["ShowHideHotKey"] = std::to_string(HotKeyCode(hotKey_->keySequence()));
  // Colours are stored as decimal integers, the form ParseColour reads back.
  for (const TColourTag& t : kColourTags) v[t.key] = std::to_string(Colour(t.tag));
  return v;
}

AnsiString TOptionForm::Message(const char* key, const char* def) const {
  // Without a language file the built-in text is used. Otherwise ReadString falls back to the same
  // text when the key is absent.
  if (languageIni_.empty()) return AText(std::string_view(def));
  return editcore::TIniFile(languageIni_)
      .ReadString("OptionForm", key, AText(std::string_view(def)));
}

void TOptionForm::Saved(const editcore::TOptionsSave& save) {
  // Kept so that OkClick can see whether this save succeeded.
  lastSave_ = save;
  if (!save.ok) {
    foundation::ShowMessageBox(0, AText(std::string_view("设置无法保存到文件：")) + configPath_,
                               AText(std::string_view("错误")),
                               platform::MB_OK | platform::MB_ICONERROR);
    return;
  }
  // The callback runs after each successful save, including colour applies while the dialog stays
  // open.
  if (OnOptionsChanged) OnOptionsChanged();
}

void TOptionForm::OkClick() {
  // A bad tab count stops before anything is saved, and the dialog stays open.
  if (!editcore::ValidTabCount(AText(tabCount_->text()))) {
    foundation::ShowMessageBox(0, Message("TabCountError", "Tab缩进数不正确，请重新输入！"),
                               AText(windowTitle()), platform::MB_OK | platform::MB_ICONERROR);
    return;
  }
  Saved(editcore::SaveOptions(configPath_, Values(), false));
  // The dialog closes only after a successful save. On failure Saved has already shown the error.
  if (lastSave_.ok) accept();
}

void TOptionForm::ApplyColoursClick() {
  // The button is disabled before saving and stays disabled even if the save fails.
  applyColours_->setEnabled(false);
  Saved(editcore::SaveOptions(configPath_, Values(), true));
}

void TOptionForm::DefaultColoursClick() {
  const editcore::TOptionValues d = editcore::DefaultColours();
  for (const TColourTag& t : kColourTags) SetColour(t.tag, ParseColour(d.at(t.key)));
  // The defaults are saved at once, together with the current value of every other field on the
  // form.
  ApplyColoursClick();
}

void TOptionForm::ShortcutClick(int tag) {
  // The start menu and the programs menu are one folder of desktop entries here.
  const int folders[] = {foundation::CSIDL_DESKTOP, foundation::CSIDL_PROGRAMS,
                         foundation::CSIDL_PROGRAMS, foundation::CSIDL_STARTUP};
  // The table index must stay within 0..3.
  if (tag < 0 || tag > 3) return;
  const AnsiString name = AText(std::string_view(kShortcutName));
  foundation::CreateShortcut(AText(QApplication::applicationFilePath()), platform::ProgramFolder(),
                             name, name, folders[tag]);
}

void TOptionForm::PickSampleColour(int tag) {
  // Clicks on widgets without a colour tag are ignored.
  if (!colourTargets_.count(tag)) return;
  QColorDialog dialog(ColourOf(Colour(tag)), this);
  dialog.setObjectName(QStringLiteral("ColorDialog1"));
  dialog.setOption(QColorDialog::DontUseNativeDialog);
  // Cancelling the picker leaves the colour unchanged.
  if (ExecDialog(dialog) != QDialog::Accepted) return;
  SetColour(tag, FromQColor(dialog.currentColor()));
  // Edit-area tags enable that sheet's Apply button. Style shapes mark the shown style as edited
  // instead.
  if (tag < kStyleTagBase)
    applyColours_->setEnabled(true);
  else
    MarkStyleChanged();
}

bool TOptionForm::eventFilter(QObject* watched, QEvent* event) {
  // A left-button release on a colour sample opens the picker and consumes the event. Every other
  // event goes to QDialog.
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    for (const auto& [tag, w] : colourTargets_)
      if (w == watched) {
        PickSampleColour(tag);
        return true;
      }
  }
  return QDialog::eventFilter(watched, event);
}

// ---- style editor ----

void TOptionForm::FillLanguages() {
  // Clearing the list changes the current row. Without the flag, that change would run
  // ChooseLanguage and load a style.
  filling_ = true;
  languages_->clear();
  languages_->addItems(StyleLanguages(plIniPath_));
  filling_ = false;
}

void TOptionForm::MarkStyleChanged() {
  if (filling_) return;
  styleChanged_ = true;
  styleApply_->setEnabled(true);
}

void TOptionForm::ChooseLanguage(int row) {
  QListWidgetItem* item = languages_->item(row);
  if (!item) return;
  // The user is asked only when a language is shown and has unsaved edits. Answering No drops the
  // edits and loads the new language.
  if (!shownLanguage_.isEmpty() && styleChanged_) {
    const int answer = foundation::ShowMessageBox(
        0, AText(std::string_view("您已经修改了设置，是否保存？")), AText(std::string_view("提示")),
        platform::MB_YESNO | platform::MB_ICONQUESTION);
    if (answer == platform::IDYES && !SaveStyle(plName_->text())) {
      foundation::ShowMessageBox(0, AText(std::string_view("保存失败，请先输入所有的选项。")),
                                 AText(std::string_view("错误")),
                                 platform::MB_OK | platform::MB_ICONERROR);
      // The previous language stays shown and selected.
      filling_ = true;
      // The old row is reselected with filling_ set, so the handler does not run again.
      const auto found = languages_->findItems(shownLanguage_, Qt::MatchExactly);
      languages_->setCurrentItem(found.isEmpty() ? nullptr : found.first());
      filling_ = false;
      return;
    }
  }
  ShowStyle(item->text());
  styleApply_->setEnabled(false);
  // The newly shown style starts with no unsaved edits.
  styleChanged_ = false;
}

void TOptionForm::ShowStyle(const QString& name) {
  editcore::TPLMessage msg(plIniPath_, AnsiString());
  msg.SetPLname(AText(name));
  msg.LoadFromPLIniFile();
  // Set only after loading, so the toggled and textChanged signals fired by the setters below do
  // not mark the style as changed.
  filling_ = true;
  shownLanguage_ = name;
  plName_->setText(name);
  isUpLow_->setChecked(msg.isUpLow);
  keys_->setPlainText(QText(msg.Keys));
  comments_->setText(QText(msg.comments));
  // A font this machine lacks stays the style's font: it is listed too,
  // so that saving the style does not swap it for another.
  int font = fontName_->findText(QText(msg.FontName));
  if (font < 0 && !msg.FontName.empty()) {
    fontName_->insertItem(0, QText(msg.FontName));
    font = 0;
  }
  if (font >= 0) fontName_->setCurrentIndex(font);
  // Sizes outside the list give index -1 and clear the selection. shownFontSize_ remembers the
  // real size.
  fontSize_->setCurrentIndex(fontSize_->findText(QString::number(msg.FontSize)));
  shownFontSize_ = msg.FontSize;
  stringSymbol_->setText(QText(msg.stringSymbol));
  symbols_->setText(QText(msg.Symbols));
  keyBold_->setChecked(msg.KeyIsBold);
  commentItalic_->setChecked(msg.commentIsItalic);
  // Fills colours_ for tags 31-34 and paints the shapes.
  for (int i = 0; i < 4; ++i) SetColour(kStyleTagBase + i, msg.getTokenColor(kStyleStates[i]));
  linkTypes_->setText(QText(msg.LinkTypes).trimmed());
  filling_ = false;
}

bool TOptionForm::SaveStyle(const QString& name) {
  const QString trimmed = name.trimmed();
  // Only the name and the string symbol are required. Every other field may be empty.
  if (trimmed.isEmpty() || stringSymbol_->text().trimmed().isEmpty()) return false;
  editcore::TPLMessage msg(plIniPath_, AnsiString());
  msg.SetPLname(AText(trimmed));
  msg.isUpLow = isUpLow_->isChecked();
  msg.setKeys(AText(keys_->toPlainText()));
  msg.KeyIsBold = keyBold_->isChecked();
  msg.commentIsItalic = commentItalic_->isChecked();
  msg.comments = AText(comments_->text());
  msg.stringSymbol = AText(stringSymbol_->text().left(1));
  msg.Symbols = AText(symbols_->text());
  msg.FontName = AText(fontName_->currentText());
  // No size chosen (the stored one is outside the list): it stays as it was.
  msg.FontSize = fontSize_->currentIndex() >= 0 ? fontSize_->currentText().toInt() : shownFontSize_;
  for (int i = 0; i < 4; ++i) msg.SetTokenColor(kStyleStates[i], Colour(kStyleTagBase + i));
  msg.LinkTypes = AText(linkTypes_->text());
  if (!msg.SaveToPLIniFile()) return false;
  QApplication::processEvents();
  return true;
}

void TOptionForm::StyleApplyClick() {
  // With no edits there is nothing to save.
  if (!styleChanged_) return;
  if (SaveStyle(plName_->text())) {
    styleApply_->setEnabled(false);
    styleChanged_ = false;
    return;
  }
  foundation::ShowMessageBox(0, AText(std::string_view("保存失败，请先输入所有的选项。")),
                             AText(std::string_view("错误")),
                             platform::MB_OK | platform::MB_ICONERROR);
}

void TOptionForm::StyleNewClick() {
  const QString name = plName_->text().trimmed();
  for (int i = 0; i < languages_->count(); ++i)
    if (languages_->item(i)->text().compare(name, Qt::CaseInsensitive) == 0) {
      foundation::ShowMessageBox(
          0, AText(std::string_view("已经有同样的语法存在，请使用不同的名字。")),
          AText(std::string_view("错误")), platform::MB_OK | platform::MB_ICONERROR);
      return;
    }
  if (!SaveStyle(name)) {
    foundation::ShowMessageBox(0, AText(std::string_view("保存失败，请先输入所有的选项。")),
                               AText(std::string_view("错误")),
                               platform::MB_OK | platform::MB_ICONERROR);
    return;
  }
  styleApply_->setEnabled(false);
  styleChanged_ = false;
  // The list is reloaded so the new language appears. It is then selected with filling_ set, so
  // ChooseLanguage does not reload it, and it is recorded as the shown language.
  FillLanguages();
  filling_ = true;
  const auto found = languages_->findItems(name, Qt::MatchExactly);
  if (!found.isEmpty()) languages_->setCurrentItem(found.first());
  shownLanguage_ = name;
  filling_ = false;
}

void ShowOptions(QWidget* owner, std::function<void()> onChanged) {
  // OnOptionsChanged may run several times while the dialog is open: once per colour apply and
  // once more on a successful OK.
  TOptionForm dialog(owner, foundation::ConfigFileName(), PLConfigFilePath());
  dialog.OnOptionsChanged = std::move(onChanged);
  ExecDialog(dialog);
}

}  // namespace client
