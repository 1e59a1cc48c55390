#include "client/main/QtServices.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <algorithm>
#include <QTextDocument>
#include <QTextFrame>
#include <QThread>
#include <QTranslator>

#include "client/dialogs/DialogExec.h"
#include "client/dialogs/Inputfrm.h"
#include "client/dialogs/QtText.h"
#include "client/main/Processfrm.h"
#include "foundation/GetDravikHinstace.h"
#include "platform/CodePage.h"
#include "platform/UiHooks.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"
#include "richedit/RtfReader.h"

namespace client {
namespace {

// A box belongs over the window the user works in: the modal dialog that
// runs (the login box before the main window shows, whose activation a
// desktop may not report), else the active window.
QWidget* BoxOwner() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

// Qt places a dialog over its parent before the box has sized itself to its
// text, so a box sat off its owner's centre by half the growth: it is
// placed again whenever its size changes, over the owner's whole window and
// on the owner's screen.
class TCentredBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    Centre();
  }
  void resizeEvent(QResizeEvent* event) override {
    QMessageBox::resizeEvent(event);
    if (isVisible()) Centre();
  }

 private:
  void Centre() {
    QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    if (!over || !over->isVisible()) return;
    const QRect owner = over->frameGeometry();
    const QSize size = frameGeometry().size();
    QPoint at = owner.center() - QPoint(size.width() / 2, size.height() / 2);
    if (QScreen* screen = over->screen()) {
      const QRect room = screen->availableGeometry();
      at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - size.width() + 1)));
      at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - size.height() + 1)));
    }
    move(at);
  }
};

int ShowQtBox(platform::HWND owner, const AnsiString& text, const AnsiString& caption,
              unsigned type) {
  QWidget* parent = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (owner != 0 && reinterpret_cast<platform::HWND>(w) == owner && w->isVisible()) parent = w;
  TCentredBox box(parent ? parent : BoxOwner());
  box.setText(QText(text));
  box.setWindowTitle(QText(caption));
  switch (type & 0xF0) {
    case platform::MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case platform::MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case platform::MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case platform::MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  struct Button {
    QMessageBox::StandardButton qt;
    int answer;
  };
  std::vector<Button> buttons;
  switch (type & 0x0F) {
    case platform::MB_OKCANCEL:
      buttons = {{QMessageBox::Ok, platform::IDOK}, {QMessageBox::Cancel, platform::IDCANCEL}};
      break;
    case platform::MB_YESNOCANCEL:
      buttons = {{QMessageBox::Yes, platform::IDYES},
                 {QMessageBox::No, platform::IDNO},
                 {QMessageBox::Cancel, platform::IDCANCEL}};
      break;
    case platform::MB_YESNO:
      buttons = {{QMessageBox::Yes, platform::IDYES}, {QMessageBox::No, platform::IDNO}};
      break;
    default:
      buttons = {{QMessageBox::Ok, platform::IDOK}};
      break;
  }
  QMessageBox::StandardButtons all;
  for (const auto& b : buttons) all |= b.qt;
  box.setStandardButtons(all);
  const std::size_t def = (type & platform::MB_DEFBUTTON3)   ? 2
                          : (type & platform::MB_DEFBUTTON2) ? 1
                                                             : 0;
  if (def < buttons.size()) box.setDefaultButton(buttons[def].qt);
  const int clicked = box.exec();
  for (const auto& b : buttons)
    if (b.qt == clicked) return b.answer;
  // Closed by Esc or the title bar.
  return (type & 0x0F) == platform::MB_OK ? platform::IDOK : platform::IDCANCEL;
}

}  // namespace

void InstallQtHooks() {
  platform::SetMainThread();
  platform::SetMessageBoxHook([](platform::HWND owner, const AnsiString& text,
                                 const AnsiString& caption, unsigned type) {
    if (QThread::currentThread() == qApp->thread()) return ShowQtBox(owner, text, caption, type);
    int answer = platform::DefaultButton(type);
    QMetaObject::invokeMethod(
        qApp, [&] { answer = ShowQtBox(owner, text, caption, type); },
        Qt::BlockingQueuedConnection);
    return answer;
  });
  platform::SetProcessMessagesHook([] { QCoreApplication::processEvents(); });
  platform::SetCursorHook([](int cursor) {
    if (QThread::currentThread() != qApp->thread()) return;
    QApplication::restoreOverrideCursor();
    if (cursor == platform::crHourGlass || cursor == platform::crSQLWait)
      QApplication::setOverrideCursor(Qt::WaitCursor);
  });
}

bool InstallQtTranslation() {
  auto* translator = new QTranslator(qApp);
  if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

void InstallChineseLocale() {
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

void SetEditorMargins(richedit::TCustomRichEdit20& editor) {
  QTextFrame* root = editor.document()->rootFrame();
  QTextFrameFormat format = root->frameFormat();
  if (format.leftMargin() == 25 && format.rightMargin() == 5) return;
  const bool modified = editor.GetModified();
  format.setLeftMargin(25);
  format.setRightMargin(5);
  root->setFrameFormat(format);
  editor.SetModified(modified);
}

int TQtPrompter::MessageBox(const AnsiString& text, const AnsiString& caption, unsigned type) {
  // Over the window the user works in, which need not be the owner: the
  // owner may still be hidden behind the login box. With no window active
  // (a file or folder dialog just closed and the desktop has not given the
  // window back yet) over the owner's window, so that a question has its
  // window's title whichever command asked it.
  QWidget* over = BoxOwner();
  if (!over && owner_ && owner_->window()->isVisible()) over = owner_->window();
  return foundation::ShowMessageBox(reinterpret_cast<platform::HWND>(over), text, caption, type);
}

bool TQtPrompter::InputBox(int mode, AnsiString& text) {
  tagINPUTINFO info;
  info.Mode = mode;
  info.Text = QText(text);
  TZInputForm box(owner_, info);
  if (ExecDialog(box) != 1) return false;
  text = AText(GetInputText(box));
  return true;
}

std::string TRichEditDocument::SaveRichText() {
  editor_.Lines().format = richedit::sfRichText;
  return editor_.Lines().SaveToBytes();
}

namespace {

// Takes a read and keeps nothing: only the reader's verdict matters.
class TNoSink : public richedit::RtfSink {
 public:
  void Text(const std::u16string&, const richedit::RtfCharFormat&) override {}
  void ParagraphEnd(const richedit::RtfParaFormat&) override {}
  void CellEnd(const richedit::RtfParaFormat&) override {}
  void RowEnd(const std::vector<int>&) override {}
  void Picture(const richedit::RtfPicture&, const richedit::RtfCharFormat&) override {}
  void Object(const std::string&, const std::string&, const richedit::RtfPicture&,
              const richedit::RtfCharFormat&) override {}
  void OpaqueGroup(const std::string&, const std::u16string&,
                   const richedit::RtfCharFormat&) override {}
};

// Whether a read of bytes that found `read` took them whole.
TBodyRead ReadVerdict(const richedit::RtfReadResult& read, const std::string& bytes) {
  if (!read.ok) return TBodyRead::Whole;
  // Braces the reader had to close: the text was cut short.
  if (read.unbalancedBraces > 0) return TBodyRead::Partial;
  // Text after the document's end is not read: saving would lose it.
  for (std::size_t i = read.end; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c != '\0' && c != ' ' && c != '\t' && c != '\r' && c != '\n') return TBodyRead::Partial;
  }
  return TBodyRead::Whole;
}

}  // namespace

TBodyRead RichTextReadWhole(const std::string& bytes) {
  // Text that is not RTF is shown as plain text, all of it.
  if (!richedit::LooksLikeRtf(bytes)) return TBodyRead::Whole;
  try {
    TNoSink sink;
    return ReadVerdict(richedit::ReadRtf(bytes, sink), bytes);
  } catch (const std::exception&) {
    return TBodyRead::Unreadable;
  }
}

TBodyRead TRichEditDocument::LoadRichText(const std::string& bytes) {
  const bool readOnly = editor_.GetReadOnly();
  editor_.SetReadOnly(false);
  editor_.BeginUpdate();
  editor_.Lines().format = richedit::sfRichText;
  TBodyRead read = TBodyRead::Whole;
  try {
    editor_.Lines().LoadFromBytes(bytes);
  } catch (const richedit::EOutOfResources&) {
    // A body another user wrote that the control cannot read: the editor
    // stays empty, the program goes on; the session tells the user. A body
    // the reader takes whole and that has table cells was refused for a
    // cell too tall to lay out, not for damage: the user is told which.
    read = bytes.find("\\cell") != std::string::npos && RichTextReadWhole(bytes) == TBodyRead::Whole
               ? TBodyRead::TooTall
               : TBodyRead::Unreadable;
  }
  editor_.EndUpdate();
  // The control's own read tells what it took: a long body is not read a
  // second time just to judge it.
  if (read == TBodyRead::Whole && richedit::LooksLikeRtf(bytes))
    read = ReadVerdict(editor_.LastRtfRead(), bytes);
  // The empty editor says why it is empty (the two wide blanks clear the
  // margin, which the placeholder does not keep).
  editor_.setPlaceholderText(
      read == TBodyRead::Unreadable
          ? QStringLiteral("\u3000\u3000正文无法读取，可能已损坏。这个标题只能查看。")
      : read == TBodyRead::TooTall
          ? QStringLiteral("\u3000\u3000正文中有一个表格单元格太高，无法显示。这个标题只能查看。")
          : QString());
  SetEditorMargins(editor_);
  editor_.ClearUndo();
  editor_.SetModified(false);
  editor_.SetReadOnly(readOnly);
  return read;
}

bool LoadChangedBody(richedit::TCustomRichEdit20& editor, const std::string& bytes,
                     IPrompter& prompter) {
  TRichEditDocument document(editor);
  // Looked at before the editor is touched: what it could not read whole
  // would go to the server as the body.
  if (RichTextReadWhole(bytes) != TBodyRead::Whole ||
      (document.LoadRichText(bytes) != TBodyRead::Whole)) {
    prompter.MessageBox(platform::Utf8ToAnsi("修改过的内容无法完整读取，没有装入。"),
                        platform::Utf8ToAnsi("错误"), platform::MB_OK | platform::MB_ICONERROR);
    return false;
  }
  document.SetModified(true);
  return true;
}

void TRichEditDocument::Clear() {
  editor_.setPlaceholderText(QString());
  const bool readOnly = editor_.GetReadOnly();
  editor_.SetReadOnly(false);
  editor_.Clear();
  SetEditorMargins(editor_);
  editor_.ClearUndo();
  editor_.SetModified(false);
  editor_.SetReadOnly(readOnly);
}

AnsiString TRichEditDocument::PlainText() const {
  return editor_.Lines().GetTextStr();
}

bool TRichEditDocument::Modified() const {
  return editor_.GetModified();
}

void TRichEditDocument::SetModified(bool modified) {
  editor_.SetModified(modified);
}

void TRichEditDocument::SetReadOnly(bool readOnly) {
  editor_.SetReadOnly(readOnly);
}

void TProgressWindow::ShowProgress(int kind, const AnsiString& text, bool withBar) {
  form_.ShowProgress(kind, QText(text), withBar);
}

void TProgressWindow::HideProgress() {
  form_.HideProgress();
}

}  // namespace client
