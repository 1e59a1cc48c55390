// Quillary: the client program. It runs once per user at a time (a second
// start ends at once), logs in, and shows the main window until the user
// closes it. Fatal errors leave a crash log; an exception that escapes an
// event handler is reported and the program goes on.

#include "client/core/Version.h"
#include "client/editcore/Options.h"
#include "client/htmlview/HtmlReadView.h"
#include "client/main/CrashCatcher.h"
#include "client/main/Editmainfrm.h"
#include "client/main/EditorDialogs.h"
#include "client/main/FontSubstitutes.h"
#include "client/main/MainCommands.h"
#include "client/main/QtServices.h"
#include "client/main/StartServices.h"
#include "client/main/ZHintWindow.h"  // MainCommands.h keeps a QPointer to one
#include "foundation/ConfigFile.h"
#include "foundation/LinkSettings.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "widgets/GuardedApplication.h"

int main(int argc, char** argv) {
  platform::TNamedMutex instance("KTWQLRClient");
  if (instance.AlreadyExists() || !instance.Acquired()) return 0;

  client::InstallClientCrashHandlers();
  client::PrepareWebEngine();
  widgets::TGuardedApplication app(argc, argv);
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
  client::InstallQtTranslation();
  client::InstallChineseLocale();
  client::InstallFontSubstitutions();
  client::TMainCommandHooks hooks;
  hooks.Palette = client::PalettePopup;
  client::SetMainCommandHooks(std::move(hooks));
  // The phonetic symbols of the word translation need their font.
  client::PhoneticFontFamily();

  client::TQuillEditMainForm window;
  app.OnException = [&window](const std::string& type, const std::string& message) {
    window.EurekaLog1ExceptionNotify(type, message);
  };
  // A cancelled or failed first login ends the program before anything else.
  if (!window.Start()) return 0;
  window.show();
  const int result = app.exec();
  app.OnException = nullptr;
  return result;
}
