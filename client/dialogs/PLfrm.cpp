#include "client/dialogs/PLfrm.h"

#include <QApplication>
#include <QMenu>
#include <algorithm>

#include "client/dialogs/QtText.h"
#include "client/editcore/Options.h"
#include "client/editcore/PLToRtf.h"
#include "foundation/ConfigFile.h"
#include "platform/Paths.h"
#include "richedit/RichEdit.h"

namespace client {

platform::AnsiString PLConfigFilePath() {
  // Beside config.cfg, whose place the program chose at start-up.
  const platform::AnsiString folder = platform::ExtractFilePath(foundation::ConfigFileName());
  return editcore::SettingsFilePath(folder.empty() ? platform::ProgramFolder() : folder,
                                    "PLconfig.ini");
}

QStringList StyleLanguages(const platform::AnsiString& iniPath) {
  std::vector<platform::AnsiString> names;
  const editcore::TPLMessage styles(iniPath, platform::AnsiString());
  // The first use finds no file yet: the two built-in languages are written.
  if (!styles.LoadPLname(names) && !platform::FileExists(iniPath) &&
      editcore::SaveDefaultPLMsgs(iniPath))
    styles.LoadPLname(names);
  QStringList list;
  for (const auto& n : names) list << QText(n);
  std::sort(list.begin(), list.end());
  return list;
}

void BuildStyleColorMenu(QMenu& menu, const platform::AnsiString& iniPath,
                         const std::function<void(const QString&)>& onChoose) {
  menu.clear();
  for (const QString& name : StyleLanguages(iniPath)) {
    QAction* item = menu.addAction(name);
    item->setToolTip(name);
    QObject::connect(item, &QAction::triggered, &menu, [onChoose, name] {
      if (onChoose) onChoose(name);
    });
  }
}

bool HighlightSelection(richedit::TCustomRichEdit20& editor, const platform::AnsiString& iniPath,
                        const QString& language) {
  if (editor.GetReadOnly() || editor.GetSelLength() == 0) return false;
  editcore::TPLConversion conversion;
  conversion.SetPLFileName(iniPath);
  if (!conversion.SetPLName(AText(language))) return false;
  const int start = editor.GetSelStart();
  // Paragraph ends read as CR; the converter's lines end with CR LF.
  std::u16string text = editor.GetSelTextW();
  std::replace(text.begin(), text.end(), u'\v', u'\r');
  std::u16string source;
  for (char16_t c : text) {
    source += c;
    if (c == u'\r') source += u'\n';
  }
  std::string rtf;
  if (!conversion.ReretRtf(source, rtf)) return false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  editor.BeginUpdate();
  const bool ok = editor.InsertRtfString(rtf);
  editor.EndUpdate();
  QApplication::restoreOverrideCursor();
  if (ok) editor.SetSelection(start, start, true);
  return ok;
}

}  // namespace client
