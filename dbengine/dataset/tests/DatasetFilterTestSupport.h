#pragma once
// Helpers of the key search and filter condition tests: a physical table in a
// simulated store, record images built field by field, and records added
// through the table's own record changes (so its indexes stay in order).

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dbengine/table/BLOBStorage.h"
#include "dbengine/table/DataManager.h"
#include "dbengine/table/tests/TableTestSupport.h"
#include "platform/CodePage.h"

namespace dbengine::testing {

// One physical table, created with the given fields, the record-id index
// and the given indexes (no automatic field indexes), held open for the
// test's lifetime.
class TFilterTable {
 public:
  TFilterTable(const TFieldDefs& fields, const TIndexDefs& indexes,
               const platform::AnsiString& name = "Items")
      : FName(name) {
    vzWithTableManager(FTables, name,
                       [&](TVizuDataManager& m) { m.CreateTable(fields, {}, false, 1000); });
    EXPECT_EQ(vzConnectDataset(FTables, name, FDataset, FTable), 0);
    try {
      for (const TIndexDef& d : indexes)
        FTable->AddIndex(d.Name, d.Fields, d.Options, d.DescFields, d.CaseInsFields, false);
    } catch (...) {
      // The registry outlives the test: leave no manager behind.
      vzDisconnectDataset(*FTable, FDataset);
      throw;
    }
  }
  ~TFilterTable() {
    if (FTable) vzDisconnectDataset(*FTable, FDataset);
  }
  TFilterTable(const TFilterTable&) = delete;
  TFilterTable& operator=(const TFilterTable&) = delete;

  TVizuDataManager& Table() { return *FTable; }
  const TRecordGeometry& Geometry() const { return FTable->Geometry(); }
  int32_t FieldNo(const std::string& name) const { return FTable->InternalGetFieldNo(name, true); }
  int32_t IndexNo(const std::string& name) const { return FTable->GetIndexNo(name); }

  // A record image with every field null and the next record id.
  std::vector<uint8_t> NewRecord() {
    std::vector<uint8_t> record(static_cast<size_t>(Geometry().RecordSize), 0);
    std::memset(record.data() + Geometry().BitmapOffset, 0xFF,
                static_cast<size_t>(Geometry().BitmapSize));
    const int32_t id = ++FLastId;
    std::memcpy(record.data() + Geometry().IdOffset, &id, 4);
    return record;
  }
  void SetId(std::vector<uint8_t>& record, int32_t id) {
    std::memcpy(record.data() + Geometry().IdOffset, &id, 4);
  }
  int32_t Id(const uint8_t* record) const {
    int32_t id;
    std::memcpy(&id, record + Geometry().IdOffset, 4);
    return id;
  }
  void SetNull(std::vector<uint8_t>& record, const std::string& field, bool null = true) {
    const int32_t f = FieldNo(field);
    uint8_t& bits = record[static_cast<size_t>(Geometry().BitmapOffset + f / 8)];
    const auto mask = static_cast<uint8_t>(1u << (f % 8));
    bits = null ? static_cast<uint8_t>(bits | mask) : static_cast<uint8_t>(bits & ~mask);
  }
  // Raw bytes of a value at the field's offset; the field is no longer null.
  void SetBytes(std::vector<uint8_t>& record, const std::string& field, const void* value,
                size_t size) {
    const int32_t f = FieldNo(field);
    uint8_t* slot = record.data() + Geometry().FieldOffsets[static_cast<size_t>(f)];
    std::memset(slot, 0, static_cast<size_t>(FTable->FieldHeaders()[static_cast<size_t>(f)].Width));
    std::memcpy(slot, value, size);
    SetNull(record, field, false);
  }
  template <class T>
  void Set(std::vector<uint8_t>& record, const std::string& field, T value) {
    SetBytes(record, field, &value, sizeof value);
  }
  void SetText(std::vector<uint8_t>& record, const std::string& field, const std::string& text) {
    SetBytes(record, field, text.c_str(), text.size() + 1);
  }
  void SetWide(std::vector<uint8_t>& record, const std::string& field, const std::string& text) {
    const std::u16string wide = platform::AnsiToWide(text);
    std::vector<uint8_t> bytes;
    for (char16_t unit : wide) {
      bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
      bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    bytes.insert(bytes.end(), 2, 0);
    SetBytes(record, field, bytes.data(), bytes.size());
  }

  // Adds the record through the table's record change (index 0 current),
  // with its (empty) BLOB entries as a dataset's post adds them.
  int32_t Add(const std::vector<uint8_t>& record) {
    TEngineGuard guard(FTable->Section());
    if (FTable->HasBLOBFields()) FTable->BLOBStorage()->vzAddBLOBRecord();
    FTable->vzAddRecord(record.data(), 0);
    return FTable->Header().RecordCount - 1;
  }
  // Adds one record per value of an integer field; nullopt adds a null.
  void AddIntegers(const std::string& field, const std::vector<std::optional<int32_t>>& values) {
    for (const auto& v : values) {
      auto record = NewRecord();
      if (v) Set<int32_t>(record, field, *v);
      Add(record);
    }
  }
  // The record image of physical record r, copied.
  std::vector<uint8_t> Record(int32_t r) {
    TEngineGuard guard(FTable->Section());
    const uint8_t* p = FTable->RecordCache()->GetRecordDataPtr(r);
    return std::vector<uint8_t>(p, p + Geometry().RecordSize);
  }

 private:
  platform::AnsiString FName;
  TSimStore FStore;
  TPlainTableStore FTables{FStore};
  TTestDataset FDataset;
  TVizuDataManager* FTable = nullptr;
  int32_t FLastId = 0;
};

inline TIndexDef IndexDef(const std::string& name, const std::string& fields, uint8_t options = 0,
                          const std::string& descFields = {},
                          const std::string& caseInsFields = {}) {
  TIndexDef d;
  d.Name = name;
  d.Fields = fields;
  d.Options = options;
  d.DescFields = descFields;
  d.CaseInsFields = caseInsFields;
  return d;
}

}  // namespace dbengine::testing
