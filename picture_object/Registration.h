#pragma once
// Self-registration of the picture object: the class, its ProgIDs, its
// interface and its type library under HKEY_CLASSES_ROOT of the program's
// registry store, pointing at the module's own file. Hosts need none of it
// to create objects (they load the module from the program folder); it tells
// other programs of the user which module serves the class.
//
// Thread-safety: as platform::TRegistry (every call locks the store).

#include <string>
#include <vector>

#include "picture_object/ZintraApi.h"

namespace picture_object {

struct RegistryEntry {
  std::string key;    // below HKEY_CLASSES_ROOT, parts separated by '\'
  std::string name;   // "" for the key's default value
  std::string value;  // with an empty name and value the entry only makes the key
};

// What registration writes, in order, for the module at modulePath.
std::vector<RegistryEntry> RegistrationEntries(const std::string& modulePath);

// Write or remove the entries; ZINTRA_E_FAIL when the store cannot be written.
// Removing takes the values away; the store keeps no empty keys' contents.
ZHRESULT RegisterServer(const std::string& modulePath);
ZHRESULT UnregisterServer();

}  // namespace picture_object
