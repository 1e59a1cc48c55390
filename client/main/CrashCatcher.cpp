/*
 * Connects the client to the foundation crash reporter through one folder, "crash/" under the user
 * data directory. InstallClientCrashHandlers passes that folder to InstallCrashHandlers.
 * AddCrashLogsToErrorLog returns CollectCrashLogs' count for the same folder after each log's text
 * goes to WriteErrorLog.
 */
#include "client/main/CrashCatcher.h"

#include "client/core/ClientTexts.h"
#include "foundation/CrashReport.h"
#include "foundation/ErrorLog.h"

namespace client {

platform::AnsiString ClientCrashFolder() {
  return foundation::GetUserDataDir() + "crash/";
}

void InstallClientCrashHandlers() {
  foundation::InstallCrashHandlers(ClientCrashFolder(), "Quillary");
}

int AddCrashLogsToErrorLog() {
  return foundation::CollectCrashLogs(
      ClientCrashFolder(), [](const platform::AnsiString&, const std::string& text) {
        try {
          foundation::WriteErrorLog(A("程序上次运行时发生了错误。"), text);
          return true;
        } catch (const std::exception&) {
          // Kept for the next start.
          return false;
        }
      });
}

}  // namespace client
