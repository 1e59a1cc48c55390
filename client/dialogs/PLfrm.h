#pragma once
// Source code to rich text in the editor: the languages of PLconfig.ini
// (the menu "语法高亮" lists them) and the colouring of the editor's
// selection in one of them (editcore/PLToRtf.h does the conversion).
//
// PLconfig.ini lives where PLConfigFilePath says: in the folder of
// config.cfg (the program folder, or the user's configuration folder when
// the program folder cannot be written), or the user's folder when that
// folder's file cannot be written.
//
// GUI thread only.

#include <QStringList>
#include <functional>

#include "platform/Exception.h"

class QMenu;

namespace richedit {
class TCustomRichEdit20;
}

namespace client {

// The path of PLconfig.ini for this user.
platform::AnsiString PLConfigFilePath();

// The languages of the ini (sections other than PLName and link), sorted.
// A missing file is first written with the built-in languages.
QStringList StyleLanguages(const platform::AnsiString& iniPath);

// Fills the menu with one item per language (caption and tool tip the
// name); choosing one runs onChoose with the name.
void BuildStyleColorMenu(QMenu& menu, const platform::AnsiString& iniPath,
                         const std::function<void(const QString&)>& onChoose);

// Replaces the editor's selection with its text coloured as the language
// says; the caret goes to where the selection started. False (nothing
// changed) when the editor is read-only, nothing is selected, the ini
// cannot be found or written, or the editor refuses the change.
bool HighlightSelection(richedit::TCustomRichEdit20& editor, const platform::AnsiString& iniPath,
                        const QString& language);

}  // namespace client
