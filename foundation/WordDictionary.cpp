/*
 * Looks a word up in a password-protected zip dictionary. The word is lower-cased and trimmed, the
 * file is checked to be a regular file, and the archive is opened with the configured password.
 * Each member whose listed size is all digits is extracted in turn, and the first one holding the
 * key gives the entry. The entry is cut at the next "***" or 2047 bytes, then formatted, or
 * returned raw for a phrase.
 */
#include "foundation/WordDictionary.h"

#include <sys/stat.h>

#include "foundation/AnsiText.h"
#include "foundation/ConfigFile.h"
#include "foundation/ProtocolWords.h"
#include "foundation/VORUnZip.h"
#include "platform/AnsiCase.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"

namespace foundation {

namespace {

// The dictionary's key text goes with the dictionary file: its password is
// the 13 characters from the 8th on.
constexpr char kDictionaryKeyText[] =
    "TAVRELDEngWordDictionaryKey-2007-QuillaryWordLookupData-Version001";
static_assert(sizeof(kDictionaryKeyText) - 1 == 66, "the key text is 66 characters");

// Byte cap handed to CutAnsiBytes for each extracted entry.
constexpr std::size_t kMaxEntryBytes = 2047;

// Strips only blanks, not tabs; an empty or all-blank string gives "".
AnsiString Trim(const AnsiString& s) {
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

}  // namespace

AnsiString DefaultDictionaryPassword() {
  return AnsiString(kDictionaryKeyText).substr(7, 13);
}

AnsiString GetDictionaryPassword() {
  return ReadConfig(CFGFORMSETING, "DictionaryPassword", DefaultDictionaryPassword());
}

// Example: "\ncat [kat] small animal" becomes " cat [kat] small animal"; open=5, close=9, head
// "cat", pronunciation "kat", meaning from index 11, skipping the blank after ']'. Without '[' the
// head word is the whole trimmed entry.
void SplitDictionaryEntry(const AnsiString& entry, AnsiString& headWord, AnsiString& pronunciation,
                          AnsiString& meaning) {
  AnsiString e = entry;
  for (char& c : e)
    if (c == '\n' || c == '\r') c = ' ';
  const std::size_t open = e.find('[');
  const std::size_t close = e.find(']');
  headWord = Trim(e.substr(0, open));
  pronunciation.clear();
  meaning.clear();
  if (open != std::string::npos && close != std::string::npos && close > open)
    pronunciation = e.substr(open + 1, close - open - 1);
  if (close != std::string::npos && close + 2 <= e.size()) meaning = e.substr(close + 2);
}

AnsiString LookupWord(const AnsiString& dictionaryFile, const AnsiString& wordIn) {
  // Stays " " when no member holds the key, unlike the "" returned for a missing file.
  AnsiString answer = " ";
  AnsiString word;
  for (std::size_t i = 0; i < wordIn.size(); ++i) {
    const char c = wordIn[i];
    if (c == '\n' || c == '\r') continue;
    // Only ASCII letters fold: a two-byte character is kept whole, as its
    // trail byte may look like a capital letter.
    if (platform::IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < wordIn.size()) {
      word.append(wordIn, i++, 2);
      continue;
    }
    word += platform::AsciiLower(c);
  }
  word = Trim(word);
  const bool single = word.find(' ') == std::string::npos;
  // The leading line feed makes a match start an entry, and the trailing blank stops "cat" from
  // matching "catalog".
  const AnsiString key = "\n" + word + " ";
  struct stat st;
  if (::stat(platform::ToSysPath(dictionaryFile).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return {};

  VORLIB::TVORUnZip zip;
  zip.SetSignatureMode(0);
  zip.SetPassword(GetDictionaryPassword());
  zip.SetZipFileName(dictionaryFile);
  zip.RefreshFileList();
  const int count = zip.SizeList().Count();
  for (int i = 0; i < count; ++i) {
    const AnsiString& size = zip.SizeList()[i];
    if (size.empty() || size.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string text;
    if (!zip.ExtractFileToStream(text, i)) continue;
    const std::size_t p = text.find(key);
    if (p == std::string::npos) continue;
    std::size_t end = text.find("***", p);
    AnsiString entry = CutAnsiBytes(
        std::string_view(text).substr(p, end == std::string::npos ? std::string::npos : end - p),
        kMaxEntryBytes);
    // Only a single word is reformatted; a phrase returns the raw entry.
    if (single) {
      AnsiString head, pron, meaning;
      SplitDictionaryEntry(entry, head, pron, meaning);
      answer = head + "\n[ " + pron + " ]\n    " + meaning;
    } else {
      answer = entry;
    }
    // The first member that holds the key wins.
    break;
  }
  // A raw entry begins with the key's line feed, which is dropped here.
  if (!answer.empty() && answer.front() == '\n') answer.erase(0, 1);
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer;
}

}  // namespace foundation
