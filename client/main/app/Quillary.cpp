// Quillary: the client program. It runs once per user at a time (a second
// start ends at once), logs in, and shows the main window until the user
// closes it.

#include <QApplication>

#include "client/core/Version.h"
#include "client/editcore/Options.h"
#include "client/htmlview/HtmlReadView.h"
#include "client/main/Editmainfrm.h"
#include "client/main/EditorDialogs.h"
#include "client/main/MainCommands.h"
#include "client/main/QtServices.h"
#include "client/main/ZHintWindow.h"  // MainCommands.h keeps a QPointer to one
#include "foundation/ConfigFile.h"
#include "foundation/LinkSettings.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"

int main(int argc, char** argv) {
  platform::TNamedMutex instance("KTWQLRClient");
  if (instance.AlreadyExists() || !instance.Acquired()) return 0;

  client::PrepareWebEngine();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillary"));
  QApplication::setApplicationDisplayName(QStringLiteral("《Quillary》客户端"));
  const auto version = client::ClientVersion();
  foundation::SetProgramVersion(static_cast<int>(version[0]), static_cast<int>(version[1]),
                                static_cast<int>(version[2]), static_cast<int>(version[3]));
  // A program folder the user may not write keeps its settings in the
  // user's configuration folder instead.
  foundation::SetConfigFileName(
      editcore::SettingsFilePath(platform::ProgramFolder(), "config.cfg"));
  foundation::LoadLinkSettings();
  client::InstallQtHooks();
  client::TMainCommandHooks hooks;
  hooks.Palette = client::PalettePopup;
  client::SetMainCommandHooks(std::move(hooks));

  client::TQuillEditMainForm window;
  // A cancelled or failed first login ends the program before anything else.
  if (!window.Start()) return 0;
  window.show();
  return app.exec();
}
