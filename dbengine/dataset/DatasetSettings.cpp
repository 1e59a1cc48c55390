// TVizuDataset: filter switching, projection, distinct and row-window
// settings, temporary tables and progress events.

#include <algorithm>

#include "dbengine/dataset/DatasetLock.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/VizuDataset.h"
#include "dbengine/table/EngineLocks.h"
#include "dbengine/table/TblException.h"

namespace dbengine {

namespace {

// Builds the message from the operation name and throws it. Being noreturn, it lets the Internal*
// overrides end without returning a value.
[[noreturn]] void NotSupported(const char* operation) {
  throw platform::Exception(std::string("TVizuDataSet.") + operation + " - not supported.");
}

}  // namespace

// For either value, the visible list is built afresh and the cursor moves to the first record.
// Turning the filter on parses the filter text first. A closed dataset, or one without a table,
// only keeps the inherited flag.
void TVizuDataset::SetFiltered(bool value) {
  TVizuDatasetLock lock(*this);
  TDataSet::SetFiltered(value);
  if (!Active() || FTable == nullptr) return;
  if (value) PrepareFilterParser();
  CreateVisibleRecordsList();
  First();
}

void TVizuDataset::SetProjection(const std::vector<platform::AnsiString>& names,
                                 const std::vector<platform::AnsiString>& aliases,
                                 bool storeOnly) {
  TVizuDatasetLock lock(*this);
  FProjectionNames = names;
  FProjectionAliases = aliases;
  // storeOnly keeps the names and aliases for the parameterless overload and leaves the open
  // dataset as it is.
  if (storeOnly) return;

  // The definitions first: a name that is no field must not close the
  // dataset for nothing.
  TFieldDefs defs;
  std::vector<int32_t> map;
  // Without a table, one is opened only to read the headers. It is closed again whether building
  // the definitions succeeds or throws.
  const bool connectHere = FTable == nullptr;
  if (connectHere) OpenTable();
  try {
    const TVizuDataManager& table = *FTable;
    auto taken = [&](const platform::AnsiString& name) {
      return std::any_of(defs.begin(), defs.end(),
                         [&](const TFieldDef& d) { return platform::SameText(d.Name, name); });
    };
    for (size_t i = 0; i < names.size(); ++i) {
      const platform::AnsiString& name = names[i];
      const platform::AnsiString alias = i < aliases.size() ? aliases[i] : platform::AnsiString();
      TFieldDef def;
      const platform::AnsiString& idName = table.Header().IdFieldName;
      // The id field is not among the field headers. It becomes an auto-increment field and maps
      // to -1 in the projection map.
      if (!idName.empty() && platform::SameText(name, idName)) {
        def.Name = alias.empty() ? idName : alias;
        def.DataType = ftAutoInc;
        map.push_back(-1);
      } else {
        const auto& headers = table.FieldHeaders();
        const auto it = std::find_if(headers.begin(), headers.end(), [&](const TFieldHeader& h) {
          return platform::SameText(h.Name, name);
        });
        // An unknown name raises a table error here, before Close, so the dataset is left as it
        // was.
        if (it == headers.end()) RaiseTblError(13, {FTableName, name});
        const TFieldHeader& h = *it;
        map.push_back(static_cast<int32_t>(it - headers.begin()));
        def.Name = alias.empty() ? name : alias;
        def.DataType = static_cast<TFieldType>(h.Type);
        def.Required = h.Required;
        // The size is derived from the stored width: a string of width 21 gives size 20, a wide
        // string of width 22 gives 20, bytes keep their width, and other types get 0.
        def.Size = h.Type == ftString ? h.Width - 1
                   : h.Type == ftWideString ? h.Width - 2
                   : h.Type == ftBytes      ? h.Width
                                            : 0;
      }
      // A clashing name gets a counter suffix, so two columns named Total become Total and
      // Total_1.
      const platform::AnsiString base = def.Name;
      for (int counter = 1; taken(def.Name); ++counter)
        def.Name = base + "_" + std::to_string(counter);
      defs.push_back(def);
    }
  } catch (...) {
    if (connectHere) CloseTable();
    throw;
  }
  if (connectHere) CloseTable();

  // Open again over the new definitions; an open dataset keeps its table.
  FReopening = FTable != nullptr;
  try {
    Close();
    FieldDefs() = defs;
    FStoredFieldDefs = defs;
    FProjectionMap = std::move(map);
    FProjectionActive = true;
    Open();
  } catch (...) {
    FReopening = false;
    throw;
  }
  FReopening = false;
}

void TVizuDataset::SetProjection() {
  if (!FProjectionNames.empty()) {
    // The members are copied because SetProjection assigns to the very vectors it receives by
    // reference.
    const auto names = FProjectionNames;
    const auto aliases = FProjectionAliases;
    SetProjection(names, aliases, false);
  }
}

void TVizuDataset::SetDistinct(const platform::AnsiString& fields) {
  TVizuDatasetLock lock(*this);
  FDistinctFields = fields;
  // -1 drops the index chosen for the old fields, so the next build picks one for the new fields.
  FDistinctIndex = -1;
  if (Active()) Refresh();
}

// This only stores the window; it is applied when the visible list is next built.
void TVizuDataset::SetSQLTopRowCount(int32_t firstRow, int32_t rowLimit) {
  FSQLFirstRow = firstRow;
  FSQLRowLimit = rowLimit;
}

// ---- temporary tables ------------------------------------------------------------------

void TVizuDataset::InternalCreateTable() {
  NotSupported("InternalCreateTable");
}

void TVizuDataset::InternalDeleteTable() {
  NotSupported("InternalDeleteTable");
}

void TVizuDataset::InternalSaveTable() {
  NotSupported("InternalSaveTable");
}

void TVizuDataset::CreateTemporaryTable(int32_t cacheSetting) {
  TVizuDatasetLock lock(*this);
  Close();
  FRecordCacheSetting = cacheSetting;
  SetInMemory(true);
  FAutoIndexes = false;
  FDatabaseName.clear();
  // Creating a table replaces one of the same name: the name drawn must be
  // free in the memory store the table goes to.
  if (FDatabaseFileName.empty()) FDatabaseName = "MEMORY";
  // GetExists takes no name, so the lambda puts each candidate into FTableName before asking.
  FTableName = GetTemporaryName("@TABLE", [this](const std::string& name) {
    FTableName = name;
    return GetExists();
  });
  InternalCreateTable();
}

// ---- progress events ----------------------------------------------------------------

void TVizuDataset::DoOnProgress(double percent) {
  // Each event fires only when a handler is assigned; FProgressProcess travels with the percent.
  if (OnProgress) OnProgress(this, percent, FProgressProcess);
}

void TVizuDataset::DoOnBuildIndexesProgress(double percent, bool start, bool finish) {
  if (OnBuildIndexesProgress) OnBuildIndexesProgress(this, percent, start, finish);
}

}  // namespace dbengine
