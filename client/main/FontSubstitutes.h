#pragma once
// The forms ask for the Windows fonts "SimSun" and "Microsoft YaHei" by name.
// Where they are missing, fontconfig would give their Latin letters a serif
// face beside a sans Chinese one; they are substituted by the installed
// Chinese sans-serif family instead, so every form reads as one face.
//
// GUI thread only, after the application object exists.

#include <QString>
#include <QStringList>

namespace client {

// The Windows font names that are substituted.
QStringList WindowsChineseFontNames();
// The family to use for them among the installed families that write
// simplified Chinese: a known sans family first, else the first that is no
// monospaced or serif one, else the first; "" when there is none.
QString ChooseChineseSansFamily(const QStringList& chineseFamilies);
// Installs the substitutions (once is enough; again does no harm). Answers
// the family used, "" when no Chinese family is installed or the fonts
// themselves are.
QString InstallFontSubstitutions();

}  // namespace client
