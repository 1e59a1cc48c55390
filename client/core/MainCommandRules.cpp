/*
 * Small rules behind the main window's commands, written as pure functions with no state. They
 * cover the save-as dialog's settings, the text file's line endings, parsing a colour button's
 * caption and choosing a colour from the palette's answer, the minimum selection for colouring,
 * and building the reading-mode page.
 */
#include "client/core/MainCommandRules.h"

#include <charconv>

#include "foundation/TextRoutines.h"

namespace client {

TSaveAsDialogSpec SaveAsDialogSpec(int kind) {
  // Only kind 1 gives TXT; kind 0 (nothing chosen yet) and any other value fall through to RTF.
  if (kind == kSaveAsTxt) return {"文本文件(*.txt)|*.txt|*.*|*.*", "txt", "另存为 - TXT"};
  return {"RTF文件(*.rtf)|*.rtf|*.*|*.*", "rtf", "另存为 - RTF"};
}

std::string SaveAsTextBytes(const AnsiString& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      // A CR that is directly followed by LF takes the LF with it, so "a\rb\r\nc" becomes
      // "a\r\nb\r\nc\r\n" and not three breaks.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  // Written as lines: the last one ends with a line break too.
  if (!out.empty() && !out.ends_with("\r\n")) out += "\r\n";
  return out;
}

std::optional<TColourValue> CaptionColour(const AnsiString& caption) {
  long long n = 0;
  // The whole caption must parse as decimal: "255" gives 255, while "0x10", "+5", "-1" and
  // 16777216 all give nullopt.
  const auto [end, ec] = std::from_chars(caption.data(), caption.data() + caption.size(), n);
  if (caption.empty() || ec != std::errc() || end != caption.data() + caption.size() || n < 0 ||
      n > 0xFFFFFF)
    return std::nullopt;
  return static_cast<TColourValue>(n);
}

std::optional<TColourValue> PaletteColour(TPaletteAnswer answer, TColourValue colour, int kind,
                                          TColourValue editorBackground) {
  switch (answer) {
    case TPaletteAnswer::NoChoice:
      return std::nullopt;
    case TPaletteAnswer::DefaultEntry:
      return kind == kBackColour ? editorBackground : 0;
    case TPaletteAnswer::Colour:
      return colour;
  }
  // Reached only by an enum value outside the three listed ones.
  return std::nullopt;
}

TColourValue CaptionClickColour(const AnsiString& caption, int kind,
                                TColourValue editorBackground) {
  if (const auto c = CaptionColour(caption)) return *c;
  return kind == kBackColour ? editorBackground : 0;
}

bool MayColourSelection(int selectedCharacters) {
  // Ten or more selected characters; nine is refused.
  return selectedCharacters > 9;
}

std::string ReaderPage(const std::string& pageHead, const AnsiString& text) {
  std::string page = pageHead;
  // A line break is added after a non-empty head that lacks one, so the converted text starts on
  // its own line; an empty head adds nothing.
  if (!page.empty() && !page.ends_with('\n')) page += "\r\n";
  page += foundation::TextToHtml(text);
  if (!page.empty() && !page.ends_with('\n')) page += "\r\n";
  page += "</body>\n</html>\r\n";
  return page;
}

}  // namespace client
