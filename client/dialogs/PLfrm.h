#pragma once
// The source-code colouring styles' file PLconfig.ini (editcore/PLToRtf.h):
// where it lives and the languages it holds.
//
// PLconfig.ini lives where PLConfigFilePath says: in the folder of
// config.cfg (the program folder, or the user's configuration folder when
// the program folder cannot be written), or the user's folder when that
// folder's file cannot be written.
//
// GUI thread only.

#include <QStringList>

#include "platform/Exception.h"

namespace client {

// The path of PLconfig.ini for this user.
platform::AnsiString PLConfigFilePath();

// The languages of the ini (sections other than PLName and link), sorted.
// A missing file is first written with the built-in languages.
QStringList StyleLanguages(const platform::AnsiString& iniPath);

}  // namespace client
