#pragma once
// Helpers of the session and database tests: a started engine over a
// temporary folder, a probe that asks from another thread whether FCSect is
// free, and the native code of an engine error.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "dbengine/dataset/Database.h"
#include "dbengine/dataset/DatabaseManager.h"
#include "dbengine/dataset/EngineRegistry.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/table/TblException.h"
#include "platform/tests/TestSupport.h"

namespace dbengine::testing {

// True when another thread could take FCSect right now (it takes and gives
// it back at once).
inline bool EngineLockFreeForOthers() {
  bool free = false;
  std::thread probe([&] {
    const void* me = EngineThreadToken();
    free = FCSect().TryEnter(me);
    if (free) FCSect().Leave(me);
  });
  probe.join();
  return free;
}

// The native code of the ETblException fn raises; 0 when it raises none
// (-1 for another exception).
inline int NativeCodeOf(const std::function<void()>& fn, std::string* text = nullptr) {
  try {
    fn();
  } catch (const ETblException& e) {
    if (text) *text = e.what();
    return e.NativeErrorCode();
  } catch (const std::exception& e) {
    if (text) *text = e.what();
    return -1;
  }
  return 0;
}

// The text of the exception fn raises; empty when none.
inline std::string ErrorTextOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

class EngineTest : public ::testing::Test {
 protected:
  TVizuEngineScope engine;
  platform::testing::TempDir dir;
};

}  // namespace dbengine::testing

#include "dbengine/dataset/tests/DataSetBaseTestSupport.h"

namespace dbengine::testing {

// A dataset bound to the engine the way the table dataset binds: opening
// takes a database of its session, registers with the database manager and
// connects the physical table; closing undoes it in the opposite order. Its
// rows are the in-memory dataset's; tests write the table through Table.
class TEngineDataSet : public TMemDataSet, public TVizuDatasetLink {
 public:
  TEngineDataSet(TComponent* owner, platform::AnsiString sessionName,
                 platform::AnsiString fileName, platform::AnsiString tableName)
      : TMemDataSet({{"N", ftInteger, 0, false}}),
        FSessionName(std::move(sessionName)),
        FFileName(std::move(fileName)),
        FTableName(std::move(tableName)) {
    if (owner) ChangeOwner(owner);
  }
  ~TEngineDataSet() override { SetActive(false); }

  bool InMemory() const override { return FInMemory; }
  bool Temporary() const override { return false; }
  platform::AnsiString Password() const override { return {}; }
  bool GetEncrypted() const override { return false; }
  bool ReadOnly() const override { return FReadOnly; }
  void SetReadOnly(bool value) override { FReadOnly = value; }
  bool CacheEnabled() const override { return true; }

  TVizuSession& OwnSession() { return *Sessions.GetSessionByName(FSessionName); }

  TVizuDatabase* Database = nullptr;
  TVizuDataManager* Table = nullptr;
  bool FInMemory = false;
  bool FReadOnly = false;

 protected:
  void InternalOpen() override {
    TVizuSessionLock lock(OwnSession());
    Database = OwnSession().DoOpenDatabase("", FFileName, Owner());
    Database->AddDataSet(this);
    Database->Handle()->ConnectDataset(this);
    if (vzConnectDataset(*Database->Handle(), FTableName, *this, Table) != 0) {
      Release();
      throw platform::Exception("table \"" + FTableName + "\" cannot be opened");
    }
    TMemDataSet::InternalOpen();
  }
  void InternalClose() override {
    TVizuSessionLock lock(OwnSession());
    TMemDataSet::InternalClose();
    Release();
  }

 private:
  void Release() {
    if (Table) vzDisconnectDataset(*Table, *this);
    Table = nullptr;
    if (!Database) return;
    TVizuDatabase* database = Database;
    Database = nullptr;
    TVizuDatabaseManager* manager = database->Handle();
    database->RemoveDataSet(this);
    if (manager) manager->DisconnectDataset(this);
    if (database->Session()) database->Session()->CloseDatabase(database);
  }

  platform::AnsiString FSessionName, FFileName, FTableName;
};

}  // namespace dbengine::testing
