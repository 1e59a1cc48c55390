// A QuillAPI with only a few exports, each answering what a faulty or older
// library might: the binding must fall back for every export it lacks and
// for every list it cannot read whole.
#include "quillapi/QuillAPI.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int listCalls = 0;
}

// Made, but the index export is missing.
EXPORT int CreateQLRY(const char*, int) {
  return 1;
}

// Refuses every list.
EXPORT int ListDeptFromDB(tagUSERRECORD, char*, int) {
  return -50;
}

// Grows between every length call and fill, so it is never read whole.
EXPORT int ListUserFromDB(tagUSERRECORD, char*, int) {
  return 10 + ++listCalls;
}

// Moves the bar twice and answers 7.
EXPORT int CompressQLRY(const char*, QuillProgressProc progress, void* context) {
  progress(context, 1, 2);
  progress(context, 2, 2);
  return 7;
}

// Cannot show a box.
EXPORT int ZMessageBox(void*, const char*, const char*, unsigned) {
  return 0;
}
