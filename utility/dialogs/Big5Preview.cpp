/*
 * Supplies the BIG5 converter for text-file previews: the editor's BIG5-to-GB conversion, decoded
 * from the ANSI code page into UTF-8.
 */
#include "utility/dialogs/Big5Preview.h"

#include "foundation/Gb2big5.h"
#include "platform/CodePage.h"
#include "utility/TextFileText.h"

namespace utility {

std::string Big5ToSimplifiedUtf8(const std::string& big5) {
  return platform::AnsiToUtf8(foundation::ConvertBig5ToGB(big5));
}

void InstallBig5ToGbConverter() {
  SetBig5ToGbConverter(&Big5ToSimplifiedUtf8);
}

}  // namespace utility
