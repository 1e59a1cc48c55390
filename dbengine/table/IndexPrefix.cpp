// The key prefixes kept beside the entries of an index (TKeyPrefixRule,
// IndexKeys.h): how they are made from a record, and the order check and
// searches that compare them before any record (operations of
// TVizuDataManager).
//
// A prefix is (marker << 56 | value), the marker 1 for a null and 2 for a
// value, the value a number of at most 56 bits that grows with the field's
// value in the key order (texts: the primary classes of their first seven
// characters, TvzCollation::PrimaryPrefix; 64-bit numbers: their top 56 bits
// in order). A descending field takes the complement, so that nulls come last
// there. No prefix made this way is 0, which stands for "no prefix".
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dbengine/table/Collation.h"
#include "dbengine/table/TableIndex.h"

namespace dbengine {
namespace {

constexpr uint64_t kNullMarker = uint64_t{1} << 56;
constexpr uint64_t kValueMarker = uint64_t{2} << 56;
constexpr uint64_t kSignBit = uint64_t{1} << 63;
// Characters of a text in its prefix.
constexpr int kTextPrefixLength = 7;

template <class T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Doubles in the compare's order: -0 equal to 0, every NaN after every
// number and equal to each other.
uint64_t DoubleValue(double d) {
  if (std::isnan(d)) return (uint64_t{1} << 56) - 1;
  if (d == 0) d = 0;
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  bits = (bits & kSignBit) != 0 ? ~bits : bits | kSignBit;
  return bits >> 8;
}

}  // namespace

TKeyPrefixRule TVizuDataManager::PrefixRule(const std::vector<TIndexKeyPart>& parts) {
  TKeyPrefixRule rule;
  if (parts.empty()) return rule;
  const TIndexKeyPart& p = parts[0];
  using R = TKeyPrefixRule;
  if (p.FieldNo == kRecordIdFieldNo) {
    rule.Kind = R::pkRecordId;
  } else {
    switch (p.Type) {
      case ftString:
        rule.Kind = R::pkAnsi;
        break;
      case ftWideString:
        rule.Kind = R::pkWide;
        break;
      case ftSmallint:
        rule.Kind = R::pkSmallint;
        break;
      case ftInteger:
      case ftDate:
      case ftTime:
        rule.Kind = R::pkInteger;
        break;
      case ftLargeint:
        rule.Kind = R::pkLargeint;
        break;
      case ftWord:
        rule.Kind = R::pkWord;
        break;
      case ftBoolean:
        rule.Kind = R::pkBoolean;
        break;
      case ftFloat:
      case ftCurrency:
        rule.Kind = R::pkFloat;
        break;
      case ftDateTime:
        rule.Kind = R::pkDateTime;
        break;
      default:
        return rule;  // takes no part in the order
    }
  }
  const bool whole = rule.Kind == R::pkRecordId || rule.Kind == R::pkSmallint ||
                     rule.Kind == R::pkInteger || rule.Kind == R::pkWord ||
                     rule.Kind == R::pkBoolean;
  rule.Exact = whole && parts.size() == 1;
  return rule;
}

uint64_t TVizuDataManager::KeyPrefix(const TTableIndex& index, const uint8_t* record) {
  using R = TKeyPrefixRule;
  const TKeyPrefixRule& rule = index.Prefix;
  if (rule.Kind == R::pkNone) return 0;
  const TIndexKeyPart& p = index.Parts[0];
  if (rule.Kind == R::pkRecordId) return kValueMarker | Load<uint32_t>(record + p.Offset);
  uint64_t prefix = kNullMarker;
  if ((record[p.NullByte] & p.NullMask) == 0) {
    const uint8_t* x = record + p.Offset;
    uint64_t value = 0;
    switch (rule.Kind) {
      case R::pkSmallint:
        value = static_cast<uint16_t>(Load<int16_t>(x)) ^ 0x8000u;
        break;
      case R::pkInteger:
        value = static_cast<uint32_t>(Load<int32_t>(x)) ^ 0x80000000u;
        break;
      case R::pkLargeint:
        value = (static_cast<uint64_t>(Load<int64_t>(x)) ^ kSignBit) >> 8;
        break;
      case R::pkWord:
        value = Load<uint16_t>(x);
        break;
      case R::pkBoolean:
        value = x[0] != 0 ? 1 : 0;
        break;
      case R::pkFloat:
        value = DoubleValue(Load<double>(x));
        break;
      case R::pkDateTime: {
        const double d = Load<double>(x);
        value = DoubleValue(std::isnan(d) ? d : std::nearbyint(d));
        break;
      }
      case R::pkAnsi: {
        const void* zero = std::memchr(x, 0, static_cast<size_t>(p.Width));
        const size_t length = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - x)
                                   : static_cast<size_t>(p.Width);
        if (!TvzCollation::Instance().PrimaryPrefix({reinterpret_cast<const char*>(x), length},
                                                    kTextPrefixLength, value))
          return 0;
        break;
      }
      case R::pkWide: {
        // The first characters are all the prefix looks at.
        char16_t text[kTextPrefixLength + 1];
        size_t units = 0;
        const size_t width = static_cast<size_t>(p.Width) / 2;
        while (units < width && units < static_cast<size_t>(kTextPrefixLength) + 1) {
          const auto c = static_cast<char16_t>(x[2 * units] | x[2 * units + 1] << 8);
          if (c == 0) break;
          text[units++] = c;
        }
        if (!TvzCollation::Instance().PrimaryPrefix(std::u16string_view(text, units),
                                                    kTextPrefixLength, value))
          return 0;
        break;
      }
      default:
        return 0;
    }
    prefix = kValueMarker | value;
  }
  return p.Ascending ? prefix : ~prefix;
}

uint64_t TVizuDataManager::SearchKeyPrefix(int32_t i, const uint8_t* key,
                                           const TKeyCompareOptions& options, bool& exact) {
  const TTableIndex& index = Index(i);
  exact = false;
  if (!index.PrefixesCurrent || index.Prefix.Kind == TKeyPrefixRule::pkNone) return 0;
  // A partial text compare equals texts of other lengths; a compare of no
  // field equals everything.
  if (options.Partial && index.Prefix.IsText()) return 0;
  if (options.KeyFieldCount == 0) return 0;
  exact = index.Prefix.Exact;
  return KeyPrefix(index, key);
}

void TVizuDataManager::RecordPrefixes(const TTableIndex& index, int32_t n,
                                      std::vector<uint64_t>& byRecord) {
  byRecord.assign(static_cast<size_t>(n), 0);
  if (index.Prefix.Kind == TKeyPrefixRule::pkNone) return;
  // In file order: the cache reads page after page.
  for (int32_t r = 0; r < n; ++r)
    byRecord[static_cast<size_t>(r)] = KeyPrefix(index, FCache->GetRecordDataPtr(r));
}

void TVizuDataManager::SetEntryPrefixes(TTableIndex& index, const std::vector<uint64_t>& byRecord) {
  TvzIndexOrder& order = index.Array;
  const int32_t n = order.Count();
  const int32_t* items = order.Data();
  uint64_t* prefixes = order.PrefixData();
  for (int32_t k = 0; k < n; ++k) {
    const int32_t r = items[k];
    prefixes[k] =
        r >= 0 && static_cast<size_t>(r) < byRecord.size() ? byRecord[static_cast<size_t>(r)] : 0;
  }
  index.PrefixesCurrent = true;
}

int32_t TVizuDataManager::FindOutOfOrder(int32_t i, bool byPrefixes) {
  const TTableIndex& index = Index(i);
  const TvzIndexOrder& items = index.Array;
  const int32_t n = std::min(FHeader.RecordCount, items.Count());
  if (n < 2) return -1;
  const bool prefixes =
      byPrefixes && index.PrefixesCurrent && index.Prefix.Kind != TKeyPrefixRule::pkNone;
  const bool exact = index.Prefix.Exact;
  // The previous record is compared from a copy: fetching the next one may
  // replace its page. It is copied only when records must be compared.
  FScratchRecord.resize(static_cast<size_t>(FGeometry.RecordSize));
  int32_t copied = -1;  // position whose record the copy holds
  for (int32_t k = 1; k < n; ++k) {
    if (prefixes) {
      const uint64_t a = items.Prefix(k - 1), b = items.Prefix(k);
      if (a != 0 && b != 0) {
        if (a < b) continue;
        if (a > b) return k;
        if (exact) continue;
      }
    }
    if (copied != k - 1)
      std::memcpy(FScratchRecord.data(), FCache->GetRecordDataPtr(items[k - 1]),
                  FScratchRecord.size());
    const uint8_t* current = FCache->GetRecordDataPtr(items[k]);
    if (CompareIndexKeys(i, FScratchRecord.data(), current) < 0) return k;
    std::memcpy(FScratchRecord.data(), current, FScratchRecord.size());
    copied = k;
  }
  return -1;
}

}  // namespace dbengine
