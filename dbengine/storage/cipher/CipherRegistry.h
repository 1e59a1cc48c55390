#pragma once
// Registries of cipher and hash classes: short names (Name=Description
// entries) mapped to classes, with a default class for each.
//
// Process-wide: register at start-up; lookups may then run from any thread
// (a lock guards each registry).

#include <vector>

#include "dbengine/storage/cipher/Cipher.h"

namespace dbengine {

struct TCipherEntry {
  AnsiString Name;
  AnsiString Description;
  TCipherClass Class;
};
struct THashEntry {
  AnsiString Name;
  AnsiString Description;
  THashClass Class;
};

bool RegisterCipher(TCipherClass Class, const AnsiString& Name, const AnsiString& Description);
bool UnregisterCipher(TCipherClass Class);
// A copy of the registry's entries, in order.
std::vector<TCipherEntry> CipherList();
void CipherNames(std::vector<std::pair<AnsiString, TCipherClass>>* Strings);
TCipherClass GetCipherClass(const AnsiString& Name);
AnsiString GetCipherName(TCipherClass Class);
TCipherClass DefaultCipherClass();
void SetDefaultCipherClass(TCipherClass Class);
[[noreturn]] void RaiseCipherException(int32_t Errorcode, const AnsiString& Msg);

bool RegisterHash(THashClass Class, const AnsiString& Name, const AnsiString& Description);
bool UnregisterHash(THashClass Class);
std::vector<THashEntry> HashList();
void HashNames(std::vector<std::pair<AnsiString, THashClass>>* Strings);
THashClass GetHashClass(const AnsiString& Name);
AnsiString GetHashName(THashClass Class);
THashClass DefaultHashClass();
void SetDefaultHashClass(THashClass Class);

// Runs the self tests of the library's cipher and hash classes once per
// process and returns the result; call it at start-up.
bool CipherLibrarySelfTest();

}  // namespace dbengine
