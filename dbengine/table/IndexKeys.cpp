// The key order of a table's indexes (CompareIndexKeys) and the key parts it
// walks, compiled once per index from its definition.
#include <cmath>
#include <cstring>

#include "dbengine/table/Collation.h"
#include "dbengine/table/StrCompare.h"
#include "dbengine/table/TableIndex.h"

namespace dbengine {
namespace {

template <class T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Doubles in a total order: a NaN (any payload) after every number, equal
// to another NaN, so a damaged value cannot break a sort or a search.
int OrderDouble(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return Order(a, b);
}

// Length of the zero-terminated text in a field of `width` bytes; a field
// without its terminator ends at its width.
size_t AnsiLength(const uint8_t* p, int32_t width) {
  const void* zero = std::memchr(p, 0, static_cast<size_t>(width));
  return zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - p)
              : static_cast<size_t>(width);
}

size_t WideLength(const uint8_t* p, int32_t width) {
  const size_t units = static_cast<size_t>(width) / 2;
  for (size_t i = 0; i < units; ++i)
    if (p[2 * i] == 0 && p[2 * i + 1] == 0) return i;
  return units;
}

// The text of a wide field as UTF-16: in place when aligned, else through an
// aligned copy (whose capacity the compile step reserved, so no allocation).
std::u16string_view WideView(const uint8_t* p, size_t units, std::u16string& scratch) {
  if (reinterpret_cast<uintptr_t>(p) % alignof(char16_t) == 0)
    return {reinterpret_cast<const char16_t*>(p), units};
  scratch.resize(units);
  std::memcpy(scratch.data(), p, units * 2);
  return scratch;
}

// A cut text never ends inside a two-byte character.
size_t CutAnsiLength(const uint8_t* p, size_t length, size_t n) {
  if (length <= n) return length;
  size_t i = 0;
  while (i < n) {
    const bool pair =
        p[i] >= 0x81 && p[i] <= 0xFE && i + 1 < length && p[i + 1] >= 0x40 && p[i + 1] <= 0xFE;
    const size_t step = pair ? 2 : 1;
    if (i + step > n) break;
    i += step;
  }
  return i;
}

}  // namespace

void TVizuDataManager::CompileIndexKeys(TTableIndex& index) const {
  const IndexHeaderType& h = index.Header;
  index.Parts.clear();
  index.Parts.reserve(static_cast<size_t>(h.FieldCount()));
  for (int32_t k = 0; k < h.FieldCount(); ++k)
    index.Parts.push_back(FieldKeyPart(h.FieldNumbers[static_cast<size_t>(k)],
                                       h.Ascending(k) && !h.DescendingAll,
                                       h.CaseInsensitive(k) || h.CaseInsensitiveAll));
  index.Prefix = PrefixRule(index.Parts);
  index.PrefixesCurrent = false;
}

TIndexKeyPart TVizuDataManager::FieldKeyPart(int32_t fieldNo, bool ascending,
                                             bool caseInsensitive) const {
  TIndexKeyPart part;
  part.FieldNo = fieldNo;
  if (fieldNo == kRecordIdFieldNo) {
    part.Offset = FGeometry.IdOffset;
    part.Width = 4;
  } else {
    const auto no = static_cast<size_t>(fieldNo);
    part.Type = FFields.at(no).Type;
    part.Offset = FGeometry.FieldOffsets.at(no);
    part.Width = FFields[no].Width;
    part.NullByte = FGeometry.BitmapOffset + fieldNo / 8;
    part.NullMask = static_cast<uint8_t>(1u << (fieldNo % 8));
    part.Ascending = ascending;
    part.CaseInsensitive = caseInsensitive;
  }
  return part;
}

int TVizuDataManager::CompareIndexKeys(int32_t index, const uint8_t* a, const uint8_t* b,
                                       const TKeyCompareOptions& options) {
  const TTableIndex& ix = *FIndexes[static_cast<size_t>(index)];
  size_t n = ix.Parts.size();
  if (options.KeyFieldCount >= 0 && static_cast<size_t>(options.KeyFieldCount) < n)
    n = static_cast<size_t>(options.KeyFieldCount);
  return CompareKeyParts(ix.Parts.data(), n, a, b, options);
}

int TVizuDataManager::CompareFieldKeys(int32_t fieldNo, const uint8_t* a, const uint8_t* b,
                                       const TKeyCompareOptions& options) {
  const TIndexKeyPart part = FieldKeyPart(fieldNo, true, false);
  return CompareKeyParts(&part, 1, a, b, options);
}

int TVizuDataManager::CompareKeyParts(const TIndexKeyPart* parts, size_t n, const uint8_t* a,
                                      const uint8_t* b, const TKeyCompareOptions& options) {
  for (size_t k = 0; k < n; ++k) {
    const TIndexKeyPart& p = parts[k];
    if (p.FieldNo == kRecordIdFieldNo) {
      const int c = Order(Load<uint32_t>(a + p.Offset), Load<uint32_t>(b + p.Offset));
      if (c != 0) return -c;
      continue;
    }
    const bool nullA = (a[p.NullByte] & p.NullMask) != 0;
    const bool nullB = (b[p.NullByte] & p.NullMask) != 0;
    int c = 0;  // <0: A smaller
    if (nullA || nullB) {
      if (nullA && nullB) continue;
      c = nullA ? -1 : 1;
    } else {
      const uint8_t* x = a + p.Offset;
      const uint8_t* y = b + p.Offset;
      switch (p.Type) {
        case ftString: {
          const bool ignoreCase = p.CaseInsensitive || options.CaseInsensitive;
          size_t lx = AnsiLength(x, p.Width);
          size_t ly = AnsiLength(y, p.Width);
          if (options.Partial) {
            if (ly == 0) break;  // an empty key matches every text
            lx = CutAnsiLength(x, lx, ly);
            ly = CutAnsiLength(y, ly, ly);
          }
          c = TvzCollation::Instance().CompareAnsi({reinterpret_cast<const char*>(x), lx},
                                                   {reinterpret_cast<const char*>(y), ly},
                                                   ignoreCase);
          break;
        }
        case ftWideString: {
          const bool ignoreCase = p.CaseInsensitive || options.CaseInsensitive;
          size_t lx = WideLength(x, p.Width);
          const size_t ly = WideLength(y, p.Width);
          if (options.Partial && lx > ly) lx = ly;
          c = TvzCollation::Instance().CompareWide(WideView(x, lx, FWideA), WideView(y, ly, FWideB),
                                                   ignoreCase);
          break;
        }
        case ftSmallint:
          c = Order(Load<int16_t>(x), Load<int16_t>(y));
          break;
        case ftInteger:
        case ftDate:  // whole day numbers: the 1e-8 day tolerance never joins two
        case ftTime:
          c = Order(Load<int32_t>(x), Load<int32_t>(y));
          break;
        case ftLargeint:
          c = Order(Load<int64_t>(x), Load<int64_t>(y));
          break;
        case ftWord:
          c = Order(Load<uint16_t>(x), Load<uint16_t>(y));
          break;
        case ftBoolean:
          // Any non-zero byte is true; two true values are equal whatever
          // their bytes, so the order stays consistent.
          c = Order(x[0] != 0, y[0] != 0);
          break;
        case ftFloat:
        case ftCurrency:
          c = OrderDouble(Load<double>(x), Load<double>(y));
          break;
        case ftDateTime: {
          // Milliseconds since day 0: values that round to one millisecond are equal.
          const double dx = Load<double>(x), dy = Load<double>(y);
          c = OrderDouble(std::isnan(dx) ? dx : std::nearbyint(dx),
                          std::isnan(dy) ? dy : std::nearbyint(dy));
          break;
        }
        default:  // ftBCD and the rest take no part in the order
          break;
      }
    }
    if (c != 0) return (c < 0) == p.Ascending ? 1 : -1;
  }
  return 0;
}

}  // namespace dbengine
