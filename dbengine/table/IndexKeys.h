#pragma once
// Index definitions of a physical table and the key parts compiled from them.
// An index orders record numbers by the keys of their records; the one order
// of a table is TVizuDataManager::CompareIndexKeys, which walks the key parts
// below. Kept apart from DataManager.h so the compare's hot loop stays small.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Exception.h"

namespace dbengine {

// The options of an index definition, stored as one byte.
using TIndexOptions = uint8_t;
inline constexpr TIndexOptions ixPrimary = 1;
inline constexpr TIndexOptions ixUnique = 2;
inline constexpr TIndexOptions ixDescending = 4;
inline constexpr TIndexOptions ixCaseInsensitive = 8;
inline constexpr TIndexOptions ixExpression = 16;
inline constexpr TIndexOptions ixNonMaintained = 32;

// The field number an index uses for the record id.
inline constexpr int32_t kRecordIdFieldNo = -1;

// One index definition (stored form in <table>.idx).
struct IndexHeaderType {
  platform::AnsiString Name;
  std::vector<int32_t> FieldNumbers;         // kRecordIdFieldNo = the record id
  std::vector<uint8_t> AscendingBits;        // (n + 7) / 8 bytes, bit k = key field k ascending
  std::vector<uint8_t> CaseInsensitiveBits;  // same size
  bool CaseInsensitiveAll = false;
  bool DescendingAll = false;
  TIndexOptions Options = 0;

  int32_t FieldCount() const { return static_cast<int32_t>(FieldNumbers.size()); }
  bool Ascending(int32_t k) const { return Bit(AscendingBits, k); }
  bool CaseInsensitive(int32_t k) const { return Bit(CaseInsensitiveBits, k); }
  static bool Bit(const std::vector<uint8_t>& bits, int32_t k) {
    const auto byte = static_cast<size_t>(k) / 8;
    return byte < bits.size() && (bits[byte] >> (k % 8) & 1) != 0;
  }
  static void SetBit(std::vector<uint8_t>& bits, int32_t k, bool value) {
    const auto byte = static_cast<size_t>(k) / 8;
    if (byte >= bits.size()) bits.resize(byte + 1, 0);
    const auto mask = static_cast<uint8_t>(1u << (k % 8));
    bits[byte] =
        value ? static_cast<uint8_t>(bits[byte] | mask) : static_cast<uint8_t>(bits[byte] & ~mask);
  }
};

// Options of the comparison that only key searches use; builds, checks and
// record changes compare with the defaults.
struct TKeyCompareOptions {
  bool CaseInsensitive = false;  // make every string field case-insensitive
  bool Partial = false;          // strings compare only as many characters as B (the key) has
  int32_t KeyFieldCount = -1;    // compare only the first k key fields (-1: all)
};

// Names of the index kinds: "@" + record-id name is index 0; "@" and "@@" +
// field name are automatic; "$..." indexes are temporary (never stored).
inline bool IsTemporaryIndexName(const platform::AnsiString& name) {
  return !name.empty() && name[0] == '$';
}
inline bool IsAutoIndexName(const platform::AnsiString& name) {
  return !name.empty() && name[0] == '@';
}

// A key field as the compare walks it: where the value lies in a record
// image, its null bit, its type and direction.
struct TIndexKeyPart {
  int32_t FieldNo = kRecordIdFieldNo;
  uint8_t Type = 0;  // TFieldType; 0 for the record id
  int32_t Offset = 0;
  int32_t Width = 0;
  int32_t NullByte = 0;  // offset of the null flag's byte in the record
  uint8_t NullMask = 0;
  bool Ascending = true;
  bool CaseInsensitive = false;
};

// How the key prefixes of an index are made (IndexPrefix.cpp). A key prefix
// is a 64-bit number kept beside each entry of an index's order: when the
// prefixes of two records differ, the smaller one's record comes first in the
// index (the prefix follows the order of the first key field, nulls and
// direction included); equal prefixes tell nothing unless Exact. 0 means "no
// prefix" (a text that the prefix cannot hold): such an entry is compared by
// its record.
struct TKeyPrefixRule {
  enum TKind : uint8_t {
    pkNone,  // no prefix for this index
    pkRecordId,
    pkSmallint,
    pkInteger,  // ftInteger, ftDate, ftTime
    pkLargeint,
    pkWord,
    pkBoolean,
    pkFloat,  // ftFloat, ftCurrency
    pkDateTime,
    pkAnsi,
    pkWide,
  };
  TKind Kind = pkNone;
  // Equal prefixes mean equal keys: the index has one key field and its
  // prefix holds the whole value.
  bool Exact = false;
  bool IsText() const { return Kind == pkAnsi || Kind == pkWide; }
};

}  // namespace dbengine
