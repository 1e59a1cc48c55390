#pragma once
// Enumerations and small types that the rich-edit control, its lines object
// and its attribute objects share, with the ordinals callers store.

#include <cstdint>
#include <set>

#include "platform/Exception.h"

namespace richedit {

// Feature level of the control: 1 is the basic level (no links, hidden text,
// background colours, redo, ...), 3 the full one. This port always offers
// level 3; the lower levels stay selectable per control for the callers'
// level-dependent rules.
using TRichEditVersion = int;
inline constexpr TRichEditVersion kDefaultRichEditVersion = 3;

enum TRichAttributeType { atDefaultText, atSelected, atWord };
enum TRichStreamFormat { sfDefault, sfRichText, sfPlainText };
enum TRichStreamMode { smSelection, smPlainRtf, smNoObjects, smUnicode };
using TRichStreamModes = std::set<TRichStreamMode>;
enum TRichSearchType {
  stRichWholeWord,
  stRichMatchCase,
  stRichBackward,
  stRichSetSelection,
  stRichScrollCaret
};
using TRichSearchTypes = std::set<TRichSearchType>;
enum TRichLangOption { rlAutoKeyboard, rlAutoFont, rlImeCancelComplete, rlImeAlwaysSendNotify };
using TRichLangOptions = std::set<TRichLangOption>;
enum TRichSelection { stText, stObject, stMultiChar, stMultiObject };
using TRichSelectionType = std::set<TRichSelection>;
enum TUndoName { unUnknown, unTyping, unDelete, unDragDrop, unCut, unPaste };

// Colours as the Windows clients keep them: 0x00BBGGRR, or a system colour.
using TColor = std::int32_t;
inline constexpr TColor clWindowText = static_cast<TColor>(0xFF000008);
inline constexpr TColor clWindow = static_cast<TColor>(0xFF000005);
inline constexpr TColor clDefault = 0x20000000;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;

struct TCharRange {
  int cpMin = 0;
  int cpMax = 0;
  bool operator==(const TCharRange&) const = default;
};

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// What would change protected text; handed to OnProtectChangeEx in place of
// the window message (a key press and a cut are the ones the main window
// asks the user about).
enum class TProtectMessage {
  keyDown,        // typing, deleting or a line break from the keyboard
  cut,            // cut to the clipboard
  paste,          // paste from the clipboard
  drop,           // drag and drop
  imeComposition, // text from an input method
  replaceSel,     // the program replaces the selection
  setText,        // the program replaces the whole text
  setCharFormat,  // the program changes character attributes
};

// The framework's resource errors: loading or saving a stream failed.
class EOutOfResources : public platform::Exception {
 public:
  using Exception::Exception;
};

// A picture file that cannot be read.
class EInvalidGraphic : public platform::Exception {
 public:
  using Exception::Exception;
};

// The assertion error of an object insertion into a control without objects.
class EAssertionFailed : public platform::Exception {
 public:
  using Exception::Exception;
};

}  // namespace richedit
