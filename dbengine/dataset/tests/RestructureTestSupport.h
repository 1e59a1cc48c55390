#pragma once
// Helpers of the table rebuild tests (restructure, repair, import, export,
// add records): a table of every kind of value that a careless copy would
// narrow (64-bit integers beyond 32 bits, wide text outside the ANSI code
// page, BCD with more digits than a double holds, BLOBs), and a snapshot of
// a table's records to compare field by field.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"

namespace dbengine::testing {

inline constexpr const char* kBooks = "Books";

inline TFieldDefs BookFieldDefs() {
  return {
      {"TID", ftAutoInc, 0, false},    {"Title", ftString, 40, false},
      {"Wide", ftWideString, 40, false}, {"Big", ftLargeint, 0, false},
      {"Price", ftBCD, 0, false},      {"Born", ftDate, 0, false},
      {"Stamp", ftDateTime, 0, false}, {"Flag", ftBoolean, 0, false},
      {"Small", ftSmallint, 0, false}, {"Cover", ftBlob, 0, false},
      {"Notes", ftMemo, 0, false},
  };
}

inline TIndexDefs BookIndexDefs() {
  return {{"Index_TID", "TID", ixPrimary | ixUnique, "", ""}, {"Index_Title", "Title", 0, "", ""}};
}

// A dataset on a table of the test's container (not opened).
inline std::unique_ptr<TVizuZidiz> BookTable(const std::string& session, const std::string& file,
                                             const std::string& table = kBooks,
                                             const std::string& password = "") {
  auto t = std::make_unique<TVizuZidiz>();
  t->SetSessionName(session);
  t->SetDatabaseFileName(file);
  t->SetTableName(table);
  t->SetPassword(password);
  return t;
}

inline void CreateBooks(const std::string& session, const std::string& file,
                        const std::string& table = kBooks, bool encrypted = false,
                        const std::string& password = "", uint8_t compression = 0) {
  auto t = BookTable(session, file, table, password);
  t->SetEncrypted(encrypted);
  t->SetBLOBCompression(compression);
  t->FieldDefs() = BookFieldDefs();
  t->IndexDefs() = BookIndexDefs();
  t->CreateTable();
}

// The BCD value 1234567890123.4567 exactly (more digits than a double keeps).
inline constexpr int64_t kExactBcd = 12345678901234567;

// Appends record i of the book set (0-based); every third record leaves
// most fields null.
inline void AppendBook(TVizuZidiz& t, int i) {
  t.Append();
  t.FieldByName("Title")->SetAsString("Book " + std::to_string(i));
  if (i % 3 != 2) {
    t.FieldByName("Wide")->SetAsWideString(u"\U0001F600 \u0E01" + std::u16string(1, char16_t(u'a' + i)));
    t.FieldByName("Big")->SetAsLargeInt((int64_t(1) << 40) * (i + 1) + 7);
    int64_t bcd = kExactBcd + i;
    t.FieldByName("Price")->SetData(&bcd, true);
    t.FieldByName("Born")->SetAsDateTime(40000 + i);
    t.FieldByName("Stamp")->SetAsDateTime(45000.123456789 + i);
    t.FieldByName("Flag")->SetAsBoolean(i % 2 == 0);
    t.FieldByName("Small")->SetAsInteger(-300 - i);
    WriteBlob(t, "Cover", std::string(3000 + 17 * i, char('A' + i % 26)) + "end");
    WriteBlob(t, "Notes", "notes of book " + std::to_string(i));
  }
  t.Post();
}

// Every field of every record, in id order, as comparable text.
using TTableSnapshot = std::map<int32_t, std::map<std::string, std::string>>;

inline std::string ValueText(TVizuDataset& t, TField* f) {
  if (f->IsBlob()) return f->IsNull() ? "<null>" : "blob:" + ReadBlob(t, f->FieldName());
  if (f->IsNull()) return "<null>";
  if (f->DataType() == ftWideString) {
    const std::u16string w = f->AsWideString();
    return "wide:" + std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2);
  }
  if (f->DataType() == ftString) return "text:" + f->AsString();
  std::vector<uint8_t> bytes(size_t(std::max(f->DataSize(), int32_t(8))) + 2, 0);
  f->GetData(bytes.data(), true);
  return std::string(reinterpret_cast<const char*>(bytes.data()), size_t(f->DataSize()));
}

inline TTableSnapshot Snapshot(TVizuZidiz& t) {
  TTableSnapshot out;
  t.First();
  while (!t.Eof()) {
    auto& row = out[t.FieldByName("TID")->AsInteger()];
    for (int i = 0; i < t.FieldCount(); ++i) row[t.Fields(i)->FieldName()] = ValueText(t, t.Fields(i));
    t.Next();
  }
  return out;
}

// Equal snapshots, or the first difference (whole snapshots are too large
// to show).
template <typename Key>
::testing::AssertionResult SameRows(const std::map<Key, std::map<std::string, std::string>>& a,
                                    const std::map<Key, std::map<std::string, std::string>>& b) {
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << a.size() << " records against " << b.size();
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (!(i->first == j->first)) return ::testing::AssertionFailure() << "keys differ";
    for (const auto& [field, value] : i->second) {
      auto other = j->second.find(field);
      if (other == j->second.end())
        return ::testing::AssertionFailure() << "field " << field << " missing on the right";
      if (other->second != value)
        return ::testing::AssertionFailure()
               << "field " << field << " differs: " << value.substr(0, 40) << " against "
               << other->second.substr(0, 40);
    }
    if (i->second.size() != j->second.size())
      return ::testing::AssertionFailure() << "field counts differ";
  }
  return ::testing::AssertionSuccess();
}

// Opens the table, takes its snapshot and closes it again.
inline TTableSnapshot SnapshotOf(const std::string& session, const std::string& file,
                                 const std::string& table = kBooks,
                                 const std::string& password = "") {
  auto t = BookTable(session, file, table, password);
  t->Open();
  TTableSnapshot s = Snapshot(*t);
  t->Close();
  return s;
}

inline std::vector<std::string> TableNames(const std::string& session, const std::string& file) {
  auto t = BookTable(session, file);
  platform::TStringList list;
  t->GetTableNameList(list);
  std::vector<std::string> names(list.Items().begin(), list.Items().end());
  std::sort(names.begin(), names.end());
  return names;
}

// The engine started, a session "S" and a container with the book table
// holding n records.
class TableRebuildTest : public DatasetCoreTest {
 protected:
  void SetUp() override { session_ = MakeSession("S"); }
  void TearDown() override {
    SetTableRebuildFaultHook(nullptr);
    SetEngineLogSink(nullptr);
  }

  void MakeBooks(int n, bool encrypted = false, const std::string& password = "") {
    CreateBooks("S", file_, kBooks, encrypted, password);
    auto t = BookTable("S", file_, kBooks, password);
    t->Open();
    for (int i = 0; i < n; ++i) AppendBook(*t, i);
    t->Close();
  }

  std::unique_ptr<TVizuSession> session_;
};

}  // namespace dbengine::testing
