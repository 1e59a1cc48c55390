#include "foundation/LunarDate.h"

#include <chrono>
#include <cstdint>
#include <iterator>

#include "foundation/AnsiText.h"

namespace foundation {

namespace {

// One value per lunar year from 1921. The low 12 bits (13 with a leap month)
// are the month lengths, first month at the highest bit, a set bit 30 days;
// a value above 4094 has a leap month whose place among the 13 months is
// value / 65536 + 1.
// 1921-2020: the values the program has always used.
// 2021-2100: derived from ICU's Chinese calendar (libicu, Asia/Shanghai) by
// walking every day and recording the month lengths and the leap month.
constexpr std::int32_t kLunarYears[] = {
    2635,   333387, 1701,   1748,   267701, 694,    2391,   133423, 1175,   396438,  // 1921
    3402,   3749,   331177, 1453,   694,    201326, 2350,   465197, 3221,   3402,    // 1931
    400202, 2901,   1386,   267611, 605,    2349,   137515, 2709,   464533, 1738,    // 1941
    2901,   330421, 1242,   2651,   199255, 1323,   529706, 3733,   1706,   398762,  // 1951
    2741,   1206,   267438, 2647,   1318,   204070, 3477,   461653, 1386,   2413,    // 1961
    330077, 1197,   2637,   268877, 3365,   531109, 2900,   2922,   398042, 2395,    // 1971
    1179,   267415, 2635,   661067, 1701,   1748,   398772, 2742,   2391,   330031,  // 1981
    1175,   1611,   200010, 3749,   527717, 1452,   2742,   332397, 2350,   3222,    // 1991
    268949, 3402,   3493,   133973, 1386,   464219, 605,    2349,   334123, 2709,    // 2001
    2890,   267946, 2773,   592565, 1210,   2651,   395863, 1323,   2707,   265877,  // 2011
    1706,   2773,   133557, 1206,   398510, 2639,   1318,   335142, 3410,   3498,    // 2021
    200042, 2413,   723293, 1197,   2637,   399947, 3365,   3410,   334676, 2906,    // 2031
    1389,   133467, 1179,   464023, 2635,   2725,   333477, 1746,   2778,   199350,  // 2041
    2359,   526639, 1175,   1611,   396618, 3749,   1714,   267628, 2734,   2350,    // 2051
    203054, 3222,   465557, 3402,   3493,   330581, 1386,   2669,   264797, 2349,    // 2061
    529707, 2709,   2890,   399018, 2773,   1370,   267450, 2651,   1323,   202023,  // 2071
    1683,   462419, 1706,   2773,   330165, 1206,   2647,   264782, 3350,   531750,  // 2081
    3410,   3498,   396650, 1389,   1198,   267421, 2605,   3349,   138021, 3410,    // 2091
};
constexpr int kFirstYear = 1921;
constexpr int kYearCount = static_cast<int>(std::size(kLunarYears));

const char* const kStems[] = {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸"};
const char* const kBranches[] = {"子", "丑", "寅", "卯", "辰", "巳",
                                 "午", "未", "申", "酉", "戌", "亥"};
const char* const kAnimals[] = {"鼠", "牛", "虎", "兔", "龙", "蛇",
                                "马", "羊", "猴", "鸡", "狗", "猪"};
const char* const kMonths[] = {"正", "二", "三", "四", "五",   "六",
                               "七", "八", "九", "十", "十一", "腊"};
const char* const kDays[] = {"初一", "初二", "初三", "初四", "初五", "初六", "初七", "初八",
                             "初九", "初十", "十一", "十二", "十三", "十四", "十五", "十六",
                             "十七", "十八", "十九", "二十", "廿一", "廿二", "廿三", "廿四",
                             "廿五", "廿六", "廿七", "廿八", "廿九", "三十"};

}  // namespace

bool GetLunarDate(int year, int month, int day, int& lunarYear, int& lunarMonth, bool& leapMonth,
                  int& lunarDay) {
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{year},
                           std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return false;
  // Day 1 is 1921-02-08, the first day of lunar 1921. Counting with the
  // calendar's own rules keeps 2100 (no leap year) right.
  long n = static_cast<long>((sys_days{ymd} - sys_days{1921y / February / 8}).count()) + 1;
  if (n < 1) return false;
  for (int y = 0; y < kYearCount; ++y) {
    const std::int32_t v = kLunarYears[y];
    const int months = v > 4094 ? 13 : 12;
    const int leapPlace = v > 4094 ? v / 65536 + 1 : 0;
    for (int k = 1; k <= months; ++k) {
      const int length = 29 + ((v >> (months - k)) & 1);
      if (n <= length) {
        lunarYear = kFirstYear + y;
        leapMonth = leapPlace != 0 && k == leapPlace;
        lunarMonth = (leapPlace != 0 && k >= leapPlace) ? k - 1 : k;
        lunarDay = static_cast<int>(n);
        return true;
      }
      n -= length;
    }
  }
  return false;
}

platform::AnsiString GetLunarDateText(const SYSTEMTIME& date) {
  int ly = 0, lm = 0, ld = 0;
  bool leap = false;
  if (!GetLunarDate(date.wYear, date.wMonth, date.wDay, ly, lm, leap, ld)) return {};
  const int g = ((ly - 4) % 60 + 60) % 60;
  std::string text =
      std::string(kStems[g % 10]) + kBranches[g % 12] + " " + kAnimals[g % 12] + "年 ";
  if (leap) text += "闰";
  text += std::string(kMonths[lm - 1]) + "月" + kDays[ld - 1];
  return Ansi(text);
}

}  // namespace foundation
