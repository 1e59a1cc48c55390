// TVizuDataset: the current index, index definitions and the index wrappers.

#include <algorithm>
#include <string>

#include "dbengine/dataset/DatasetLock.h"
#include "dbengine/dataset/IndexSearch.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/VizuDataset.h"
#include "platform/AnsiCase.h"
#include "platform/StringList.h"

namespace dbengine {

namespace {

// Maps a field number from an index header to a column name. kRecordIdFieldNo stands for the
// record id, whose name comes from the table header. Any other number indexes FieldHeaders through
// at(), so a number outside the headers throws std::out_of_range.
platform::AnsiString FieldNameOf(const TVizuDataManager& table, int32_t fieldNo) {
  if (fieldNo == kRecordIdFieldNo) return table.Header().IdFieldName;
  return table.FieldHeaders().at(static_cast<size_t>(fieldNo)).Name;
}

// Splits a field-name list with GetStringParams and copies the parts into a vector in their
// original order. GetIndexNoByFields can then compare names by position.
std::vector<platform::AnsiString> SplitNames(const platform::AnsiString& text) {
  platform::TStringList list;
  GetStringParams(text, list);
  std::vector<platform::AnsiString> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
  return out;
}

}  // namespace

// Case-insensitive linear search over IndexDefs that returns the first matching position, or -1.
// Positions follow table index numbers, because CreateIndexDefinitions pushes one definition per
// header in header order.
int32_t TVizuDataset::FindIndexDef(const platform::AnsiString& name) {
  for (size_t i = 0; i < IndexDefs().size(); ++i)
    if (platform::SameText(IndexDefs()[i].Name, name)) return static_cast<int32_t>(i);
  return -1;
}

// Rebuilds IndexDefs from the table's index headers, one definition per header and in header
// order, so a definition's position is also its index number. FStoredIndexDefs receives a copy
// only for named indexes whose name does not start with '@' or '$'.
void TVizuDataset::CreateIndexDefinitions() {
  IndexDefs().clear();
  FStoredIndexDefs.clear();
  if (FTable == nullptr) OpenTable();
  TVizuDataManager& table = *FTable;
  TEngineGuard tableLock(table.Section());
  for (int32_t i = 0; i < table.IndexCount(); ++i) {
    const IndexHeaderType& h = table.IndexHeader(i);
    TIndexDef def;
    def.Name = h.Name;
    // Only the primary and unique bits come from the header options. Case and descending flags for
    // the whole index come from the all-fields flags below.
    def.Options = static_cast<uint8_t>(h.Options & (ixPrimary | ixUnique));
    if (h.CaseInsensitiveAll) def.Options |= ixCaseInsensitive;
    if (h.DescendingAll) def.Options |= ixDescending;
    for (int32_t k = 0; k < h.FieldCount(); ++k) {
      const int32_t f = h.FieldNumbers[size_t(k)];
      const platform::AnsiString name = FieldNameOf(table, f);
      // Fields lists every key column joined with ";", the record id included; for example,
      // columns A and B give "A;B". The per-field descending and case-insensitive lists skip the
      // record id.
      def.Fields += (k > 0 ? ";" : "") + name;
      if (f == kRecordIdFieldNo) continue;
      if (!h.Ascending(k)) def.DescFields += (def.DescFields.empty() ? "" : ";") + name;
      if (h.CaseInsensitive(k)) def.CaseInsFields += (def.CaseInsFields.empty() ? "" : ";") + name;
    }
    IndexDefs().push_back(def);
    if (!h.Name.empty() && h.Name[0] != '@' && h.Name[0] != '$') FStoredIndexDefs.push_back(def);
  }
}

// If the table is already open, only the definitions are rebuilt. Otherwise the table is opened
// just for this and closed again, including when the rebuild throws.
void TVizuDataset::UpdateIndexDefs() {
  TVizuDatasetLock lock(*this);
  if (FTable != nullptr) {
    CreateIndexDefinitions();
    return;
  }
  OpenTable();
  try {
    CreateIndexDefinitions();
  } catch (...) {
    CloseTable();
    throw;
  }
  CloseTable();
}

// The list is refilled from scratch, with names in IndexDefs order, so the list's positions match
// index numbers.
void TVizuDataset::GetIndexNames(std::vector<platform::AnsiString>& list) {
  IndexDefsUpdate();
  list.clear();
  for (const TIndexDef& def : IndexDefs()) list.push_back(def.Name);
}

// Returns 0 when no index is selected or no table is attached; otherwise the field count of the
// current index header.
int32_t TVizuDataset::GetIndexFieldCount() const {
  if (!FIndexSelected || FTable == nullptr) return 0;
  return FTable->IndexHeader(FCurrentIndex).FieldCount();
}

// With number -1 the index is found by name: the name is cut to 255 characters and compared
// lower-cased, and the first match wins. Any other number must lie in 0..IndexCount-1; for
// example, 3 with three indexes throws.
void TVizuDataset::OpenIndex(const platform::AnsiString& name, int32_t number) {
  TVizuDatasetLock lock(*this);
  if (FTable == nullptr || !FTableOpen)
    throw platform::Exception("Error in TVizuDataSet.OpenIndex - table is not opened.");
  if (FTable->IndexCount() == 0)
    throw platform::Exception("Error in TVizuDataSet.OpenIndex - empty index header list.");
  int32_t found = number;
  if (number == -1) {
    const platform::AnsiString wanted = platform::LowerCase(name.substr(0, 255));
    found = -1;
    for (int32_t i = 0; i < FTable->IndexCount(); ++i)
      if (platform::LowerCase(FTable->IndexHeader(i).Name) == wanted) {
        found = i;
        break;
      }
    if (found < 0)
      throw platform::Exception("Error in TVizuDataSet.OpenIndex - index \"" + name +
                                "\" not found!");
  } else if (number < 0 || number >= FTable->IndexCount()) {
    throw platform::Exception("Error in TVizuDataSet.OpenIndex - index number \"" +
                              std::to_string(number) + "\" not found!");
  }
  FCurrentIndex = found;
  FIndexSelected = true;
  // While the visible records are frozen (FFreezeCount > 0), the list rebuild and resync are left
  // to whoever unfreezes, as SetIndexName does.
  if (Active() && FFreezeCount == 0) {
    CheckMasterRange();
    CreateVisibleRecordsList();
    SetActiveBuffer();
    Resync(0);
  }
}

// Does not leave the dataset without an index: it selects index 0 and marks an index as selected.
// It cancels an active range and always rebuilds the visible list.
void TVizuDataset::CloseIndex() {
  TVizuDatasetLock lock(*this);
  FIndexSelected = true;
  FCurrentIndex = 0;
  if (Active() && FRangeActive) CancelRange();
  FRangeActive = false;
  CreateVisibleRecordsList();
  if (Active() && FFreezeCount == 0) {
    SetActiveBuffer();
    Resync(0);
  }
}

// FIndexName and FIndexFieldNames exclude each other: setting one clears the other. When the
// current index already has this name (case-insensitively), nothing changes; an empty name falls
// back to index 0.
void TVizuDataset::SetIndexName(const platform::AnsiString& name) {
  TVizuDatasetLock lock(*this);
  FIndexName = name;
  FIndexFieldNames.clear();
  if (FTable == nullptr || !FTableOpen) return;
  if (FCurrentIndex >= 0 && FCurrentIndex < FTable->IndexCount() &&
      platform::SameText(FTable->IndexHeader(FCurrentIndex).Name, name))
    return;
  if (name.empty()) {
    CloseIndex();
    return;
  }
  // Freezing makes OpenIndex skip its own resync, so the cursor is repositioned once, after the
  // switch. A failure is held until the freeze is undone and the resync has run, then rethrown.
  FreezeVisibleRecords();
  std::exception_ptr failure;
  try {
    CloseIndex();
    OpenIndex(name, -1);
  } catch (...) {
    failure = std::current_exception();
  }
  UnfreezeVisibleRecords(false);
  // The resync runs only if no outer freeze is still in force.
  if (!VisibleRecordsFreezed() && Active()) {
    UpdateCursorPos();
    SetActiveBuffer();
    Resync(0);
  }
  if (failure) std::rethrow_exception(failure);
}

// The index falls back to 0 first. A match must then be case-sensitive on string columns, and "*"
// accepts any descending layout. If no index matches, the exception leaves index 0 selected.
void TVizuDataset::SetIndexFieldNames(const platform::AnsiString& fields) {
  TVizuDatasetLock lock(*this);
  FIndexFieldNames = fields;
  FIndexName.clear();
  if (FTable == nullptr || !FTableOpen) return;
  CloseIndex();
  if (fields.empty()) return;
  const int32_t i = GetIndexNoByFields(fields, "*", true);
  if (i < 0) throw platform::Exception("Index for fields \"" + fields + "\" does not exist.");
  OpenIndex({}, i);
}

// Returns the first definition whose leading fields equal the wanted names, in order and
// case-insensitively; extra trailing fields are allowed. For example, "A;B" matches an index on
// A;B;C but not one on B;A. The case rule is applied only when every compared field is a string or
// wide-string field.
int32_t TVizuDataset::GetIndexNoByFields(const platform::AnsiString& fields,
                                         const platform::AnsiString& descFields,
                                         bool caseSensitive) {
  if (FTable == nullptr || fields.empty()) return -1;
  const std::vector<platform::AnsiString> wanted = SplitNames(fields);
  for (size_t d = 0; d < IndexDefs().size(); ++d) {
    const TIndexDef& def = IndexDefs()[d];
    const std::vector<platform::AnsiString> have = SplitNames(def.Fields);
    if (have.size() < wanted.size()) continue;
    bool same = true;
    bool allStrings = true;
    for (size_t k = 0; k < wanted.size() && same; ++k) {
      same = platform::SameText(have[k], wanted[k]);
      const int f = FTable->InternalGetFieldNo(have[k], false);
      if (f < 0 || (FTable->InternalGetFieldType(f) != ftString &&
                    FTable->InternalGetFieldType(f) != ftWideString))
        allStrings = false;
    }
    if (!same) continue;
    if (allStrings) {
      // Per-field case rules order an index as much as the whole-index one.
      const bool caseInsensitive =
          (def.Options & ixCaseInsensitive) != 0 || !def.CaseInsFields.empty();
      // An index counts as case-insensitive if the whole index is, or any single field is.
      // caseSensitive true rejects such indexes; false rejects the case-sensitive ones.
      if (caseInsensitive == caseSensitive) continue;
    }
    // "*" accepts any descending layout; any other value must equal the definition's DescFields
    // text exactly.
    if (descFields != "*" && descFields != def.DescFields) continue;
    return static_cast<int32_t>(d);
  }
  return -1;
}

// Maps position i of the current index to its TField. Header field numbers are 0-based while
// FieldByNumber takes f + 1, and the record id is found by its column name. Throws for a position
// outside the index or a missing field.
TField* TVizuDataset::GetIndexField(int32_t i) {
  const IndexHeaderType& h = FTable->IndexHeader(FCurrentIndex);
  if (i < 0 || i >= h.FieldCount())
    throw platform::Exception(
        "Error in TVizuDataSet.GetIndexField - invalid index, index = " + std::to_string(i) + ".");
  const int32_t f = h.FieldNumbers[size_t(i)];
  if (f == kRecordIdFieldNo) return FieldByName(FTable->Header().IdFieldName);
  TField* field = FieldByNumber(f + 1);
  if (field == nullptr)
    throw platform::Exception("Error in TVizuDataSet.GetIndexField - no such field, FieldNo = " +
                              std::to_string(f) + ".");
  return field;
}

// Copies the given field's value into the i-th field of the current index.
void TVizuDataset::SetIndexField(int32_t i, TField* field) {
  GetIndexField(i)->Assign(*field);
}

// True when the field's physical number appears among the current index's field numbers. A
// physical number equal to the count of field headers is one past the stored columns; it is
// treated as the AUTOINC column.
bool TVizuDataset::GetIsIndexField(TField* field) {
  if (field == nullptr || field->FieldNo() <= 0 || FTable == nullptr) return false;
  TVizuDatasetLock lock(*this);
  const int32_t phys = PhysFieldNo(field);
  const IndexHeaderType& h = FTable->IndexHeader(FCurrentIndex);
  // The AUTOINC field stands for the record id, so an index over the id
  // counts it as an index field (key searches by id write it).
  const bool autoInc = phys == static_cast<int32_t>(FTable->FieldHeaders().size());
  for (int32_t f : h.FieldNumbers)
    if (f == phys || (autoInc && f == kRecordIdFieldNo)) return true;
  return false;
}

// Returns the stored flag when the dataset is inactive or has no table. Otherwise it is true only
// when more than one index name starts with '@'; a single such index gives false.
bool TVizuDataset::GetAutoIndexes() const {
  if (!Active() || FTable == nullptr) return FAutoIndexes;
  int count = 0;
  for (int32_t i = 0; i < FTable->IndexCount(); ++i) {
    const platform::AnsiString& name = FTable->IndexHeader(i).Name;
    if (!name.empty() && name[0] == '@') ++count;
  }
  return count > 1;
}

// The table call takes descFields before caseInsFields, the reverse of this method's parameter
// order.
platform::AnsiString TVizuDataset::CreateTemporaryIndex(const platform::AnsiString& fields,
                                                        const platform::AnsiString& caseInsFields,
                                                        const platform::AnsiString& descFields) {
  RequireTable("Error in TVizuDataset.CreateTemporaryIndex - table is not opened.");
  TVizuDatasetLock lock(*this);
  return FTable->CreateTemporaryIndex(fields, descFields, caseInsFields);
}

// After the add, the definitions are rebuilt, and the table's change counter is recorded as seen.
void TVizuDataset::InternalAddIndex(const platform::AnsiString& name,
                                    const platform::AnsiString& fields, uint8_t options,
                                    const platform::AnsiString& descFields,
                                    const platform::AnsiString& caseInsFields) {
  RequireTable("Error in TVizuDataset.InternalAddIndex - table is not opened.");
  TVizuDatasetLock lock(*this);
  FTable->AddIndex(name, fields, options, descFields, caseInsFields, false);
  CreateIndexDefinitions();
  FChangeCounterSeen = FTable->Header().ChangeCounter;
}

// Refused while another dataset shares the table. FCurrentIndex is then adjusted to the returned
// index number. If the current index was deleted, or the result is 0 or below, the selection goes
// to 0. A deleted index below the current one shifts it down; for example, current 3 with 1
// deleted becomes 2.
void TVizuDataset::InternalDeleteIndex(const platform::AnsiString& name) {
  RequireTable("Error in TVizuDataset.InternalDeleteIndex - table is not opened.");
  TVizuDatasetLock lock(*this);
  if (FTable->GetDatasetCount() > 1)
    throw platform::Exception("Error in TVizuDataset.InternalDeleteIndex - table \"" + FTableName +
                              "\" is used by other datasets.");
  const int32_t deleted = FTable->DeleteIndex(name, false);
  if (deleted == FCurrentIndex || deleted <= 0) {
    // The request named the index that is gone: the next open must not look for it.
    if (deleted == FCurrentIndex) {
      FIndexName.clear();
      FIndexFieldNames.clear();
    }
    FCurrentIndex = 0;
  } else if (deleted < FCurrentIndex) {
    --FCurrentIndex;
  }
  CreateIndexDefinitions();
  CreateVisibleRecordsList();
}

// After every index is dropped, index 0 is selected and both index requests are cleared, so no
// later open looks for a removed index.
void TVizuDataset::InternalDeleteAllIndexes() {
  RequireTable("Error in TVizuDataset.InternalDeleteAllIndexes - table is not opened.");
  TVizuDatasetLock lock(*this);
  FTable->DeleteAllIndexes();
  CreateIndexDefinitions();
  FCurrentIndex = 0;
  FIndexName.clear();
  FIndexFieldNames.clear();
}

// Packs the two flags into TKeySearchOptions and hands the comparison to the table-level function
// of the same name.
int TVizuDataset::CompareRecordBuffersWithIndex(const uint8_t* b1, const uint8_t* b2, int32_t index,
                                                int32_t fieldCount, bool caseInsensitive,
                                                bool partial) {
  TKeySearchOptions options;
  options.CaseInsensitive = caseInsensitive;
  options.Partial = partial;
  return dbengine::CompareRecordBuffersWithIndex(*FTable, b1, b2, index, fieldCount, options);
}

// The search below and the maintenance calls after it run under the dataset lock on the attached
// table; FTable is not checked for null here.
int32_t TVizuDataset::FindInIndex(const uint8_t* key, int32_t index, int32_t fieldCount,
                                  bool findLast, bool exact) {
  TVizuDatasetLock lock(*this);
  return dbengine::FindInIndex(*FTable, key, index, fieldCount, findLast, exact);
}

void TVizuDataset::BuildIndex(int32_t index) {
  TVizuDatasetLock lock(*this);
  FTable->BuildIndex(index);
}

void TVizuDataset::BuildAllIndexes() {
  TVizuDatasetLock lock(*this);
  FTable->BuildAllIndexes();
}

void TVizuDataset::UpdateAllIndexes() {
  TVizuDatasetLock lock(*this);
  FTable->UpdateAllIndexes();
}

int32_t TVizuDataset::CheckIndex(int32_t index) {
  TVizuDatasetLock lock(*this);
  return FTable->CheckIndex(index);
}

void TVizuDataset::CheckAllIndexes() {
  TVizuDatasetLock lock(*this);
  FTable->CheckAllIndexes();
}

}  // namespace dbengine
