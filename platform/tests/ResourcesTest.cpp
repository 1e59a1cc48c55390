/*
 * Registers a program resource table with two entries and looks them up by name and type. A null
 * module selects that table. Name and type compare without regard to case. A name stored under
 * another type is not found. A miss gives a result that tests false and has size zero.
 */
#include <gtest/gtest.h>

#include "platform/Resources.h"

namespace {
const unsigned char kPage[] = {'<', 'h', '>'};
const unsigned char kZip[] = {'P', 'K', 3, 4};
const platform::ResourceEntry kTable[] = {
    {"HTML_READERDLG", "RT_HTML", kPage, sizeof kPage},
    {"BACKGROUND", "DATA", kZip, sizeof kZip},
};
}  // namespace

TEST(Resources, ProgramTableLookups) {
  platform::RegisterProgramResources(kTable, 2);
  struct Case {
    const char* name;
    const char* type;
    bool found;
    std::size_t size;
  } cases[] = {
      {"HTML_READERDLG", "RT_HTML", true, 3}, {"html_readerdlg", "rt_html", true, 3},
      {"BACKGROUND", "DATA", true, 4},        {"BACKGROUND", "RT_HTML", false, 0},
      {"MISSING", "DATA", false, 0},          {"", "", false, 0},
  };
  for (const auto& c : cases) {
    platform::ResourceData r = platform::FindResourceData(nullptr, c.name, c.type);
    EXPECT_EQ(static_cast<bool>(r), c.found) << c.name;
    EXPECT_EQ(r.size, c.size) << c.name;
  }
  EXPECT_EQ(platform::FindResourceData(nullptr, "background", "data").view(),
            std::string("PK\3\4", 4));
  // FindInTable matches a whole name, not a prefix of it.
  EXPECT_EQ(platform::FindInTable(kTable, 2, "BACKGROUNDX", "DATA"), nullptr);
}
