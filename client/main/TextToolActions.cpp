/*
 * Carries out the main window's text commands on the editor: dictionary and pinyin hints, round
 * trips through an outside word processor or HTML editor, inserting a file, and planned whole-text
 * conversions. Hints are one window at a time, tracked through a guarded pointer. Outside programs
 * run through RunEditorAndWait, which spawns the program, keeps the GUI responsive while polling
 * for its end, and compares the file's modification time before and after. If the user gives up
 * waiting, a timer owned by the application keeps polling and deletes the file later. Conversions
 * are built by editcore planners and applied through TEditCommands.
 */
#include "client/main/TextToolActions.h"

#include <sys/stat.h>

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "client/core/ClientInterfaces.h"
#include "client/core/ClientSession.h"
#include "client/main/EditCommands.h"
#include "client/main/EditorEdits.h"
#include "client/main/Editmainfrm.h"
#include "client/main/Processfrm.h"
#include "client/main/QtServices.h"
#include "client/main/ZHintWindow.h"
#include "foundation/AnsiText.h"
#include "foundation/ConfigFile.h"
#include "foundation/Gb2big5.h"
#include "foundation/GetDravikHinstace.h"
#include "foundation/PathRoutines.h"
#include "foundation/TextRoutines.h"
#include "foundation/ProtocolWords.h"
#include "platform/Paths.h"
#include "foundation/WordDictionary.h"
#include "platform/CodePage.h"
#include "platform/Spawn.h"
#include "platform/UiHooks.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"
#include "richedit/TextRules.h"
#include "utility/TextFileText.h"

namespace client {
namespace {

using foundation::Ansi;

QString Q(const std::u16string& text) {
  return QString::fromStdU16String(text);
}

// Answers the modification time as (seconds, nanoseconds), or {-1,-1} when stat fails. Callers
// only compare two results, so a file that cannot be stat'ed both times counts as unchanged.
std::pair<long long, long> WriteTime(const QString& file) {
  struct stat st;
  if (::stat(QFile::encodeName(file).constData(), &st) != 0) return {-1, -1};
  return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// BIG5 files in the insert are shown as the preview shows them: simplified.
std::string Big5ToSimplifiedUtf8(const std::string& big5) {
  // The chain runs BIG5 bytes → UTF-8 → wide text → simplified wide text → UTF-8.
  return platform::WideToUtf8(
      foundation::TraditionalToSimplifiedW(platform::Utf8ToWide(platform::Big5ToUtf8(big5))));
}

// Reaps a program the user stopped waiting for, then deletes its file.
void ReapLater(pid_t pid, const QString& file, bool deleteAfter) {
  // The timer belongs to the application object rather than any window, so it keeps polling after
  // the wait window and even the main window are gone.
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(500);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, pid, file, deleteAfter] {
    int status = 0;
    // TryWaitProcess does not block. Until the child has ended, the tick just returns and the next
    // tick, 500 ms later, tries again.
    if (!platform::TryWaitProcess(pid, status)) return;
    if (deleteAfter) QFile::remove(file);
    timer->stop();
    timer->deleteLater();
  });
  timer->start();
}

}  // namespace

TTextToolActions::TTextToolActions(TQuillEditMainForm& window, IPrompter& prompter,
                                   TEditCommands& commands)
    : window_(window), prompter_(prompter), commands_(commands) {
  // Handed to the utility library so that BIG5 text files it decodes come out simplified, as in
  // the preview.
  utility::SetBig5ToGbConverter(&Big5ToSimplifiedUtf8);
  // Default hooks; both are public members and may be replaced after construction.
  ChooseTextFile = [](platform::AnsiString& path, bool& big5) {
    return foundation::OpenTextFileDialog(foundation::MainWindow(), path, &big5);
  };
  WordProcessorCommand = [] {
    const auto command =
        foundation::ReadConfig(foundation::CFGFORMSETING, "WordProcessor", "lowriter");
    return QString::fromStdString(platform::AnsiToUtf8(command));
  };
}

TTextToolActions::~TTextToolActions() = default;

std::u16string TTextToolActions::WordAtCaret() const {
  auto* editor = window_.Editor();
  // A selection wins over the word under the cursor.
  return editor->GetSelLength() > 0 ? editor->GetSelTextW() : editor->WordAtCursor();
}

void TTextToolActions::ShowHint(const QString& text, const QString& fontName) {
  // The old hint goes even when the new text is blank, so asking about nothing clears the hint.
  // deleteLater lets a pending event for the old window finish first, and the QPointer nulls
  // itself once it is deleted.
  if (hint_) {
    hint_->hide();
    hint_->deleteLater();
  }
  if (text.trimmed().isEmpty()) return;
  auto* editor = window_.Editor();
  hint_ = new TZHintWindow(editor, fontName);
  hint_->SetKeepShowing(true);
  hint_->SetFontSize(9);
  const QRect caret = editor->cursorRect();
  // The hint sits 4 px right of and below the caret rectangle's bottom-right corner, mapped from
  // viewport coordinates to screen coordinates.
  const QPoint at = editor->viewport()->mapToGlobal(caret.bottomRight() + QPoint(4, 4));
  hint_->ShowHintAt(text.trimmed(), at.x(), at.y());
}

void TTextToolActions::Edit_TranslationActionExecute() {
  const std::u16string word = richedit::TrimBlanks(WordAtCaret());
  if (word.empty()) return;
  const auto dictionary = foundation::GetProgramDir() + "EngWord.dic";
  // The word is converted to the ANSI code page for the dictionary lookup, and the entry is
  // converted back to wide text for display.
  const auto entry = foundation::LookupWord(dictionary, platform::WideToAnsi(word));
  ShowHint(Q(platform::AnsiToWide(entry)), QStringLiteral("VIVodizeri"));
}

void TTextToolActions::Edit_PYActionExecute() {
  const std::u16string text = richedit::TrimBlanks(WordAtCaret());
  const auto ansi = platform::WideToAnsi(text);
  // The length limit is checked on the ANSI bytes, not on characters; text over 100 bytes, or
  // empty text, shows nothing.
  if (ansi.empty() || ansi.size() > 100) return;
  ShowHint(Q(platform::AnsiToWide(foundation::GetPinyin(ansi))), QString());
}

editcore::TWaitEnd TTextToolActions::RunEditorAndWait(const QStringList& command,
                                                     const QString& file, bool& changed,
                                                     bool deleteAfter) {
  changed = false;
  // A missing file or an empty command fails before anything is spawned, and changed stays false.
  if (command.isEmpty() || !QFile::exists(file)) return editcore::TWaitEnd::StartFailed;
  std::vector<std::string> argv;
  // Only the program name is searched for. Further words of the command are passed as they are,
  // and the file is always the last argument.
  const std::string program = platform::FindProgram(command.front().toStdString());
  if (program.empty()) return editcore::TWaitEnd::StartFailed;
  argv.push_back(program);
  for (qsizetype i = 1; i < command.size(); ++i) argv.push_back(command[i].toStdString());
  argv.push_back(QFile::encodeName(file).toStdString());
  const auto before = WriteTime(file);
  const pid_t pid = platform::SpawnProcess(argv);
  if (pid < 0) return editcore::TWaitEnd::StartFailed;
  // The main window is disabled so the user cannot change the document while the outside program
  // has a copy of it.
  window_.setEnabled(false);
  QPointer<TWaitEditFrm> wait = new TWaitEditFrm(&window_, &window_);
  wait->show();
  editcore::TWaitEnd end = editcore::TWaitEnd::ProcessEnded;
  int status = 0;
  // Each pass processes events for at most 20 ms and then sleeps 10 ms, which keeps the GUI
  // painting without spinning a core.
  while (!platform::TryWaitProcess(pid, status)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The wait window may have been destroyed during processEvents, hence the QPointer null check
    // before reading Tag. Tag 1 means the user chose to stop waiting.
    if (!wait || wait->Tag() == 1) {
      end = editcore::TWaitEnd::WindowClosed;
      break;
    }
    QThread::msleep(10);
  }
  // Measured even when the user stopped waiting, so a save made before that point still counts as
  // a change.
  changed = WriteTime(file) != before;
  if (wait) {
    if (wait->isVisible()) wait->close();
    wait->deleteLater();
  }
  window_.setEnabled(true);
  // Only an abandoned wait hands the child over to ReapLater. A program that ended normally has
  // already been reaped by TryWaitProcess.
  if (end == editcore::TWaitEnd::WindowClosed) ReapLater(pid, file, deleteAfter);
  return end;
}

void TTextToolActions::Edit_RunWordActionExecute() {
  auto* editor = window_.Editor();
  if (!commands_.Writable() || !window_.Session().SelectedNode()) return;
  QString file;
  try {
    // A failure to create the temporary file ends the command silently.
    file = QString::fromStdString(platform::AnsiToUtf8(editcore::CreateExternalEditFile(".rtf")));
  } catch (const platform::Exception&) {
    return;
  }
  {
    // The scope closes the stream, flushing the editor's bytes to disk before the word processor
    // opens the file.
    std::ofstream out(QFile::encodeName(file).toStdString(), std::ios::binary | std::ios::trunc);
    out << editor->Lines().SaveToBytes();
  }
  bool changed = false;
  const auto end = RunEditorAndWait(QProcess::splitCommand(WordProcessorCommand()), file, changed,
                                    true);
  // editcore decides, from how the wait ended, whether and when the file changed, and whether the
  // node is read-only, whether asking makes sense at all. The question is shown only when it says
  // yes.
  if (editcore::AskToReload(end, changed, window_.Action("Edit_ReadOnlyAction")->isChecked()) &&
      prompter_.MessageBox(Ansi("您已经修改了内容，您需要装入所做的修改内容吗？"), Ansi("提示"),
                           platform::MB_YESNO | platform::MB_ICONQUESTION) == platform::IDYES) {
    std::ifstream in(QFile::encodeName(file).toStdString(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // The file's whole content replaces the editor's lines, and the document is then marked
    // modified.
    editor->Lines().LoadFromBytes(bytes.str());
    editor->SetModified(true);
  }
  // editcore decides from the way the wait ended whether the file may be removed now. After an
  // abandoned wait, ReapLater removes it instead.
  if (editcore::MayDeleteEditFile(end)) QFile::remove(file);
}

void TTextToolActions::Edit_InsertTxtActionExecute() {
  auto* editor = window_.Editor();
  if (!commands_.Writable() || !ChooseTextFile) return;
  platform::AnsiString path;
  bool big5 = false;
  if (!ChooseTextFile(path, big5)) return;
  std::ifstream in(platform::ToSysPath(path), std::ios::binary);
  if (!in) return;
  std::ostringstream read;
  read << in.rdbuf();
  const std::string bytes = read.str();
  // RTF content is inserted as formatted text. Anything else is decoded, honouring the BIG5
  // choice, and replaces the current selection.
  if (utility::IsRtfBytes(bytes)) {
    editor->InsertRtfString(bytes);
  } else {
    editor->SetSelText(platform::Utf8ToWide(utility::TextOfFileBytes(bytes, big5)));
  }
  editor->SetModified(true);
}

void TTextToolActions::Edit_Html2TxtActionExecute() {
  if (!commands_.Writable()) return;
  // The busy marker is kept for the length of the planning and the applying.
  TEditBusy busy(window_.Progress());
  commands_.ApplyPlan(editcore::PlanHtmlEscape(commands_.Text(), commands_.Locked(), u"\r"));
}

void TTextToolActions::Edit_GB2Big5ActionExecute() {
  if (!commands_.Writable()) return;
  // The bool picks the direction: true here, false in Edit_Big52GBActionExecute. Locked text is
  // passed to the planner as well.
  commands_.ApplyPlan(editcore::PlanChineseConversion(commands_.Text(), true, commands_.Locked()));
}

void TTextToolActions::Edit_Big52GBActionExecute() {
  if (!commands_.Writable()) return;
  commands_.ApplyPlan(editcore::PlanChineseConversion(commands_.Text(), false, commands_.Locked()));
}

void TTextToolActions::EditHtmlSourceExternally(const platform::AnsiString& pageFile) {
  if (!window_.Session().IsDocEditable() || !window_.Editor()) return;
  TProcessForm* progress = window_.Progress();
  if (progress)
    progress->ShowProgress(5, QStringLiteral("程序会等到您关闭编辑程序后才继续运行。"), false);
  // This call blocks until the outside editor ends, which is why the progress text is shown before
  // it and hidden right after.
  const bool changed =
      EditExternally ? EditExternally(pageFile) : foundation::EditInExternalEditor(pageFile);
  if (progress) progress->HideProgress();
  if (!changed) return;
  if (prompter_.MessageBox(Ansi("您已经修改了HTML源代码，要装入所做的修改吗？"), Ansi("提示"),
                           platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
    return;
  std::ifstream in(platform::ToSysPath(pageFile), std::ios::binary);
  if (!in) return;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // The raw page bytes go to LoadChangedBody together with the prompter.
  LoadChangedBody(*window_.Editor(), bytes.str(), prompter_);
}

}  // namespace client
