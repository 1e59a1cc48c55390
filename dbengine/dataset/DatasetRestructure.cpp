// TVizuZidiz: rebuilding a whole table - restructure (new encryption and
// BLOB settings) and repair (what can be read of a damaged table).
//
// Both build the new table under a free temporary name beside the old one,
// which stays untouched while the records are copied. Only when the new
// table is complete and written do the names change: the old table's files
// go to a backup name (<table>_backup, else _backup0, _backup1, ...), the
// new table's files take the table's name, and the backup is deleted (a
// repair that lost anything keeps it). A failure before the swap deletes
// the new table and leaves the old one as it was; a failure within the
// swap renames back whatever had moved. A process stopped anywhere in
// between leaves a journal (TableSwapJournal.h) by which the next open puts
// the one or the other table whole under the name.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "dbengine/dataset/DBFlagScope.h"
#include "dbengine/dataset/DatabaseManager.h"
#include "dbengine/dataset/DatasetLock.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/TableSwapJournal.h"
#include "dbengine/dataset/TableSwapSettle.h"
#include "dbengine/dataset/TableTransfer.h"
#include "dbengine/dataset/VizuZidiz.h"
#include "dbengine/table/BLOBStorage.h"

namespace dbengine {

using platform::AnsiString;

namespace {

std::mutex gFaultHookMutex;
TTableRebuildFaultHook gFaultHook;

void FaultPoint(const AnsiString& step) {
  TTableRebuildFaultHook hook;
  {
    std::lock_guard<std::mutex> lock(gFaultHookMutex);
    hook = gFaultHook;
  }
  if (hook) hook(step);
}

AnsiString Quoted(const AnsiString& s) {
  return "\"" + s + "\"";
}


}  // namespace

void SetTableRebuildFaultHook(TTableRebuildFaultHook hook) {
  std::lock_guard<std::mutex> lock(gFaultHookMutex);
  gFaultHook = std::move(hook);
}

// ---- table files ------------------------------------------------------------------------

TvzFileStoreMode TVizuZidiz::TableFileMode() const {
  return FTemporary ? fsmTemporary : (FInMemory ? fsmInMemory : fsmDefault);
}

bool TVizuZidiz::AnyTableFileExists(const AnsiString& tableName) {
  const TvzFileStoreMode mode = TableFileMode();
  for (const std::string& ext : kTableFileExtensions)
    if (FDatabaseManager->vzFileExists(tableName + ext, mode)) return true;
  // A name a journal still speaks of is not free either.
  return FDatabaseManager->vzFileExists(tableName + kNewIndexImageExtension, mode) ||
         FDatabaseManager->vzFileExists(TableSwapJournalName(tableName), mode);
}

AnsiString TVizuZidiz::FreeTableName(const AnsiString& base) {
  if (!AnyTableFileExists(base)) return base;
  for (int n = 0;; ++n) {
    const AnsiString name = base + std::to_string(n);
    if (!AnyTableFileExists(name)) return name;
  }
}

void TVizuZidiz::RenameTableFiles(const AnsiString& from, const AnsiString& to, bool faultPoints) {
  const TvzFileStoreMode mode = TableFileMode();
  if (FDatabaseManager->vzFileExists(from + kNewIndexImageExtension, mode))
    FDatabaseManager->vzDeleteFile(from + kNewIndexImageExtension, mode);
  std::vector<std::string> moved;
  try {
    for (const std::string& ext : kTableFileExtensions) {
      if (!FDatabaseManager->vzFileExists(from + ext, mode)) continue;
      if (faultPoints) FaultPoint("rename " + from + ext);
      if (FDatabaseManager->vzFileExists(to + ext, mode))
        throw platform::Exception("file " + to + ext + " exists already");
      if (!FDatabaseManager->vzRenameFile(from + ext, to + ext, mode))
        throw platform::Exception("file " + from + ext + " cannot be renamed to " + to + ext);
      moved.push_back(ext);
    }
  } catch (...) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
      if (!FDatabaseManager->vzRenameFile(to + *it, from + *it, mode))
        EngineLog("TVizuZidiz: file " + to + *it + " could not be renamed back to " + from + *it);
    throw;
  }
}

void TVizuZidiz::DeleteTableFiles(const AnsiString& tableName, bool faultPoints) {
  const TvzFileStoreMode mode = TableFileMode();
  const auto remove = [&](const std::string& ext) {
    if (!FDatabaseManager->vzFileExists(tableName + ext, mode)) return;
    if (faultPoints) FaultPoint("delete " + tableName + ext);
    if (!FDatabaseManager->vzDeleteFile(tableName + ext, mode))
      throw platform::Exception("file " + tableName + ext + " cannot be deleted");
  };
  // The data file last, as in a move: the table is there until it is gone.
  remove(kNewIndexImageExtension);
  for (const std::string& ext : kTableFileExtensions) remove(ext);
}

void TVizuZidiz::DiscardTableFiles(const AnsiString& tableName) {
  if (RebuildJournaled()) {
    TTableSwapRecord record;
    if (ReadTableSwapJournal(*FDatabaseManager, fsmDefault, TableSwapJournalName(tableName),
                             record) &&
        record.Phase == TTableSwapPhase::Swap) {
      // The old table could not be put back whole: the new one is the
      // table now, and the next open completes its swap.
      EngineLog("TVizuZidiz: the swap of table " + Quoted(record.Table) +
                " is left to its journal " + Quoted(TableSwapJournalName(tableName)));
      return;
    }
  }
  try {
    DeleteTableFiles(tableName, false);
    // The journal only after the files: while it is there, they are known
    // as this rebuild's own.
    if (RebuildJournaled() &&
        FDatabaseManager->vzFileExists(TableSwapJournalName(tableName), fsmDefault) &&
        !FDatabaseManager->vzDeleteFile(TableSwapJournalName(tableName), fsmDefault))
      throw platform::Exception("file " + TableSwapJournalName(tableName) + " cannot be deleted");
  } catch (const std::exception& e) {
    EngineLog("TVizuZidiz: the unfinished table " + Quoted(tableName) +
              " could not be deleted: " + e.what());
  }
}

// ---- the rebuild's journal ----------------------------------------------------------------

bool TVizuZidiz::RebuildJournaled() const {
  // Memory and temporary tables do not outlive the process that could stop.
  return TableFileMode() == fsmDefault && !FDatabaseManager->InMemory();
}

void TVizuZidiz::SettleStoppedRebuilds() {
  if (RebuildJournaled()) SettleTableSwaps(*FDatabaseManager);
}

void TVizuZidiz::BeginRebuildJournal(const AnsiString& rebuilt) {
  if (!RebuildJournaled()) return;
  TTableSwapRecord record;
  record.Table = FTableName;
  record.Rebuilt = rebuilt;
  WriteTableSwapJournal(*FDatabaseManager, fsmDefault, record);
}

std::unique_ptr<TVizuZidiz> TVizuZidiz::MakeSibling(const AnsiString& tableName) const {
  auto sibling = std::make_unique<TVizuZidiz>();
  sibling->SetSessionName(FSessionName);
  if (!FDatabaseFileName.empty())
    sibling->SetDatabaseFileName(FDatabaseFileName);
  else
    sibling->SetDatabaseName(FDatabaseName);
  sibling->SetInMemory(FInMemory);
  sibling->SetTemporary(FTemporary);
  sibling->SetCacheEnabled(CacheEnabled());
  sibling->SetTableName(tableName);
  sibling->SetPassword(FPassword);
  return sibling;
}

void TVizuZidiz::SetIdCounter(TVizuZidiz& table, int64_t lastId) {
  table.RequireTable("Error in TVizuZidiz.SetIdCounter - table is not opened.");
  // Record ids are 32-bit: a counter beyond the largest stays at it rather
  // than wrapping to negative ids.
  const int64_t clamped = std::clamp<int64_t>(lastId, 0, INT32_MAX);
  TVizuDatasetLock lock(table);
  TEngineGuard tableLock(table.FTable->Section());
  table.FTable->MutableHeader().AutoIncValue = static_cast<int32_t>(clamped);
  table.FTable->MutableHeader().ChangeCounter++;
}

// ---- the swap ---------------------------------------------------------------------------

AnsiString TVizuZidiz::SwapInRebuiltTable(const AnsiString& rebuilt, bool keepBackup) {
  // Nothing may hold either table: their files are about to change names.
  for (const AnsiString& name : {FTableName, rebuilt})
    if (vzFindDataManager(*FDatabaseManager, name) != nullptr)
      throw platform::Exception("table " + Quoted(name) + " is still open");
  const AnsiString backup = FreeTableName(FTableName + "_backup");
  const TvzFileStoreMode mode = TableFileMode();
  TTableSwapRecord record;
  record.Phase = TTableSwapPhase::Swap;
  record.Table = FTableName;
  record.Rebuilt = rebuilt;
  record.Backup = backup;
  record.OldFiles = ExistingTableFiles(*FDatabaseManager, mode, FTableName);
  record.NewFiles = ExistingTableFiles(*FDatabaseManager, mode, rebuilt);
  record.KeepBackup = keepBackup;
  // From here on a stop anywhere ends with the new table in place.
  const bool journaled = RebuildJournaled();
  if (journaled) WriteTableSwapJournal(*FDatabaseManager, fsmDefault, record);
  try {
    RenameTableFiles(FTableName, backup, true);
    try {
      RenameTableFiles(rebuilt, FTableName, true);
    } catch (...) {
      try {
        RenameTableFiles(backup, FTableName, false);
      } catch (const std::exception& e) {
        EngineLog("TVizuZidiz: table " + Quoted(FTableName) +
                  " could not be put back; it is kept as " + Quoted(backup) + ": " + e.what());
      }
      throw;
    }
  } catch (...) {
    // Only an old table that is whole under its name again lets the new one
    // go; otherwise the journal stays as it is, for the next open.
    if (journaled && ExistingTableFiles(*FDatabaseManager, mode, backup).empty() &&
        FDatabaseManager->vzFileExists(rebuilt + ".dat", mode)) {
      record.Phase = TTableSwapPhase::Build;
      try {
        WriteTableSwapJournal(*FDatabaseManager, fsmDefault, record);
      } catch (const std::exception& e) {
        EngineLog("TVizuZidiz: the journal of the rebuild of table " + Quoted(FTableName) +
                  " cannot be written: " + e.what());
      }
    }
    throw;
  }
  if (!keepBackup) {
    try {
      DeleteTableFiles(backup, true);
    } catch (const std::exception& e) {
      // The new table is in place and whole; only the old copy lingers.
      EngineLog("TVizuZidiz: the old copy of table " + Quoted(FTableName) + " is left as " +
                Quoted(backup) + ": " + e.what());
      keepBackup = true;
    }
  }
  if (journaled && !FDatabaseManager->vzDeleteFile(TableSwapJournalName(rebuilt), fsmDefault))
    EngineLog("TVizuZidiz: the journal " + Quoted(TableSwapJournalName(rebuilt)) +
              " of a completed swap could not be deleted");
  return keepBackup ? backup : AnsiString();
}

// ---- copying the records ------------------------------------------------------------------

bool TVizuZidiz::CopyRecordsInto(TVizuZidiz& source, TVizuZidiz& target, bool repair,
                                 AnsiString& log) {
  TVizuDataManager& from = *source.FTable;
  const TRecordGeometry& g = from.Geometry();
  if (target.FTable->Geometry().RecordSize != g.RecordSize ||
      target.FTable->Geometry().FieldOffsets != g.FieldOffsets)
    throw platform::Exception("the new table's records differ from the old table's");
  const int32_t recordSize = g.RecordSize;
  const int32_t count = from.Header().RecordCount;
  const auto fieldCount = static_cast<int32_t>(from.FieldHeaders().size());

  // One record's image, or false when it cannot be read.
  std::vector<uint8_t> image(static_cast<size_t>(recordSize));
  auto readImage = [&](int32_t phys, std::string& why) {
    try {
      TEngineGuard tableLock(from.Section());
      std::memcpy(image.data(), from.RecordCache()->GetRecordDataPtr(phys), image.size());
      return true;
    } catch (const std::exception& e) {
      why = e.what();
      return false;
    }
  };

  // The highest id, so that ids given twice or never can be given anew.
  int64_t highest = std::max<int64_t>(0, from.Header().AutoIncValue);
  for (int32_t phys = 0; phys < count; ++phys) {
    std::string why;
    if (readImage(phys, why)) highest = std::max<int64_t>(highest, RecordIdOf(image.data(), g.IdOffset));
  }

  bool result = true;
  std::unordered_set<int32_t> given;
  TRecordProgress progress([this](double p) { DoOnProgress(p); }, count);
  target.FDirectInsert = true;  // the stored records passed the required-field test once
  for (int32_t phys = 0; phys < count; ++phys) {
    progress.BeforeRecord();
    const AnsiString recordNo = std::to_string(phys + 1);
    std::string why;
    try {
      if (!readImage(phys, why)) throw platform::Exception(why);
      FaultPoint("record " + recordNo);
      target.Insert();
      uint8_t* record = target.ActiveBuffer();
      std::memcpy(record, image.data(), image.size());
      for (int32_t f = 0; f < fieldCount; ++f) {
        const TFieldHeader& h = from.FieldHeaders()[size_t(f)];
        if (source.NullBit(image.data(), f)) continue;
        TField* field = target.FindField(h.Name);
        try {
          if (IsBLOBFieldType(h.Type)) {
            platform::TMemoryStream value;
            {
              TEngineGuard tableLock(from.Section());
              // The record says a value is there: a header without one
              // is a lost value, not an empty one.
              from.BLOBStorage()->vzReadBLOBValue(&value, f, phys, h.Name.c_str());
            }
            value.SetPosition(0);
            if (field == nullptr) throw platform::Exception("no such field in the new table");
            std::unique_ptr<platform::TStream> out = target.CreateBlobStream(field, bmWrite);
            if (value.Size() > 0) out->CopyFrom(value, 0);
          } else if (repair && field != nullptr) {
            // Read by its type: a value that does not read as its type is no
            // value. Texts and integers are written back as read (which ends
            // a text within its slot); the others keep their stored bytes,
            // which a conversion could round.
            switch (h.Type) {
              case ftString:
                field->SetAsString(field->AsString());
                break;
              case ftWideString:
                field->SetAsWideString(field->AsWideString());
                break;
              case ftSmallint:
              case ftInteger:
              case ftWord:
              case ftLargeint:
                field->SetAsLargeInt(field->AsLargeInt());
                break;
              case ftBoolean:
                (void)field->AsBoolean();
                break;
              case ftFloat:
              case ftCurrency:
              case ftBCD:
                if (!std::isfinite(field->AsFloat()))
                  throw platform::Exception("not a finite number");
                break;
              case ftDate:
              case ftTime:
              case ftDateTime:
                (void)field->AsDateTime();
                break;
              default:
                break;
            }
          }
        } catch (const std::exception& e) {
          if (!repair) throw;
          // Emptied, and said so: the original keeps the value.
          target.SetNullBit(record, f, true);
          if (IsBLOBFieldType(h.Type) && field != nullptr) {
            std::unique_ptr<platform::TStream> out = target.CreateBlobStream(field, bmWrite);
          }
          result = false;
          ++FRepairReport.FieldsEmptied;
          log += "Error in TVizuZidiz.RepairTable - value of field " + Quoted(h.Name) +
                 " in record #" + recordNo + " cannot be read and is emptied: " + e.what() +
                 kLogLineEnd;
        }
      }
      int32_t id = RecordIdOf(image.data(), g.IdOffset);
      if (id <= 0 || given.count(id) != 0) {
        if (!repair)
          throw platform::Exception("record id " + std::to_string(id) + " is given twice or is not valid");
        if (highest >= INT32_MAX) throw platform::Exception("no record id is left");
        id = static_cast<int32_t>(++highest);
      }
      std::memcpy(record + g.IdOffset, &id, 4);
      target.Post();
      given.insert(id);
      ++FRepairReport.RecordsKept;
    } catch (const std::exception&) {
      if (target.State() == dsInsert) target.Cancel();
      if (!repair) {
        target.FDirectInsert = false;
        throw;
      }
      result = false;
      ++FRepairReport.RecordsLost;
      log += "Error in TVizuZidiz.RepairTable - error while saving data. Invalid record #" +
             recordNo + kLogLineEnd;
    }
    progress.RecordDone();
  }
  target.FDirectInsert = false;
  SetIdCounter(target, highest);
  return result;
}

bool TVizuZidiz::FillRebuiltTable(TVizuZidiz& source, std::unique_ptr<TVizuZidiz>& rebuilt,
                                  bool repair, AnsiString& log) {
  const AnsiString name = rebuilt->TableName();
  try {
    const bool result = CopyRecordsInto(source, *rebuilt, repair, log);
    FaultPoint("flush " + name);
    rebuilt->FlushBuffers();
    FaultPoint("close " + name);
    rebuilt->Close();
    source.Close();
    rebuilt.reset();
    return result;
  } catch (...) {
    rebuilt.reset();
    DiscardTableFiles(name);
    throw;
  }
}

// ---- restructure --------------------------------------------------------------------------

void TVizuZidiz::RestructureTable() {
  InternalRestructureTable();
}

void TVizuZidiz::RestructureTable(bool encrypted, const AnsiString& password, int32_t blobBlockSize,
                                  uint8_t blobCompression) {
  InternalRestructureTable(encrypted, password, blobBlockSize, blobCompression);
}

void TVizuZidiz::InternalRestructureTable() {
  InternalRestructureTable(FEncrypted, FPassword, FBLOBBlockSize, FBLOBCompression);
}

void TVizuZidiz::InternalRestructureTable(bool encrypted, const AnsiString& password,
                                          int32_t blobBlockSize, uint8_t blobCompression) {
  const AnsiString who = "Error in TVizuDataset.RestructureTable - ";
  if (Active())
    throw platform::Exception("Error in TVizuDataset.InternalRestructureTable - table is opened.");
  TVizuDatasetLock lock(*this);
  TDBFlagScope bound(*this, dbfProbe);
  CheckNotBusy("TVizuDataSet.InternalRestructureTable");
  SetProgressProcess(vzppRestructure);
  SettleStoppedRebuilds();

  std::unique_ptr<TVizuZidiz> old = MakeSibling(FTableName);
  old->Open();
  const AnsiString rebuilt = FreeTableName(FTableName + "_rebuild");
  TRunningTableRebuild running(*FDatabaseManager, rebuilt);
  std::unique_ptr<TVizuZidiz> fresh = MakeSibling(rebuilt);
  fresh->FieldDefs() = old->StoredFieldDefs();
  fresh->IndexDefs() = old->StoredIndexDefs();
  fresh->SetAutoIndexes(old->GetAutoIndexes());
  fresh->SetEncrypted(encrypted);
  fresh->SetPassword(password);
  fresh->SetBLOBBlockSize(blobBlockSize);
  fresh->SetBLOBCompression(blobCompression);
  try {
    BeginRebuildJournal(rebuilt);
    FaultPoint("create " + rebuilt);
    fresh->CreateTable();
    fresh->Open();
  } catch (const std::exception& e) {
    fresh.reset();
    DiscardTableFiles(rebuilt);
    old.reset();
    throw platform::Exception(who + e.what());
  }
  try {
    AnsiString unused;
    FillRebuiltTable(*old, fresh, false, unused);
  } catch (const std::exception& e) {
    old.reset();
    throw platform::Exception(who + "error while saving data. Restructure aborted. " + e.what());
  }
  old.reset();
  try {
    SwapInRebuiltTable(rebuilt, false);
  } catch (const std::exception& e) {
    DiscardTableFiles(rebuilt);
    throw platform::Exception(who + e.what());
  }
  FEncrypted = encrypted;
  FPassword = password;
  FBLOBBlockSize = blobBlockSize;
  FBLOBCompression = blobCompression;
  DoOnProgress(100);
}

// ---- repair -------------------------------------------------------------------------------

bool TVizuZidiz::RepairTable(AnsiString& log) {
  return InternalRepairTable(log);
}

bool TVizuZidiz::InternalRepairTable(AnsiString& log) {
  if (Active())
    throw platform::Exception("Error in TVizuDataset.InternalRepairTable - table is opened.");
  TVizuDatasetLock lock(*this);
  TDBFlagScope bound(*this, dbfProbe);
  // A stopped rebuild's swap may hold the very table to repair.
  SettleStoppedRebuilds();
  // GetExists would let go of the database this scope holds.
  const TvzFileStoreMode existsMode =
      FInMemory && FDatabaseFileName.empty() ? fsmInMemory : fsmDefault;
  if (!FDatabaseManager->vzFileExists(FTableName + GetTableFileExtension(), existsMode))
    throw platform::Exception("Error in TVizuDataset.InternalRepairTable - table " +
                              Quoted(FTableName) + " does not exist.");
  CheckNotBusy("TVizuDataSet.InternalRepairTable");
  log.clear();
  FRepairReport = {};
  SetProgressProcess(vzppRepair);

  std::unique_ptr<TVizuZidiz> old = MakeSibling(FTableName);
  // One record per cache page: a record that cannot be read costs only itself.
  old->SetCacheEnabled(false);
  // A damaged index file does not stop the repair, which builds it anew;
  // nor does a BLOB header log the open refuses, whose salvage opens the
  // table for reading only.
  old->SetSalvageIndexes(true);
  old->SetSalvageBLOBHeaderLog(true);
  try {
    old->Open();
  } catch (const std::exception&) {
    throw platform::Exception("Error in TVizuDataset.RepairTable - can not open table:" + FTableName);
  }
  FAutoIndexes = old->GetAutoIndexes();
  if (old->FTable->IndexFileSalvaged())
    log += "The index file of table " + Quoted(FTableName) +
           " was damaged: the index definitions that could be read are rebuilt." + kLogLineEnd;
  // Values the log's lost segments changed may read as before them: said
  // here, and the original kept, rather than passed off as the last saved.
  AnsiString headerLogSalvage;
  if (old->FTable->BLOBStorage() != nullptr)
    headerLogSalvage = old->FTable->BLOBStorage()->HeaderLogSalvage();
  if (!headerLogSalvage.empty()) {
    headerLogSalvage[0] = char(std::toupper(static_cast<unsigned char>(headerLogSalvage[0])));
    log += headerLogSalvage + kLogLineEnd;
  }
  const AnsiString rebuilt = FreeTableName(FTableName + "_rebuild");
  TRunningTableRebuild running(*FDatabaseManager, rebuilt);
  std::unique_ptr<TVizuZidiz> fresh = MakeSibling(rebuilt);
  for (TFieldDef def : old->StoredFieldDefs()) {
    def.Name = def.Name.substr(0, kMaxFieldNameLength);
    fresh->FieldDefs().push_back(def);
  }
  for (TIndexDef def : old->StoredIndexDefs()) {
    def.Name = def.Name.substr(0, kMaxFieldNameLength);
    fresh->IndexDefs().push_back(def);
  }
  fresh->SetAutoIndexes(FAutoIndexes);
  const TVizuDataManager& oldTable = *old->FTable;
  FBLOBCompression = oldTable.Header().BLOBCompression;
  if (oldTable.HasBLOBFields() && old->FTable->BLOBStorage() != nullptr)
    FBLOBBlockSize = old->FTable->BLOBStorage()->BlockSize();
  FEncrypted = oldTable.Header().Encrypted != 0;
  fresh->SetBLOBCompression(FBLOBCompression);
  fresh->SetBLOBBlockSize(FBLOBBlockSize);
  fresh->SetEncrypted(FEncrypted);
  fresh->SetPassword(FPassword);
  try {
    BeginRebuildJournal(rebuilt);
    FaultPoint("create " + rebuilt);
    fresh->CreateTable();
    fresh->Open();
  } catch (const std::exception&) {
    fresh.reset();
    DiscardTableFiles(rebuilt);
    throw platform::Exception("Error in TVizuDataset.RepairTable - invalid table structure.");
  }
  bool result = true;
  try {
    result = FillRebuiltTable(*old, fresh, true, log);
    if (!headerLogSalvage.empty()) result = false;
  } catch (const std::exception& e) {
    throw platform::Exception("Error in TVizuDataset.RepairTable - " + AnsiString(e.what()));
  }
  old.reset();
  try {
    FRepairReport.BackupName = SwapInRebuiltTable(rebuilt, !result);
  } catch (const std::exception& e) {
    DiscardTableFiles(rebuilt);
    EngineLog("TVizuZidiz.RepairTable: " + AnsiString(e.what()));
    throw platform::Exception("Error in TVizuDataset.RepairTable - can not rename table.");
  }
  if (!result)
    log += "Errors occured while repairing table. Original table is copied as " +
           Quoted(FRepairReport.BackupName) + kLogLineEnd;
  DoOnProgress(100);
  return result;
}

}  // namespace dbengine
