// libFuzzer target for loading a node body: the bytes go through the RTF
// reader into the control's document (with the picture object's hooks
// installed, as the client has them), which is then laid out and painted
// offscreen, numbering marks and kept objects included. Nothing may crash,
// hang, trip a sanitizer or let an exception other than the control's own
// load failure out.
//
// The seeds are the reader's test fixtures and bodies of real size that
// make_seeds.py beside this file writes; scripts/fuzz.sh lays them out.

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "picture_object/ZintraApi.h"
#include "richedit/EmbeddedObject.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"

namespace {

richedit::TRichEdit20* edit = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "rtf_load_fuzz";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
  if (!richedit::InstallEmbeddedObjects(std::string(QUILL_BIN_DIR) + "/" + ZINTRA_MODULE_FILE))
    std::abort();  // the run would miss the objects' path
  edit = new richedit::TRichEdit20();
  edit->resize(400, 300);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  edit->Lines().format = richedit::sfRichText;
  try {
    edit->Lines().LoadFromBytes(bytes);
  } catch (const richedit::EOutOfResources&) {
    return 0;  // the body is shown as unreadable
  }
  QImage target(400, 300, QImage::Format_ARGB32_Premultiplied);
  edit->render(&target);
  return 0;
}
