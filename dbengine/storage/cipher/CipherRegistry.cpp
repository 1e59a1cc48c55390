/*
 * Keeps two process-wide lists of named classes, one for ciphers and one for hashes, each a
 * Registry behind its own mutex, and exposes them through thin free functions. Register adds or
 * updates an entry, Find turns a typed name into a class, NameOf goes the other way, and List
 * hands out copies so callers never iterate under the lock. The cipher list is seeded with
 * TCipher_Rijndael on first use, while the hash list starts empty. Default classes live in atomics
 * and fall back to fixed classes while unset. CipherLibrarySelfTest runs the table check and the
 * built-in self tests once per process.
 */
#include "dbengine/storage/cipher/CipherRegistry.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "dbengine/storage/cipher/Checksum.h"
#include "dbengine/storage/cipher/CipherRijndael.h"
#include "dbengine/storage/cipher/CoderUtil.h"
#include "dbengine/storage/cipher/HashMD4.h"
#include "platform/AnsiCase.h"

namespace dbengine {

namespace {

using platform::SameText;

// The name a class is registered under when none is given: "TCipher_Rijndael"
// gives "Rijndael", a class name without "_" loses only its leading "T".
AnsiString NameFromClass(const char* className) {
  AnsiString name(className);
  if (!name.empty() && name[0] == 'T') name.erase(0, 1);
  return GetShortClassName(name.c_str());
}

// One registry of Name=Description entries per class family.
template <class Entry, class Class>
struct Registry {
  std::mutex Lock;
  std::vector<Entry> Entries;

  // Returns false only for a null class. The name is trimmed, or derived from the class name when
  // empty, before the lock is taken. A class already listed keeps its place and gets the new name
  // and description, so one class never has two entries.
  bool Register(Class cls, const AnsiString& name, const AnsiString& description) {
    if (!cls) return false;
    AnsiString n = Trim(name);
    if (n.empty()) n = NameFromClass(cls->ClassName);
    std::lock_guard<std::mutex> lock(Lock);
    for (auto& e : Entries)
      if (e.Class == cls) {
        e.Name = n;
        e.Description = description;
        return true;
      }
    Entries.push_back(Entry{n, description, cls});
    return true;
  }

  bool Unregister(Class cls) {
    std::lock_guard<std::mutex> lock(Lock);
    // remove_if moves the kept entries forward in order, and erase drops the tail, so the result
    // is true exactly when the class had an entry.
    auto end = std::remove_if(Entries.begin(), Entries.end(),
                              [&](const Entry& e) { return e.Class == cls; });
    bool removed = end != Entries.end();
    Entries.erase(end, Entries.end());
    return removed;
  }

  // Returns a copy taken under the lock, so callers can walk it while other threads register.
  std::vector<Entry> List() {
    std::lock_guard<std::mutex> lock(Lock);
    return Entries;
  }

  // The typed name is shortened too, so "TCipher_Rijndael" and "Rijndael" look up alike. Short
  // class names are tried on every entry before any registered name, so a registered name equal to
  // another class's short name finds that other class.
  Class Find(const AnsiString& name) {
    AnsiString n = GetShortClassName(name.c_str());
    std::lock_guard<std::mutex> lock(Lock);
    for (auto& e : Entries)
      if (SameText(GetShortClassName(e.Class->ClassName), n)) return e.Class;
    for (auto& e : Entries)
      if (SameText(e.Name, n)) return e.Class;
    return nullptr;
  }

  // A class that is not listed still gets its short class name, and null gives an empty string.
  AnsiString NameOf(Class cls) {
    std::lock_guard<std::mutex> lock(Lock);
    for (auto& e : Entries)
      if (e.Class == cls) return e.Name;
    return cls ? GetShortClassName(cls->ClassName) : AnsiString();
  }
};

// Built on the first call by thread-safe static initialisation and never freed, so it stays valid
// during process exit. The engine's cipher is registered with an empty name, which becomes
// "Rijndael".
Registry<TCipherEntry, TCipherClass>& Ciphers() {
  static Registry<TCipherEntry, TCipherClass>* r = [] {
    auto* reg = new Registry<TCipherEntry, TCipherClass>;
    reg->Register(TCipher_Rijndael::ClassType(), "", "");
    return reg;
  }();
  return *r;
}

Registry<THashEntry, THashClass>& Hashes() {
  // Starts empty: no hash class is registered here.
  static auto* r = new Registry<THashEntry, THashClass>;
  return *r;
}

// Null means unset. The Default...Class functions then return their fixed fallback, and setting
// nullptr restores it.
std::atomic<TCipherClass> gDefaultCipher{nullptr};
std::atomic<THashClass> gDefaultHash{nullptr};

}  // namespace

bool RegisterCipher(TCipherClass Class, const AnsiString& Name, const AnsiString& Description) {
  return Ciphers().Register(Class, Name, Description);
}
bool UnregisterCipher(TCipherClass Class) {
  return Ciphers().Unregister(Class);
}
std::vector<TCipherEntry> CipherList() {
  return Ciphers().List();
}
void CipherNames(std::vector<std::pair<AnsiString, TCipherClass>>* Strings) {
  if (!Strings) return;
  // Appends to Strings without clearing it, in registration order, from a copy of the list.
  for (auto& e : Ciphers().List()) Strings->emplace_back(e.Name, e.Class);
}
TCipherClass GetCipherClass(const AnsiString& Name) {
  return Ciphers().Find(Name);
}
AnsiString GetCipherName(TCipherClass Class) {
  return Ciphers().NameOf(Class);
}
TCipherClass DefaultCipherClass() {
  TCipherClass c = gDefaultCipher.load();
  return c ? c : TCipher_Rijndael::ClassType();
}
void SetDefaultCipherClass(TCipherClass Class) {
  gDefaultCipher = Class;
}
void RaiseCipherException(int32_t Errorcode, const AnsiString& Msg) {
  throw ECipherException(Errorcode, Msg);
}

bool RegisterHash(THashClass Class, const AnsiString& Name, const AnsiString& Description) {
  return Hashes().Register(Class, Name, Description);
}
bool UnregisterHash(THashClass Class) {
  return Hashes().Unregister(Class);
}
std::vector<THashEntry> HashList() {
  return Hashes().List();
}
void HashNames(std::vector<std::pair<AnsiString, THashClass>>* Strings) {
  if (!Strings) return;
  for (auto& e : Hashes().List()) Strings->emplace_back(e.Name, e.Class);
}
THashClass GetHashClass(const AnsiString& Name) {
  return Hashes().Find(Name);
}
AnsiString GetHashName(THashClass Class) {
  return Hashes().NameOf(Class);
}
THashClass DefaultHashClass() {
  THashClass c = gDefaultHash.load();
  return c ? c : THash_RipeMD256::ClassType();
}
void SetDefaultHashClass(THashClass Class) {
  gDefaultHash = Class;
}

bool CipherLibrarySelfTest() {
  static const bool ok = [] {
    bool result = InitTestIsOk();
    // Each test is written as Test() && result so that a failure does not skip the later tests.
    // The lambda runs once and its result is kept for the process.
    result = TCipher_Rijndael::SelfTest() && result;
    for (THashClass c : {THash_MD4::ClassType(), THash_RipeMD256::ClassType(),
                         THash_XOR32::ClassType(), THash_CRC32::ClassType()})
      result = THash::SelfTest(c) && result;
    return result;
  }();
  return ok;
}

}  // namespace dbengine
