/*
 * Converts between raw bytes and text in hexadecimal, Base64, UU and XX forms through a registry
 * of format objects looked up by numeric id. StrTo encodes bytes as text, ToStr decodes text back
 * to bytes, and IsValid checks input first, its ToStr flag choosing the decoding direction. The
 * free functions normalise the length, resolve fmtDEFAULT to the process-wide default, find the
 * format under the registry mutex, validate and then convert. The registry starts with six
 * built-in objects, and RegisterStringFormats replaces an entry with the same id or appends a new
 * one.
 */
#include "dbengine/storage/cipher/StringFormat.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "dbengine/storage/cipher/CoderExceptions.h"
#include "platform/Base64.h"

namespace dbengine {

namespace {

// Each table starts with its digits, 16 for hex and 64 for the others, followed by the prefix,
// padding and separator characters that text validation accepts. Both hex tables list both letter
// cases, so decoding accepts either.
const char kHexTable[] = "0123456789ABCDEFX$ abcdefhHx()[]{},;:-_/\\*+\"'\t\n\r";
const char kHexLTable[] = "0123456789abcdefX$ ABCDEFhHx()[]{},;:-_/\\*+\"'\t\n\r";
const char kMime64Table[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= $()[]{},;:-_\\*\"'\t\n\r";
const char kUUTable[] = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_ \t\n\r";
const char kXXTable[] =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz \"()[]'\t\n\r";

// Pins the table lengths, so digit lookups over the first 16 or 64 characters stay inside the
// alphabet.
static_assert(sizeof(kHexTable) - 1 == 48 && sizeof(kHexLTable) - 1 == 48);
static_assert(sizeof(kMime64Table) - 1 == 85 && sizeof(kUUTable) - 1 == 68);
static_assert(sizeof(kXXTable) - 1 == 74);

// strchr also finds the terminating NUL, so '\0' is excluded explicitly, else a NUL byte would
// pass as a table character.
bool InTable(const char* table, char c) {
  return c != '\0' && std::strchr(table, c) != nullptr;
}

bool AllInTable(const char* table, const char* Value, int32_t Len) {
  for (int32_t i = 0; i < Len; ++i)
    if (!InTable(table, Value[i])) return false;
  return true;
}

// Value of c among the first Digits characters of table, or -1.
int DigitValue(const char* table, int digits, char c) {
  // memchr stops after digits characters, so separators listed later in the table give -1.
  const void* p = std::memchr(table, c, digits);
  return p ? int(static_cast<const char*>(p) - table) : -1;
}

[[noreturn]] void RaiseInvalidInput(const TStringFormat& format) {
  throw EStringFormat("Input is not an valid " + format.Name() + " Format.");
}

int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// --- TStringFormat ---------------------------------------------------------

AnsiString TStringFormat::ToStr(const char* Value, int32_t Len) const {
  // Base copy format: bytes pass through unchanged, and a negative length gives an empty string.
  return AnsiString(Value, Len > 0 ? size_t(Len) : 0);
}
AnsiString TStringFormat::StrTo(const char* Value, int32_t Len) const {
  return AnsiString(Value, Len > 0 ? size_t(Len) : 0);
}
AnsiString TStringFormat::Name() const {
  // Only the base class itself, with the copy id, gets the descriptive name; every other class
  // reports its short class name.
  if (Format() == fmtCOPY && std::strcmp(ClassName(), "TStringFormat") == 0)
    return "copy Input to Output";
  return GetShortClassName(ClassName());
}
bool TStringFormat::IsValid(const char*, int32_t, bool) const {
  return true;
}

// --- HEX -------------------------------------------------------------------

const char* TStringFormat_HEX::CharTable() const {
  return kHexTable;
}
AnsiString TStringFormat_HEX::Name() const {
  return "Hexadecimal";
}

AnsiString TStringFormat_HEX::StrTo(const char* Value, int32_t Len) const {
  const char* digits = CharTable();
  // Twice a length near the int32 limit does not fit an int32: index in size_t.
  const size_t count = size_t(std::max(Len, 0));
  AnsiString result;
  result.resize(count * 2);
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = uint8_t(Value[i]);
    // High nibble first: byte 0x3C becomes "3C" here and "3c" through the lowercase table, since
    // only CharTable differs.
    result[2 * i] = digits[b >> 4];
    result[2 * i + 1] = digits[b & 15];
  }
  return result;
}

// Pairs hex digits and skips every other character. The first X, x or $ discards whatever was
// decoded before it and restarts pairing; later ones are ignored. An unpaired last digit is
// dropped. Example: "12 $AB" gives the single byte 0xAB.
AnsiString TStringFormat_HEX::ToStr(const char* Value, int32_t Len) const {
  AnsiString result;
  bool prefixSeen = false;
  int half = -1;
  for (int32_t i = 0; i < Len; ++i) {
    char c = Value[i];
    if (c == 'X' || c == 'x' || c == '$') {
      if (!prefixSeen) {
        prefixSeen = true;
        result.clear();
        half = -1;
      }
      continue;
    }
    int v = HexNibble(c);
    if (v < 0) continue;
    if (half < 0) {
      half = v;
    } else {
      result += char((half << 4) | v);
      half = -1;
    }
  }
  return result;
}

// Encoding accepts any bytes; decoding only needs every character in the table, since ToStr skips
// non-digits.
bool TStringFormat_HEX::IsValid(const char* Value, int32_t Len, bool ToStr) const {
  return !ToStr || AllInTable(CharTable(), Value, Len);
}

const char* TStringFormat_HEXL::CharTable() const {
  return kHexLTable;
}
AnsiString TStringFormat_HEXL::Name() const {
  return "Hexadecimal lowercase";
}

// --- MIME Base 64 ----------------------------------------------------------

const char* TStringFormat_MIME64::CharTable() const {
  return kMime64Table;
}
AnsiString TStringFormat_MIME64::Name() const {
  return "MIME Base 64";
}

// The framework's own Base 64: no line breaks written; on reading, every
// character outside the alphabet is skipped and "=" closes a group, so texts
// written back to back decode to their bytes back to back.
AnsiString TStringFormat_MIME64::StrTo(const char* Value, int32_t Len) const {
  return platform::Base64Encode(Value, size_t(std::max(Len, 0)), false);
}

AnsiString TStringFormat_MIME64::ToStr(const char* Value, int32_t Len) const {
  AnsiString result;
  platform::Base64DecodeTo(Value, size_t(std::max(Len, 0)), result);
  return result;
}

// --- UU and XX -------------------------------------------------------------

const char* TStringFormat_UU::CharTable() const {
  return kUUTable;
}
AnsiString TStringFormat_UU::Name() const {
  return "UU Coding";
}
const char* TStringFormat_XX::CharTable() const {
  return kXXTable;
}
AnsiString TStringFormat_XX::Name() const {
  return "XX Coding";
}

// Writes lines of at most 45 bytes with no break between them, each a count digit then four digits
// per three bytes, missing bytes of the last group taken as zero. Example: 50 bytes give a line
// with count 45 and 60 digits, then one with count 5 and 8 digits.
AnsiString TStringFormat_UU::StrTo(const char* Value, int32_t Len) const {
  const char* digits = CharTable();
  auto p = reinterpret_cast<const uint8_t*>(Value);
  AnsiString result;
  for (int32_t pos = 0; pos < Len; pos += 45) {
    int32_t count = std::min(45, Len - pos);
    result += digits[count];
    for (int32_t g = 0; g < count; g += 3) {
      uint32_t v = uint32_t(p[pos + g]) << 16;
      if (g + 1 < count) v |= uint32_t(p[pos + g + 1]) << 8;
      if (g + 2 < count) v |= p[pos + g + 2];
      for (int k = 3; k >= 0; --k) result += digits[(v >> (6 * k)) & 63];
    }
  }
  return result;
}

namespace {

// Walks the lines of UU or XX text. Returns false on the first malformed line;
// with Out set, appends the decoded bytes.
//
// The encoder writes its lines back to back, each a count character and then
// the groups of four digits, with no line break between them. So a line has to
// start right where the previous one ended (or at the start of the text): a
// separator there, a line break included, is not a count and the text is
// refused. Separators are only skipped between the digits of a line, and the
// text has to end right after the last digit of a line.
bool WalkUULines(const char* table, const char* Value, int32_t Len, AnsiString* Out) {
  int32_t i = 0;
  while (i < Len) {
    // A count is a digit value from 0 to 45; count 0 is an empty line made of the count character
    // alone.
    int count = DigitValue(table, 64, Value[i++]);
    if (count < 0 || count > 45) return false;
    // Digits needed: count rounded up to whole groups of three, times four. Count 5 needs 8 digits
    // and yields 6 bytes, of which only 5 are kept; bytes never receives more than 45.
    int chars = (count + 2) / 3 * 4;
    uint8_t bytes[48];
    int produced = 0;
    uint32_t v = 0;
    for (int k = 0; k < chars; ++k) {
      while (i < Len && DigitValue(table, 64, Value[i]) < 0 && InTable(table, Value[i])) ++i;
      if (i >= Len) return false;
      int d = DigitValue(table, 64, Value[i++]);
      if (d < 0) return false;
      v = (v << 6) | uint32_t(d);
      if (k % 4 == 3) {
        bytes[produced++] = uint8_t(v >> 16);
        bytes[produced++] = uint8_t(v >> 8);
        bytes[produced++] = uint8_t(v);
        v = 0;
      }
    }
    if (Out) Out->append(reinterpret_cast<const char*>(bytes), size_t(count));
  }
  return true;
}

}  // namespace

AnsiString TStringFormat_UU::ToStr(const char* Value, int32_t Len) const {
  AnsiString result;
  if (!WalkUULines(CharTable(), Value, Len, &result)) RaiseInvalidInput(*this);
  return result;
}

// Checks the alphabet first, then walks the structure without output; FormatToStr then calls
// ToStr, which walks the text a second time.
bool TStringFormat_UU::IsValid(const char* Value, int32_t Len, bool ToStr) const {
  if (!ToStr) return true;
  const char* table = CharTable();
  return AllInTable(table, Value, Len) && WalkUULines(table, Value, Len, nullptr);
}

// --- class objects and registry --------------------------------------------

namespace {

// The built-in format objects live for the whole program; the registry and the StringFormatClass_
// accessors hand out their addresses.
const TStringFormat kCopy;
const TStringFormat_HEX kHex;
const TStringFormat_HEXL kHexL;
const TStringFormat_MIME64 kMime64;
const TStringFormat_UU kUU;
const TStringFormat_XX kXX;

struct FormatRegistry {
  std::mutex Lock;
  std::vector<TStringFormatClass> Classes;
  FormatRegistry() { Classes = {&kCopy, &kHex, &kHexL, &kMime64, &kUU, &kXX}; }
};

// Created on first call and shared by every lookup and registration; its mutex guards Classes.
FormatRegistry& Registry() {
  static FormatRegistry registry;
  return registry;
}

// Process-wide default used for fmtDEFAULT; being atomic, it is read without the registry lock.
std::atomic<int32_t> gDefaultFormat{fmtMIME64};

// fmtDEFAULT is resolved before the scan; the first entry whose Format() matches wins, and an
// unknown id gives nullptr.
TStringFormatClass FindFormat(int32_t Format) {
  if (Format == fmtDEFAULT) Format = gDefaultFormat.load();
  FormatRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  for (TStringFormatClass c : r.Classes)
    if (c->Format() == Format) return c;
  return nullptr;
}

TStringFormatClass RequireFormat(int32_t Format) {
  TStringFormatClass c = FindFormat(Format);
  if (!c) {
    char text[64];
    std::snprintf(text, sizeof text, "String Format \"%d\" not exists.",
                  Format == fmtDEFAULT ? gDefaultFormat.load() : Format);
    throw EStringFormat(text);
  }
  return c;
}

// A null pointer gives 0 whatever Len says; a negative Len means a NUL-terminated string.
int32_t EffectiveLength(const char* Value, int32_t Len) {
  if (!Value) return 0;
  return Len < 0 ? int32_t(std::strlen(Value)) : Len;
}

}  // namespace

TStringFormatClass StringFormatClass_COPY() {
  return &kCopy;
}
TStringFormatClass StringFormatClass_HEX() {
  return &kHex;
}
TStringFormatClass StringFormatClass_HEXL() {
  return &kHexL;
}
TStringFormatClass StringFormatClass_MIME64() {
  return &kMime64;
}
TStringFormatClass StringFormatClass_UU() {
  return &kUU;
}
TStringFormatClass StringFormatClass_XX() {
  return &kXX;
}

// Null entries and entries claiming fmtDEFAULT are skipped. A known id is replaced in place,
// keeping its position in the list; a new id goes at the end. If StringFormats lists one id twice,
// the later entry wins.
void RegisterStringFormats(const TStringFormatClass* StringFormats, int32_t Count) {
  FormatRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  for (int32_t i = 0; i < Count; ++i) {
    TStringFormatClass c = StringFormats[i];
    if (!c || c->Format() == fmtDEFAULT) continue;
    bool replaced = false;
    for (auto& existing : r.Classes) {
      if (existing->Format() == c->Format()) {
        existing = c;
        replaced = true;
        break;
      }
    }
    if (!replaced) r.Classes.push_back(c);
  }
}

TStringFormatClass StringFormat(int32_t Format) {
  return FindFormat(Format);
}

// Appends to Strings without clearing it, in registry order, under the lock.
void GetStringFormats(std::vector<std::pair<AnsiString, TStringFormatClass>>* Strings) {
  if (!Strings) return;
  FormatRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  for (TStringFormatClass c : r.Classes) Strings->emplace_back(c->Name(), c);
}

int32_t DefaultStringFormat() {
  return gDefaultFormat.load();
}

// Only a registered id other than fmtDEFAULT is taken. Anything else resets the default to MIME64
// and returns fmtDEFAULT when that was passed, else 0. Example: an unregistered id 99 returns 0
// and leaves MIME64 as the default.
int32_t SetDefaultStringFormat(int32_t Format) {
  if (Format != fmtDEFAULT && FindFormat(Format)) {
    gDefaultFormat = Format;
    return Format;
  }
  gDefaultFormat = fmtMIME64;
  return Format == fmtDEFAULT ? fmtDEFAULT : 0;
}

AnsiString StrToFormat(const char* Value, int32_t Len, int32_t Format) {
  Len = EffectiveLength(Value, Len);
  // Empty input or fmtNONE gives an empty result before any lookup, so neither throws even for an
  // unknown format.
  if (Len == 0 || Format == fmtNONE) return AnsiString();
  // An unknown id throws EStringFormat; IsValid with false checks the bytes in the encoding
  // direction.
  TStringFormatClass c = RequireFormat(Format);
  if (!c->IsValid(Value, Len, false))
    throw EStringFormat("Input can not be convert to " + c->Name() + " Format.");
  return c->StrTo(Value, Len);
}

AnsiString FormatToStr(const char* Value, int32_t Len, int32_t Format) {
  Len = EffectiveLength(Value, Len);
  if (Len == 0 || Format == fmtNONE) return AnsiString();
  TStringFormatClass c = RequireFormat(Format);
  // Same steps in the decoding direction; text the format rejects raises the invalid-input error.
  if (!c->IsValid(Value, Len, true)) RaiseInvalidInput(*c);
  return c->ToStr(Value, Len);
}

AnsiString ConvertFormat(const char* Value, int32_t Len, int32_t FromFormat, int32_t ToFormat) {
  // fmtNONE on either side gives an empty result before the length is even taken.
  if (FromFormat == fmtNONE || ToFormat == fmtNONE) return AnsiString();
  Len = EffectiveLength(Value, Len);
  // Equal formats return a copy of the input without validating it. Otherwise the text passes
  // through raw bytes, decoded with FromFormat and then encoded with ToFormat, and either step can
  // throw.
  if (FromFormat == ToFormat) return AnsiString(Value, size_t(Len));
  AnsiString bytes = FormatToStr(Value, Len, FromFormat);
  return StrToFormat(bytes.data(), int32_t(bytes.size()), ToFormat);
}

bool IsValidFormat(const char* Value, int32_t Len, int32_t Format) {
  Len = EffectiveLength(Value, Len);
  // Empty input counts as valid for any id, even an unregistered one; non-empty input with an
  // unknown id is reported invalid rather than thrown.
  if (Len == 0) return true;
  TStringFormatClass c = FindFormat(Format);
  return c && c->IsValid(Value, Len, true);
}

bool IsValidString(const char* Value, int32_t Len, int32_t Format) {
  Len = EffectiveLength(Value, Len);
  if (Len == 0) return true;
  // Same check in the encoding direction: whether these raw bytes can be written in the format.
  TStringFormatClass c = FindFormat(Format);
  return c && c->IsValid(Value, Len, false);
}

}  // namespace dbengine
