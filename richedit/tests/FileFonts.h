#pragma once
// A font loaded from its file, for tests whose expectations rest on widths
// measured in a font: where a line breaks, whether a text fits its column.
// A family name such as "Arial" is whatever the machine's font configuration
// makes of it (DejaVu Sans on one desktop, Nimbus Sans on the next, a
// narrower or wider font elsewhere), and such a test passes on one and fails
// on another. The file below is installed by scripts/install-deps.sh
// (fonts-dejavu-core).

#include <QFontDatabase>
#include <QString>
#include <QStringList>

namespace quilltest {

inline constexpr char kSansFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The family of the font in kSansFontFile, loaded into the application's
// fonts at the first call; empty when the file cannot be loaded. Needs the
// application object.
inline QString FileSansFamily() {
  static const QString family = [] {
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kSansFontFile));
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    return families.isEmpty() ? QString() : families.front();
  }();
  return family;
}

}  // namespace quilltest
