#pragma once
// Chinese text between the simplified-Chinese GB code page (936) and the
// traditional-Chinese BIG5 code page (950), and between simplified and
// traditional characters.
//
// Code page changes go through the platform's iconv conversion: characters
// the target code page lacks become '?', bytes that do not decode become '?'
// too, and the rest of the text is always kept. Simplified <-> traditional
// uses ICU's "Hans-Hant" and "Hant-Hans" transforms (Unihan and CLDR data,
// context-aware: 头发 -> 頭髮, 干部 -> 幹部); the Unicode routines are what the
// editor uses, run by run, so formatting and hidden mark-up stay where they
// are. The byte routines keep the in-place shape the utility library's
// exports and older callers expect.
//
// An empty or all-ASCII text is answered as it is without asking iconv or
// ICU. Thread-safe: each thread keeps its own transforms. Raises
// platform::Exception only when ICU's transforms cannot be created (a broken
// installation).

#include <string>

#include "platform/Exception.h"

namespace foundation {

using platform::AnsiString;

// Simplified -> traditional characters, and back, in UTF-16. The result may
// differ in length from the input only where ICU maps outside the BMP
// (it does not for the CJK blocks today); callers that keep positions
// convert run by run and take the result's length.
std::u16string SimplifiedToTraditionalW(const std::u16string& text);
std::u16string TraditionalToSimplifiedW(const std::u16string& text);

// In place on code page bytes. Big5ToGB: BIG5 bytes re-encoded as GB bytes
// (characters kept); GBToBig5 the other way.
void Big5ToGB(AnsiString& text);
void GBToBig5(AnsiString& text);
// In place on GB (code page 936) text: character mapping, staying in 936.
void SimplifiedToTraditional(AnsiString& text);
void TraditionalToSimplified(AnsiString& text);

// BIG5 traditional bytes -> GB simplified bytes (Big5ToGB, then
// TraditionalToSimplified), and GB simplified -> BIG5 traditional
// (SimplifiedToTraditional, then GBToBig5).
AnsiString ConvertBig5ToGB(const AnsiString& text);
AnsiString ConvertGBToBig5(const AnsiString& text);

}  // namespace foundation
