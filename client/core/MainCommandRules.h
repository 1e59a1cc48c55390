#pragma once
// Rules of the main window's smaller commands that need no widget: the
// save-as dialog's settings, what a colour button applies, when source
// colouring may run, and the reading mode's page. (The date menu, the font
// size box and the status panels are in MainWindowRules.h.)
//
// Texts are code page 936 unless marked UTF-8. Pure functions, safe from any
// thread.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Exception.h"

namespace client {

using platform::AnsiString;

// Save-as kinds: the Tag of the menu item last chosen; 0 before any.
inline constexpr int kSaveAsTxt = 1;
inline constexpr int kSaveAsRtf = 2;

struct TSaveAsDialogSpec {
  const char* Filter;            // UTF-8, "name|pattern|..." pairs
  const char* DefaultExtension;  // "txt" or "rtf"
  const char* Title;             // UTF-8, "另存为 - TXT"
};
// Kind 1 saves text; every other kind rich text.
TSaveAsDialogSpec SaveAsDialogSpec(int kind);
// The editor's whole text as the TXT file holds it: its lines joined by
// CR LF (each line break of the text, LF, CR or CR LF, becomes CR LF).
std::string SaveAsTextBytes(const AnsiString& text);

// Colours: 0x00BBGGRR as config.cfg and the buttons' captions hold them.
using TColourValue = std::uint32_t;
inline constexpr int kTextColour = 1;
inline constexpr int kBackColour = 2;

// The colour a button's caption holds, nullopt when it is no number.
std::optional<TColourValue> CaptionColour(const AnsiString& caption);

enum class TPaletteAnswer { Colour, DefaultEntry, NoChoice };
// What the palette's answer applies: the colour; for the default entry black
// (text) or the editor's own background (background); nothing for no choice.
std::optional<TColourValue> PaletteColour(TPaletteAnswer answer, TColourValue colour, int kind,
                                          TColourValue editorBackground);
// What a click on the button's face applies without the palette: the
// caption's colour, else black (text) or the editor's background.
TColourValue CaptionClickColour(const AnsiString& caption, int kind,
                                TColourValue editorBackground);

// Colouring runs on a selection of more than nine characters.
bool MayColourSelection(int selectedCharacters);

// The reading mode's page: the page head (the utility library's reader page),
// the text converted to HTML, and the closing lines.
std::string ReaderPage(const std::string& pageHead, const AnsiString& text);

// The address the web home command opens.
inline constexpr char kWebHomeAddress[] = "https://quillary.example.org/";

}  // namespace client
