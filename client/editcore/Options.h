#pragma once
// The program settings of the options dialog (section CFGFORMSETING of
// config.cfg): keys, defaults, which of them the dialog offers, reading and
// writing, and where the settings files live.
//
// Thread-safety: the functions may be called from any thread; two writers of
// one file must not run at once (the GUI thread is the only writer).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Exception.h"

namespace editcore {

using platform::AnsiString;

struct TOptionKey {
  const char* key;
  const char* defaultValue;
  // Shown in the dialog. Settings that nothing in the program acts on are
  // not offered (they keep whatever the file holds).
  bool offered;
  bool colour;
};
// Every key, in the order SaveOptions writes them.
const std::vector<TOptionKey>& OptionKeys();
const TOptionKey* FindOptionKey(const AnsiString& key);

using TOptionValues = std::map<AnsiString, AnsiString>;

// The settings as the dialog shows them: every key's value, the default
// where the file or key is missing, colours and the hot key as decimal
// numbers (a fraction dropped, a text that is no number: the default),
// ImportFileType upper-cased. `damaged`: the file exists but does not parse
// (all defaults then).
struct TOptionsLoad {
  TOptionValues values;
  bool fileFound = false;
  bool damaged = false;
};
TOptionsLoad LoadOptions(const AnsiString& configPath);

// A colour or number text as the dialog reads it.
AnsiString NormalizeNumber(const AnsiString& text, const AnsiString& def);
// Tab widths are a non-empty string of digits ("0" is one).
bool ValidTabCount(const AnsiString& text);
// The "默认" colours.
TOptionValues DefaultColours();

// Writes the settings into config.cfg: every key of OptionKeys (colours
// only, for "应用" and "默认") in its order, other sections and keys kept as
// they were. A file that exists but does not parse is first moved aside to
// a backup beside it ("config.cfg.damaged", numbered when taken), so nothing
// of it is lost; `backup` names it.
struct TOptionsSave {
  bool ok = false;
  AnsiString backup;
};
TOptionsSave SaveOptions(const AnsiString& configPath, const TOptionValues& values,
                         bool coloursOnly);

// Where a settings file the program writes lives: in the program folder
// when that folder (and the file, when it exists) may be written, else in
// the user's configuration folder ($XDG_CONFIG_HOME, or ~/.config, plus
// "quillary/", created 0700), where a copy of the program folder's file is
// put first when the user has none yet.
AnsiString SettingsFilePath(const AnsiString& programFolder, const AnsiString& fileName);
// The same with the program folder's writability given (for tests).
AnsiString SettingsFilePath(const AnsiString& programFolder, const AnsiString& fileName,
                            bool programFolderWritable);

}  // namespace editcore
