#pragma once
// The pinyin converter's character table, generated at build time from the
// Unicode Han database (utility/gen/MakePinyinTable.py).
//
// One row per GBK lead byte 0x81..0xFD, one column per trail byte
// 0x40..0xFE; an entry is a syllable index of the converter's list (1-based,
// 0 = no syllable). Read-only static data, safe from any thread.

#include <cstdint>

namespace utility {

inline constexpr int kPinyinFirstLead = 0x81;
inline constexpr int kPinyinLastLead = 0xFD;
inline constexpr int kPinyinFirstTrail = 0x40;
inline constexpr int kPinyinLastTrail = 0xFE;
inline constexpr int kPinyinRows = kPinyinLastLead - kPinyinFirstLead + 1;
inline constexpr int kPinyinColumns = kPinyinLastTrail - kPinyinFirstTrail + 1;

extern const std::uint16_t kPinyinTable[kPinyinRows][kPinyinColumns];

}  // namespace utility
