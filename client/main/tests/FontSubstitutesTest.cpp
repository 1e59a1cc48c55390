// The Windows font names the forms ask for resolve to one installed Chinese
// sans-serif face, Latin letters included.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>

#include "client/main/FontSubstitutes.h"

namespace client {
namespace {

// The cases show the expected choices: a known sans family beats a mono or serif one listed ahead
// of it, a plain sans name beats mono and Ming names, a lone mono family is still taken, and an
// empty list gives an empty string.
TEST(FontSubstitutesTest, AKnownSansFamilyIsChosenBeforeMonoOrSerifOnes) {
  const struct {
    QStringList families;
    QString chosen;
  } cases[] = {
      {{"WenQuanYi Micro Hei Mono", "WenQuanYi Micro Hei"}, "WenQuanYi Micro Hei"},
      {{"Noto Serif CJK SC", "Noto Sans CJK SC", "WenQuanYi Zen Hei"}, "Noto Sans CJK SC"},
      {{"Some Mono", "AR PL Ming", "Other Sans"}, "Other Sans"},
      {{"Only Mono"}, "Only Mono"},
      {{}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChooseChineseSansFamily(c.families), c.chosen) << c.families.join(',').toStdString();
}

TEST(FontSubstitutesTest, SimSunAndYaHeiBecomeTheInstalledChineseSansFace) {
  const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
  // Skipped rather than failed when no Simplified Chinese family is installed.
  if (chinese.isEmpty()) GTEST_SKIP() << "no Chinese font installed";
  const QString family = InstallFontSubstitutions();
  ASSERT_FALSE(family.isEmpty());
  // The installed face must be the same one the chooser picks from the database's own list.
  EXPECT_EQ(family, ChooseChineseSansFamily(chinese));
  for (const char* name : {"SimSun", "Microsoft YaHei", "宋体"}) {
    // QFontInfo reports the family actually resolved, so it shows the substitution, not the
    // requested name.
    const QFontInfo info(QFont(QString::fromUtf8(name)));
    EXPECT_EQ(info.family(), family) << name;
  }
}

}  // namespace
}  // namespace client
