#pragma once
// The English word dictionary (EngWord.dic in the program folder): a zip
// archive with a password whose entries are code page 936 texts; each
// dictionary entry starts at a line feed with the head word in lower case, a
// blank, the pronunciation in square brackets and the meaning, and ends at
// the next "***".
//
// The archive's password is the setting CFGFORMSETING/DictionaryPassword;
// without it the password that ships with the dictionary is used.
// Thread-safe (each lookup opens the archive on its own).

#include "platform/Exception.h"

namespace foundation {

using platform::AnsiString;

// The formatted entry; " " when no entry holds the word; "" when the
// dictionary file does not exist.
AnsiString LookupWord(const AnsiString& dictionaryFile, const AnsiString& word);
void SplitDictionaryEntry(const AnsiString& entry, AnsiString& headWord, AnsiString& pronunciation,
                          AnsiString& meaning);
AnsiString GetDictionaryPassword();
// The password that ships with the dictionary (the setting's default).
AnsiString DefaultDictionaryPassword();

}  // namespace foundation
