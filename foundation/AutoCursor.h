#pragma once
// TAutoCursor: the hourglass cursor for the life of a scope. Leaving any
// scope restores the default cursor (not the one before), so leaving an
// inner scope already ends the hourglass. The cursor itself is set through
// the UI hook of platform/UiHooks; use it on the GUI thread.

#include "platform/UiHooks.h"

namespace foundation {

class TAutoCursor {
 public:
  TAutoCursor() { platform::SetScreenCursor(platform::crHourGlass); }
  ~TAutoCursor() { platform::SetScreenCursor(platform::crDefault); }
  TAutoCursor(const TAutoCursor&) = delete;
  TAutoCursor& operator=(const TAutoCursor&) = delete;
};

}  // namespace foundation
