#pragma once
// The client's start-up services that are not the main window itself: the
// show/hide hot key as a key sequence, the phonetic-symbol font, the tray
// picture and the registration of the animated-picture object Zintra.
//
// GUI thread only (fonts and pictures need the QGuiApplication).

#include <QIcon>
#include <QKeySequence>
#include <QString>

#include "client/core/ClientInterfaces.h"

namespace client {

// The hot key of config.cfg's ShowHideHotKey as a Qt key sequence; empty
// when the value names no key this keyboard mapping knows.
QKeySequence ShowHideKeySequence(int shortcut);

// The family of the font that shows the phonetic symbols of the word
// translation: DejaVu Sans of Debian's fonts-dejavu-core, which covers the
// IPA block. Registered with the application on the first call when the
// system's font list lacks it; the application's default family when the
// font is not installed.
QString PhoneticFontFamily();

// The tray icon's picture: our own drawing of a quill over a book.
QIcon QuillaryTrayPicture();

// Loads Zintra.so from the program folder and lets it register its class
// (its DllRegisterServer; the result is not checked), then installs the
// rich-edit control's object hooks from it (richedit/EmbeddedObject.h), so
// GIF files go into the editor as animated pictures. When the module cannot
// be loaded or installed the user is told that inserting animated pictures
// will fail, and start-up goes on (the editor then inserts still pictures).
// modulePath "" = the program folder's module. Answers whether the hooks are
// installed.
bool RegisterZintra(IPrompter& prompter, const std::string& modulePath = std::string());

}  // namespace client
