#include "client/core/ClientTexts.h"

#include "client/core/Protocol.h"
#include "foundation/ConfigFile.h"

namespace client {

AnsiString ServerErrorText(int code) {
  AnsiString text = A("抱歉，您所做的操作发生了以下错误：\n\n") + foundation::GetErrorText(code);
  // The server answers these for a library it cannot open now, which is
  // what a library being compacted by the administrator gives.
  if (code == kReplyNoSession || code == kReplyNoLibraryFile) text += A(kLibraryMaintainedHint);
  return text;
}

}  // namespace client
