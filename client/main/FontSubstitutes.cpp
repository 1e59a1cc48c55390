/*
 * Points the Windows Chinese font names that the forms ask for at one installed simplified-Chinese
 * sans family, so their Latin letters and their Chinese share a face. WindowsChineseFontNames
 * lists the names, ChooseChineseSansFamily picks the family, and InstallFontSubstitutions fetches
 * the installed families, picks from them and maps each missing name to the pick in QFont's global
 * substitution table.
 */
#include "client/main/FontSubstitutes.h"

#include <QFont>
#include <QFontDatabase>

namespace client {

QStringList WindowsChineseFontNames() {
  return {QStringLiteral("SimSun"),          QStringLiteral("NSimSun"),
          QStringLiteral("宋体"),            QStringLiteral("新宋体"),
          QStringLiteral("Microsoft YaHei"), QStringLiteral("微软雅黑"),
          QStringLiteral("SimHei"),          QStringLiteral("黑体")};
}

QString ChooseChineseSansFamily(const QStringList& chineseFamilies) {
  // Sans families with Latin letters that sit well beside their Chinese.
  static const char* const kPreferred[] = {
      "Noto Sans CJK SC", "Source Han Sans SC", "Source Han Sans CN", "WenQuanYi Micro Hei",
      "WenQuanYi Zen Hei", "Droid Sans Fallback", "AR PL UKai CN"};
  // The preference list's order wins over the installed order: with families {"WenQuanYi Zen Hei",
  // "Noto Sans CJK SC"} the answer is "Noto Sans CJK SC", because it stands earlier in kPreferred.
  for (const char* name : kPreferred)
    for (const QString& family : chineseFamilies)
      if (family.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return family;
  for (const QString& family : chineseFamilies)
    if (!family.contains(QLatin1String("Mono"), Qt::CaseInsensitive) &&
        !family.contains(QLatin1String("Serif"), Qt::CaseInsensitive) &&
        !family.contains(QLatin1String("Ming"), Qt::CaseInsensitive))
      return family;
  // Every family is monospaced, serif or Ming, so the first is taken; an empty list gives "".
  return chineseFamilies.isEmpty() ? QString() : chineseFamilies.front();
}

QString InstallFontSubstitutions() {
  // All families, not only the Chinese ones, so that a real SimSun installed under that name is
  // found and left alone.
  const QStringList installed = QFontDatabase::families();
  const QString family =
      ChooseChineseSansFamily(QFontDatabase::families(QFontDatabase::SimplifiedChinese));
  if (family.isEmpty()) return QString();
  bool any = false;
  for (const QString& name : WindowsChineseFontNames()) {
    // A real SimSun or YaHei is used as it is.
    if (installed.contains(name, Qt::CaseInsensitive)) continue;
    // Clearing first keeps a repeated call from adding the same family to the list a second time.
    QFont::removeSubstitutions(name);
    QFont::insertSubstitution(name, family);
    any = true;
  }
  // "" also when every name is installed itself and nothing was substituted.
  return any ? family : QString();
}

}  // namespace client
