/*
 * Tests the text-file open dialog's preview and its exported entry point. A fixture gives each
 * test its own temporary folder, with a subfolder, writes files of given bytes into it and removes
 * the folder afterwards. Most tests pass paths straight to DoSelectionChange and read the preview
 * back through Shown, comparing it with the text that inserting the file would give. BIG5
 * reference bytes come from Python's codec. The export test drives the modal dialog from a
 * zero-time timer, and the list test waits for the file-system model to read the folder.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QScreen>
#include <QTranslator>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "foundation/GetDravikHinstace.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "richedit/RichEdit.h"
#include "platform/tests/TestSupport.h"
#include "utility/TextFileText.h"
#include "utility/dialogs/Big5Preview.h"
#include "utility/dialogs/WingOpenFileDialog.h"
#include "widgets/tests/FileDialogList.h"

using namespace utility;

namespace {

struct Files : ::testing::Test {
  std::filesystem::path dir;
  void SetUp() override {
    // The process id keeps parallel runs of the binary apart, and the test name keeps the tests
    // apart.
    dir = std::filesystem::temp_directory_path() /
          ("dravik_dlg_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir / "sub");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  QString Write(const char* name, const std::string& bytes) {
    // Binary mode lets line ends and code-page bytes reach the file unchanged, and writing the
    // same name again replaces the earlier file.
    std::ofstream f(dir / name, std::ios::binary);
    f << bytes;
    return QString::fromStdString((dir / name).string());
  }
  static std::string Read(const QString& path) {
    std::ifstream f(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
};

QString Shown(TWingOpenFileDialog& d) {
  return QString::fromStdU16String(d.Preview()->GetAllText()).trimmed();
}

// The text in BIG5 as python3's codecs write it.
std::string PythonBig5(const char* utf8) {
  std::string out;
  // This gives a BIG5 reference that does not depend on the code-page functions under test. A
  // failed run gives empty bytes, which the caller's ASSERT_FALSE catches.
  const int rc = platform::testing::RunTool(
      {QUILL_PYTHON, "-c", "import sys; sys.stdout.buffer.write(sys.argv[1].encode('big5'))", utf8},
      "", &out);
  EXPECT_EQ(rc, 0);
  return out;
}

}  // namespace

TEST_F(Files, PreviewShowsWhatInsertingTakes) {
  TWingOpenFileDialog d(nullptr);
  // In GBK the CR LF ends the first paragraph, and the preview shows a single \r between the two
  // lines.
  const QString gbk = Write("gbk.txt", platform::Utf8ToAnsi("中文\r\n第二行"));
  const QString utf8 = Write("utf8.txt", "UTF-8 文字");
  const QString rtf = Write("doc.rtf", "{\\rtf1\\ansi {\\b bold} text\\par}");
  d.DoSelectionChange(gbk);
  EXPECT_EQ(Shown(d), QString::fromUtf8("中文\r第二行"));  // two paragraphs
  // The label names only the file, after "文件:", not its folder.
  EXPECT_EQ(d.FileLabel()->text(), QString::fromUtf8("文件:gbk.txt"));
  d.DoSelectionChange(utf8);
  EXPECT_EQ(Shown(d), QString::fromUtf8("UTF-8 文字"));
  d.DoSelectionChange(rtf);
  EXPECT_EQ(Shown(d), "bold text");
  // The preview never changes the file.
  EXPECT_EQ(Read(rtf), "{\\rtf1\\ansi {\\b bold} text\\par}");
}

TEST_F(Files, ASmallGbkFileEndingInItsOnlyChineseCharacterKeepsIt) {
  TWingOpenFileDialog d(nullptr);
  // These files are two to six bytes long and end in a Chinese character, whose last two bytes
  // must not be dropped as an incomplete character.
  for (const char* text : {"abc中", "中", "ab文字"}) {
    d.DoSelectionChange(Write("tail.txt", platform::Utf8ToAnsi(text)));
    EXPECT_EQ(Shown(d), QString::fromUtf8(text));
  }
  // Bytes that could also be a UTF-8 character cut short (E4 B8) are a
  // whole GBK character when the file was read whole.
  const std::string tail = "abc\xE4\xB8";
  // Read whole, "abc\xE4\xB8" is not valid UTF-8 because the sequence is cut short, so it is
  // decoded from code page 936.
  d.DoSelectionChange(Write("tail.txt", tail));
  EXPECT_EQ(Shown(d), QString::fromUtf8(platform::AnsiToUtf8(tail).c_str()));
}

TEST_F(Files, FolderOrUnreadableFileKeepsThePreview) {
  TWingOpenFileDialog d(nullptr);
  d.DoSelectionChange(Write("a.txt", "first"));
  // Selecting a folder changes only the label's tool tip; the text and the file name stay those of
  // the last file.
  d.DoSelectionChange(QString::fromStdString((dir / "sub").string()));
  EXPECT_EQ(Shown(d), "first");
  EXPECT_EQ(d.FileLabel()->text(), QString::fromUtf8("文件:a.txt"));
  EXPECT_EQ(d.FileLabel()->toolTip(), "sub");
  d.DoSelectionChange(QString::fromStdString((dir / "missing.txt").string()));
  EXPECT_EQ(Shown(d), "first");
  EXPECT_EQ(d.FileLabel()->toolTip(), "missing.txt");
}

TEST_F(Files, Big5ViewAndCap) {
  TWingOpenFileDialog d(nullptr);
  d.DoSelectionChange(Write("big5.txt", platform::Utf8ToBig5("中國")));
  d.Big5Box()->setChecked(true);
  // Checking the box renders the current file again, and with no converter installed the BIG5 text
  // shows in traditional characters.
  EXPECT_EQ(Shown(d), QString::fromUtf8("中國"));  // decoded as BIG5 (no converter installed)
  d.Big5Box()->setChecked(false);
  d.DoSelectionChange(Write("doc.rtf", "{\\rtf1\\ansi {\\b bold} text\\par}"));
  // An RTF file is shown as its plain text whether or not the box is checked.
  d.Big5Box()->setChecked(true);
  EXPECT_EQ(Shown(d), "bold text");  // an RTF file's plain text
  d.Big5Box()->setChecked(false);
  // A large file: only its head is read, ending on a whole character.
  std::string big;
  const std::string zhong = platform::Utf8ToAnsi("中");
  // The leading "x" shifts each two-byte character by one byte, so the head may end inside a
  // character, and the preview must drop that half rather than show U+FFFD.
  big += "x";
  while (big.size() < kPreviewBytes + 100) big += zhong;
  d.DoSelectionChange(Write("big.txt", big));
  const QString shown = Shown(d);
  // At two bytes per character, the head holds about kPreviewBytes/2 characters, within these
  // bounds.
  EXPECT_LE(static_cast<std::size_t>(shown.size()), kPreviewBytes / 2 + 1);
  EXPECT_GT(static_cast<std::size_t>(shown.size()), kPreviewBytes / 2 - 2);
  EXPECT_FALSE(shown.contains(QChar(0xFFFD)));
}

TEST_F(Files, Big5BoxShowsTraditionalTextAsSimplified) {
  // The converter is installed so that checking the box gives simplified characters, and it is
  // reset to nullptr at the end so that later tests run without it.
  InstallBig5ToGbConverter();
  const struct {
    const char* traditional;
    const char* simplified;
  } rows[] = {
      {"中國人民銀行", "中国人民银行"},
      {"頭髮與學習", "头发与学习"},
      {"繁體中文，電話：123", "繁体中文，电话：123"},
      {"plain ASCII", "plain ASCII"},
  };
  TWingOpenFileDialog d(nullptr);
  for (const auto& r : rows) {
    const std::string big5 = PythonBig5(r.traditional);
    ASSERT_FALSE(big5.empty());
    // Unchecking before the selection makes the later check a real change, which renders the file
    // as BIG5.
    d.Big5Box()->setChecked(false);
    d.DoSelectionChange(Write("big5.txt", big5));
    d.Big5Box()->setChecked(true);
    EXPECT_EQ(Shown(d), QString::fromUtf8(r.simplified)) << r.traditional;
    // The library function must agree with what the preview shows.
    EXPECT_EQ(Big5ToSimplifiedUtf8(big5), r.simplified) << r.traditional;
  }
  SetBig5ToGbConverter(nullptr);
}

TEST_F(Files, ExportAnswersTheChosenPath) {
  const QString chosen = Write("pick.txt", "x");
  platform::ModuleHandle lib = platform::LoadModule(QUILL_DRAVIK);
  ASSERT_NE(lib, nullptr);
  // The export returns 1 for a chosen file, 2 when the BIG5 box was checked, and 0 for a cancel or
  // for a path that does not fit the buffer.
  auto open = reinterpret_cast<foundation::OpenTXTFileDlgProc>(
      platform::GetProcAddress(lib, "OpenTXTFileDlg"));
  ASSERT_NE(open, nullptr);
  // The timer fires inside the export's modal loop, where the dialog is the active modal widget
  // and its only checkbox is the BIG5 box.
  auto choose = [&](bool accept, bool big5) {
    QTimer::singleShot(0, [=, this] {
      auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->windowTitle(), QString::fromUtf8("打开"));
      if (big5) d->findChild<QCheckBox*>()->setChecked(true);
      if (!accept) return d->reject();
      d->setDirectory(QString::fromStdString(dir.string()));
      d->selectFile(chosen);
      static_cast<QDialog*>(d)->accept();
    });
  };
  // The '#' fill shows whether the export wrote to the buffer.
  std::vector<char> buf(4096, '#');
  choose(true, false);
  EXPECT_EQ(open(0, buf.data(), buf.size()), 1);
  EXPECT_EQ(std::string(buf.data()), chosen.toStdString());
  choose(true, true);
  EXPECT_EQ(open(0, buf.data(), buf.size()), 2);
  std::fill(buf.begin(), buf.end(), '#');
  choose(false, false);
  EXPECT_EQ(open(0, buf.data(), buf.size()), 0);
  EXPECT_EQ(buf[0], '#');
  choose(true, false);
  // Four bytes cannot hold the path and its terminating zero, so nothing is written.
  EXPECT_EQ(open(0, buf.data(), 4), 0);  // the path does not fit: refused
  EXPECT_EQ(buf[0], '#');
  platform::FreeModule(lib);
}

// In a Chinese program (the client sets the Chinese locale) the list reads
// in Chinese whatever the system's locale: sizes in 字节 and KB/MB, "文件夹"
// for a folder, the system's description of a file type in Chinese, dates
// as yyyy/MM/dd.
TEST_F(Files, TheListsColumnsReadInChinese) {
  // The default locale is process-wide, so it is saved here and restored at the end.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  Write("a.txt", std::string(26, 'x'));
  Write("big.txt", std::string(3000000, 'x'));
  TWingOpenFileDialog d(nullptr);
  d.setViewMode(QFileDialog::Detail);
  d.setDirectory(QString::fromStdString(dir.string()));
  d.show();
  ASSERT_NE(d.findChild<QTreeView*>("treeView"), nullptr);
  // The file-system model reads the folder in the background.
  const auto row = [&](const char* name) { return widgets::testing::ListedRow(d, name); };
  // ListedRow gives a row's cells as the list shows them, and the wait allows up to 5 seconds for
  // the model to read the folder in the background.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !row("sub").empty() && !row("big.txt").empty(); }, 5000));
  const std::string today =
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd")).toStdString();
  // 3000000 bytes give 2.86 MB at 1048576 bytes per MB (3000000 / 1048576 ≈ 2.861), and a folder
  // shows no size.
  const struct {
    const char* name;
    const char* size;
    const char* type;
  } cases[] = {{"a.txt", "26 字节", "纯文本文档"},
               {"big.txt", "2.86 MB", "纯文本文档"},
               {"sub", "", "文件夹"}};
  for (const auto& c : cases) {
    const auto cells = row(c.name);
    ASSERT_EQ(cells.size(), 4u) << c.name;
    EXPECT_EQ(cells[1].toStdString(), c.size) << c.name;
    EXPECT_EQ(cells[2].toStdString(), c.type) << c.name;
    // The date cell begins with today's date as yyyy/MM/dd, since the files were just written.
    EXPECT_EQ(cells[3].left(10).toStdString(), today) << c.name;
  }
  QLocale::setDefault(before);
}

// A picture for a person to look at, run by hand on a display:
//   QUILL_SHOT_DIR=/tmp/shots QT_QPA_PLATFORM=xcb DISPLAY=:N utility_dialogs_tests
//     --gtest_also_run_disabled_tests --gtest_filter='Files.DISABLED_Picture*'
// The dialog as the client shows it (Qt's Chinese texts, the Chinese
// locale), in the detail view, a text file selected (file-dialog.png).
TEST_F(Files, DISABLED_PictureOfTheDialog) {
  const QString shots = QString::fromLocal8Bit(qgetenv("QUILL_SHOT_DIR"));
  if (shots.isEmpty()) GTEST_SKIP() << "QUILL_SHOT_DIR not set";
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  // Qt's own Chinese translation, loaded from Qt's translation folder, gives the dialog its
  // built-in Chinese texts.
  QTranslator qt;
  ASSERT_TRUE(qt.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                      QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
  QCoreApplication::installTranslator(&qt);
  Write("readme.txt", "这是一个文本文件。\nThis is a text file.\n");
  Write("notes.xml", "<?xml version=\"1.0\"?><notes/>");
  Write("big.txt", std::string(3000000, 'x'));
  {
    TWingOpenFileDialog d(nullptr);
    d.setViewMode(QFileDialog::Detail);
    d.setDirectory(QString::fromStdString(dir.string()));
    d.resize(900, 480);
    d.show();
    // The waits let the model fill the list and the preview draw before the grab.
    QTest::qWait(800);
    d.selectFile(QString::fromStdString((dir / "readme.txt").string()));
    // Selecting the file in the view and also calling DoSelectionChange puts it highlighted in the
    // list and shown in the preview.
    d.DoSelectionChange(QString::fromStdString((dir / "readme.txt").string()));
    QTest::qWait(500);
    d.grab().save(shots + "/file-dialog.png");
  }
  // The dialog is destroyed at the end of its block, before the translator is removed and the
  // locale restored.
  QCoreApplication::removeTranslator(&qt);
  QLocale::setDefault(before);
}
