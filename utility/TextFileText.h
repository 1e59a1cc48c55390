#pragma once
// The text of a text file as the editor's "insert text file" takes it, and
// as the text-file dialog's preview shows it.
//
// A file's bytes are UTF-8 when they are valid UTF-8, else code page 936;
// with the BIG5 option they are code page 950, converted to simplified
// characters by the installed converter. The preview reads only the head of
// a file (kPreviewBytes); the head ends on a whole character. Pure
// functions apart from the file read; the converter is set once at start.

#include <cstddef>
#include <string>
#include <string_view>

namespace utility {

inline constexpr std::size_t kPreviewBytes = 256 * 1024;

// Converts code page 950 bytes to simplified Chinese in UTF-8. The default
// only decodes (platform's BIG5 table); the program may install the
// editor's traditional-to-simplified conversion.
using Big5ToGbProc = std::string (*)(const std::string& big5);
void SetBig5ToGbConverter(Big5ToGbProc proc);

// The file's text in UTF-8.
std::string TextOfFileBytes(std::string_view bytes, bool big5);

// True when the bytes start like an RTF text.
bool IsRtfBytes(std::string_view bytes);

// The first `limit` bytes of a file (fewer when it is shorter), the path in
// the file system's encoding (UTF-8); false when it is no regular file or
// cannot be read.
bool ReadFileHead(const std::string& sysPath, std::size_t limit, std::string& bytes);

// Cuts bytes back to whole characters of their encoding (UTF-8 when valid
// as such up to the cut, else a double-byte code page), so a capped read
// never ends inside a character.
std::string_view WholeCharacters(std::string_view bytes);

}  // namespace utility
