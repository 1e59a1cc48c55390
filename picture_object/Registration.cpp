/*
 * Builds the fixed list of registry entries for the picture class and applies it under
 * HKEY_CLASSES_ROOT. RegisterServer writes only the entries that are absent or differ, and
 * UnregisterServer deletes each entry's value. Both open a fresh TRegistry, walk
 * RegistrationEntries in order and turn any platform::Exception into ZINTRA_E_FAIL. The keys
 * depend only on the constants of ZintraApi.h, so unregistering can build them with an empty
 * module path.
 */
#include "picture_object/Registration.h"

#include "platform/Exception.h"
#include "platform/Registry.h"

namespace picture_object {

std::vector<RegistryEntry> RegistrationEntries(const std::string& modulePath) {
  const std::string clsidKey = std::string("CLSID\\") + ZINTRA_CLSID_GIFANIMATOR;
  const std::string progId = ZINTRA_PROGID;
  const std::string independent = ZINTRA_VERSION_INDEPENDENT_PROGID;
  const std::string typeLibKey = std::string("TypeLib\\") + ZINTRA_LIBID + "\\1.0";
  const std::string interfaceKey = std::string("Interface\\") + ZINTRA_IID_IGIFANIMATOR;
  // InprocServer32 appears twice, once for its default value and once for ThreadingModel; the
  // interface's TypeLib key likewise carries two values.
  return {
      {progId, "", ZINTRA_CLASS_HELP},
      {progId + "\\CLSID", "", ZINTRA_CLSID_GIFANIMATOR},
      {progId + "\\Insertable", "", ""},
      {independent, "", ZINTRA_CLASS_HELP},
      {independent + "\\CLSID", "", ZINTRA_CLSID_GIFANIMATOR},
      {independent + "\\CurVer", "", progId},
      {clsidKey, "", ZINTRA_CLASS_HELP},
      {clsidKey + "\\ProgID", "", progId},
      {clsidKey + "\\VersionIndependentProgID", "", independent},
      {clsidKey + "\\Programmable", "", ""},
      {clsidKey + "\\Control", "", ""},
      {clsidKey + "\\Insertable", "", ""},
      {clsidKey + "\\InprocServer32", "", modulePath},
      {clsidKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {clsidKey + "\\ToolboxBitmap32", "", modulePath + ", 102"},
      {clsidKey + "\\TypeLib", "", ZINTRA_LIBID},
      {clsidKey + "\\Version", "", "1.0"},
      {typeLibKey, "", ZINTRA_LIBRARY_HELP},
      {typeLibKey + "\\0\\linux", "", modulePath},
      {typeLibKey + "\\FLAGS", "", "0"},
      {interfaceKey, "", ZINTRA_INTERFACE_NAME},
      {interfaceKey + "\\TypeLib", "", ZINTRA_LIBID},
      {interfaceKey + "\\TypeLib", "Version", "1.0"},
  };
}

ZHRESULT RegisterServer(const std::string& modulePath) {
  try {
    platform::TRegistry reg;
    reg.RootKey = platform::TRootKey::HKEY_CLASSES_ROOT;
    // The client registers at every start: only what is missing or
    // different is written, since every write rewrites the whole store.
    for (const RegistryEntry& e : RegistrationEntries(modulePath)) {
      // Key-only entries such as Insertable or Programmable need no value; every other entry is
      // compared as a string, including the default value when the name is empty.
      bool onlyKey = e.name.empty() && e.value.empty();
      if (reg.OpenKey(e.key, false) &&
          (onlyKey || (reg.ValueExists(e.name) && reg.ReadString(e.name) == e.value))) {
        reg.CloseKey();
        continue;
      }
      // A key that cannot be opened for writing ends registration at once, and the entries before
      // it stay written.
      if (!reg.OpenKey(e.key, true)) return ZINTRA_E_FAIL;
      if (!onlyKey) reg.WriteString(e.name, e.value);
      reg.CloseKey();
    }
  } catch (const platform::Exception&) {
    return ZINTRA_E_FAIL;
  }
  return ZINTRA_S_OK;
}

ZHRESULT UnregisterServer() {
  try {
    platform::TRegistry reg;
    reg.RootKey = platform::TRootKey::HKEY_CLASSES_ROOT;
    for (const RegistryEntry& e : RegistrationEntries("")) {
      if (!reg.OpenKey(e.key, false)) continue;
      // Keys themselves are left in place; only the value named by the entry is removed, which is
      // the default value when the name is empty.
      reg.DeleteValue(e.name);
      reg.CloseKey();
    }
  } catch (const platform::Exception&) {
    return ZINTRA_E_FAIL;
  }
  return ZINTRA_S_OK;
}

}  // namespace picture_object
