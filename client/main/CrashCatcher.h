#pragma once
// The client's crash catcher. A fatal error (a bad memory access, an abort,
// an exception nobody catches) leaves a crash log in the user's data folder
// ("<user data>/crash/"); the next start adds each such log to the error
// log and deletes it. An exception that an event handler lets escape is
// handled at once by the main window (its report to the error log, a box
// to the user, the progress window hidden) and the program goes on.
//
// Install once, first thing in main, on the main thread.

#include "platform/Exception.h"

namespace client {

platform::AnsiString ClientCrashFolder();
void InstallClientCrashHandlers();
// Adds the crash logs of earlier runs to the error log; answers how many.
int AddCrashLogsToErrorLog();

}  // namespace client
