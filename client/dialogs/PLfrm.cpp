#include "client/dialogs/PLfrm.h"

#include <algorithm>

#include "client/dialogs/QtText.h"
#include "client/editcore/Options.h"
#include "client/editcore/PLToRtf.h"
#include "foundation/ConfigFile.h"
#include "platform/Paths.h"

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

}  // namespace client
