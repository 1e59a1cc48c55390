#include "client/htmlview/HtmlReadView.h"

#include <unistd.h>

#include <QChildEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <cstdlib>

#include "client/core/HtmlMarks.h"
#include "client/core/HtmlPageFiles.h"
#include "client/dialogs/QtText.h"
#include "foundation/AnsiText.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/UiHooks.h"

namespace client {

namespace {

QString QUtf8(const char* utf8) {
  return QString::fromUtf8(utf8);
}
AnsiString A(const char* utf8) {
  return foundation::Ansi(utf8);
}

// A text as a JavaScript string literal that no text can break out of.
QString JsString(const std::string& utf8) {
  QString out = QStringLiteral("\"");
  for (const QChar c : QString::fromStdString(utf8)) {
    const char16_t u = c.unicode();
    if (u == '"' || u == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == '<' || u == '>' || u == 0x2028 || u == 0x2029) {
      out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out + '"';
}

// The page as text: doctype, outer HTML of the document element, character
// set and the src attributes of its scripts as written.
const char* const kReadPage = R"js((function () {
  var d = document.doctype, t = '';
  if (d) {
    t = '<!DOCTYPE ' + d.name;
    if (d.publicId) t += ' PUBLIC "' + d.publicId + '"';
    else if (d.systemId) t += ' SYSTEM';
    if (d.systemId) t += ' "' + d.systemId + '"';
    t += '>\n';
  }
  var s = [], all = document.getElementsByTagName('script');
  for (var i = 0; i < all.length; i++) {
    var v = all[i].getAttribute('src');
    if (v !== null) s.push(v);
  }
  var e = document.documentElement;
  return {html: e ? t + e.outerHTML : '', charset: document.characterSet, scripts: s};
})())js";

const char* const kSelectionHtml = R"js((function () {
  var s = window.getSelection();
  if (!s || !s.rangeCount) return '';
  var r = s.getRangeAt(0);
  if (r.collapsed) return '';
  var d = document.createElement('div');
  d.appendChild(r.cloneContents());
  return d.innerHTML;
})())js";

const char* const kReplaceSelection = R"js((function (h) {
  var s = window.getSelection();
  if (!s || !s.rangeCount) return false;
  var r = s.getRangeAt(0);
  var f = r.createContextualFragment(h);
  r.deleteContents();
  r.insertNode(f);
  s.removeAllRanges();
  return true;
})(%1))js";

const char* const kScrollToMark = R"js((function (n) {
  var a = document.getElementsByTagName('*');
  for (var i = 0; i < a.length; i++) {
    var t = a[i].tagName.toUpperCase();
    if (t !== 'TAVRELMARK' && t.slice(-11) !== ':TAVRELMARK') continue;
    var c = a[i].firstElementChild;
    if (c && c.tagName.toUpperCase() === 'A' && c.getAttribute('name') === n) {
      c.scrollIntoView(true);
      return true;
    }
  }
  return false;
})(%1))js";

std::string Utf8(const QString& text) {
  return text.toStdString();
}

// The request filter of a view's profile. The page's own navigations of the
// view are the page's (NavigationAsked) to decide; everything else a page
// asks for (pictures, styles, scripts, frames, forms sent into a frame, a
// script's requests and WebSockets) comes here. A local page loads local
// files of its own folder and its own data: and blob: addresses, nothing
// else: no address outside the program could carry off what it read. A web
// page the user went to himself loads from the web as any browser's, but no
// local file.
class TPageFolderFilter : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QUrl url = info.requestUrl();
    if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame) return;
    const QString scheme = url.scheme().toLower();
    const QUrl page = info.firstPartyUrl();
    if (scheme == QLatin1String("file")) {
      if (!page.isLocalFile() ||
          !PageMayLoadLocalFile(Utf8(page.toLocalFile()), Utf8(url.toLocalFile())))
        info.block(true);
      return;
    }
    if (scheme == QLatin1String("data") || scheme == QLatin1String("blob")) return;
    const QString pageScheme = page.scheme().toLower();
    const bool webPage = pageScheme == QLatin1String("http") || pageScheme == QLatin1String("https");
    if (!webPage) info.block(true);
  }
};

// The page of a view: navigations are put to the view, and the windows a
// page opens are never shown: a link the user clicked into a new window goes
// where the view sends clicked links, nothing else happens.
class TViewPage : public QWebEnginePage {
 public:
  // The parent is the browser, so that every page goes before the profile.
  TViewPage(QWebEngineProfile* profile, THtmlForm* form, QObject* parent)
      : QWebEnginePage(profile, parent), form_(form) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool mainFrame) override {
    if (!form_) return false;
    if (!catcher_) return form_->NavigationAsked(url, type, mainFrame);
    // A window the page opened: its first address counts as a link of the
    // view's page; the window itself goes.
    if (mainFrame) {
      form_->NavigationAsked(url, NavigationTypeLinkClicked, true);
      deleteLater();
    }
    return false;
  }
  QWebEnginePage* createWindow(WebWindowType) override {
    if (!form_) return nullptr;
    auto* catcher = new TViewPage(profile(), form_, parent());
    catcher->catcher_ = true;
    return catcher;
  }

 private:
  QPointer<THtmlForm> form_;
  bool catcher_ = false;
};

QIcon ColourIcon(int colour) {
  QPixmap pixmap(16, 16);
  pixmap.fill(QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF));
  QPainter(&pixmap).drawRect(0, 0, 15, 15);
  return QIcon(pixmap);
}

}  // namespace

THtmlViewButtons NodePageButtons(int style) {
  THtmlViewButtons b;
  b.Back = b.Forward = b.EditHtml = b.SelAsTitle = b.Code = true;
  b.Mark = style == 2;
  return b;
}

THtmlViewButtons ViewInBrowserButtons() {
  THtmlViewButtons b;
  b.BackToEdit = true;
  return b;
}

THtmlViewButtons AttachmentButtons(bool page) {
  THtmlViewButtons b;
  b.BackToEdit = true;
  b.Back = b.Forward = b.SelAsTitle = page;
  return b;
}

void PrepareWebEngine() {
  // Chromium will not start as root with its sandbox on; a choice the user
  // made in the environment stands.
  if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX"))
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  // A script's peer-to-peer connections (WebRTC) pass no request filter:
  // with UDP only through a proxy, and no proxy, they reach nowhere.
  static const char kNoWebRtcUdp[] = "--force-webrtc-ip-handling-policy=disable_non_proxied_udp";
  const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const std::string have = flags ? flags : "";
  if (have.find("webrtc-ip-handling-policy") == std::string::npos)
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS",
             (have.empty() ? std::string(kNoWebRtcUdp) : have + " " + kNoWebRtcUdp).c_str(), 1);
  // The browser shares its drawing contexts with the application's; this can
  // only be asked for before the application object exists.
  if (!QCoreApplication::instance()) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

THtmlForm::THtmlForm(QWidget* owner, const AnsiString& pageFile, IPrompter* prompter)
    : QWidget(owner), pageFile_(pageFile), prompter_(prompter) {
  setObjectName(QStringLiteral("HtmlForm"));
  setWindowTitle(QStringLiteral("TAVRELHTML"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  PrepareWebEngine();
  BuildWindow();
  BuildMenus();
  hide();
  browser_->setUrl(QUrl(QStringLiteral("about:blank")));
}

THtmlForm::~THtmlForm() {
  // The page goes before its profile (the browser insists).
  delete browser_;
  browser_ = nullptr;
}

bool THtmlForm::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded:
      // The browser's drawing widget, which takes the mouse and keys, comes
      // and goes with the page.
      if (watched == browser_) static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
      break;
    case QEvent::MouseButtonRelease:
      lastUserInput_ = QDateTime::currentMSecsSinceEpoch();
      break;
    case QEvent::KeyPress: {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)
        lastUserInput_ = QDateTime::currentMSecsSinceEpoch();
      break;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

bool THtmlForm::NavigationAsked(const QUrl& url, int type, bool mainFrame) {
  // A link the page follows within this time of the user's click or key is
  // taken as the user's, as a browser lets a click's own handler open a
  // window; a page moving off on its own later is not.
  constexpr qint64 kClickWindowMs = 1500;
  TPageNavigation n;
  n.Scheme = Utf8(url.scheme().toLower());
  n.MainFrame = mainFrame;
  n.ByViewer = type == QWebEnginePage::NavigationTypeTyped ||
               type == QWebEnginePage::NavigationTypeBackForward ||
               type == QWebEnginePage::NavigationTypeReload;
  const QUrl shown = browser_ ? browser_->page()->url() : QUrl();
  n.SameDocument = !shown.isEmpty() && url.adjusted(QUrl::RemoveFragment | QUrl::NormalizePathSegments) ==
                                           shown.adjusted(QUrl::RemoveFragment | QUrl::NormalizePathSegments);
  n.Redirect = type == QWebEnginePage::NavigationTypeRedirect;
  n.ViewerLoading = viewerLoading_;
  const qint64 since = QDateTime::currentMSecsSinceEpoch() - lastUserInput_;
  n.UserClicked = type == QWebEnginePage::NavigationTypeLinkClicked && since >= 0 &&
                  since <= kClickWindowMs;
  switch (NavigationAnswer(n)) {
    case TNavigationAnswer::kLoad:
      // Only a web address the viewer went to has a server that may
      // redirect; while a local page loads, a "redirect" is its own script
      // or refresh.
      if (n.MainFrame && n.ByViewer) viewerLoading_ = n.Scheme == "http" || n.Scheme == "https";
      return true;
    case TNavigationAnswer::kOpenInBrowser:
      // One click, one address handed on; the page's script may have
      // written it (with what the page read in it), so the user sees it
      // first. Asked once the browser has its answer.
      lastUserInput_ = 0;
      QTimer::singleShot(0, this, [this, url] {
        const AnsiString text = A("网页要在浏览器中打开以下地址：\n\n") +
                                AText(url.toDisplayString().left(2000)) +
                                A("\n\n要打开吗？");
        if (prompter_ && prompter_->MessageBox(text, A("提示"),
                                               platform::MB_YESNO | platform::MB_ICONQUESTION) !=
                             platform::IDYES)
          return;
        if (OpenLink) OpenLink(url);
      });
      return false;
    case TNavigationAnswer::kRefuse:
      return false;
  }
  return false;
}

QToolButton* THtmlForm::AddButton(const char* name, const QString& caption, int icon) {
  auto* button = new QToolButton(this);
  button->setObjectName(QString::fromLatin1(name));
  button->setText(caption);
  if (icon >= 0)
    button->setIcon(style()->standardIcon(static_cast<QStyle::StandardPixmap>(icon)));
  button->setIconSize(QSize(24, 24));
  // Buttons with a picture show it alone, with the caption as their tip, so
  // that the bar leaves room for the address.
  button->setToolTip(caption);
  button->setToolButtonStyle(icon >= 0 ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  return button;
}

void THtmlForm::BuildWindow() {
  // A child over the editor: nothing of it may show through.
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setFixedHeight(32);
  auto* bar = new QHBoxLayout(panel);
  bar->setContentsMargins(2, 0, 2, 0);
  bar->setSpacing(0);

  auto* toolBar1 = new QWidget(panel);
  toolBar1->setObjectName(QStringLiteral("ToolBar1"));
  auto* buttons = new QHBoxLayout(toolBar1);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(0);
  backBtn_ = AddButton("BackBtn", QUtf8("后退"), QStyle::SP_ArrowBack);
  forwardBtn_ = AddButton("ForwordBtn", QUtf8("前进"), QStyle::SP_ArrowForward);
  stopBtn_ = AddButton("StopBtn", QUtf8("停止"), QStyle::SP_BrowserStop);
  auto* flashBtn = AddButton("FlashBtn", QUtf8("刷新"), QStyle::SP_BrowserReload);
  auto* homeBtn = AddButton("HomeBtn", QUtf8("主页"), QStyle::SP_DirHomeIcon);
  backToEditBtn_ = AddButton("BackToEditBtn", QUtf8("回到编辑状态"), QStyle::SP_FileDialogBack);
  editHtmlBtn_ = AddButton("EditHtmlBtn", QUtf8("编辑Html内容"), QStyle::SP_FileDialogContentsView);
  selAsTitleBtn_ = AddButton("SelAsTitleBtn", QUtf8("所选文字为标题"), QStyle::SP_FileDialogDetailedView);
  selAsTitleBtn_->setToolTip(QStringLiteral("Set selection as title"));
  codeBtn_ = AddButton("CodeToolBtn", QUtf8("编码"), -1);
  codeBtn_->setToolTip(QUtf8("编码(Coding)"));
  codeBtn_->setPopupMode(QToolButton::InstantPopup);
  markBtn_ = AddButton("MarkToolBtn", QStringLiteral("MarkTip"), -1);
  markBtn_->setIcon(ColourIcon(MarkColours()[0].Tag));
  markBtn_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  markBtn_->setPopupMode(QToolButton::InstantPopup);
  postilBtn_ = AddButton("PostilToolBtn", QUtf8("批注"), -1);
  postilBtn_->setPopupMode(QToolButton::InstantPopup);
  for (QToolButton* b : {backBtn_, forwardBtn_, stopBtn_, flashBtn, homeBtn, backToEditBtn_,
                         editHtmlBtn_, selAsTitleBtn_, codeBtn_, markBtn_, postilBtn_})
    buttons->addWidget(b);
  bar->addWidget(toolBar1);

  auto* toolBar2 = new QWidget(panel);
  toolBar2->setObjectName(QStringLiteral("ToolBar2"));
  auto* address = new QHBoxLayout(toolBar2);
  address->setContentsMargins(8, 0, 0, 0);
  address->addWidget(new QLabel(QUtf8("地址栏："), toolBar2));
  urlBox_ = new QComboBox(toolBar2);
  urlBox_->setObjectName(QStringLiteral("URLComboBox"));
  urlBox_->setEditable(true);
  urlBox_->setInsertPolicy(QComboBox::NoInsert);
  urlBox_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  address->addWidget(urlBox_, 1);
  bar->addWidget(toolBar2, 1);
  layout->addWidget(panel);

  // A profile of the view's own, in memory only: what one page stores
  // (cookies, local storage of file: pages) no other page sees, and it goes
  // with the view.
  profile_ = new QWebEngineProfile(this);
  profile_->setUrlRequestInterceptor(new TPageFolderFilter(profile_));
  browser_ = new QWebEngineView(this);
  browser_->setObjectName(QStringLiteral("CppWebBrowser1"));
  browser_->setPage(new TViewPage(profile_, this, browser_));
  // Local pages need their own pictures, styles and scripts: access to
  // local files stays on, and the request filter keeps it to the page's
  // folder. No local page reaches the web through a script.
  QWebEngineSettings* settings = browser_->page()->settings();
  settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  // Nothing leaves the program behind the request filter's back: no name
  // looked up ahead for a link (PrepareWebEngine keeps WebRTC off UDP).
  settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
  browser_->installEventFilter(this);
  for (QObject* child : browser_->children()) child->installEventFilter(this);
  layout->addWidget(browser_, 1);
  OpenLink = [](const QUrl& url) { QDesktopServices::openUrl(url); };

  // Buttons shown by the owner start hidden.
  for (QToolButton* b : {backBtn_, forwardBtn_, backToEditBtn_, editHtmlBtn_, selAsTitleBtn_,
                         codeBtn_, markBtn_, postilBtn_})
    b->setVisible(false);
  backBtn_->setEnabled(false);
  forwardBtn_->setEnabled(false);
  stopBtn_->setEnabled(false);

  QWebEnginePage* page = browser_->page();
  connect(backBtn_, &QToolButton::clicked, browser_, &QWebEngineView::back);
  connect(forwardBtn_, &QToolButton::clicked, browser_, &QWebEngineView::forward);
  connect(stopBtn_, &QToolButton::clicked, browser_, &QWebEngineView::stop);
  connect(flashBtn, &QToolButton::clicked, browser_, &QWebEngineView::reload);
  connect(homeBtn, &QToolButton::clicked, this, [this] {
    browser_->setUrl(QUrl::fromLocalFile(QText(pageFile_)));
  });
  connect(backToEditBtn_, &QToolButton::clicked, this, &THtmlForm::BackToEdit);
  connect(editHtmlBtn_, &QToolButton::clicked, this, &THtmlForm::EditHtml);
  connect(selAsTitleBtn_, &QToolButton::clicked, this, &THtmlForm::TakeSelectionAsTitle);
  connect(urlBox_->lineEdit(), &QLineEdit::returnPressed, this, &THtmlForm::UrlEntered);

  connect(page, &QWebEnginePage::loadStarted, this, &THtmlForm::LoadStarted);
  connect(page, &QWebEnginePage::loadFinished, this, &THtmlForm::LoadFinished);
  connect(page, &QWebEnginePage::urlChanged, this, &THtmlForm::UrlChanged);
  connect(page, &QWebEnginePage::linkHovered, this, [this](const QString& url) {
    statusText_ = AText(url);
    emit statusTextChanged(url);
  });
  // A page's request to close the window is never granted: nothing listens
  // to windowCloseRequested.
}

void THtmlForm::BuildMenus() {
  colorMenu_ = new QMenu(this);
  colorMenu_->setObjectName(QStringLiteral("ColorPopupMenu"));
  for (const TMarkColour& c : MarkColours()) {
    QAction* item = colorMenu_->addAction(ColourIcon(c.Tag), QString::fromLatin1(c.Caption));
    item->setData(c.Tag);
    connect(item, &QAction::triggered, this, [this, tag = c.Tag] { PutMark(tag); });
  }
  colorMenu_->addSeparator();
  QAction* delAll = colorMenu_->addAction(QUtf8("删除所有标记"));
  delAll->setObjectName(QStringLiteral("DelAllMarkMenu"));
  connect(delAll, &QAction::triggered, this, &THtmlForm::DeleteAllMarks);
  markBtn_->setMenu(colorMenu_);

  postilMenu_ = new QMenu(this);
  postilMenu_->setObjectName(QStringLiteral("PostilPopupMenu"));
  postilBtn_->setMenu(postilMenu_);

  // The browser offers no character-set menu of its own: the choice becomes
  // the encoding of pages that do not name theirs, and the page is read again.
  codeMenu_ = new QMenu(this);
  codeMenu_->setObjectName(QStringLiteral("CodeMenu"));
  const struct {
    const char* caption;
    const char* charset;
  } kSets[] = {{"简体中文(GB2312)", "GBK"},
               {"简体中文(GB18030)", "GB18030"},
               {"繁体中文(Big5)", "Big5"},
               {"Unicode (UTF-8)", "UTF-8"},
               {"西欧(Windows)", "windows-1252"},
               {"日语(Shift-JIS)", "Shift_JIS"}};
  for (const auto& s : kSets) {
    QAction* item = codeMenu_->addAction(QUtf8(s.caption));
    connect(item, &QAction::triggered, this,
            [this, set = QString::fromLatin1(s.charset)] { SetCharset(set); });
  }
  codeBtn_->setMenu(codeMenu_);
}

void THtmlForm::SetButtons(const THtmlViewButtons& b) {
  backBtn_->setVisible(b.Back);
  forwardBtn_->setVisible(b.Forward);
  backToEditBtn_->setVisible(b.BackToEdit);
  editHtmlBtn_->setVisible(b.EditHtml);
  selAsTitleBtn_->setVisible(b.SelAsTitle);
  codeBtn_->setVisible(b.Code);
  markBtn_->setVisible(b.Mark);
}

void THtmlForm::ShowPage() {
  show();
  raise();
  browser_->setUrl(QUrl::fromLocalFile(QText(pageFile_)));
  urlBox_->setEditText(QText(pageFile_));
  FocusDocument();
}

void THtmlForm::Navigate(const QUrl& url) {
  browser_->setUrl(url);
}

void THtmlForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FocusDocument();
}

void THtmlForm::FocusDocument() {
  if (ready_ && window()->isVisible()) browser_->setFocus();
}

void THtmlForm::LoadStarted() {
  busy_ = true;
  ready_ = false;
  stopBtn_->setEnabled(true);
}

void THtmlForm::LoadFinished(bool ok) {
  busy_ = false;
  viewerLoading_ = false;
  ready_ = true;
  stopBtn_->setEnabled(false);
  QWebEnginePage* page = browser_->page();
  backBtn_->setEnabled(page->action(QWebEnginePage::Back)->isEnabled());
  forwardBtn_->setEnabled(page->action(QWebEnginePage::Forward)->isEnabled());
  FocusDocument();
  ListMarksOfPage();
  if (!pendingScroll_.empty()) {
    const std::string name = std::move(pendingScroll_);
    pendingScroll_.clear();
    ScrollToMark(name);
  }
}

void THtmlForm::UrlChanged(const QUrl& url) {
  if (url.isEmpty()) return;
  const QString text = url.isLocalFile() ? url.toLocalFile() : url.toString();
  urlBox_->setEditText(text);
  if (urlBox_->findText(text) < 0) urlBox_->addItem(text);
  urlBox_->model()->sort(0);
}

void THtmlForm::UrlEntered() {
  const QString text = urlBox_->currentText().trimmed();
  if (text.isEmpty()) return;
  if (urlBox_->findText(text) < 0) urlBox_->insertItem(0, text);
  browser_->setUrl(QUrl::fromUserInput(text));
}

void THtmlForm::RunScript(const QString& script, std::function<void(const QVariant&)> done) {
  QPointer<THtmlForm> self(this);
  // The view's own world: a page cannot replace the functions it calls.
  browser_->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                  [self, done = std::move(done)](const QVariant& result) {
                                    if (self && done) done(result);
                                  });
}

void THtmlForm::ReadPage(std::function<void(const TPageText&)> done) {
  RunScript(QString::fromLatin1(kReadPage), [done = std::move(done)](const QVariant& result) {
    const QVariantMap map = result.toMap();
    TPageText page;
    page.Html = Utf8(map.value(QStringLiteral("html")).toString());
    page.Charset = Utf8(map.value(QStringLiteral("charset")).toString());
    for (const QVariant& s : map.value(QStringLiteral("scripts")).toList())
      page.Scripts.push_back(Utf8(s.toString()));
    done(page);
  });
}

void THtmlForm::ListMarksOfPage() {
  ReadPage([this](const TPageText& page) { RebuildPostilMenu(page.Html); });
}

void THtmlForm::RebuildPostilMenu(const std::string& html) {
  postilMenu_->clear();
  markNames_ = ListMarkNames(html);
  for (const std::string& name : markNames_) {
    QAction* item = postilMenu_->addAction(QString::fromStdString(MarkCaption(name)));
    item->setToolTip(QString::fromStdString(name));
    connect(item, &QAction::triggered, this, [this, name] { ScrollToMark(name); });
  }
  postilBtn_->setVisible(!markNames_.empty());
  emit marksListed();
}

void THtmlForm::ScrollToMark(const std::string& name) {
  if (busy_ || !ready_) {
    pendingScroll_ = name;
    return;
  }
  RunScript(QString::fromLatin1(kScrollToMark).arg(JsString(MarkAttributeValue(name))), {});
}

void THtmlForm::PutMark(int colour) {
  if (!prompter_) return;
  AnsiString postil;
  if (!prompter_->InputBox(3, postil)) return;
  const std::string typed = platform::AnsiToUtf8(postil);
  if (IsDuplicatePostil(typed, markNames_)) {
    prompter_->MessageBox(A("您输入的批注重复了，请输入一个不相同的批注。"), "Warning",
                          platform::MB_OK | platform::MB_ICONERROR);
    return;
  }
  InsertMark(colour, postil);
}

void THtmlForm::InsertMark(int colour, const AnsiString& postil) {
  RunScript(QString::fromLatin1(kSelectionHtml), [this, colour, postil](const QVariant& result) {
    const std::string selection = Utf8(result.toString());
    if (selection.empty()) {
      if (prompter_)
        prompter_->MessageBox(A("您需要先选定内容，才能标记重点！"), A("无内容选定"),
                              platform::MB_OK | platform::MB_ICONINFORMATION);
      return;
    }
    // Without the utility library older marks cannot be taken out of the
    // selection: nothing changes rather than a mark inside a mark.
    const std::optional<std::string> inner = StripMarks(selection);
    if (!inner) return;
    const std::string anchor =
        UniqueAnchorName(platform::AnsiToUtf8(AnchorName(postil)), markNames_);
    const std::string mark =
        BuildMark(anchor, MarkColourText(colour), platform::AnsiToUtf8(postil), *inner);
    RunScript(QString::fromLatin1(kReplaceSelection).arg(JsString(mark)),
              [this](const QVariant& pasted) {
                if (!pasted.toBool()) return;
                ReadPage([this](const TPageText& page) {
                  const std::optional<std::string> text = PreparePageText(page.Html);
                  if (text) {
                    patchedScriptFile_.clear();
                    PatchScripts(page.Scripts);
                    patchedScriptFile_.clear();
                  }
                  if (!text || !SavePage(page, *text)) {
                    // The page file stays as it was; so does what the view shows.
                    browser_->setUrl(QUrl::fromLocalFile(QText(pageFile_)));
                    return;
                  }
                  RebuildPostilMenu(*text);
                });
              });
  });
}

void THtmlForm::PatchScripts(const std::vector<std::string>& scripts) {
  const AnsiString folder = platform::ExtractFilePath(pageFile_);
  for (const std::string& src : scripts) {
    const AnsiString path = ResolvePageScript(folder, platform::Utf8ToAnsi(src));
    if (path.empty()) continue;
    if (PatchScriptFile(path) == TScriptPatch::kPatched) patchedScriptFile_ = path;
    emit pageSaved(QText(patchedScriptFile_));
  }
}

bool THtmlForm::SavePage(const TPageText& page, const std::string& html) {
  if (!SavePageText(pageFile_, EncodePageText(html, page.Charset))) return false;
  QMetaObject::invokeMethod(
      this, [this] { emit pageSaved(QText(patchedScriptFile_)); }, Qt::QueuedConnection);
  return true;
}

void THtmlForm::DeleteAllMarks() {
  ReadPage([this](const TPageText& page) {
    const std::optional<std::string> text = StripMarks(page.Html);
    if (!text || !SavePage(page, *text)) return;
    browser_->setUrl(QUrl::fromLocalFile(QText(pageFile_)));
  });
}

void THtmlForm::TakeSelectionAsTitle() {
  selectedTitle_ = TitleFromSelection(AText(browser_->page()->selectedText()));
  if (!selectedTitle_.empty()) emit selAsTitle(QText(selectedTitle_));
}

void THtmlForm::BackToEdit() {
  platform::DeleteFile(pageFile_);
  hide();
  emit backToEdit();
}

void THtmlForm::EditHtml() {
  browser_->stop();
  emit editHtml(QText(pageFile_));
  browser_->reload();
}

void THtmlForm::SetCharset(const QString& charset) {
  browser_->settings()->setDefaultTextEncoding(charset);
  browser_->reload();
}

}  // namespace client

#if defined(__SANITIZE_ADDRESS__)
// Built with AddressSanitizer, a program that shows pages would stop inside
// Qt WebEngine: its Chromium frees some objects through a base type with a
// sized delete, which the sanitizer reports as a new/delete type mismatch in
// code that is not ours; and at exit the leak check would count what Chromium
// and fontconfig keep for the process's life. So a program that links the
// view runs without the type-mismatch check, and its leak check leaves out
// those two libraries only: every other check stays on, leaks of ours count.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\n";
}
#endif
