// QuillSvr: the library server, run in the foreground without a window. It
// answers on its request and heartbeat ports until SIGTERM or SIGINT (or the
// terminate message on the bus), then stops accepting, lets every request in
// progress finish and exits with 0. A second server of the same user exits
// at once without a word.

#include <signal.h>

#include <cstdio>
#include <iostream>

#include "dbengine/dataset/EngineRegistry.h"
#include "foundation/ErrorLog.h"
#include "foundation/GetDravikHinstace.h"
#include "foundation/LinkSettings.h"
#include "platform/CodePage.h"
#include "platform/MessageBus.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "quillapi/QuillAPI.h"
#include "server/core/QuillServer.h"

int main(int, char**) {
  platform::TNamedMutex instance("KTWQLRSvr");
  if (instance.AlreadyExists() || !instance.Acquired()) return 0;

  // The signals are taken by the main loop only: block them before any
  // thread starts, so every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A peer that goes away while its reply is written must not end the server.
  signal(SIGPIPE, SIG_IGN);

  for (const auto& key : foundation::LoadLinkSettings())
    std::cerr << "config.cfg: " << key << " ignored, default kept\n";

  // The table engine lives longer than the server, whose libraries it holds.
  dbengine::TVizuEngineScope engine;
  server::TQuillServer srv(server::LoadServerOptions());
  std::string error;
  if (!srv.Start(error)) {
    std::cerr << error << "\n";
    return 1;
  }
  foundation::SetMainWindow(srv.Hub());
  std::cout << "QuillSvr: requests on port " << srv.RequestPort() << ", heartbeat on port "
            << srv.HeartbeatPort() << std::endl;
  // Where a new installation finds its libraries and its first password.
  std::cout << "QuillSvr: library folder " << platform::AnsiToUtf8(srv.State().LibraryFolder())
            << std::endl;
  const platform::AnsiString adminNote =
      platform::IncludeTrailingPathDelimiter(platform::ProgramFolder()) + quillapi::kAdminPasswordFile;
  if (platform::FileExists(adminNote))
    std::cout << "QuillSvr: the first administrator (admin) has the password written in "
              << platform::AnsiToUtf8(adminNote)
              << " (readable by its owner only); change it and delete the file"
              << std::endl;

  std::uint64_t seen = 0;
  const auto printLog = [&] {
    for (const auto& line : srv.State().Log.LinesAfter(seen))
      std::cout << platform::AnsiToUtf8(line) << "\n";
    std::cout.flush();
  };
  const timespec slice{0, 200 * 1000 * 1000};
  while (!srv.Terminated()) {
    siginfo_t info;
    if (sigtimedwait(&stopSignals, &info, &slice) > 0) break;
    platform::DispatchPending();
    printLog();
  }
  foundation::SetMainWindow(0);
  srv.Shutdown();
  foundation::FlushErrorLogNotices();
  printLog();
  return 0;
}
