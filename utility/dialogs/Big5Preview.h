#pragma once
// The text of a BIG5 file as the text-file dialog shows it with its "BIG5"
// box ticked: traditional characters of code page 950 turned into
// simplified ones of code page 936 (the editor's ConvertBig5ToGB, so the
// preview shows what the conversion command would make of it), in UTF-8.
//
// Thread-safe (the conversions keep their state per thread).

#include <string>

namespace utility {

std::string Big5ToSimplifiedUtf8(const std::string& big5);

// Makes it the converter of TextOfFileBytes (utility/TextFileText.h).
void InstallBig5ToGbConverter();

}  // namespace utility
