#pragma once
// The crash catcher of both programs: what is written when the program
// meets an error it cannot go on from, and the report of an exception that
// reached the top of an event loop.
//
// A crash log is a file "log_<yyyy-mm-dd hh_nn_ss>.log" (the local date and
// time, made a valid file name) in the log folder the program installs; a
// name already taken gets "-2", "-3", ... before the extension. Its text is
// ASCII apart from the exception message (code page 936), with CR LF line
// ends: the program, the time, the process and thread, what happened (the
// signal, or the exception's type and message) and the call stack.
//
// InstallCrashHandlers sets std::set_terminate and handlers for the fatal
// signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS) on an
// alternate stack, so a stack overflow is reported too. The signal handler
// uses only async-signal-safe calls (open, write, close, mkdir,
// clock_gettime, backtrace_symbols_fd once primed); everything it needs
// (the folder, the program's name, the local time offset) is prepared at
// install. After the log is written the signal takes its default action
// (the process ends as it would have without the catcher); a terminate
// writes its log and then aborts without a second log. The first thread
// to crash writes; others that crash meanwhile wait for the end.
//
// Thread-safety: InstallCrashHandlers once, early, on the main thread; the
// other functions from any thread.

#include <ctime>
#include <functional>
#include <string>

#include "platform/Exception.h"

namespace foundation {

using platform::AnsiString;

// "log_2026-12-13 09_30_05.log" for a local time.
AnsiString CrashLogFileName(const std::tm& local);

// The text of a report on an exception caught by a program's event loop:
// the program, the time, the exception's type and message, and the stack
// of the catching thread.
std::string ExceptionReportText(const AnsiString& program, const AnsiString& exceptionType,
                                const AnsiString& message);

// Writes a report into the folder (created when missing) under the crash
// log name of now; answers the file's path, "" when it could not be written.
AnsiString WriteCrashLog(const AnsiString& folder, const std::string& text);

// The fatal-error catcher: folder is where the crash logs go (with or
// without a trailing '/'), program the name shown in them. Installing
// again replaces the folder and name.
void InstallCrashHandlers(const AnsiString& folder, const AnsiString& program);

// The crash logs left in a folder by earlier runs, oldest first: each is
// handed to consume with its text, and deleted when consume answers true.
// Answers how many were consumed.
int CollectCrashLogs(const AnsiString& folder,
                     const std::function<bool(const AnsiString& path, const std::string& text)>&
                         consume);

}  // namespace foundation
