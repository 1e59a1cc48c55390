#pragma once
// TRegistry: the registry calls the programs make (open a key, read and write
// string values), kept in a small keyed store: one text file per user,
// ~/.config/3qux/registry.ini (or $XDG_CONFIG_HOME/3qux/), with one section per
// key path and name=value lines.
//
// Every change is written at once, under an exclusive lock of the file and
// through a temporary file that replaces it, so concurrent writers of the
// user's programs never lose each other's values and a crash never leaves a
// half-written store. One object per thread; objects are independent.

#include <map>
#include <string>

namespace platform {

enum class TRootKey { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT };

class TRegistry {
 public:
  TRegistry() = default;
  TRootKey RootKey = TRootKey::HKEY_CURRENT_USER;

  // Key paths use '\' between parts; a leading '\' is ignored. Answers false
  // when the key is missing and canCreate is false.
  bool OpenKey(const std::string& key, bool canCreate);
  bool OpenKeyReadOnly(const std::string& key) { return OpenKey(key, false); }
  void CloseKey();
  bool KeyExists(const std::string& key);
  bool ValueExists(const std::string& name);
  // "" when the value is missing or no key is open.
  std::string ReadString(const std::string& name);
  // Raises platform::Exception when no key is open or the store cannot be written.
  void WriteString(const std::string& name, const std::string& value);
  bool DeleteValue(const std::string& name);

  // The store's file (for tests and diagnostics).
  static std::string StorePath();

 private:
  std::string SectionName(const std::string& key) const;
  std::string current_;  // section of the open key; "" when none
};

}  // namespace platform
