// TVizuZidiz: moving records between a table and any other dataset - adding
// records from a dataset, building a table from a dataset (import) and
// filling a dataset from a table (export).

#include <cstring>
#include <string>

#include "dbengine/dataset/DatasetLock.h"
#include "dbengine/dataset/DBFlagScope.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/TableTransfer.h"
#include "dbengine/dataset/VizuZidiz.h"
#include "platform/AnsiCase.h"
#include "platform/StringList.h"

namespace dbengine {

using platform::AnsiString;

namespace {


// The total a progress counts records against: an empty source counts as a
// tiny one, so that no division by zero happens.
double ProgressTotal(TDataSet& dataset) {
  const int count = dataset.RecordCount();
  return count > 0 ? double(count) : 0.000001;
}

// Searches in field order; a dataset without an auto-increment field gives nullptr.
TField* FirstAutoIncField(const TDataSet& dataset) {
  for (int i = 0; i < dataset.FieldCount(); ++i)
    if (dataset.Fields(i)->DataType() == ftAutoInc) return dataset.Fields(i);
  return nullptr;
}

bool IsEditing(const TDataSet& dataset) {
  return dataset.State() == dsEdit || dataset.State() == dsInsert;
}

// Sets Active back to what it was on every path.
class TActiveScope {
 public:
  // Opens only a closed dataset and remembers that, so the destructor closes only what it opened.
  explicit TActiveScope(TDataSet& dataset) : FDataset(dataset), FWasActive(dataset.Active()) {
    if (!FWasActive) FDataset.Open();
  }
  ~TActiveScope() {
    if (FWasActive) return;
    // Close is called from a destructor, so its exception is logged and swallowed instead of
    // thrown.
    try {
      FDataset.Close();
    } catch (const std::exception& e) {
      EngineLog(std::string("TVizuZidiz: closing the table again failed: ") + e.what());
    }
  }
  TActiveScope(const TActiveScope&) = delete;
  TActiveScope& operator=(const TActiveScope&) = delete;

 private:
  TDataSet& FDataset;
  bool FWasActive;
};

}  // namespace

// ---- add records ----------------------------------------------------------------------------

bool TVizuZidiz::AddRecords(TDataSet* source, TAddRecordsMode mode, AnsiString& log) {
  return InternalAddRecords(source, mode, log);
}

// arReplace empties the table first. arUpdate edits the record whose id matches the source id and
// skips the others. arAppendUpdate edits a match and inserts the rest. arAppend only inserts and
// never takes over a source id.
bool TVizuZidiz::InternalAddRecords(TDataSet* source, TAddRecordsMode mode, AnsiString& log) {
  if (!Active())
    throw platform::Exception("Error in TVizuDataset.InternalAddRecords - table is not opened.");
  if (source == nullptr)
    throw platform::Exception("Error in TVizuDataset.InternalAddRecords - dataSet 0 pointer.");
  log.clear();
  bool result = true;
  TVizuDatasetLock lock(*this);
  TField* sourceAutoInc = FirstAutoIncField(*source);
  // Both update modes find their target record by the source's auto-increment value, so they need
  // one.
  if (sourceAutoInc == nullptr && (mode == arUpdate || mode == arAppendUpdate))
    throw platform::Exception(
        "TVizuDataset.InternalAddRecords - AutoInc field in source dataset not found. Use "
        "arReplace or arAppend mode");
  TField* targetAutoInc = FirstAutoIncField(*this);
  // The counter as 64 bits, so that no comparison wraps.
  int64_t saved = GetLastAutoIncValue();
  if (mode == arReplace) InternalEmptyTable();
  SetProgressProcess(vzppAddingRecords);
  source->First();
  TRecordProgress progress([this](double p) { DoOnProgress(p); }, ProgressTotal(*source));
  while (!source->Eof()) {
    progress.BeforeRecord();
    bool failed = false;
    try {
      bool editing = false;
      bool skip = false;
      // A missing target auto-increment field or a null source id counts as no match: arUpdate
      // skips the record and arAppendUpdate inserts it.
      if (mode == arUpdate || mode == arAppendUpdate) {
        if (targetAutoInc != nullptr && !sourceAutoInc->IsNull() &&
            Locate(targetAutoInc->FieldName(), sourceAutoInc->AsVariant(), 0)) {
          Edit();
          editing = true;
        } else if (mode == arUpdate) {
          skip = true;
        }
      }
      if (!skip) {
        if (!editing) Insert();
        for (int p = 0; p < source->FieldCount(); ++p) {
          TField* from = source->Fields(p);
          // Only data fields are copied, matched by name; the target's auto-increment field is
          // never written through its field.
          if (from->FieldKind() != fkData) continue;
          TField* to = FindField(from->FieldName());
          if (to == nullptr || to->FieldKind() != fkData || to->DataType() == ftAutoInc) continue;
          if (from->IsNull()) {
            to->Clear();
            continue;
          }
          // A BLOB target takes a value only from the same type or from a memo, graphic or
          // formatted memo source.
          if (to->IsBlob() && from->DataType() != to->DataType() &&
              from->DataType() != ftMemo && from->DataType() != ftGraphic &&
              from->DataType() != ftFmtMemo)
            continue;
          TransferFieldValue(*from, *to, to->DataType());
        }
        // Only inserted records take over the source id; an edited record keeps the id it was
        // found by.
        if (!editing && mode != arAppend && sourceAutoInc != nullptr && !sourceAutoInc->IsNull()) {
          const int32_t id = sourceAutoInc->AsInteger();
          // An id the table already holds, or none a record can have, is not
          // taken over: the record keeps the new id it was given.
          if (id > 0 && FindPhysById(id, nullptr) < 0) {
            // The counter is saved before it is lowered. For example, with the counter at 100 and
            // a source id of 50, saved becomes 100 and the counter is set to 50; after Post, the
            // check below sets it back to 100.
            saved = GetLastAutoIncValue();
            SetAutoIncValue(static_cast<uint32_t>(id));
            std::memcpy(GetActiveRecordBuffer() + IdOffset(), &id, 4);
          }
        }
        Post();
        // A record stored under a lower id than the counter had leaves the
        // counter where it was, so that no id is handed out twice.
        if (saved > int64_t(GetLastAutoIncValue())) SetIdCounter(*this, saved);
      }
    } catch (const std::exception& e) {
      // A failing record is cancelled and logged by its source record number, and the loop goes on
      // with the next one.
      if (IsEditing(*this)) Cancel();
      result = false;
      failed = true;
      log += "Adding records error, record number = " + std::to_string(source->RecNo()) + " " +
             e.what() + kLogLineEnd;
    }
    // Only records added without error advance the progress.
    if (!failed) progress.RecordDone();
    source->Next();
  }
  // Buffered writes are flushed once, after the last record.
  FTable->FlushBuffers();
  progress.Finish();
  return result;
}

// ---- import ---------------------------------------------------------------------------------

bool TVizuZidiz::ImportTable(TDataSource* source, TIndexDefs* indexDefs, AnsiString& log) {
  return InternalImportTable(source, indexDefs, log);
}

// The table must be closed. It builds field and index definitions from the source, creates and
// opens the table, then inserts every source record; failures are logged and make the result
// false.
bool TVizuZidiz::InternalImportTable(TDataSource* source, TIndexDefs* indexDefs, AnsiString& log) {
  if (Active())
    throw platform::Exception("Error in TVizuDataset.InternalImportTable - table is opened.");
  TVizuDatasetLock lock(*this);
  {
    // The probe flag is set only around the busy check.
    TDBFlagScope bound(*this, dbfProbe);
    CheckNotBusy("TVizuDataSet.InternalImportTable");
  }
  log.clear();
  bool result = true;
  if (source == nullptr)
    throw platform::Exception("Error in TVizuDataset.ImportTable - dataSource 0 pointer.");
  TDataSet* from = source->DataSet();
  if (from == nullptr)
    throw platform::Exception("Error in TVizuDataset.ImportTable - dataSet 0 pointer.");
  // Definitions are read from the source only when it has none yet; if it still has none, the
  // import fails.
  if (from->FieldDefs().empty()) from->FieldDefsUpdate();
  if (from->FieldDefs().empty())
    throw platform::Exception("Error in TVizuDataset.ImportTable - dataSet.FieldDefs 0 pointer.");

  FieldDefs().clear();
  IndexDefs().clear();
  std::vector<AnsiString> skipped;
  AnsiString autoIncName;
  for (const TFieldDef& in : from->FieldDefs()) {
    TFieldDef def = in;
    // An over-long name is cut to the limit and imported, but the result still turns false.
    if (def.Name.size() > size_t(kMaxFieldNameLength)) {
      def.Name.resize(size_t(kMaxFieldNameLength));
      result = false;
      log += "Field name longer than " + std::to_string(kMaxFieldNameLength) +
             " chars is not supported! FieldName = " + def.Name + " is truncated." + kLogLineEnd;
    }
    const uint8_t type = in.DataType;
    switch (type) {
      case ftString:
      case 23:  // fixed-length text
        def.DataType = ftString;
        break;
      case ftSmallint:
      case ftInteger:
      case ftWord:
      case ftBoolean:
      case ftLargeint:
      case ftDate:
      case ftTime:
      case ftDateTime:
      case ftBlob:
      case ftMemo:
      case ftGraphic:
      case ftFmtMemo:
        // Size is cleared for fixed-size and BLOB types; text types keep the size they came with.
        def.Size = 0;
        break;
      // BCD values are imported as floats.
      case ftBCD:
        def.DataType = ftFloat;
        def.Size = 0;
        break;
      case ftAutoInc:
        def.Size = 0;
        if (autoIncName.empty()) autoIncName = def.Name;
        break;
      case 19:  // OLE and typed binary values
      case 20:
      case 21:
        def.DataType = ftBlob;
        def.Size = 0;
        break;
      case ftWideString:
        break;
      default:
        // A skipped field's name is kept so that indexes using it can be dropped below.
        if (!IsFieldTypeSupported(type)) {
          skipped.push_back(in.Name);
          result = false;
          log += "Field type not supported! FieldName = " + in.Name + ". Field skipped." +
                 kLogLineEnd;
          continue;
        }
    }
    FieldDefs().push_back(def);
  }
  if (FieldDefs().empty()) {
    log += AnsiString("All fields in table were skipped, so table is also skipped.") + kLogLineEnd;
    throw platform::Exception("Cannot create table without fields");
  }

  if (indexDefs != nullptr) {
    for (const TIndexDef& in : *indexDefs) {
      if (in.Name.empty()) continue;
      // Whole names: skipping a field "ID" must not drop an index on "ParentID".
      platform::TStringList names;
      // The field list is split into separate names, which are compared without regard to case.
      GetStringParams(in.Fields, names);
      bool usesSkipped = false;
      for (const AnsiString& name : names.Items())
        for (const AnsiString& s : skipped)
          if (platform::SameText(name, s)) usesSkipped = true;
      if (usesSkipped) {
        log += "Index contains skipped field! IndexName = " + in.Name + ". Index skipped." +
               kLogLineEnd;
        continue;
      }
      TIndexDef def = in;
      // Only the primary, unique, descending and case-insensitive options are kept.
      def.Options = static_cast<uint8_t>(in.Options &
                                         (ixPrimary | ixUnique | ixDescending | ixCaseInsensitive));
      IndexDefs().push_back(def);
    }
  }

  // A BLOB whose first record holds a picture is created as a graphic field.
  try {
    from->First();
    if (!from->Eof())
      for (TFieldDef& def : FieldDefs()) {
        if (def.DataType != ftBlob && def.DataType != ftMemo && def.DataType != ftFmtMemo) continue;
        TField* field = from->FindField(def.Name);
        if (field == nullptr || !IsBlobLikeType(field->DataType()) || field->IsNull()) continue;
        std::unique_ptr<platform::TStream> value = from->CreateBlobStream(field, bmRead);
        if (isStreamGraphic(*value)) def.DataType = ftGraphic;
      }
  } catch (const std::exception&) {
    // A source that cannot show its values keeps its field types.
  }

  try {
    // When creating or opening fails, the result is false and the log says why.
    InternalCreateTable();
  } catch (const std::exception&) {
    log += AnsiString(kLogLineEnd) + "Table cannot be created!";
    return false;
  }
  try {
    Open();
  } catch (const std::exception&) {
    log += AnsiString(kLogLineEnd) + "Table cannot be opened!";
    return false;
  }

  SetProgressProcess(vzppImport);
  TField* sourceAutoInc = FirstAutoIncField(*from);
  from->First();
  TRecordProgress progress([this](double p) { DoOnProgress(p); }, ProgressTotal(*from));
  while (!from->Eof()) {
    progress.BeforeRecord();
    try {
      Insert();
      for (int p = 0; p < from->FieldCount(); ++p) {
        TField* in = from->Fields(p);
        if (in->FieldKind() != fkData || in->IsNull()) continue;
        // The target is found by the name cut to the same limit as its definition above.
        TField* to = FindField(in->FieldName().substr(0, size_t(kMaxFieldNameLength)));
        if (to == nullptr || to->DataType() == ftAutoInc) continue;
        // A bytes field is filled through a variant when the source is of another type.
        if (to->DataType() == ftBytes && in->DataType() != ftBytes)
          to->SetAsVariant(in->AsVariant());
        else
          TransferFieldValue(*in, *to, to->DataType());
      }
      if (sourceAutoInc != nullptr && !sourceAutoInc->IsNull()) {
        const int32_t id = sourceAutoInc->AsInteger();
        // Unlike AddRecords, the counter is not restored after this record is posted.
        if (id > 0 && FindPhysById(id, nullptr) < 0) {
          SetAutoIncValue(static_cast<uint32_t>(id));
          std::memcpy(GetActiveRecordBuffer() + IdOffset(), &id, 4);
        }
      }
      Post();
    } catch (const std::exception&) {
      result = false;
      log += "Insert records error, record number = !" + std::to_string(from->RecNo()) +
             kLogLineEnd;
      // After a failure, posting is tried once more, and the edit is cancelled only if that fails
      // too.
      try {
        if (IsEditing(*this)) Post();
      } catch (const std::exception&) {
        if (IsEditing(*this)) Cancel();
      }
    }
    // Failed records advance the progress here too.
    progress.RecordDone();
    from->Next();
  }
  progress.Finish();
  return result;
}

// ---- export ---------------------------------------------------------------------------------

bool TVizuZidiz::ExportTable(TDataSource* target, TIndexDefs* indexDefs,
                             const std::function<void()>& createTable, AnsiString& log,
                             bool fieldNamedIndexes) {
  return InternalExportTable(target, indexDefs, createTable, log, fieldNamedIndexes);
}

// The table is opened for the export if it was closed, and closed again afterwards. The target is
// closed, gets these field definitions, is built by createTable and opened, and then every record
// is appended to it.
bool TVizuZidiz::InternalExportTable(TDataSource* target, TIndexDefs* indexDefs,
                                     const std::function<void()>& createTable, AnsiString& log,
                                     bool fieldNamedIndexes) {
  TVizuDatasetLock lock(*this);
  TActiveScope open(*this);
  log.clear();
  bool result = true;
  if (target == nullptr)
    throw platform::Exception("Error in TVizuDataset.ExportTable - dataSource 0 pointer.");
  TDataSet* to = target->DataSet();
  if (to == nullptr)
    throw platform::Exception("Error in TVizuDataset.ExportTable - dataSet 0 pointer.");

  to->Close();
  to->FieldDefs().clear();
  const TFieldDefs& defs = FieldDefs();
  if (!defs.empty()) {
    // The last definition goes first and the others follow in order: A, B, C become C, A, B.
    to->FieldDefs().push_back(defs.back());
    for (size_t i = 0; i + 1 < defs.size(); ++i) to->FieldDefs().push_back(defs[i]);
  }
  if (indexDefs != nullptr) {
    indexDefs->clear();
    for (const TIndexDef& in : IndexDefs()) {
      // Indexes whose names start with '@' are not exported.
      if (!in.Name.empty() && in.Name[0] == '@') continue;
      TIndexDef def = in;
      // With fieldNamedIndexes, a case-sensitive index on one field is named after that field, and
      // a primary index loses its name.
      if (fieldNamedIndexes) {
        const bool caseInsensitive =
            (def.Options & ixCaseInsensitive) != 0 || !def.CaseInsFields.empty();
        if (!caseInsensitive && def.Fields.find_first_of(",;") == AnsiString::npos)
          def.Name = def.Fields;
        if ((def.Options & ixPrimary) != 0) def.Name.clear();
      }
      indexDefs->push_back(def);
    }
  }
  try {
    // An empty callback is not called, so the target must then be ready to open as it is.
    if (createTable) createTable();
  } catch (const std::exception&) {
    log += AnsiString(kLogLineEnd) + "Table cannot be created!";
    return false;
  }
  try {
    to->Open();
  } catch (const std::exception&) {
    log += AnsiString(kLogLineEnd) + "Table cannot be opened!";
    return false;
  }

  SetProgressProcess(vzppExport);
  First();
  TRecordProgress progress([this](double p) { DoOnProgress(p); }, ProgressTotal(*this));
  while (!Eof()) {
    progress.BeforeRecord();
    try {
      to->Append();
      for (int p = 0; p < FieldCount(); ++p) {
        TField* from = Fields(p);
        if (from->FieldKind() != fkData || from->IsNull()) continue;
        TField* into = to->FindField(from->FieldName());
        if (into == nullptr || into->FieldKind() != fkData) continue;
        // A BLOB value is not copied into a field that is not a BLOB.
        if (from->IsBlob() && !into->IsBlob()) continue;
        TransferFieldValue(*from, *into, into->DataType());
      }
      to->Post();
    } catch (const std::exception&) {
      result = false;
      // The log names the target's record number, not this table's.
      log += "Insert records error, record number = !" + std::to_string(to->RecNo()) +
             kLogLineEnd;
      // The failed record is cancelled and the export goes on with the next one.
      if (IsEditing(*to)) to->Cancel();
    }
    progress.RecordDone();
    Next();
  }
  progress.Finish();
  return result;
}

}  // namespace dbengine
