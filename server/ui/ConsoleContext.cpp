/*
 * Converts log text from UTF-8 to ANSI on its way into the server's log, and error texts back to
 * UTF-8.
 */
#include "server/ui/ConsoleContext.h"

#include "foundation/ConfigFile.h"
#include "platform/CodePage.h"

namespace server {

void TConsoleContext::Log(const QString& text) const {
  Server->State().Log.Add(platform::Utf8ToAnsi(text.toStdString()));
}

QString TConsoleContext::ErrorText(int code) const {
  return QString::fromStdString(platform::AnsiToUtf8(foundation::GetErrorText(code)));
}

}  // namespace server
