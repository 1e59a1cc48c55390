#pragma once
// The per-user daily error log and its notice over the in-process message
// bus.
//
// Log: <application data>/3qux/<program file name>/log/<yyyy-mm-dd>/
// log_<yyyy-mm-dd>.log, code page 936 text with CR LF line ends; an entry is
// "yyyy-mm-dd hh:nn:ss", three blanks, the message, a blank and the detail.
// Each entry is appended with one write under a process-wide mutex, so
// concurrent writers never lose or tear an entry and the day's file is never
// rewritten.
//
// The notice for the main window ("发生错误，请查看日志联系管理员。" + detail,
// code COPYDATA_LOG_LINE) is handed to a delivery thread, so a writer never
// waits for the GUI thread (which may itself be waiting for the writer). A
// notice longer than one bus block goes on in the blocks after it.
//
// Thread-safe.

#include <cstdint>
#include <ctime>
#include <functional>

#include "platform/Exception.h"
#include "platform/UiHooks.h"

namespace foundation {

using platform::AnsiString;

inline constexpr std::uint32_t COPYDATA_LOG_LINE = 25225;
// The size of every bus block; the text takes at most one byte less.
inline constexpr std::size_t kCopyDataBlockSize = 255;

// The per-user data folder (with '/'), worked out once per process and
// created (with its parents) on every call.
AnsiString GetUserDataDir();
// Appends one entry and raises the notice. Raises platform::EStreamError when
// the log cannot be written (no notice is sent then).
void WriteErrorLog(const AnsiString& message, const AnsiString& detail);
// The same, the notice saying `notice` instead of the detail (a detail that
// alone does not say where the error was met).
void WriteErrorLog(const AnsiString& message, const AnsiString& detail, const AnsiString& notice);
// The day's log file for a moment (for the console and for tests).
AnsiString ErrorLogFileName(std::time_t when);
// Sends one bus block (the text cut to 254 bytes on a character boundary,
// zero-filled to 255) and waits until the receiver handled it.
void SendCopyData(platform::HWND window, int code, const AnsiString& text);
// Waits until every notice queued so far has been delivered (tests, exit),
// running meanwhile the bus messages of the calling thread's receivers.
void FlushErrorLogNotices();

// For tests: the clock of the log and a fresh look at the data folder.
void SetErrorLogClock(std::function<std::time_t()> clock);
void ResetUserDataDir();

}  // namespace foundation
