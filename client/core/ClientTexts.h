#pragma once
// Texts of the client. The sources are UTF-8; the programs' texts are code
// page 936 (AnsiString). A() converts a literal once at its use; the texts the
// user sees are the system's own, byte for byte.
//
// Thread-safe (pure conversion).

#include <string>

#include "platform/CodePage.h"

namespace client {

using platform::AnsiString;

inline AnsiString A(const char* utf8) { return platform::Utf8ToAnsi(utf8); }

// The text of a negative server answer as the main window shows it:
// "抱歉，您所做的操作发生了以下错误：\n\n" followed by the language file's
// text of the code (GetErrorText).
AnsiString ServerErrorText(int code);

}  // namespace client
