// The database manager's part of whole-database maintenance: deleting,
// renaming and copying the container file. The callers hold FCSect; the
// file work runs under PFSManager's section.
#include <string>

#include "dbengine/dataset/DatabaseManager.h"
#include "dbengine/dataset/EngineRegistry.h"
#include "dbengine/storage/files/PFSManager.h"
#include "dbengine/table/DataManager.h"
#include "dbengine/table/PasswordProofs.h"

namespace dbengine {

void TVizuDatabaseManager::DeleteDatabase() {
  if (!FDatasets.empty())
    throw platform::Exception(
        "TVizuDatabaseManager.DeleteDatabase - Some datasets are connected.");
  if (!FContainer || !PFSManager) return;
  ForgetPasswordProofs(ProofFile());
  if (!PFSManager->DeletePhysVSFS(FName, FInMemory))
    throw platform::Exception("TVizuDatabaseManager.DeleteDatabase - Cannot delete database file \"" +
                              FName + "\".");
}

bool TVizuDatabaseManager::RenameDatabase(const platform::AnsiString& newName) {
  if (!FDatasets.empty())
    throw platform::Exception(
        "TVizuDatabaseManager.RenameDatabase - Some datasets are connected.");
  if (!FContainer) return true;
  if (!PFSManager) return false;
  ForgetPasswordProofs(ProofFile());
  if (!PFSManager->RenamePhysVSFS(FName, FInMemory, newName)) return false;
  TEngineGuard guard(DatabaseManagerListSection());
  FName = newName;
  FKey = vzDatabaseKey(newName);
  return true;
}

void TVizuDatabaseManager::FlushOpenTables() {
  if (FReadOnly) return;
  for (TVizuDataManager* table : RegisteredTables()) {
    if (table->IsReadOnly()) continue;
    table->FlushBuffers();
    table->FlushIndexesToDisk();
  }
}

bool TVizuDatabaseManager::CopyDatabase(const platform::AnsiString& newName) {
  // The copy is taken of the file, so everything the open tables still hold
  // in memory goes there first.
  FlushOpenTables();
  if (!FContainer) return true;
  return PFSManager && PFSManager->CopyPhysVSFS(FName, FInMemory, newName);
}

}  // namespace dbengine
