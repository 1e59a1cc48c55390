#pragma once
// Pinyin of a GBK (code page 936) text.
//
// Each Chinese character becomes its syllable (or the syllable's first
// letter), other single-byte characters stay, upper-cased; symbols of the
// rows 0xA1..0xA9 and characters without a reading add nothing. Pure
// functions over static tables: safe from any thread.

#include <string>
#include <string_view>

namespace utility {

// Number of syllables in the list; indexes run from 1 to this.
inline constexpr int kPinyinSyllableCount = 405;

// The syllable with this index, "" for 0, an index out of range or the
// list's one empty place.
std::string_view PinyinSyllable(int index);

// The table's syllable index for a two-byte character, 0 when it has none.
int PinyinIndexOf(unsigned char lead, unsigned char trail);

// Longest input the converter takes, in bytes; a longer one gives "".
inline constexpr std::size_t kPinyinMaxInput = 1020;

// Flags: bit 0 set gives whole syllables, clear only their first letters;
// a negative value gives "". Tabs, carriage returns and line feeds of the
// input count as blanks.
inline constexpr int kPinyinWholeSyllables = 111;
std::string ConvertToPinyin(std::string_view gbkText, int flags);

}  // namespace utility
