// Whole-database maintenance: delete, compact, repair, rename, copy and
// re-key a container, make a self-extracting copy of it, and the table
// list and table checks of a database.
//
// Every operation takes FCSect first, so no session can open a dataset on
// the file between the "nobody uses it" test and the rebuild; the manager
// registry's and PFSManager's sections are taken inside it, as on every
// other path.
#include <memory>
#include <mutex>
#include <string>

#include "dbengine/dataset/Database.h"
#include "dbengine/dataset/DatabaseManager.h"
#include "dbengine/dataset/EngineRegistry.h"
#include "dbengine/dataset/RebuildLeftover.h"
#include "dbengine/dataset/TableSwapSettle.h"
#include "dbengine/dataset/VizuZidiz.h"
#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/files/PFSManager.h"
#include "dbengine/storage/files/VSFSPlainFileSystem.h"
#include "dbengine/table/DataManager.h"
#include "platform/Paths.h"

namespace dbengine {

using platform::AnsiString;

namespace {

constexpr const char* kCrLf = "\r\n";

[[noreturn]] void Fail(const std::string& message) {
  throw platform::Exception(message);
}

AnsiString Quoted(const AnsiString& s) {
  return "\"" + s + "\"";
}

std::mutex gRepairHandlerMutex;
TvzRepairTableHandler gRepairHandler;

// The engine's own table repair (TVizuZidiz::RepairTable), run on a table
// dataset of the database's session through a database object of its own,
// which carries the container's password.
TvzTableRepairResult RepairTableOfDatabase(TVizuDatabase& database, const AnsiString& tableName,
                                           const AnsiString& password) {
  TvzTableRepairResult result;
  result.Available = true;
  std::unique_ptr<TVizuDatabase> own;
  TVizuZidiz table;
  table.SetSessionName(database.SessionName());
  if (!database.DatabaseFileName().empty()) {
    own = std::make_unique<TVizuDatabase>();
    own->SetSessionName(database.SessionName());
    own->SetDatabaseName(GetTemporaryName("RepairDB"));
    own->SetDatabaseFileName(database.DatabaseFileName());
    own->SetPassword(database.Password());
    own->SetInMemory(database.InMemory());
    own->SetKeepConnection(false);
    own->Open();
    table.SetDatabaseName(own->DatabaseName());
  } else {
    table.SetDatabaseName(!database.Directory().empty() ? database.Directory()
                                                        : database.DatabaseName());
  }
  table.SetTableName(tableName);
  table.SetPassword(password);
  AnsiString log;
  result.Repaired = table.RepairTable(log);
  result.Log = log;
  const TTableRepairReport& report = table.LastRepairReport();
  result.RecordsKept = report.RecordsKept;
  result.RecordsLost = report.RecordsLost;
  result.BackupName = report.BackupName;
  return result;
}

TvzRepairTableHandler RepairTableHandler() {
  std::lock_guard<std::mutex> lock(gRepairHandlerMutex);
  return gRepairHandler ? gRepairHandler : TvzRepairTableHandler(RepairTableOfDatabase);
}

// A handle taken for one maintenance call, given back on every path.
class TMaintenanceHandle {
 public:
  explicit TMaintenanceHandle(TVizuDatabase& database) : FDatabase(database) {
    if (database.Connected()) return;
    database.CreateHandle();
    FOwn = true;
  }
  ~TMaintenanceHandle() {
    if (!FOwn) return;
    try {
      FDatabase.DestroyHandle();
    } catch (const std::exception& e) {
      EngineLog(std::string("Database maintenance: releasing the database failed: ") + e.what());
    }
  }
  TMaintenanceHandle(const TMaintenanceHandle&) = delete;
  TMaintenanceHandle& operator=(const TMaintenanceHandle&) = delete;

 private:
  TVizuDatabase& FDatabase;
  bool FOwn = false;
};

// The container's progress goes to a relay of the database for the call
// only: the container outlives the call in PFSManager.
class TProgressHook {
 public:
  TProgressHook(TVSContainer& container, TVSFSProgressEvent relay) : FContainer(container) {
    FContainer.OnProgress = std::move(relay);
  }
  ~TProgressHook() { FContainer.OnProgress = nullptr; }
  TProgressHook(const TProgressHook&) = delete;
  TProgressHook& operator=(const TProgressHook&) = delete;

 private:
  TVSContainer& FContainer;
};

}  // namespace

void SetRepairTableHandler(TvzRepairTableHandler handler) {
  std::lock_guard<std::mutex> lock(gRepairHandlerMutex);
  gRepairHandler = std::move(handler);
}

// ---- progress relays --------------------------------------------------------------------

void TVizuDatabase::RelayProgress(TvzProgressProcess process, double percent, bool& cancel) {
  FCancel = cancel;
  DoOnProgress(process, percent);
  cancel = FCancel;
}

void TVizuDatabase::CompactProgress(int32_t percent, bool& cancel) {
  RelayProgress(vzppCompactDB, percent, cancel);
}

void TVizuDatabase::RepairProgress(int32_t percent, bool& cancel) {
  // The container is the first half of a database repair.
  RelayProgress(vzppRepairDB, percent / 2.0, cancel);
}

void TVizuDatabase::ChangeEncryptionProgress(int32_t percent, bool& cancel) {
  RelayProgress(vzppChangeEncryptionDB, percent, cancel);
}

// ---- checks ---------------------------------------------------------------------------------

void TVizuDatabase::CheckNotInUse(const AnsiString& operation) const {
  TVizuDatabaseManager* manager = FHandle;
  if (!manager) return;
  if (manager->DatasetCount() > 0) Fail(operation + " - Some datasets are connected.");
  int others = 0;
  for (int i = 0; i < manager->DatabaseCount(); ++i)
    if (manager->Database(i) != this) ++others;
  // A table whose close could not write its changes still holds files of
  // the store; a rebuild would pull them away under it.
  if (others > 0 || !manager->RegisteredTables().empty())
    Fail(operation + " - Database is in use.");
}

TVSContainer& TVizuDatabase::MaintenanceContainer(const AnsiString& operation,
                                                  const AnsiString& nilText) {
  bool readOnly = FReadOnly;
  TAbstractPlainFileSystem* store =
      PFSManager ? PFSManager->GetPFSHandle(FDatabaseFileName, FPassword, fsmVSFS, readOnly,
                                            FInMemory, dfmNormal)
                 : nullptr;
  if (!store) {
    if (!FInMemory && platform::FileExists(FDatabaseFileName) &&
        IsSingleFileEncrypted(platform::ToSysPath(FDatabaseFileName)))
      Fail(operation + " - Invalid password.");
    Fail(operation + " - " + nilText);
  }
  return static_cast<TVSFSPlainFileSystem*>(store)->Container();
}

// ---- delete, rename, copy -----------------------------------------------------------------

void TVizuDatabase::DeleteDatabase() {
  if (FDatabaseFileName.empty()) Fail("DatabaseFileName property is blank.");
  if (Connected()) Fail("DeleteDatabase error. Database is connected.");
  TEngineThreadLock lock;
  TMaintenanceHandle handle(*this);
  CheckNotInUse("TVizuDatabaseManager.DeleteDatabase");
  FHandle->DeleteDatabase();
}

bool TVizuDatabase::RenameDatabase(const AnsiString& newName) {
  if (FDatabaseFileName.empty()) Fail("DatabaseFileName property is blank.");
  if (Connected()) Fail("RenameDatabase error. Database is connected.");
  if (FInMemory) Fail("Cannot rename in-memory database. Only disk database can be renamed.");
  // The file stays in its folder: the target is named here, so the file
  // renamed and the name kept afterwards are the same.
  const AnsiString target =
      platform::ExtractFilePath(FDatabaseFileName) + platform::ExtractFileName(newName);
  bool result = false;
  {
    TEngineThreadLock lock;
    TMaintenanceHandle handle(*this);
    CheckNotInUse("TVizuDatabaseManager.RenameDatabase");
    result = FHandle->RenameDatabase(target);
  }
  if (result) FDatabaseFileName = target;
  return result;
}

bool TVizuDatabase::CopyDatabase(const AnsiString& newName) {
  if (FDatabaseFileName.empty()) Fail("DatabaseFileName property is blank.");
  TEngineThreadLock lock;
  TMaintenanceHandle handle(*this);
  return FHandle->CopyDatabase(newName);
}

void TVizuDatabase::MakeExeDatabase(const AnsiString& stubFileName, const AnsiString& exeFileName) {
  if (stubFileName.empty()) Fail("MakeSFX - SFXStub file name is blank");
  if (FDatabaseFileName.empty()) Fail("DatabaseFileName property is blank.");
  TEngineThreadLock lock;
  const std::string stub = platform::ToSysPath(stubFileName);
  const std::string exe = platform::ToSysPath(exeFileName);
  // Whoever has the file open in this process may still hold records and
  // the last page in memory: they go into the copy too.
  const AnsiString key = vzDatabaseKey(FDatabaseFileName);
  for (int i = 0; i < vzDatabaseManagerCount(); ++i) {
    TVizuDatabaseManager* manager = vzDatabaseManagerAt(i);
    if (manager && manager->IsContainer() && manager->Key() == key) manager->FlushOpenTables();
  }
  TAbstractPlainFileSystem* open =
      PFSManager ? PFSManager->FindPFS(FDatabaseFileName, fsmVSFS, FInMemory) : nullptr;
  if (open)
    MakeSFX(static_cast<TVSFSPlainFileSystem*>(open)->Container(), stub, exe);
  else
    MakeSFX(platform::ToSysPath(FDatabaseFileName), stub, exe);
}

// ---- compact --------------------------------------------------------------------------------

bool TVizuDatabase::CompactDatabase(AnsiString& log) {
  const AnsiString op = "TVizuDatabase.CompactDatabase";
  log.clear();
  FCancel = false;
  // A folder database has no container to rebuild.
  if (FDatabaseFileName.empty() && (!FDirectory.empty() || (!FDatabaseName.empty() &&
                                                            IsDirectoryName(FDatabaseName))))
    return true;
  if (FDatabaseFileName.empty()) Fail(op + " - DatabaseFileName property is blank.");
  if (Connected()) Fail(op + " -  Database is connected.");
  TEngineThreadLock lock;
  DoOnProgress(vzppCompactDB, 0);
  bool result = true;
  bool cancelled = false;
  {
    TMaintenanceHandle handle(*this);
    if (!FHandle->IsContainer()) return true;
    CheckNotInUse(op);
    TVSContainer& container = MaintenanceContainer(op, "PFSHandle = nil.");
    {
      TProgressHook hook(container,
                         [this](TVSContainer*, int32_t percent, bool& c) { CompactProgress(percent, c); });
      result = container.Compact(log);
    }
    // A cancel asked for after the new file took the old one's place comes
    // too late: the compaction is complete.
    cancelled = !result && FCancel;
    // Compaction salvages nothing: a file with unreadable pages is left
    // exactly as it was, for a repair to deal with.
    if (!result && !cancelled)
      log += std::string(kCrLf) + "CompactDatabase failed. Original database file restored.";
  }
  DoOnProgress(vzppCompactDB, 100);
  if (cancelled) {
    result = false;
    log += std::string(kCrLf) + "CompactDatabase cancelled. Original database file restored.";
  }
  return result;
}

// ---- repair ---------------------------------------------------------------------------------

bool TVizuDatabase::RepairDatabase(AnsiString& log, bool deleteDamaged) {
  const AnsiString op = "TVizuDatabase.RepairDatabase";
  log.clear();
  FCancel = false;
  if (Connected()) Fail(op + " -  Database is connected.");
  if (FDatabaseFileName.empty() && FDirectory.empty()) {
    if (FDatabaseName.empty() || !IsDirectoryName(FDatabaseName))
      Fail(op + " - DatabaseFileName property is blank.");
    FDirectory = FDatabaseName;
  }
  TEngineThreadLock lock;
  DoOnProgress(vzppRepairDB, 0);
  bool result = true;
  {
    TMaintenanceHandle handle(*this);
    CheckNotInUse(op);
    if (!FDatabaseFileName.empty()) {
      TVSContainer& container = MaintenanceContainer(op, " PFSHandle = nil.");
      {
        TProgressHook hook(container,
                           [this](TVSContainer*, int32_t percent, bool& c) { RepairProgress(percent, c); });
        result = container.Repair(log, deleteDamaged);
      }
      DoOnProgress(vzppRepairDB, 50);
    }
    // What stopped table rebuilds left is put right first: their tables
    // are not tables to repair, and the table they were rebuilding may
    // stand only under their names.
    if (!FCancel)
      for (const AnsiString& line : SettleTableSwaps(*FHandle)) log += line + kCrLf;
    // A table the repair could not take leaves the database unrepaired.
    if (!FCancel && !RepairTables(log, deleteDamaged)) result = false;
  }
  DoOnProgress(vzppRepairDB, 100);
  if (FCancel) {
    result = false;
    log += std::string(kCrLf) + "RepairDatabase cancelled. Original database file restored.";
  }
  return result;
}

bool TVizuDatabase::RepairTables(AnsiString& log, bool deleteDamaged) {
  bool all = true;
  platform::TStringList names;
  FHandle->GetNonTempTablesList(names);
  const TvzRepairTableHandler repair = RepairTableHandler();
  const int count = names.Count();
  for (int i = 0; i < count && !FCancel; ++i) {
    const AnsiString name = names[i];
    if (!FHandle->vzFileExists(name + ".dat", fsmDefault)) continue;
    AnsiString password;
    bool passwordUnknown = false;
    vzWithTableManager(*FHandle, name, [&](TVizuDataManager& table) {
      // A header too damaged to tell is the table repair's to deal with.
      bool encrypted = false;
      try {
        encrypted = table.IsTableEncrypted();
      } catch (const std::exception&) {
      }
      if (!encrypted) return;
      if (!OnTablePassword) {
        passwordUnknown = true;
        return;
      }
      for (;;) {
        if (!OnTablePassword(Quoted(name), password)) {
          FCancel = true;
          return;
        }
        table.SetPassword(password);
        if (table.TryToOpenEncryptedTable()) return;
      }
    });
    if (FCancel) break;
    if (passwordUnknown) {
      log += "Table " + Quoted(name) + " not repaired: its password is not known." + kCrLf;
    } else if (!repair) {
      const AnsiString line =
          "Table " + Quoted(name) + " not repaired: table repair is not available.";
      log += line + kCrLf;
      EngineLog(line);
    } else {
      TvzTableRepairResult r;
      try {
        r = repair(*this, name, password);
      } catch (const std::exception& e) {
        r.Available = true;
        r.Repaired = false;
        r.Log = e.what();
        // What a rebuild stopped by an earlier build left is often not a
        // whole table; the table it was copied from is, and is the one the
        // library needs: the copy is said by name and does not fail the repair.
        const AnsiString source = RebuildLeftoverSource(*FHandle, name);
        if (source.empty()) {
          all = false;
        } else {
          const AnsiString line = "Table " + Quoted(name) +
                                  " looks like a copy a stopped rebuild of table " +
                                  Quoted(source) + " left; it is not repaired.";
          r.Log += kCrLf + line;
          EngineLog(line);
        }
      }
      if (!r.Available) {
        const AnsiString line =
            "Table " + Quoted(name) + " not repaired: table repair is not available.";
        log += line + kCrLf;
        EngineLog(line);
      } else if (!r.Repaired) {
        log += "Table " + Quoted(name) + " repaired with errors. Error log:" + kCrLf + r.Log + kCrLf;
        const AnsiString kept =
            r.BackupName.empty() ? AnsiString()
                                 : " The damaged original is kept as " + Quoted(r.BackupName) + ".";
        if (deleteDamaged) {
          // Deleting a table that came through mostly whole would lose far
          // more than its damage.
          if (r.RecordsKept >= 0 && r.RecordsLost >= 0 && r.RecordsKept > r.RecordsLost) {
            log += "Table not deleted: it holds " + std::to_string(r.RecordsKept) + " of " +
                   std::to_string(r.RecordsKept + r.RecordsLost) + " records." + kept + kCrLf;
          } else {
            try {
              vzWithTableManager(*FHandle, name, [](TVizuDataManager& table) { table.DeleteTable(); });
              log += "Table deleted." + kept + kCrLf;
            } catch (const std::exception& e) {
              log += "Table could not be deleted: " + AnsiString(e.what()) + kCrLf;
            }
          }
        }
      }
    }
    DoOnProgress(vzppRepairDB, 50 + (i + 1) * 50.0 / count);
  }
  return all;
}

// ---- change of encryption -----------------------------------------------------------------

bool TVizuDatabase::ChangeEncryption(const AnsiString& newPassword) {
  const AnsiString op = "TVizuDatabase.ChangeEncryption";
  if (newPassword == FPassword) return true;
  if (FDatabaseFileName.empty()) Fail(op + " - DatabaseFileName property is blank.");
  TEngineThreadLock lock;
  // Refused before this database lets go, so a refusal leaves it as it was.
  if (Connected()) CheckNotInUse(op);
  const bool wasConnected = Connected();
  Close();
  FCancel = false;
  bool result = false;
  try {
    TMaintenanceHandle handle(*this);
    CheckNotInUse(op);
    bool readOnly = FReadOnly;
    // A password that does not open the container re-keys nothing.
    TAbstractPlainFileSystem* store =
        PFSManager ? PFSManager->GetPFSHandle(FDatabaseFileName, FPassword, fsmVSFS, readOnly,
                                              FInMemory, dfmNormal)
                   : nullptr;
    if (store) {
      TVSContainer& container = static_cast<TVSFSPlainFileSystem*>(store)->Container();
      TProgressHook hook(container, [this](TVSContainer*, int32_t percent, bool& c) {
        ChangeEncryptionProgress(percent, c);
      });
      DoOnProgress(vzppChangeEncryptionDB, 0);
      result = container.ChangeEncryption(newPassword, "", "");
      DoOnProgress(vzppChangeEncryptionDB, 100);
    }
  } catch (...) {
    if (wasConnected) SetConnected(true);
    throw;
  }
  // The new password first: reconnecting proves it against the file.
  if (result) FPassword = newPassword;
  if (wasConnected) SetConnected(true);
  return result;
}

// ---- files and tables -----------------------------------------------------------------------

bool TVizuDatabase::IsVizuZidizDatabaseFile(const AnsiString& fileName) {
  if (!IsVSFSFile(platform::ToSysPath(fileName))) return false;
  try {
    TVizuDatabase scratch(nullptr);
    scratch.SetDatabaseFileName(fileName);
    scratch.SetDatabaseName(GetTemporaryName("TempDB"));
    scratch.SetReadOnly(true);
    scratch.Open();
    scratch.Close();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TVizuDatabase::GetTablesList(platform::TStringList& list) {
  if (!Connected()) Open();
  TEngineThreadLock lock;
  FHandle->GetNonTempTablesList(list);
}

bool TVizuDatabase::TableExists(const AnsiString& tableName) {
  // Asking never makes the file.
  if (!Connected() && !GetExists()) return false;
  TEngineThreadLock lock;
  TMaintenanceHandle handle(*this);
  return FHandle->vzFileExists(tableName + ".dat", fsmDefault);
}

void TVizuDatabase::DeleteTable(const AnsiString& tableName) {
  TEngineThreadLock lock;
  TMaintenanceHandle handle(*this);
  vzWithTableManager(*FHandle, tableName, [](TVizuDataManager& table) { table.DeleteTable(); });
}

}  // namespace dbengine
