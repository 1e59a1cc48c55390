#pragma once
// Helpers of the index and record-change tests: a record writer that sets
// field values and null flags by name, a model of the key order written
// apart from the engine's compare (values decoded, then ordered by type), and
// the fixture of the index tests (one table "T" in a simulated store).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dbengine/table/Collation.h"
#include "dbengine/table/DataManager.h"
#include "dbengine/table/tests/TableTestSupport.h"

namespace dbengine::testing {

// A record image of a table, written field by field.
class TRecordImage {
 public:
  explicit TRecordImage(const TVizuDataManager& m)
      : FManager(&m), FBytes(static_cast<size_t>(m.Geometry().RecordSize), 0) {
    // Every field starts without a value.
    const TRecordGeometry& g = m.Geometry();
    std::memset(FBytes.data() + g.BitmapOffset, 0xFF, static_cast<size_t>(g.BitmapSize));
  }
  TRecordImage& Id(int32_t id) {
    std::memcpy(FBytes.data() + FManager->Geometry().IdOffset, &id, 4);
    return *this;
  }
  TRecordImage& Null(const std::string& field) {
    SetNull(No(field), true);
    return *this;
  }
  TRecordImage& Text(const std::string& field, const std::string& text) {
    const int no = No(field);
    uint8_t* p = Slot(no);
    const auto width = static_cast<size_t>(FManager->FieldHeaders()[static_cast<size_t>(no)].Width);
    std::memset(p, 0, width);
    std::memcpy(p, text.data(), std::min(text.size(), width - 1));
    SetNull(no, false);
    return *this;
  }
  TRecordImage& Wide(const std::string& field, const std::u16string& text) {
    const int no = No(field);
    uint8_t* p = Slot(no);
    const auto width = static_cast<size_t>(FManager->FieldHeaders()[static_cast<size_t>(no)].Width);
    std::memset(p, 0, width);
    std::memcpy(p, text.data(), std::min(text.size() * 2, width - 2));
    SetNull(no, false);
    return *this;
  }
  template <class T>
  TRecordImage& Value(const std::string& field, T value) {
    const int no = No(field);
    std::memcpy(Slot(no), &value, sizeof value);
    SetNull(no, false);
    return *this;
  }
  const uint8_t* Data() const { return FBytes.data(); }
  std::vector<uint8_t>& Bytes() { return FBytes; }

 private:
  int No(const std::string& field) const { return FManager->InternalGetFieldNo(field, true); }
  uint8_t* Slot(int no) {
    return FBytes.data() + FManager->Geometry().FieldOffsets[static_cast<size_t>(no)];
  }
  void SetNull(int no, bool null) {
    uint8_t& b = FBytes[static_cast<size_t>(FManager->Geometry().BitmapOffset + no / 8)];
    const auto mask = static_cast<uint8_t>(1u << (no % 8));
    b = null ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
  }

  const TVizuDataManager* FManager;
  std::vector<uint8_t> FBytes;
};

// The key order as a reader of the format would write it: <0 when record a
// sorts before b in index i, 0 for equal keys, >0 after.
inline int ModelCompare(const TVizuDataManager& m, int32_t i, const uint8_t* a, const uint8_t* b) {
  const IndexHeaderType& h = m.IndexHeader(i);
  const TRecordGeometry& g = m.Geometry();
  for (int32_t k = 0; k < h.FieldCount(); ++k) {
    const int32_t no = h.FieldNumbers[static_cast<size_t>(k)];
    if (no < 0) {
      uint32_t x, y;
      std::memcpy(&x, a + g.IdOffset, 4);
      std::memcpy(&y, b + g.IdOffset, 4);
      if (x != y) return x < y ? -1 : 1;
      continue;
    }
    const TFieldHeader& f = m.FieldHeaders()[static_cast<size_t>(no)];
    const bool ascending = h.Ascending(k) && !h.DescendingAll;
    const bool ignoreCase = h.CaseInsensitive(k) || h.CaseInsensitiveAll;
    const auto isNull = [&](const uint8_t* r) {
      return (r[g.BitmapOffset + no / 8] >> (no % 8) & 1) != 0;
    };
    int c = 0;
    const bool na = isNull(a), nb = isNull(b);
    const uint8_t* x = a + g.FieldOffsets[static_cast<size_t>(no)];
    const uint8_t* y = b + g.FieldOffsets[static_cast<size_t>(no)];
    const auto sign = [](auto p, auto q) { return p < q ? -1 : (q < p ? 1 : 0); };
    const auto real = [&](double p, double q) {
      if (std::isnan(p) || std::isnan(q))
        return std::isnan(p) == std::isnan(q) ? 0 : (std::isnan(p) ? 1 : -1);
      return sign(p, q);
    };
    const auto load = [](const uint8_t* p, auto v) {
      std::memcpy(&v, p, sizeof v);
      return v;
    };
    if (na || nb) {
      c = na == nb ? 0 : (na ? -1 : 1);
    } else {
      switch (f.Type) {
        case ftString:
          c = TvzCollation::Instance().CompareAnsi(reinterpret_cast<const char*>(x),
                                                   reinterpret_cast<const char*>(y), ignoreCase);
          break;
        case ftWideString: {
          std::u16string p, q;
          for (int j = 0; x[j] | x[j + 1]; j += 2) p.push_back(char16_t(x[j] | x[j + 1] << 8));
          for (int j = 0; y[j] | y[j + 1]; j += 2) q.push_back(char16_t(y[j] | y[j + 1] << 8));
          c = TvzCollation::Instance().CompareWide(p, q, ignoreCase);
          break;
        }
        case ftSmallint:
          c = sign(load(x, int16_t{}), load(y, int16_t{}));
          break;
        case ftWord:
          c = sign(load(x, uint16_t{}), load(y, uint16_t{}));
          break;
        case ftInteger:
        case ftDate:
        case ftTime:
          c = sign(load(x, int32_t{}), load(y, int32_t{}));
          break;
        case ftLargeint:
          c = sign(load(x, int64_t{}), load(y, int64_t{}));
          break;
        case ftBoolean:
          c = sign(x[0] != 0, y[0] != 0);
          break;
        case ftFloat:
        case ftCurrency:
          c = real(load(x, double{}), load(y, double{}));
          break;
        case ftDateTime: {
          const double p = load(x, double{}), q = load(y, double{});
          c = real(std::isnan(p) ? p : std::nearbyint(p), std::isnan(q) ? q : std::nearbyint(q));
          break;
        }
        default:
          break;
      }
    }
    if (c != 0) return ascending ? c : -c;
  }
  return 0;
}

// One table "T" in a simulated store, opened through a test dataset (engine
// log lines dropped); the manager is released at the end of each test.
class TIndexTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEngineLogSink([](const std::string&) {});
  }
  void TearDown() override {
    if (m) vzDisconnectDataset(*m, ds);
    SetEngineLogSink(nullptr);
  }
  // Creates the table (closed).
  void Create(const TFieldDefs& defs, const TIndexDefs& indexes, bool autoIndexes = false) {
    vzWithTableManager(tables, "T", [&](TVizuDataManager& t) {
      t.CreateTable(defs, indexes, autoIndexes, 1000);
    });
  }
  // Opens the table, closing it first when it is open.
  void Open() {
    if (m) vzDisconnectDataset(*m, ds);
    m = nullptr;
    ASSERT_EQ(vzConnectDataset(tables, "T", ds, m), 0);
  }
  // Closes it: what is pending is written.
  void Close() {
    vzDisconnectDataset(*m, ds);
    m = nullptr;
  }
  void Add(const TRecordImage& record) { m->vzAddRecord(record.Data(), 0); }

  TSimStore store;
  TPlainTableStore tables{store};
  TTestDataset ds;
  TVizuDataManager* m = nullptr;
};

}  // namespace dbengine::testing
