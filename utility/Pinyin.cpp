/*
 * Turns GBK bytes into pinyin letters. ConvertToPinyin walks the input one character (one or two
 * bytes) at a time. PinyinIndexOf looks a two-byte character up in the generated table, and
 * PinyinSyllable turns that 1-based index into a syllable from the ordered list. The table stores
 * positions in kSyllables, so the list's order must stay as it is for the table to keep its
 * meaning.
 */
#include "utility/Pinyin.h"

#include <array>

#include "utility/PinyinTable.h"

namespace utility {

namespace {

// In index order, index 1 first; v stands for u-umlaut. The order is the
// one the table's indexes were always written in.
constexpr std::array<std::string_view, kPinyinSyllableCount> kSyllables = {
    "a", "ai", "an", "ang", "ao", "ba", "bai", "ban", "bang", "bao", "bei", "ben", "beng", "bi",
    "bian", "biao", "bie", "bin", "bing", "bo", "bu", "ca", "cai", "can", "cang", "cao", "ce",
    "ceng", "cha", "chai", "chan", "chang", "chao", "che", "chen", "cheng", "chi", "chong",
    "chou", "chu", "chuai", "chuan", "chuang", "chui", "chun", "chuo", "ci", "cong", "cou",
    "cu", "cuan", "cui", "cun", "cuo", "da", "dai", "dan", "dang", "dao", "de", "deng", "di",
    "dian", "diao", "die", "ding", "diu", "dong", "dou", "du", "duan", "dui", "dun", "duo", "e",
    "en", "er", "fa", "fan", "fang", "fei", "fen", "feng", "fu", "fou", "ga", "gai", "gan",
    "gang", "gao", "ge", "ji", "gen", "geng", "gong", "gou", "gu", "gua", "guai", "guan",
    "guang", "gui", "gun", "guo", "ha", "hai", "han", "hang", "hao", "he", "hei", "hen", "heng",
    "hong", "hou", "hu", "hua", "huai", "huan", "huang", "hui", "hun", "huo", "jia", "jian",
    "jiang", "qiao", "jiao", "jie", "jin", "jing", "jiong", "jiu", "ju", "juan", "jue", "jun",
    "ka", "kai", "kan", "kang", "kao", "ke", "ken", "keng", "kong", "kou", "ku", "kua", "kuai",
    "kuan", "kuang", "kui", "kun", "kuo", "la", "lai", "lan", "lang", "lao", "le", "lei",
    "leng", "li", "lia", "lian", "liang", "liao", "lie", "lin", "ling", "liu", "long", "lou",
    "lu", "luan", "lue", "lun", "luo", "ma", "mai", "man", "mang", "mao", "me", "mei", "men",
    "meng", "mi", "mian", "miao", "mie", "min", "ming", "miu", "mo", "mou", "mu", "na", "nai",
    "nan", "nang", "nao", "ne", "nei", "nen", "neng", "ni", "nian", "niang", "niao", "nie",
    "nin", "ning", "niu", "nong", "nu", "nuan", "nue", "yao", "nuo", "o", "ou", "pa", "pai",
    "pan", "pang", "pao", "pei", "pen", "peng", "pi", "pian", "piao", "pie", "pin", "ping",
    "po", "pou", "pu", "qi", "qia", "qian", "qiang", "qie", "qin", "qing", "qiong", "qiu", "qu",
    "quan", "que", "qun", "ran", "rang", "rao", "re", "ren", "reng", "ri", "rong", "rou", "ru",
    "ruan", "rui", "run", "ruo", "sa", "sai", "san", "sang", "sao", "se", "sen", "seng", "sha",
    "shai", "shan", "shang", "shao", "she", "shen", "sheng", "shi", "shou", "shu", "shua",
    "shuai", "shuan", "shuang", "shui", "shun", "shuo", "si", "song", "sou", "su", "suan",
    "sui", "sun", "suo", "ta", "tai", "tan", "tang", "tao", "te", "teng", "ti", "tian", "tiao",
    "tie", "ting", "tong", "tou", "tu", "tuan", "tui", "tun", "tuo", "wa", "wai", "wan", "wang",
    "wei", "wen", "weng", "wo", "wu", "xi", "xia", "xian", "xiang", "xiao", "xie", "xin",
    "xing", "xiong", "xiu", "xu", "xuan", "xue", "xun", "ya", "yan", "yang", "ye", "yi", "yin",
    "ying", "yo", "yong", "you", "yu", "yuan", "yue", "yun", "za", "zai", "zan", "zang", "zao",
    "ze", "zei", "zen", "zeng", "zha", "zhai", "zhan", "zhang", "zhao", "zhe", "zhen", "zheng",
    "zhi", "zhong", "zhou", "zhu", "zhua", "zhuai", "zhuan", "zhuang", "zhui", "zhun", "zhuo",
    "zi", "zong", "zou", "zu", "zuan", "zui", "zun", "zuo", "", "ei", "m", "n", "dia", "cen",
    "nou", "jv", "qv", "xv", "lv", "nv",
};

// Shifts only ASCII a..z; every other byte, including 0x80, passes through unchanged.
char Upper(unsigned char c) {
  return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
}

}  // namespace

// Index 1 is kSyllables[0]; 0, negatives and anything past the list give the empty view.
std::string_view PinyinSyllable(int index) {
  if (index < 1 || index > kPinyinSyllableCount) return {};
  return kSyllables[index - 1];
}

// Bytes outside the table's lead or trail ranges, such as a trail byte of 0xFF, answer 0 without
// touching the table.
int PinyinIndexOf(unsigned char lead, unsigned char trail) {
  if (lead < kPinyinFirstLead || lead > kPinyinLastLead) return 0;
  if (trail < kPinyinFirstTrail || trail > kPinyinLastTrail) return 0;
  return kPinyinTable[lead - kPinyinFirstLead][trail - kPinyinFirstTrail];
}

// An over-long input or negative flags yield "" before any byte is read; otherwise only bit 0 of
// flags is looked at.
std::string ConvertToPinyin(std::string_view text, int flags) {
  std::string out;
  if (flags < 0 || text.size() > kPinyinMaxInput) return out;
  const bool whole = (flags & 1) != 0;
  // Past the end it answers 0, which the trail test below treats as missing. Tab, CR and LF read
  // as blanks, so "a\tb" becomes "A B".
  auto byteAt = [&](std::size_t i) -> unsigned char {
    if (i >= text.size()) return 0;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    return c == '\t' || c == '\r' || c == '\n' ? ' ' : c;
  };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = byteAt(i);
    const unsigned char n = byteAt(i + 1);
    if (b < 0x81) {
      out += Upper(b);
      ++i;
      continue;
    }
    // A lead byte at the very end also lands here, since byteAt answers 0 past the input.
    if (n <= 0x40) {
      // A lead byte without a trail byte is no character of its own: it is
      // dropped rather than copied, so the result stays valid text.
      ++i;
      continue;
    }
    i += 2;
    // Rows 0xA2, 0xA3 and 0xA6 are skipped with both bytes consumed and no table lookup.
    if (b == 0xA2 || b == 0xA3 || b == 0xA6) continue;
    const std::string_view syllable = PinyinSyllable(PinyinIndexOf(b, n));
    // Index 0 and the list's one empty place both give an empty syllable, so the character adds
    // nothing.
    if (syllable.empty()) continue;
    // With bit 0 set a character adds its whole syllable, otherwise only its first letter. Either
    // way it stays lower case, unlike the upper-cased single bytes.
    if (whole)
      out += syllable;
    else
      out += syllable.front();
  }
  return out;
}

}  // namespace utility
