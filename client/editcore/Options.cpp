/*
 * Reads and writes the options dialog's settings in an XML config file and chooses where that file
 * lives. OptionKeys is the one table that both loading and saving walk. LoadOptions fills defaults
 * for missing or empty entries and normalises the numbers, and SaveOptions writes back all keys or
 * only the colour keys. SettingsFilePath keeps the file beside the program when that folder is
 * writable; otherwise it uses a per-user config folder, seeded once from the program folder's
 * copy.
 */
#include "client/editcore/Options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "foundation/ConfigFile.h"
#include "foundation/ProtocolWords.h"
#include "foundation/XmlTrans.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"

namespace editcore {

const std::vector<TOptionKey>& OptionKeys() {
  // Each entry holds the key, its default text and two flags. The last flag marks the colour keys
  // used by DefaultColours, by number normalising and by the colours-only save.
  static const std::vector<TOptionKey> keys = {
      {"ClipboardViewer", "0", false, false},
      {"ImportWithoutExt", "0", false, false},
      {"AutoImport", "0", false, false},
      {"ImportNoneFiles", "0", false, false},
      // Deleting a node and emptying the recycle bin always ask; these two
      // switches are kept in the file but not offered.
      {"ConfirmDelete", "1", false, false},
      {"ConfirmClear", "1", false, false},
      {"ComfirmMultiTitle", "1", true, false},
      {"DragDropNodebyShift", "1", true, false},
      {"AutoLocked", "0", true, false},
      {"ShowHtmlError", "1", false, false},
      {"JumpByCtrl", "1", true, false},
      {"TabCount", "4", true, false},
      {"ImportFileType",
       "*.TXT;*.RTF;*.HTM;*.HTML;*.MHT;*.INF;*.INI;*.CPP;*.HPP;*.H;*.C;*.PAS;*.RTF;*.INC;*.DPR;"
       "*.DPK;*.ASP;*.BPR;*.DFM;*.SQL;*.VBS;*.XFM;*.CSS;*.CGI;*.PHP;*.PHP3;*.PHTML;*.XML;*.XSD;"
       "*.XSL;*.JS",
       false, false},
      {"ExternalEditor", "notepad.exe", true, false},
      {"ShowHideHotKey", "16576", true, false},
      {"EditColor", "16777215", true, true},
      {"TreeColor", "16777215", true, true},
      {"JumpColor", "16777215", true, true},
      {"FlexColor", "8421376", true, true},
      {"EditTxtColor", "0", true, true},
      {"TreeTxtColor", "0", true, true},
      {"JumpTxtColor", "16711680", true, true},
      {"FlexTxtColor", "0", true, true},
  };
  return keys;
}

const TOptionKey* FindOptionKey(const AnsiString& key) {
  for (const TOptionKey& k : OptionKeys())
    if (key == k.key) return &k;
  return nullptr;
}

AnsiString NormalizeNumber(const AnsiString& text, const AnsiString& def) {
  const char* s = text.c_str();
  char* end = nullptr;
  // strtod accepts decimals and exponents. After the number only blanks and tabs may follow;
  // anything else returns def.
  const double v = std::strtod(s, &end);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  // The range admits both signed and unsigned 32-bit values. For example, "16777215" stays, "1.9"
  // truncates to "1", and "abc" returns def.
  if (text.empty() || end == s || *end != '\0' || !std::isfinite(v) || v < -2147483648.0 ||
      v > 4294967295.0)
    return def;
  return std::to_string(static_cast<long long>(std::trunc(v)));
}

bool ValidTabCount(const AnsiString& text) {
  // Only plain digits pass, so an empty text, a sign or a blank fails.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

TOptionValues DefaultColours() {
  TOptionValues v;
  for (const TOptionKey& k : OptionKeys())
    if (k.colour) v[k.key] = k.defaultValue;
  return v;
}

namespace {

AnsiString Upper(AnsiString s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

bool Exists(const AnsiString& path) {
  struct stat st;
  // lstat counts a symbolic link itself as existing, even one whose target is gone.
  return ::lstat(platform::ToSysPath(path).c_str(), &st) == 0;
}

}  // namespace

TOptionsLoad LoadOptions(const AnsiString& configPath) {
  TOptionsLoad r;
  foundation::TXmlTrans doc(foundation::CFGROOT, 0);
  foundation::TXmlNode section;
  // A missing file is not damage: section stays empty, so every key takes its default.
  if (Exists(configPath)) {
    r.fileFound = true;
    if (doc.LoadFromFile(configPath) && doc.GetRoot())
      section = foundation::NodeByName(doc.GetRoot(), foundation::CFGFORMSETING);
    else
      r.damaged = true;
  }
  for (const TOptionKey& k : OptionKeys()) {
    // An absent node and an empty value both fall back to the default.
    AnsiString v = foundation::GetNodeValue(foundation::NodeByName(section, k.key), AnsiString());
    if (v.empty()) v = k.defaultValue;
    // Colours and the hot key must be numbers; bad text reverts to the default instead of reaching
    // the caller.
    if (k.colour || AnsiString(k.key) == "ShowHideHotKey") v = NormalizeNumber(v, k.defaultValue);
    if (AnsiString(k.key) == "ImportFileType") v = Upper(v);
    r.values[k.key] = v;
  }
  return r;
}

TOptionsSave SaveOptions(const AnsiString& configPath, const TOptionValues& values,
                         bool coloursOnly) {
  TOptionsSave r;
  foundation::TXmlTrans doc(foundation::CFGROOT, 0);
  // An existing file that does not load as XML is renamed aside and replaced by a fresh root. A
  // file that does not exist simply starts from the empty document.
  if (Exists(configPath) && !(doc.LoadFromFile(configPath) && doc.GetRoot())) {
    // Keep the damaged file: the login settings and whatever else it held
    // may still be read out of it by hand.
    AnsiString backup = configPath + ".damaged";
    // Takes the first free name: ".damaged", then ".damaged2", ".damaged3" and so on.
    for (int n = 2; Exists(backup); ++n) backup = configPath + ".damaged" + std::to_string(n);
    if (::rename(platform::ToSysPath(configPath).c_str(), platform::ToSysPath(backup).c_str()) !=
        0)
      return r;
    r.backup = backup;
    const std::string fresh = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CFGROOT/>";
    doc.LoadFromBuffer(fresh.data(), fresh.size());
  }
  foundation::TXmlNode section =
      foundation::NodeFindOrCreate(doc.GetRoot(), foundation::CFGFORMSETING);
  for (const TOptionKey& k : OptionKeys()) {
    if (coloursOnly && !k.colour) continue;
    auto it = values.find(k.key);
    // Keys missing from values keep what the file already holds, so a partial map erases nothing.
    if (it == values.end()) continue;
    AnsiString v = it->second;
    if (AnsiString(k.key) == "ImportFileType") v = Upper(v);
    foundation::TXmlNode node = foundation::NodeByName(section, k.key);
    if (!node) {
      node = section.append_child(k.key);
      // A new node gets a CDATA child before SetNodeValue fills it.
      node.append_child(pugi::node_cdata);
    }
    foundation::SetNodeValue(node, v);
  }
  r.ok = doc.SaveToFile(configPath);
  // The cache is cleared after every save attempt, so later reads go back to the file.
  foundation::ClearConfigCache();
  return r;
}

AnsiString SettingsFilePath(const AnsiString& programFolder, const AnsiString& fileName) {
  const AnsiString inProgram = platform::IncludeTrailingPathDelimiter(programFolder) + fileName;
  const std::string folderSys = platform::ToSysPath(programFolder);
  const std::string fileSys = platform::ToSysPath(inProgram);
  // The file passes if it does not exist yet or is writable, and the folder must be writable as
  // well.
  const bool fileOk = ::access(fileSys.c_str(), F_OK) != 0 || ::access(fileSys.c_str(), W_OK) == 0;
  return SettingsFilePath(programFolder, fileName, ::access(folderSys.c_str(), W_OK) == 0 && fileOk);
}

AnsiString SettingsFilePath(const AnsiString& programFolder, const AnsiString& fileName,
                            bool programFolderWritable) {
  const AnsiString inProgram = platform::IncludeTrailingPathDelimiter(programFolder) + fileName;
  if (programFolderWritable) return inProgram;
  const std::string fileSys = platform::ToSysPath(inProgram);
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // XDG_CONFIG_HOME wins when it is set and non-empty; otherwise HOME/.config is used, with
  // /tmp/.config when HOME is unset.
  std::string base = xdg && *xdg ? xdg : std::string(home ? home : "/tmp") + "/.config";
  const AnsiString folder = platform::FromSysPath(base + "/quillary/");
  platform::ForceDirectories(folder);
  ::chmod(platform::ToSysPath(folder).c_str(), 0700);
  const AnsiString inUser = folder + fileName;
  // The program folder's copy is copied only while the user file does not exist; a failed read
  // leaves the user file absent.
  if (!platform::FileExists(inUser) && platform::FileExists(inProgram)) {
    std::string bytes;
    if (platform::ReadWholeFile(fileSys, bytes))
      platform::SaveFileAtomically(platform::ToSysPath(inUser), bytes);
  }
  return inUser;
}

}  // namespace editcore
