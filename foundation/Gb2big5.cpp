/*
 * Converts Chinese text between the GB and BIG5 code pages, and between simplified and traditional
 * characters. Code page changes go straight to the platform converter. Character mapping on GB
 * bytes goes to UTF-16, through this thread's ICU transform, and back to code page 936. The
 * combined routines order the steps so the mapping always works on GB text.
 */
#include "foundation/Gb2big5.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>

#include "platform/CodePage.h"

namespace foundation {
namespace {

// Below U+2E80 (the CJK radicals) no character has a simplified or
// traditional counterpart, so such texts skip ICU altogether.
bool MayHoldHan(const std::u16string& text) {
  // Surrogate code units are also at or above 0x2E80, so any text with a character outside the BMP
  // still goes through ICU.
  for (char16_t c : text)
    if (c >= 0x2E80) return true;
  return false;
}

// ICU transliterators are not meant to be shared between threads while they
// work; each thread builds its own pair once.
class HanTransforms {
 public:
  icu::Transliterator& Get(bool toTraditional) {
    std::unique_ptr<icu::Transliterator>& t = toTraditional ? toHant_ : toHans_;
    // Each direction is built on its first use. After a failure the pointer is cleared, so every
    // later call tries again and throws again.
    if (!t) {
      UErrorCode status = U_ZERO_ERROR;
      t.reset(icu::Transliterator::createInstance(toTraditional ? "Hans-Hant" : "Hant-Hans",
                                                  UTRANS_FORWARD, status));
      if (U_FAILURE(status) || !t) {
        t.reset();
        throw platform::Exception(std::string("Chinese character conversion unavailable: ") +
                                  u_errorName(status));
      }
    }
    return *t;
  }

 private:
  std::unique_ptr<icu::Transliterator> toHant_, toHans_;
};

thread_local HanTransforms t_transforms;

std::u16string MapHan(const std::u16string& text, bool toTraditional) {
  if (!MayHoldHan(text)) return text;
  icu::UnicodeString s(text.data(), static_cast<int32_t>(text.size()));
  t_transforms.Get(toTraditional).transliterate(s);
  // The length comes from the transformed string, not the input, because the two may differ.
  return std::u16string(s.getBuffer(), static_cast<size_t>(s.length()));
}

void MapHanInGB(AnsiString& text, bool toTraditional) {
  // An all-ASCII text is left untouched, with no round trip through UTF-16.
  if (platform::IsAsciiText(text)) return;
  text = platform::WideToAnsi(MapHan(platform::AnsiToWide(text), toTraditional));
}

}  // namespace

std::u16string SimplifiedToTraditionalW(const std::u16string& text) {
  return MapHan(text, true);
}

std::u16string TraditionalToSimplifiedW(const std::u16string& text) {
  return MapHan(text, false);
}

void Big5ToGB(AnsiString& text) {
  text = platform::ConvertCodePage(text, platform::TCodePage::cp950, platform::TCodePage::cp936);
}

void GBToBig5(AnsiString& text) {
  text = platform::ConvertCodePage(text, platform::TCodePage::cp936, platform::TCodePage::cp950);
}

void SimplifiedToTraditional(AnsiString& text) {
  MapHanInGB(text, true);
}

void TraditionalToSimplified(AnsiString& text) {
  MapHanInGB(text, false);
}

AnsiString ConvertBig5ToGB(const AnsiString& text) {
  AnsiString out = text;
  Big5ToGB(out);
  // The text is already GB here, which the 936-based mapping needs.
  TraditionalToSimplified(out);
  return out;
}

AnsiString ConvertGBToBig5(const AnsiString& text) {
  AnsiString out = text;
  SimplifiedToTraditional(out);
  GBToBig5(out);
  return out;
}

}  // namespace foundation
