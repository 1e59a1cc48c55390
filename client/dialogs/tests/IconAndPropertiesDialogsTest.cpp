// The node icon picker and the library properties dialog, offscreen, with a
// scripted link and prompter: how bitmaps become icons and pages, choosing
// and going back, a server strip over the cap; who sees OK, what the
// controls show and what SETATTRIBLISE carries.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdlib>

#include "client/core/ServerIcons.h"
#include "client/core/tests/ClientTestSupport.h"
#include "client/dialogs/Customiconfrm.h"
#include "client/dialogs/Properfram.h"
#include "foundation/ProtocolWords.h"
#include "foundation/XmlTrans.h"
#include "platform/Base64.h"
#include "platform/Registry.h"

namespace client {
namespace {

using testing::G;
using testing::TempDir;
using testing::TFakeLink;
using testing::TFakePrompter;

// A bitmap of w x h on a magenta ground, each 16 x 16 cell with a dot of its
// own colour at (5, 5).
QImage Strip(int w, int h) {
  // Only whole 16 x 16 cells get a dot, so a 32 x 40 strip has 4 cells and its last 8 rows stay
  // bare magenta.
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(QColor(255, 0, 255));
  int n = 0;
  for (int y = 0; y + 16 <= h; y += 16)
    for (int x = 0; x + 16 <= w; x += 16, ++n) img.setPixelColor(x + 5, y + 5, QColor(n * 20, 100, 0));
  return img;
}

std::string BmpBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Converted to 24-bit RGB before saving, so the BMP takes about three bytes per pixel, which the
  // cap test relies on.
  image.convertToFormat(QImage::Format_RGB888).save(&buffer, "BMP");
  return bytes.toStdString();
}

// Wraps plain bytes in the compressed envelope used by the server replies and tree files below:
// written into a memory stream, compressed in place, and returned as the stream's raw bytes.
std::string Envelope(const std::string& plain) {
  platform::TMemoryStream s;
  s.Write(plain.data(), static_cast<std::int64_t>(plain.size()));
  foundation::CompressStream(&s);
  return std::string(s.Memory(), static_cast<std::size_t>(s.Size()));
}

class IconPickerTest : public ::testing::Test {
 protected:
  // The open-files hook is static, so each test clears it to keep it from reaching the next one.
  void TearDown() override { TCustomIconForm::SetOpenFilesHook(nullptr); }
  QStringList Captions(TCustomIconForm& form) {
    QStringList c;
    auto* list = form.findChild<QListWidget*>("IconListView");
    for (int i = 0; i < list->count(); ++i) c << list->item(i)->text();
    return c;
  }
  void Choose(TCustomIconForm& form, int row) {
    // Selecting the item directly stands in for a user's click.
    form.findChild<QListWidget*>("IconListView")->item(row)->setSelected(true);
  }
  QPushButton* Button(TCustomIconForm& form, const char* name) {
    return form.findChild<QPushButton*>(name);
  }
  TFakeLink link_;
  TFakePrompter prompter_;
};

TEST_F(IconPickerTest, BitmapsAreCutIntoIconsAndEachLoadGoesOnePageOn) {
  const struct {
    int w, h, icons;
  } cases[] = {{48, 16, 3}, {16, 48, 3}, {32, 40, 4}, {15, 16, 0}, {40, 15, 0}};
  for (const auto& c : cases) {
    TCustomIconForm form(nullptr, link_, prompter_, "h", "wang");
    form.LoadIconStrip(Strip(c.w, c.h));
    EXPECT_EQ(form.IconCount(), c.icons) << c.w << "x" << c.h;
    QStringList expected;
    for (int i = 1; i <= c.icons; ++i) expected << QString::number(i);
    EXPECT_EQ(Captions(form), expected);
    // Loading some icons moves from the SelType page to the normal-icon page; loading none stays
    // on SelType.
    EXPECT_EQ(form.Page(), c.icons ? TCustomIconForm::SelNormalType : TCustomIconForm::SelType);
  }
}

TEST_F(IconPickerTest, ANodeWithAnIconOpensOnTheNormalPageWithItsTwoIconsFirst) {
  TCustomIconForm form(nullptr, link_, prompter_, "h", "wang");
  EXPECT_EQ(form.Page(), TCustomIconForm::SelType);
  EXPECT_FALSE(Button(form, "NextBtn")->isEnabled());
  EXPECT_FALSE(Button(form, "PrevBtn")->isEnabled());
  EXPECT_FALSE(Button(form, "OKBtn")->isEnabled());
  // The strip is also accepted as BMP file bytes, not only as an image.
  form.LoadIconStrip(BmpBytes(Strip(32, 16)));
  EXPECT_EQ(form.Page(), TCustomIconForm::SelNormalType);
  EXPECT_EQ(Captions(form), (QStringList{"1", "2"}));
  // Later icons come after the node's own.
  form.LoadIconStrip(Strip(48, 16));
  EXPECT_EQ(Captions(form), (QStringList{"1", "2", "3", "4", "5"}));
  // A second load moves one page further, from choosing the normal icon to choosing the selected
  // one.
  EXPECT_EQ(form.Page(), TCustomIconForm::SelSelType);
}

TEST_F(IconPickerTest, ChoosingGoingBackAndOk) {
  TCustomIconForm form(nullptr, link_, prompter_, "h", "wang");
  form.LoadIconStrip(Strip(48, 16));
  // Row 2 is icon 3, the one with red 40.
  Choose(form, 2);
  EXPECT_EQ(form.NormalIndex(), 2);
  EXPECT_TRUE(Button(form, "NextBtn")->isEnabled());
  form.findChild<QListWidget*>("IconListView")->clearSelection();
  EXPECT_FALSE(Button(form, "NextBtn")->isEnabled()) << "a click that leaves nothing selected";
  Choose(form, 2);
  form.NextBtnClick();
  EXPECT_EQ(form.Page(), TCustomIconForm::SelSelType);
  EXPECT_FALSE(Button(form, "NextBtn")->isEnabled());
  EXPECT_TRUE(Button(form, "PrevBtn")->isEnabled());
  Choose(form, 0);
  EXPECT_EQ(form.SelectedIndex(), 0);
  form.NextBtnClick();
  EXPECT_EQ(form.Page(), TCustomIconForm::Finish);
  EXPECT_TRUE(Button(form, "OKBtn")->isEnabled());
  // The result joins the normal icon and the selected icon side by side, 16 pixels each.
  const QImage result = form.GetBitmap();
  ASSERT_EQ(result.size(), QSize(32, 16));
  EXPECT_EQ(result.pixelColor(5, 5), QColor(40, 100, 0)) << "the normal icon (3) on the left";
  EXPECT_EQ(result.pixelColor(16 + 5, 5), QColor(0, 100, 0)) << "the selected icon (1) right";
  // The file the node stores is a bitmap the tree can draw.
  const std::string file = form.GetBitmapFile();
  EXPECT_TRUE(IsUsableBitmap(file));

  // Back from Finish: the choices and OK stay.
  form.PrevBtnClick();
  EXPECT_EQ(form.Page(), TCustomIconForm::SelSelType);
  EXPECT_FALSE(Button(form, "NextBtn")->isEnabled());
  EXPECT_TRUE(Button(form, "OKBtn")->isEnabled());
  EXPECT_EQ(form.NormalIndex(), 2);
  form.OKBtnClick();
  EXPECT_EQ(form.result(), 1);
  // OK with both icons chosen asks nothing.
  EXPECT_TRUE(prompter_.Asked.empty());
}

TEST_F(IconPickerTest, ThreeLocalFilesEndOnFinishWithNothingChosen) {
  TempDir dir;
  QStringList files;
  for (int i = 0; i < 3; ++i) {
    const QString f = QString::fromStdString(dir / ("icon" + std::to_string(i) + ".bmp"));
    ASSERT_TRUE(Strip(16, 16).save(f, "BMP"));
    files << f;
  }
  // The hook stands in for the file dialog and returns the three bitmap paths.
  TCustomIconForm::SetOpenFilesHook([&files](QWidget*) { return files; });
  TCustomIconForm form(nullptr, link_, prompter_, "h", "wang");
  form.OpenIconBtnClick();
  // Three files loaded at once go three pages on, from SelType to Finish, with neither icon chosen
  // yet.
  EXPECT_EQ(form.Page(), TCustomIconForm::Finish);
  EXPECT_EQ(form.IconCount(), 3);
  EXPECT_EQ(form.NormalIndex(), -1);
  EXPECT_EQ(form.SelectedIndex(), -1);
  form.OKBtnClick();
  ASSERT_EQ(prompter_.Asked.size(), 1u);
  EXPECT_EQ(platform::AnsiToUtf8(prompter_.Asked[0].Text), "请先选择您需要的图标！");
  EXPECT_EQ(platform::AnsiToUtf8(prompter_.Asked[0].Caption), "提示");
  // The icon bits of the box type, masked by 0xF0, must be the warning icon.
  EXPECT_EQ(prompter_.Asked[0].Type & 0xF0, platform::MB_ICONWARNING);
  EXPECT_NE(form.result(), 1);

  // A file that does not load ends the loading; the ones after it are left out.
  files = {files[0], QString::fromStdString(dir / "missing.bmp"), files[1]};
  // Only icon0 loads before missing.bmp stops the loading, so there is one icon and one page step.
  TCustomIconForm second(nullptr, link_, prompter_, "h", "wang");
  second.OpenIconBtnClick();
  EXPECT_EQ(second.IconCount(), 1);
  EXPECT_EQ(second.Page(), TCustomIconForm::SelNormalType);
}

TEST_F(IconPickerTest, TheServerStripAndItsCap) {
  // The bitmap is enveloped and then base64-encoded twice inside the reply's BINARYSTREAM field.
  const auto reply = [](const std::string& bitmap) {
    return TServerReply::Make(
        "GETSERVERICONS", 1,
        {{"BINARYSTREAM", platform::Base64Encode(platform::Base64Encode(Envelope(bitmap)))}});
  };
  link_.Queue.push_back(reply(BmpBytes(Strip(96, 32))));
  TCustomIconForm form(nullptr, link_, prompter_, "10.1.1.1", "wang");
  form.GetFromSvrBtnClick();
  // A 96 x 32 strip holds 6 x 2 = 12 icons.
  EXPECT_EQ(form.IconCount(), 12);
  EXPECT_EQ(form.Page(), TCustomIconForm::SelNormalType);
  ASSERT_EQ(link_.Sent.size(), 1u);
  // The request carries the user name and goes to the host given to the form.
  EXPECT_EQ(link_.Sent[0].Field("USERNAME"), "wang");
  EXPECT_EQ(link_.Sent[0].Host, "10.1.1.1");

  // A strip over the cap is refused: nothing is added, the page stays.
  const QImage huge = Strip(96, static_cast<int>(kMaxServerIconStripBytes / (96 * 3)) + 16);
  const std::string hugeBytes = BmpBytes(huge);
  ASSERT_GT(hugeBytes.size(), kMaxServerIconStripBytes);
  link_.Queue.push_back(reply(hugeBytes));
  TCustomIconForm capped(nullptr, link_, prompter_, "h", "wang");
  capped.GetFromSvrBtnClick();
  EXPECT_EQ(capped.IconCount(), 0);
  EXPECT_EQ(capped.Page(), TCustomIconForm::SelType);
  ASSERT_EQ(prompter_.Asked.size(), 1u);
  EXPECT_EQ(platform::AnsiToUtf8(prompter_.Asked[0].Text), "服务器的图标列表太大，无法载入。");

  // No connection: the page does not change.
  TCustomIconForm offline(nullptr, link_, prompter_, "h", "wang");
  // The fake link's queue is empty now, so this exchange gets no reply.
  offline.GetFromSvrBtnClick();
  EXPECT_EQ(offline.Page(), TCustomIconForm::SelType);
}

// ---- library properties ----

std::string TreeList(const std::string& rights,
                     const std::vector<std::pair<std::string, std::string>>& texts) {
  // Builds a tree-list document with the relation root and an attribute root holding OpenRights
  // and each text base64-encoded, then envelopes it like a server file.
  foundation::TXmlTrans doc;
  auto root = doc.GetXmlRoot();
  foundation::NodeFindOrCreate(root, foundation::TAVRELTREEROOT);
  auto attrib = foundation::NodeFindOrCreate(root, foundation::ATTRIBTREEROOT);
  foundation::SetNodeValue(foundation::NodeFindOrCreate(attrib, "OpenRights"), rights);
  for (const auto& [name, value] : texts)
    foundation::SetNodeValue(foundation::NodeFindOrCreate(attrib, name),
                             platform::Base64Encode(value));
  return Envelope(doc.SaveToString());
}

class PropertiesDialogTest : public ::testing::Test {
 protected:
  // XDG_CONFIG_HOME is pointed into the temporary directory so the registry store written below
  // stays inside it; TearDown restores the old value or removes it.
  void SetUp() override {
    // The registered owner and company live in the user's registry store.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) oldConfig_ = old;
    hadConfig_ = old != nullptr;
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    platform::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Microsoft\\MS Setup (ACME)\\User Info", true));
    reg.WriteString("DefName", G("王小明"));
    // The company is stored empty; the unit box is expected to be empty below.
    reg.WriteString("DefCompany", "");
  }
  void TearDown() override {
    if (hadConfig_)
      setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  std::string File(const std::string& bytes) {
    // Each call writes a new numbered file, so the cases within one test do not overwrite each
    // other.
    const std::string path = dir_ / ("Tree" + std::to_string(++files_) + ".dat");
    platform::testing::WriteFile(path, bytes);
    return path;
  }
  TPropertiesTarget Target(const std::string& userId) {
    // Only the user ID varies; user name, host and library stay fixed.
    return {"wang", userId, "10.2.2.2", "Lib.QLRY"};
  }
  TempDir dir_;
  std::string oldConfig_;
  bool hadConfig_ = false;
  int files_ = 0;
  TFakeLink link_;
  TFakePrompter prompter_;
};

// The rights text of the tree list used in these tests; with it user 7 sees OK, while user 8 and
// an empty ID do not.
const std::string kRights = "\n\n2:7\n\n\n1:8\n";

TEST_F(PropertiesDialogTest, WhoSeesOk) {
  const std::string file =
      File(TreeList(kRights, {{"TITLE", G("标题")}, {"MEMO", G("一\r\n二")}}));
  const struct {
    std::string rights, user;
    bool ok;
  } cases[] = {{kRights, "7", true}, {kRights, "8", false}, {kRights, "", false},
               {"", "7", false}};
  for (const auto& c : cases) {
    // Each case reads its own file with a single TITLE text.
    TProPerForm form(nullptr, link_, prompter_, File(TreeList(c.rights, {{"TITLE", "t"}})),
                     Target(c.user));
    form.show();
    EXPECT_EQ(form.OkButton()->isVisible(), c.ok) << c.user << " in " << c.rights;
    if (c.ok) {
      EXPECT_TRUE(form.OkButton()->isEnabled()) << "filling counts as a change";
    }
  }
  // The same target read from the file with TITLE and MEMO fills its boxes.
  TProPerForm form(nullptr, link_, prompter_, file, Target("7"));
  EXPECT_EQ(form.findChild<QLineEdit*>("TitleEdit")->text(), QStringLiteral("标题"));
  // The stored \r\n line break shows as a single line break in the memo.
  EXPECT_EQ(form.findChild<QPlainTextEdit*>("DababaseMemo")->toPlainText(), QStringLiteral("一\n二"));
  EXPECT_EQ(form.findChild<QLineEdit*>("AuthorEdit")->text(), QStringLiteral("王小明"))
      << "an empty author shows the registered owner";
  EXPECT_EQ(form.findChild<QLineEdit*>("UnitEdit")->text(), QString());
  EXPECT_EQ(form.findChild<QLineEdit*>("TypeEdit")->maxLength(), 250);
  EXPECT_EQ(form.findChild<QLineEdit*>("KeyWordEdit")->maxLength(), 50);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("属性"));
}

TEST_F(PropertiesDialogTest, ABrokenFileGivesEmptyFieldsAndNoOk) {
  // A garbled envelope and an empty file both load as no data.
  for (const std::string& bytes : {std::string("0000000099broken"), std::string()}) {
    TProPerForm form(nullptr, link_, prompter_, File(bytes), Target("7"));
    form.show();
    EXPECT_FALSE(form.OkButton()->isVisible());
    for (const AnsiString& v : form.Values()) EXPECT_TRUE(v.empty());
  }
  // A file that does not exist is handled the same way, without OK.
  TProPerForm missing(nullptr, link_, prompter_, (dir_ / "none.dat"), Target("7"));
  missing.show();
  EXPECT_FALSE(missing.OkButton()->isVisible());
}

// The dialog as a user at level 2 sees it (set QUILL_SCREENSHOT_PROPERTIES
// to a file name to take the picture).
TEST_F(PropertiesDialogTest, PictureOfTheDialog) {
  const char* picture = std::getenv("QUILL_SCREENSHOT_PROPERTIES");
  // Skipped unless the variable names a file, so normal runs write nothing.
  if (!picture) GTEST_SKIP() << "set QUILL_SCREENSHOT_PROPERTIES to take the picture";
  TProPerForm form(nullptr, link_, prompter_,
                   File(TreeList(kRights, {{"TITLE", "Old"}, {"MEMO", "line one\r\nline two"}})),
                   Target("7"));
  form.show();
  form.findChild<QLineEdit*>("TitleEdit")->setText(QStringLiteral("新标题"));
  // One round of events lets the edited title show before the grab.
  QApplication::processEvents();
  EXPECT_TRUE(form.grab().save(QString::fromUtf8(picture)));
}

TEST_F(PropertiesDialogTest, SavingSendsTheTextsAndClosesOnlyWhenTaken) {
  TProPerForm form(nullptr, link_, prompter_, File(TreeList(kRights, {{"TITLE", "Old"}})),
                   Target("7"));
  form.show();
  form.findChild<QLineEdit*>("TitleEdit")->setText(QStringLiteral("新标题"));
  form.findChild<QPlainTextEdit*>("DababaseMemo")->setPlainText(QStringLiteral("第一行\n第二行"));

  // A negative code from the server is a refusal; the form shows its box and stays open.
  link_.Queue.push_back(TServerReply::Make("SETATTRIBLISE", -41));
  form.OkBtnClick();
  EXPECT_TRUE(form.isVisible()) << "a refusal keeps the dialog open";
  EXPECT_TRUE(form.isEnabled());
  EXPECT_TRUE(form.OkButton()->isEnabled());
  ASSERT_EQ(prompter_.Asked.size(), 1u);
  EXPECT_EQ(platform::AnsiToUtf8(prompter_.Asked[0].Text),
            "无法取得更新数据库的属性！\n请与管理员联系，或者稍候再试。");

  // The queue is empty now, so the fake link answers as if unconnected; the form adds no box of
  // its own.
  form.OkBtnClick();  // no connection
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(prompter_.Asked.size(), 1u) << "only the link's box";

  // A reply of 1 is taken: the dialog closes with result 1 and OK is disabled again.
  link_.Queue.push_back(TServerReply::Make("SETATTRIBLISE", 1));
  form.OkBtnClick();
  EXPECT_EQ(form.result(), 1);
  EXPECT_FALSE(form.OkButton()->isEnabled());
  const auto* sent = link_.Last("SETATTRIBLISE");
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->Field("SETATTRIBLISE"), "Lib.QLRY");
  EXPECT_EQ(sent->Field("USERNAME"), "wang");
  EXPECT_EQ(sent->Host, "10.2.2.2");
  // Each text field carries its text base64-encoded.
  EXPECT_EQ(platform::Base64Decode(sent->Field("TITLE")), G("新标题"));
  EXPECT_EQ(platform::Base64Decode(sent->Field("MEMO")), G("第一行\r\n第二行"))
      << "a memo of several lines is one base64 text with its line breaks";
  EXPECT_EQ(platform::Base64Decode(sent->Field("AUTOHOR")), G("王小明"))
      << "the registered owner shown for an empty author is sent";
  // Beside them, the texts they were edited from, as the tree list had them:
  // the server keeps its own present value of every text left as it was.
  const std::string base = platform::Base64Decode(sent->Field("BASEINFO"));
  foundation::TXmlTrans doc;
  // BASEINFO is an XML document, base64-encoded, whose elements hold the original texts, each
  // base64-encoded again.
  ASSERT_TRUE(doc.LoadFromBuffer(base.data(), base.size()));
  const auto baseText = [&](const char* element) {
    return platform::Base64Decode(
        foundation::GetNodeValue(foundation::NodeByName(doc.GetXmlRoot(), element), std::string()));
  };
  EXPECT_EQ(baseText("TITLE"), "Old");
  EXPECT_EQ(baseText("AUTOHOR"), "") << "the server's text, not the name shown for it";
  EXPECT_EQ(baseText("MEMO"), "");
}

}  // namespace
}  // namespace client
