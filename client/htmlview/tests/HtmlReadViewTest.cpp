// The HTML read view on a real Qt WebEngine page: a mark put on a selection
// is written into the page file in the page's own character set, listed in
// the notes menu and deleted again; the page's script files inside its folder
// are rewritten, those outside it are not; a page reads nothing outside its
// folder and does not move the view away, nor sends what it read anywhere.
// Few cases: each starts Chromium.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QTest>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <filesystem>
#include <fstream>

#include "client/htmlview/HtmlReadView.h"
#include "foundation/AnsiText.h"
#include "foundation/GetDravikHinstace.h"
#include "platform/AtomicFile.h"
#include "platform/UiHooks.h"

namespace client {
namespace {

namespace fs = std::filesystem;
using foundation::Ansi;

class TScriptedPrompter : public IPrompter {
 public:
  int MessageBox(const AnsiString& text, const AnsiString& caption, unsigned) override {
    boxes.push_back(caption + ": " + text);
    return answer;
  }
  bool InputBox(int mode, AnsiString& text) override {
    modes.push_back(mode);
    text = nextInput;
    return true;
  }
  int answer = 1;
  AnsiString nextInput;
  std::vector<int> modes;
  std::vector<AnsiString> boxes;
};

bool WaitFor(const std::function<bool()>& done, int ms = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

std::string Read(const std::string& path) {
  std::string bytes;
  platform::ReadWholeFile(path, bytes);
  return bytes;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class HtmlReadViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::SetUtilityLibraryPath(QUILL_DRAVIK);
    char pattern[] = "/tmp/quill_htmlview_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    folder_ = root_ + "/HtmlFiles/";
    fs::create_directories(folder_ + "js");
    page_ = folder_ + "HtmlTemp.htm";
    Write(page_, "<html><head><meta charset=\"gbk\"><script src=\"JS/W.JS\"></script>"
                 "<script src=\"../outside.js\"></script></head><body><p id=\"x\">" +
                     Ansi("中文") +
                     " and <b>bold</b></p><script>document.write('<i>written</i>')</script>"
                     "</body></html>");
    Write(folder_ + "js/w.js", "document.write('<u>from file</u>');\n");
    Write(root_ + "/outside.js", "document.write(1);\n");
  }
  void TearDown() override {
    view_.reset();
    foundation::SetUtilityLibraryPath("");
    fs::remove_all(root_);
  }

  // Shows the page; false when Chromium does not load it here.
  bool Show() {
    view_ = std::make_unique<THtmlForm>(nullptr, page_, &prompter_);
    view_->resize(800, 600);
    view_->SetButtons(NodePageButtons(2));
    return Reload();
  }
  bool Reload() {
    QSignalSpy listed(view_.get(), &THtmlForm::marksListed);
    view_->ShowPage();
    return WaitFor([&] { return !listed.isEmpty(); });
  }
  QVariant Js(const QString& script) {
    QVariant out;
    bool done = false;
    view_->Browser()->page()->runJavaScript(script, [&](const QVariant& v) {
      out = v;
      done = true;
    });
    WaitFor([&] { return done; }, 10000);
    return out;
  }
  void SelectParagraph() {
    Js("var r = document.createRange(); r.selectNodeContents(document.getElementById('x'));"
       "window.getSelection().removeAllRanges(); window.getSelection().addRange(r); true");
  }

  // A page that tries to reach beyond its folder; what it got lands in the
  // element "report" once every attempt has answered.
  void WriteProbingPage() {
    Write(root_ + "/secret.txt", "TOPSECRET");
    Write(folder_ + "own.txt", "OWNTEXT");
    Write(folder_ + "s.css", "#styled { color: rgb(255, 0, 0) }");
    Write(folder_ + "js/a.js", "var fromScript = 'ran';\n");
    // A 2x3 picture, inside the folder and the same one outside it.
    QImage picture(2, 3, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString(folder_ + "pic.png"), "PNG"));
    ASSERT_TRUE(picture.save(QString::fromStdString(root_ + "/outside.png"), "PNG"));
    fs::create_symlink(root_ + "/secret.txt", folder_ + "link.txt");
    const std::string secret = "file://" + root_ + "/secret.txt";
    Write(page_,
          "<html><head><link rel=\"stylesheet\" href=\"s.css\"><script src=\"js/a.js\"></script>"
          "</head><body><p id=\"styled\">styled</p><img id=\"pic\" src=\"pic.png\">"
          "<img id=\"out\" src=\"file://" + root_ + "/outside.png\">"
          "<a id=\"local\" href=\"" + secret + "\">local</a> "
          "<a id=\"web\" href=\"https://example.invalid/page\">web</a> "
          "<a id=\"blank\" target=\"_blank\" href=\"https://example.invalid/blank\">new</a>"
          "<iframe id=\"frame\" src=\"" + secret + "\"></iframe><p id=\"report\"></p><script>\n"
          "var got = [], left = 4;\n"
          "function put(what) { got.push(what); if (--left === 0) "
          "document.getElementById('report').textContent = got.sort().join(' '); }\n"
          "function xhr(name, url) { try { var x = new XMLHttpRequest(); x.open('GET', url, false);"
          " x.send(); put(name + '=' + x.responseText); } catch (e) { put(name + '=refused'); } }\n"
          "function get(name, url) { fetch(url).then(function (r) { return r.text(); }).then("
          "function (t) { put(name + '=' + t); }, function () { put(name + '=refused'); }); }\n"
          "xhr('a-own', 'own.txt');\n"
          "xhr('b-secret', '" + secret + "');\n"
          "get('c-dotdot', '../secret.txt');\n"
          "get('d-link', 'link.txt');\n"
          "</script></body></html>");
  }
  // The page's answer (empty until every attempt answered).
  std::string Report() {
    return Js("document.getElementById('report').textContent").toString().toStdString();
  }
  // Clicks the middle of an element of the page as the user would.
  void Click(const char* id) {
    const QVariantList box =
        Js(QString("var r = document.getElementById('%1').getBoundingClientRect();"
                   "[r.left + r.width / 2, r.top + r.height / 2]")
               .arg(id))
            .toList();
    ASSERT_EQ(box.size(), 2);
    QWidget* target = view_->Browser()->focusProxy();
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(box[0].toInt(), box[1].toInt()));
  }

  std::string root_, folder_, page_;
  TScriptedPrompter prompter_;
  std::unique_ptr<THtmlForm> view_;
};

#define SHOW_OR_SKIP()                                                                 \
  if (!Show()) GTEST_SKIP() << "Qt WebEngine did not load a page on this platform "    \
                               "(offscreen); the view's rules are tested in client_core"

TEST_F(HtmlReadViewTest, MarkIsWrittenListedAndDeleted) {
  SHOW_OR_SKIP();
  EXPECT_TRUE(view_->MarkNames().empty());
  EXPECT_FALSE(view_->findChild<QToolButton*>("PostilToolBtn")->isVisibleTo(view_.get()));

  SelectParagraph();
  QSignalSpy saved(view_.get(), &THtmlForm::pageSaved);
  QSignalSpy listed(view_.get(), &THtmlForm::marksListed);
  const std::string before = Read(page_);
  prompter_.nextInput = Ansi("重点 1");
  view_->PutMark(65535);
  ASSERT_TRUE(WaitFor([&] { return !listed.isEmpty() && saved.size() >= 2; }));
  EXPECT_EQ(prompter_.modes, std::vector<int>{3});

  // The script inside the folder was rewritten and announced first; the one
  // outside the folder was not touched; then the page itself.
  const std::string script = folder_ + "js/w.js";
  EXPECT_EQ(saved.at(0).at(0).toString().toStdString(), script);
  EXPECT_EQ(saved.at(1).at(0).toString(), QString());
  EXPECT_EQ(Read(script).rfind("/*modified by tavrel*/\r\n", 0), 0u);
  EXPECT_EQ(Read(root_ + "/outside.js"), "document.write(1);\n");

  const std::string page = Read(page_);
  EXPECT_NE(page, before);
  EXPECT_TRUE(Contains(page, "<tavrel:tavrelmark><a name=\"" + Ansi("重点") + "%201\"></a>"))
      << page;
  EXPECT_TRUE(Contains(page, "BACKGROUND-COLOR: #FFFF00"));
  EXPECT_TRUE(Contains(page, "title=\"" + Ansi("重点 1") + "\""));
  EXPECT_TRUE(Contains(page, Ansi("中文")));  // still in the page's own set
  EXPECT_TRUE(Contains(page, "/*remove by tavrel*/"));
  EXPECT_TRUE(Contains(page, "\r\n"));
  ASSERT_EQ(view_->MarkNames().size(), 1u);
  EXPECT_TRUE(view_->findChild<QToolButton*>("PostilToolBtn")->isVisibleTo(view_.get()));

  // The same note again is refused.
  SelectParagraph();
  view_->PutMark(255);
  ASSERT_EQ(prompter_.boxes.size(), 1u);
  EXPECT_EQ(prompter_.boxes[0], "Warning: " + Ansi("您输入的批注重复了，请输入一个不相同的批注。"));

  // Read back from the file, the mark is listed again; then all go.
  ASSERT_TRUE(Reload());
  ASSERT_EQ(view_->MarkNames().size(), 1u);
  view_->ScrollToMark(view_->MarkNames()[0]);
  QSignalSpy reloaded(view_.get(), &THtmlForm::marksListed);
  view_->DeleteAllMarks();
  ASSERT_TRUE(WaitFor([&] { return !reloaded.isEmpty(); }));
  EXPECT_TRUE(view_->MarkNames().empty());
  EXPECT_FALSE(Contains(Read(page_), "tavrel:tavrelmark"));
  EXPECT_TRUE(Contains(Read(page_), Ansi("中文")));
}

TEST_F(HtmlReadViewTest, NothingSelectedChangesNothing) {
  SHOW_OR_SKIP();
  const std::string before = Read(page_);
  view_->InsertMark(65535, "note");
  ASSERT_TRUE(WaitFor([&] { return !prompter_.boxes.empty(); }));
  EXPECT_EQ(prompter_.boxes[0],
            Ansi("无内容选定") + ": " + Ansi("您需要先选定内容，才能标记重点！"));
  EXPECT_EQ(Read(page_), before);
}

TEST_F(HtmlReadViewTest, WithoutTheUtilityLibraryThePageStaysWhole) {
  SHOW_OR_SKIP();
  foundation::SetUtilityLibraryPath("/nonexistent/Dravik.so");
  const std::string before = Read(page_);
  SelectParagraph();
  QSignalSpy listed(view_.get(), &THtmlForm::marksListed);
  view_->InsertMark(255, "note");
  // The view goes back to the page file as it was.
  ASSERT_TRUE(WaitFor([&] { return !listed.isEmpty(); }));
  EXPECT_EQ(Read(page_), before);
  EXPECT_EQ(Read(folder_ + "js/w.js"), "document.write('<u>from file</u>');\n");
}

TEST_F(HtmlReadViewTest, APageReadsNothingOutsideItsFolderAndKeepsTheView) {
  ASSERT_NO_FATAL_FAILURE(WriteProbingPage());
  SHOW_OR_SKIP();
  std::vector<QUrl> opened;
  view_->OpenLink = [&](const QUrl& url) { opened.push_back(url); };
  const QUrl page = QUrl::fromLocalFile(QString::fromStdString(page_));

  // The page's own files answer; nothing outside the folder does, neither
  // named outright, nor through "..", nor through a link inside the folder.
  ASSERT_TRUE(WaitFor([&] { return !Report().empty(); }, 10000));
  EXPECT_EQ(Report(), "a-own=OWNTEXT b-secret=refused c-dotdot=refused d-link=refused");
  // The page shows with its own style, picture and script; the picture
  // outside the folder is not loaded, the frame shows no secret.
  EXPECT_EQ(Js("getComputedStyle(document.getElementById('styled')).color").toString(),
            "rgb(255, 0, 0)");
  EXPECT_EQ(Js("document.getElementById('pic').naturalWidth").toInt(), 2);
  EXPECT_EQ(Js("document.getElementById('out').naturalWidth").toInt(), 0);
  EXPECT_EQ(Js("typeof fromScript === 'string' ? fromScript : ''").toString(), "ran");

  // The page moving the view by itself: to a local file, to the web, into a
  // new window. The view stays on the page and hands nothing on.
  Js("location.href = document.getElementById('local').href; true");
  Js("window.open(document.getElementById('local').href); true");
  Js("location.href = 'https://example.invalid/script'; true");
  WaitFor([] { return false; }, 1000);
  EXPECT_EQ(view_->Browser()->url(), page);
  EXPECT_EQ(Report(), "a-own=OWNTEXT b-secret=refused c-dotdot=refused d-link=refused");
  EXPECT_TRUE(opened.empty());

  // The user clicking: a link to a local file leads nowhere; a web link
  // goes to the desktop's browser once the user saw the address and said
  // yes (the page's script may have written what it read into it), the view
  // stays.
  Click("local");
  WaitFor([] { return false; }, 700);
  EXPECT_EQ(view_->Browser()->url(), page);
  EXPECT_TRUE(opened.empty());
  prompter_.boxes.clear();
  prompter_.answer = platform::IDNO;
  Click("web");
  ASSERT_TRUE(WaitFor([&] { return !prompter_.boxes.empty(); }, 5000));
  EXPECT_NE(prompter_.boxes[0].find("https://example.invalid/page"), std::string::npos)
      << prompter_.boxes[0];
  WaitFor([] { return false; }, 300);
  EXPECT_TRUE(opened.empty()) << "the user said no";
  prompter_.answer = platform::IDYES;
  Click("web");
  ASSERT_TRUE(WaitFor([&] { return !opened.empty(); }, 5000));
  EXPECT_EQ(opened, std::vector<QUrl>{QUrl("https://example.invalid/page")});
  EXPECT_EQ(view_->Browser()->url(), page);
  // A link into a new window likewise; no window shows.
  Click("blank");
  ASSERT_TRUE(WaitFor([&] { return opened.size() == 2; }, 5000));
  EXPECT_EQ(opened.back(), QUrl("https://example.invalid/blank"));
  EXPECT_EQ(view_->Browser()->url(), page);

  bool html = false;
  QString shown;
  view_->Browser()->page()->toHtml([&](const QString& text) {
    shown = text;
    html = true;
  });
  ASSERT_TRUE(WaitFor([&] { return html; }, 5000));
  EXPECT_FALSE(shown.contains("TOPSECRET"));
}


// A page that read its own file tries every road out to a listener on the
// loopback: pictures, styles, forms, fetch, XMLHttpRequest, a beacon, a
// WebSocket, a preconnect, a frame, moving the view (a script while the
// page loads, a refresh, a form) and a WebRTC connection through a STUN
// server. Nothing arrives.
TEST_F(HtmlReadViewTest, APageSendsNothingItReadToAnyAddress) {
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
  std::vector<std::string> arrived;
  QObject::connect(&listener, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* s = listener.nextPendingConnection()) {
      arrived.push_back("tcp");
      QObject::connect(s, &QTcpSocket::readyRead, [&arrived, s] {
        arrived.push_back(s->readAll().left(60).toStdString());
      });
    }
  });
  QUdpSocket stun;
  ASSERT_TRUE(stun.bind(QHostAddress::LocalHost, 0));
  QObject::connect(&stun, &QUdpSocket::readyRead, [&] {
    while (stun.hasPendingDatagrams()) {
      stun.receiveDatagram();
      arrived.push_back("udp");
    }
  });
  const std::string web = "http://127.0.0.1:" + std::to_string(listener.serverPort());
  Write(folder_ + "own.txt", "OWNTEXT");
  Write(page_,
        "<html><head><meta http-equiv=\"refresh\" content=\"1;url=" + web + "/refresh\">"
        "<link rel=\"preconnect\" href=\"" + web + "\"><link rel=\"prefetch\" href=\"" + web +
            "/prefetch\"><link rel=\"stylesheet\" href=\"" + web + "/sheet.css\">"
        "</head><body><p id=\"report\"></p><iframe name=\"sink\" src=\"" + web + "/frame\"></iframe>"
        "<form id=\"f\" method=\"post\" target=\"sink\" action=\"" + web + "/form\">"
        "<input name=\"d\"></form><form id=\"g\" action=\"" + web + "/self\"><input name=\"d\"></form>"
        "<script>\n"
        "var x = new XMLHttpRequest(); x.open('GET', 'own.txt', false); x.send();\n"
        "var d = encodeURIComponent(x.responseText), tried = [];\n"
        "function attempt(name, f) { try { f(); tried.push(name); } catch (e) { tried.push(name + '!'); } }\n"
        "attempt('img', function () { new Image().src = '" + web + "/img?' + d; });\n"
        "attempt('css', function () { var s = document.createElement('style');"
        " s.textContent = 'body { background: url(" + web + "/css?' + d + ') }';"
        " document.head.appendChild(s); });\n"
        "attempt('fetch', function () { fetch('" + web + "/fetch?' + d, {mode: 'no-cors'})"
        ".catch(function () {}); });\n"
        "attempt('xhr', function () { var r = new XMLHttpRequest();"
        " r.open('GET', '" + web + "/xhr?' + d); r.send(); });\n"
        "attempt('beacon', function () { navigator.sendBeacon('" + web + "/beacon', d); });\n"
        "attempt('ws', function () { new WebSocket('ws://127.0.0.1:" +
            std::to_string(listener.serverPort()) + "/ws?' + d); });\n"
        "attempt('form', function () { document.querySelector('#f input').value = d;"
        " document.getElementById('f').submit(); });\n"
        "attempt('rtc', function () { var pc = new RTCPeerConnection({iceServers: [{urls: "
        "'stun:127.0.0.1:" + std::to_string(stun.localPort()) + "'}]});"
        " pc.createDataChannel('d'); pc.createOffer().then(function (o) {"
        " return pc.setLocalDescription(o); }); });\n"
        "document.getElementById('report').textContent = tried.join(' ');\n"
        "attempt('location', function () { location.href = '" + web + "/location?' + d; });\n"
        "setTimeout(function () { document.querySelector('#g input').value = d;"
        " document.getElementById('g').submit(); }, 300);\n"
        "</script></body></html>");
  SHOW_OR_SKIP();
  const QUrl page = QUrl::fromLocalFile(QString::fromStdString(page_));
  EXPECT_TRUE(WaitFor([&] { return !Report().empty(); }, 10000)) << "the view stayed on the page";
  EXPECT_EQ(Report(), "img css fetch xhr beacon ws form rtc") << "every road was tried";
  // The refresh, the form and the STUN requests have had their time.
  WaitFor([] { return false; }, 3000);
  EXPECT_TRUE(arrived.empty()) << ::testing::PrintToString(arrived);
  EXPECT_EQ(view_->Browser()->url(), page);
}

}  // namespace
}  // namespace client
