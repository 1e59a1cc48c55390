#include "client/core/ClientTexts.h"

#include "foundation/ConfigFile.h"

namespace client {

AnsiString ServerErrorText(int code) {
  return A("抱歉，您所做的操作发生了以下错误：\n\n") + foundation::GetErrorText(code);
}

}  // namespace client
