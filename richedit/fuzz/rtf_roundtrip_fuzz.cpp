// libFuzzer target for saving what was read: a body is read into a document,
// written as RTF, that RTF read again and written once more. The writer's
// output must always be RTF the reader takes (anything else aborts), and no
// step may crash, hang or trip a sanitizer. A body the reader refuses (it
// throws, as for table cells too tall to lay out) ends the input there.
//
// The seeds are the reader's test fixtures and bodies of real size that
// make_seeds.py beside this file writes; scripts/fuzz.sh lays them out.

#include <QGuiApplication>
#include <QTextCursor>
#include <QTextDocument>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "richedit/RtfDocument.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "rtf_roundtrip_fuzz";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  QTextDocument first;
  QTextCursor c1(&first);
  try {
    if (!richedit::ReadRtfInto(c1, bytes, true).ok) return 0;
  } catch (const std::exception&) {
    return 0;  // refused as the control refuses it (cells too tall to lay out)
  }
  const std::string written = richedit::WriteRtf(first);
  QTextDocument second;
  QTextCursor c2(&second);
  if (!richedit::ReadRtfInto(c2, written, true).ok) std::abort();
  (void)richedit::WriteRtf(second);
  return 0;
}
