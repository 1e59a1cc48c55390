// QuillSvr: the library server. With a display it shows its window (in the
// tray, or minimised where no tray host runs); without one, or with
// --headless, it runs in the foreground without a window. Either way it
// answers on its request and heartbeat ports until SIGTERM or SIGINT (or
// the terminate message on the bus, or Exit in the window), then stops
// accepting, lets every request in progress finish and exits with 0.
//
// A server that cannot start says why on stderr (one line, with the port
// another program holds) and, with a display, in a box: exit 1 when
// dbsetting.cfg cannot be made or a port cannot be bound, exit 2 when
// another QuillSvr already runs for this user. A fatal
// error leaves a crash log in the program folder's log/; with the window,
// an exception that escapes an event handler is logged there too and the
// server goes on.

#include <signal.h>

#include <QApplication>
#include <QLocale>
#include <QMetaObject>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "dbengine/dataset/EngineRegistry.h"
#include "foundation/CrashReport.h"
#include "foundation/ErrorLog.h"
#include "foundation/GetDravikHinstace.h"
#include "foundation/LinkSettings.h"
#include "platform/CodePage.h"
#include "platform/MessageBus.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "platform/UiHooks.h"
#include "quillapi/QuillAPI.h"
#include "server/core/LibraryFileType.h"
#include "server/core/QuillServer.h"
#include "server/core/ServerAllocator.h"
#include "server/ui/ConsoleDialogs.h"
#include "server/ui/ServerMainForm.h"
#include "widgets/GuardedApplication.h"

namespace {

bool WantsWindow(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--headless") == 0) return false;
  const auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

// Where a new installation finds its libraries and its first password.
void PrintWhereThingsAre(server::TQuillServer& srv) {
  std::cout << "QuillSvr: requests on port " << srv.RequestPort() << ", heartbeat on port "
            << srv.HeartbeatPort() << std::endl;
  std::cout << "QuillSvr: library folder " << platform::AnsiToUtf8(srv.State().LibraryFolder())
            << std::endl;
  const platform::AnsiString adminNote =
      platform::IncludeTrailingPathDelimiter(platform::ProgramFolder()) + quillapi::kAdminPasswordFile;
  if (platform::FileExists(adminNote))
    std::cout << "QuillSvr: the first administrator (admin) has the password written in "
              << platform::AnsiToUtf8(adminNote)
              << " (readable by its owner only); change it and delete the file" << std::endl;
}

// One line for stderr: the box's text without its line breaks.
std::string OneLine(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\n' && c != '\r') out += c;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: the connection threads share a few heaps.
  server::LimitAllocatorArenas();
  // The signals are taken by one waiting thread only: block them before any
  // thread starts (Qt's own included), so every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A peer that goes away while its reply is written must not end the server.
  signal(SIGPIPE, SIG_IGN);

  const bool window = WantsWindow(argc, argv);
  std::unique_ptr<widgets::TGuardedApplication> app;
  if (window) {
    app = std::make_unique<widgets::TGuardedApplication>(argc, argv);
    app->setQuitOnLastWindowClosed(false);
    app->setApplicationName(QStringLiteral("QuillSvr"));
    server::InstallQtTranslation();
    // A Chinese window: file dialogs describe file types, sizes and dates in
    // Chinese whatever the system's locale is, as the client does.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  }
  // Why the server did not start: stderr, and a box where someone looks at a screen.
  const auto notStarted = [&](int code, const std::string& boxText) {
    std::cerr << "QuillSvr: not started: " << OneLine(boxText) << std::endl;
    if (window)
      server::ConsoleBox(nullptr, QString::fromStdString(boxText), QStringLiteral("QuillSvr"),
                         platform::MB_ICONERROR);
    return code;
  };

  for (const auto& key : foundation::LoadLinkSettings())
    std::cerr << "config.cfg: " << key << " ignored, default kept\n";
  // The table engine lives longer than the server, whose libraries it holds.
  dbengine::TVizuEngineScope engine;
  server::TServerOptions options = server::LoadServerOptions();

  platform::TNamedMutex instance("KTWQLRSvr");
  if (instance.AlreadyExists() || !instance.Acquired())
    return notStarted(2, "另一个QuillSvr已经在本用户下运行（请求端口" +
                             std::to_string(options.RequestPort) + "，心跳端口" +
                             std::to_string(options.HeartbeatPort) + "）。");
  foundation::InstallCrashHandlers(
      platform::IncludeTrailingPathDelimiter(platform::ProgramFolder()) + "log/", "QuillSvr");

  if (window) {
    platform::SetMainThread();
    platform::SetMessageBoxHook([](platform::HWND, const platform::AnsiString& text,
                                   const platform::AnsiString& caption, unsigned type) {
      return server::ConsoleBox(nullptr, QString::fromStdString(platform::AnsiToUtf8(text)),
                                QString::fromStdString(platform::AnsiToUtf8(caption)), type);
    });
    platform::SetProcessMessagesHook([] { QCoreApplication::processEvents(); });
  }

  server::TQuillServer srv(std::move(options));
  std::string error;
  if (!srv.Start(error)) return notStarted(1, error);
  foundation::SetMainWindow(srv.Hub());
  if (!server::RegisterLibraryFileType())
    std::cerr << "QuillSvr: the .QLRY file type could not be registered\n";
  PrintWhereThingsAre(srv);

  std::uint64_t seen = 0;
  const auto printLog = [&] {
    for (const auto& line : srv.State().Log.LinesAfter(seen))
      std::cout << platform::AnsiToUtf8(line) << "\n";
    std::cout.flush();
  };

  if (window) {
    std::atomic<bool> done{false};
    // SIGTERM and SIGINT end the event loop as Exit does.
    std::thread signalWaiter([&] {
      const timespec slice{0, 200 * 1000 * 1000};
      while (!done) {
        siginfo_t info;
        if (sigtimedwait(&stopSignals, &info, &slice) > 0) {
          // exit, not quit: quit asks the windows first, and the main window
          // only hides to the tray when asked to close.
          QMetaObject::invokeMethod(app.get(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
          break;
        }
        printLog();
      }
    });
    {
      const std::string folder =
          platform::ToSysPath(platform::IncludeTrailingPathDelimiter(platform::ProgramFolder()));
      server::TQuillSvrMainForm form(srv, folder + "language/chinese.xml", folder);
      form.OnExit = [] { QCoreApplication::exit(0); };
      app->OnException = [&form](const std::string& type, const std::string& message) {
        form.EurekaLog1ExceptionNotify(type, message);
      };
      form.StartInTray();
      app->exec();
      app->OnException = nullptr;
    }
    done = true;
    signalWaiter.join();
  } else {
    // The bus is served as its messages come (a notice of the error log waits
    // for it), the signals looked at between them and at least every 200 ms.
    const timespec now{0, 0};
    while (!srv.Terminated()) {
      siginfo_t info;
      if (sigtimedwait(&stopSignals, &info, &now) > 0) break;
      platform::WaitAndDispatch(200);
      printLog();
    }
  }
  // The requests in progress end first; the notices of what they and the
  // requests before them logged are then taken here, by the hub that stays
  // until the server goes, so each reaches the log list and the output.
  srv.Shutdown();
  foundation::FlushErrorLogNotices();
  foundation::SetMainWindow(0);
  printLog();
  return 0;
}
