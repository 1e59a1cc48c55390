// The page inside a web archive, read as python3's email package writes and
// reads archives: the HTML part found, its transfer encoding undone and its
// character set honoured, so the page's marks are listed however the part
// is encoded.

#include "client/core/WebArchive.h"

#include <gtest/gtest.h>

#include "client/core/HtmlMarks.h"
#include "client/core/HtmlPageFiles.h"
#include "foundation/AnsiText.h"
#include "foundation/GetDravikHinstace.h"
#include "platform/AnsiCase.h"
#include "platform/CodePage.h"
#include "platform/tests/TestSupport.h"

namespace client {
namespace {

using foundation::Ansi;
using platform::testing::ReadFile;
using platform::testing::RunTool;
using platform::testing::TempDir;
using platform::testing::WriteFile;

class WebArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { foundation::SetUtilityLibraryPath(QUILL_DRAVIK); }
  void TearDown() override { foundation::SetUtilityLibraryPath(""); }
};

// A mark as the view writes it, on a line long enough that quoted-printable
// breaks it.
std::string Mark(const std::string& name, const std::string& text) {
  return "<TAVREL:TAVRELMARK><A NAME=\"" + name +
         "\" ></A><FONT style=\"BACKGROUND-COLOR: #FFFF00\" title =\"" + name + "\">" + text +
         "</FONT></TAVREL:TAVRELMARK>";
}

// Archives written by python3's email package: the page in code page 936
// as quoted-printable beside a base64 picture; the page in UTF-8 as base64
// named by the archive's start parameter after a decoy page. Next to each,
// the page as python3 decodes it (UTF-8).
TEST_F(WebArchiveTest, Python3sArchivesGiveThePageAndItsMarks) {
  TempDir dir;
  const std::string page936 = "<HTML><BODY><P>" + platform::AnsiToUtf8(Ansi("第一段")) +
                              Mark("%E9%87%8D%E8%A6%81", "one") + " " +
                              Mark(platform::AnsiToUtf8(Ansi("重要内容")), "two") +
                              "</P></BODY></HTML>";
  const std::string pageUtf8 = "<html><body>" + Mark("smile%20\xF0\x9F\x98\x80", "x") +
                               "</body></html>";
  WriteFile(dir / "page936.html", page936);
  WriteFile(dir / "pageutf8.html", pageUtf8);
  WriteFile(dir / "make.py",
            "import sys\n"
            "from email import charset as C\n"
            "from email.mime.multipart import MIMEMultipart\n"
            "from email.mime.text import MIMEText\n"
            "from email.mime.application import MIMEApplication\n"
            "d = sys.argv[1]\n"
            "def page(name): return open(d + '/' + name, encoding='utf-8').read()\n"
            "cs = C.Charset('gb2312'); cs.body_encoding = C.QP\n"
            "a = MIMEMultipart('related', type='text/html')\n"
            "a.attach(MIMEText(page('page936.html'), 'html', cs))\n"
            "a.attach(MIMEApplication(bytes(range(256)), 'octet-stream'))\n"
            "u8 = C.Charset('utf-8'); u8.body_encoding = C.BASE64\n"
            "b = MIMEMultipart('related', type='text/html', start='<page@here>')\n"
            "b.attach(MIMEText('<html><body>decoy</body></html>', 'html', u8))\n"
            "real = MIMEText(page('pageutf8.html'), 'html', u8)\n"
            "real['Content-ID'] = '<page@here>'\n"
            "b.attach(real)\n"
            "for name, m in (('a', a), ('b', b)):\n"
            "    open(d + '/' + name + '.mht', 'wb').write(m.as_bytes().replace(b'\\n', b'\\r\\n'))\n"
            "    from email import message_from_bytes\n"
            "    back = message_from_bytes(open(d + '/' + name + '.mht', 'rb').read())\n"
            "    p = [x for x in back.walk() if x.get_content_type() == 'text/html'][-1]\n"
            "    open(d + '/' + name + '.html', 'wb').write(\n"
            "        p.get_payload(decode=True).decode(p.get_content_charset()).encode('utf-8'))\n");
  ASSERT_EQ(RunTool({"python3", dir / "make.py", dir.path()}), 0);

  const std::string a = ReadFile(dir / "a.mht");
  ASSERT_NE(a.find("quoted-printable"), std::string::npos);
  const std::vector<std::string> marksA{"%E9%87%8D%E8%A6%81", Ansi("重要内容")};
  EXPECT_NE(ListMarkNames(a), marksA) << "the raw archive garbles the marks";
  const auto pageA = ArchivePage(a);
  ASSERT_TRUE(pageA);
  EXPECT_EQ(platform::UpperCase(pageA->Charset), "GB2312");
  EXPECT_EQ(DecodePageText(pageA->Html, pageA->Charset), ReadFile(dir / "a.html"));
  EXPECT_EQ(ListMarkNames(WebArchivePageText(a)), marksA);

  const std::string b = ReadFile(dir / "b.mht");
  EXPECT_TRUE(ListMarkNames(b).empty()) << "base64 hides the marks";
  const auto pageB = ArchivePage(b);
  ASSERT_TRUE(pageB);
  EXPECT_EQ(DecodePageText(pageB->Html, pageB->Charset), ReadFile(dir / "b.html"));
  EXPECT_EQ(ReadFile(dir / "b.html"), pageUtf8) << "the start part, not the decoy";
  // A character code page 936 lacks stands as a character reference.
  EXPECT_EQ(ListMarkNames(WebArchivePageText(b)),
            std::vector<std::string>{"smile%20&#128512;"});
}

TEST_F(WebArchiveTest, TextsThatAreNoArchiveAndDamagedArchives) {
  const std::string html = "<html><head><meta http-equiv=\"Content-Type\" "
                           "content=\"text/html; charset=gb2312\"></head><body>a</body></html>";
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> page;  // nullopt: no page; the text stays as it is
  } cases[] = {
      {"a plain page", html, std::nullopt},
      {"headers without a body", "Content-Type: text/html\r\n", std::nullopt},
      {"no HTML part",
       "Content-Type: multipart/related; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: "
       "image/png\r\n\r\nPNG\r\n--b--\r\n",
       std::nullopt},
      {"no closing delimiter, line feeds only",
       "MIME-Version: 1.0\nContent-Type: multipart/related;\n\tboundary=b\n\npreamble\n--b\n"
       "Content-Type: text/html\nContent-Transfer-Encoding: quoted-printable\n\n"
       "x=3Dy =ZZ=\nz",
       "x=y =ZZz"},
      {"a single HTML part", "Content-Type: text/html; charset=\"utf-8\"\r\n\r\n<p>\xE4\xB8\xAD</p>",
       "<p>\xE4\xB8\xAD</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = ArchivePage(c.text);
    ASSERT_EQ(page.has_value(), c.page.has_value());
    if (page) {
      EXPECT_EQ(page->Html, *c.page);
    } else {
      EXPECT_EQ(WebArchivePageText(c.text), c.text);
    }
  }
  // The page's own charset serves when the part names none.
  EXPECT_EQ(WebArchivePageText("Content-Type: text/html\r\n\r\n" + html + "\xD6\xD0"),
            html + "\xD6\xD0");
  EXPECT_EQ(DecodePageText("a\xFF" "b", "UTF-8"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(DecodePageText("\xD6\xD0", ""), "\xE4\xB8\xAD");
}

}  // namespace
}  // namespace client
