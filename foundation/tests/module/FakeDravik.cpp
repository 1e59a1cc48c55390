// A stand-in for the utility library with a message box that records its
// call and the page resources, and without the text exports, so that the
// binding's fall-backs for a missing export are seen. The real library's
// routines are tested through the binding in utility/tests.
#include <cstdint>
#include <string>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::string lastText, lastCaption;
unsigned lastType = 0;
int calls = 0;

}  // namespace

EXPORT int ZMessageBox(std::uintptr_t, const char* text, const char* caption, unsigned type) {
  lastText = text ? text : "";
  lastCaption = caption ? caption : "";
  lastType = type;
  ++calls;
  return (type & 0x4) ? 7 : 1;
}

// For the tests: what the last box showed.
EXPORT int FakeDravikLastBox(const char** text, const char** caption, unsigned* type) {
  *text = lastText.c_str();
  *caption = lastCaption.c_str();
  *type = lastType;
  return calls;
}
