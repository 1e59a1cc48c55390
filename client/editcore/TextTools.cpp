/*
 * Implements the window-free rules of the text tools. Duplicate titles get the smallest free
 * numeric suffix. Selections are screened for use as a title or as find text, and indent shifts
 * stop at zero. A private temporary file is created for external editing. A text file's bytes are
 * sorted into RTF or decoded text: DecodeInsertFile tries, in turn, RTF after leading whitespace,
 * the UTF-16 marks, UTF-8 with a mark, valid UTF-8, BIG5 when asked, then the ANSI code page, and
 * every line end of the decoded text becomes CR LF. The functions keep no state between calls.
 */
#include "client/editcore/TextTools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "platform/CodePage.h"
#include "platform/Paths.h"

namespace editcore {

std::u16string NumberedTitle(const std::u16string& title,
                             const std::function<bool(const std::u16string&)>& exists) {
  // A null `exists` or a free title returns unchanged; otherwise the digits 1, 2, ... are appended
  // in turn, e.g. "Note" and "Note1" taken gives "Note2". The digits are ASCII, so widening each
  // char to char16_t is exact.
  if (!exists || !exists(title)) return title;
  for (unsigned n = 1;; ++n) {
    std::string digits = std::to_string(n);
    std::u16string candidate = title + std::u16string(digits.begin(), digits.end());
    if (!exists(candidate)) return candidate;
  }
}

int CheckDuplicateTitle(std::u16string& title, bool treeEmpty, bool ask, bool confirmMultiTitle,
                        const std::function<bool(const std::u16string&)>& exists,
                        const std::function<int()>& askUser) {
  // An empty tree answers 2 before `exists` is asked, so the title is left as it is.
  if (treeEmpty) return 2;
  const bool duplicate = exists && exists(title);
  // When the user is asked, their answer is returned as it stands and the title is not renumbered,
  // even for a duplicate.
  if (ask && confirmMultiTitle && duplicate && askUser) return askUser();
  if (duplicate) title = NumberedTitle(title, exists);
  return 6;
}

bool SelectionFitsTitle(const std::u16string& selection) {
  // The size counts UTF-16 units, so a character outside the BMP uses two of the 99.
  if (selection.empty() || selection.size() > static_cast<size_t>(kSelectionTextMax)) return false;
  for (char16_t c : selection)
    if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n' && c != 0x3000) return true;
  return false;
}

std::u16string FindTextFromSelection(const std::u16string& selection,
                                     const std::u16string& lastFindText) {
  // Unlike SelectionFitsTitle, an all-blank selection of 1 to 99 units still becomes the find
  // text.
  const bool fits = !selection.empty() && selection.size() <= static_cast<size_t>(kSelectionTextMax);
  return fits ? selection : lastFindText;
}

int ShiftedFirstIndent(int current, int tabCount, bool increase) {
  // A negative tab count acts as zero. Example: current 3, tabCount 4, decrease gives 3 - 8 = -5,
  // which becomes 0.
  const int step = 2 * (tabCount < 0 ? 0 : tabCount);
  const int next = increase ? current + step : current - step;
  return next < 0 ? 0 : next;
}

AnsiString CreateExternalEditFile(const AnsiString& extension) {
  std::string ext = extension;
  // The extension is ours, but keep it to a plain one all the same.
  for (char c : ext)
    if (c == '/' || c == '\0') ext = ".rtf";
  // mkstemps replaces the six X's with a unique string and creates the file exclusively. Its
  // second argument is the number of suffix characters after the X's that it must keep.
  std::string pattern = platform::ToSysPath(platform::UserTempFolder()) + "quill-edit-XXXXXX" + ext;
  const int fd = ::mkstemps(pattern.data(), static_cast<int>(ext.size()));
  if (fd < 0) throw platform::Exception("Cannot create a temporary file for external editing");
  ::fchmod(fd, 0600);
  ::close(fd);
  // The file exists, is empty and is closed; the caller gets only its path.
  return platform::FromSysPath(pattern);
}

namespace {

bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
    // 11110xxx is 4. A continuation byte or 0xF8 and up gives 0, which fails the check.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    // Leads 0xC0 and 0xC1 can only encode values below 0x80.
    if (n == 2 && c < 0xC2) return false;  // overlong
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::u16string Utf16(const std::string& bytes, bool bigEndian) {
  std::u16string out;
  // Starts at 2 to skip the byte-order mark; an odd last byte is dropped. Surrogate pairs come
  // through as their two units.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const unsigned char a = bytes[i], b = bytes[i + 1];
    out.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
  }
  return out;
}

std::u16string JoinLinesCrLf(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      // CR LF, a lone CR and a lone LF each become one CR LF. Example: "a\rb\n" gives
      // "a\r\nb\r\n", then the last break is cut, giving "a\r\nb".
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      out += u"\r\n";
    } else if (text[i] == u'\n') {
      out += u"\r\n";
    } else {
      out.push_back(text[i]);
    }
  }
  // Lines are joined: the break after the last line is not one of them.
  if (out.size() >= 2 && out.compare(out.size() - 2, 2, u"\r\n") == 0) out.resize(out.size() - 2);
  return out;
}

}  // namespace

TInsertFileText DecodeInsertFile(const std::string& bytes, bool big5) {
  TInsertFileText r;
  size_t lead = 0;
  // Leading whitespace is skipped only for the RTF test; r.rtf keeps every byte, whitespace
  // included.
  while (lead < bytes.size() && (bytes[lead] == ' ' || bytes[lead] == '\t' ||
                                 bytes[lead] == '\r' || bytes[lead] == '\n'))
    ++lead;
  // When only whitespace is left, `lead` equals the size, so compare sees an empty string and
  // reports a mismatch.
  if (bytes.compare(lead, 5, "{\\rtf") == 0) {
    r.isRtf = true;
    r.rtf = bytes;
    return r;
  }
  std::u16string text;
  // The byte-order marks are tested before UTF-8 validity, so a UTF-16 file is not decoded as
  // UTF-8.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    text = Utf16(bytes, false);
  } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
             static_cast<unsigned char>(bytes[1]) == 0xFF) {
    text = Utf16(bytes, true);
  } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text = platform::Utf8ToWide(bytes.substr(3));
  } else if (ValidUtf8(bytes)) {
    text = platform::Utf8ToWide(bytes);
  } else if (big5) {
    text = platform::Utf8ToWide(platform::Big5ToUtf8(bytes));
  } else {
    text = platform::AnsiToWide(bytes);
  }
  r.text = JoinLinesCrLf(text);
  return r;
}

}  // namespace editcore
