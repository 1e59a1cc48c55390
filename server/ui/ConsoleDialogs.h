#pragma once
// Every question and file choice of the server's window goes through these
// functions, so tests answer them instead of a person (and no real modal box
// ever waits in a test). The defaults show Qt's boxes and dialogs.
//
// Texts are UTF-8 at this boundary. GUI thread only; set the functions
// before the window is made.

#include <QString>
#include <QStringList>
#include <functional>

#include "platform/UiHooks.h"

class QWidget;

namespace server {

struct TConsoleDialogs {
  // A box of the system's type (platform::MB_*); answers platform::IDOK, IDYES, ...
  std::function<int(QWidget* owner, const QString& text, const QString& caption, unsigned type)>
      MessageBox;
  // Chosen files; empty when cancelled.
  std::function<QStringList(QWidget* owner, const QString& title, const QString& filter,
                            const QString& folder, bool many)>
      OpenFiles;
  // The file to write (the dialog asks before overwriting); empty when cancelled.
  std::function<QString(QWidget* owner, const QString& title, const QString& fileName,
                        const QString& filter)>
      SaveFile;
  // A folder; empty when cancelled.
  std::function<QString(QWidget* owner, const QString& title)> BrowseFolder;
};

// The process's functions (the defaults until replaced).
TConsoleDialogs& ConsoleDialogs();
// The Qt defaults.
TConsoleDialogs DefaultConsoleDialogs();

// Loads Qt's own Chinese texts (the boxes' standard buttons) into the
// application, as the client does; false when the translation is missing.
bool InstallQtTranslation();

// Short forms.
int ConsoleBox(QWidget* owner, const QString& text, const QString& caption, unsigned type);

}  // namespace server
