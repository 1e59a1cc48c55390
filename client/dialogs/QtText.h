#pragma once
// The one place where the client's windows turn the programs' ANSI texts
// (code page 936) into Qt's texts and back.

#include <QString>
#include <string_view>

#include "platform/CodePage.h"

namespace client {

inline QString QText(const platform::AnsiString& ansi) {
  return QString::fromStdString(platform::AnsiToUtf8(ansi));
}
inline platform::AnsiString AText(const QString& text) {
  return platform::Utf8ToAnsi(text.toStdString());
}
// A UTF-8 literal of the sources as ANSI.
inline platform::AnsiString AText(std::string_view utf8) {
  return platform::Utf8ToAnsi(std::string(utf8));
}

}  // namespace client
