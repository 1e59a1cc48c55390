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
// text of the code (GetErrorText); for the codes of a library that cannot be
// opened now (-17, -18) kLibraryMaintainedHint follows.
AnsiString ServerErrorText(int code);
// UTF-8; the line that tells the user a library may be under maintenance.
inline constexpr char kLibraryMaintainedHint[] =
    "\n\n该数据库可能正在由管理员维护（例如压缩），暂时不能打开。请稍后再试，未能保存的修改可以先暂存在本机。";

}  // namespace client
