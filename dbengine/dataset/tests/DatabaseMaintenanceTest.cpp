/*
 * Tests the maintenance operations of a database container: compaction, repair, change of
 * encryption, rename, delete, copy, recognising container files, and table listing. The fixture
 * builds containers with known inner files, deletes a large scratch file inside each one to leave
 * free space, and reads the inner files back through the store to compare them. Each test then
 * runs one operation and checks its answer, its log text, its progress calls and the bytes left on
 * disk. Repair tests replace the per-table repair step through SetRepairTableHandler, and TearDown
 * clears it again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dbengine/dataset/tests/SessionsTestSupport.h"
#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/files/PFSManager.h"
#include "platform/Paths.h"

namespace dbengine {
namespace {

using testing::EngineTest;
using testing::ErrorTextOf;
using testing::TEngineDataSet;
using Files = std::map<std::string, std::string>;

// Reads the raw bytes in binary mode, so a failed operation can be shown to leave the file
// byte-for-byte unchanged.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DatabaseMaintenanceTest : public EngineTest {
 protected:
  // Handlers installed by tests capture locals by reference, for example the loop's case in the
  // damaged-table test. Clearing the handler here keeps it from outliving those locals and running
  // in a later test.
  void TearDown() override { SetRepairTableHandler(nullptr); }

  // A container with these inner files, and the free space a deleted file
  // left behind, closed again.
  void MakeContainer(const std::string& path, const std::string& password, const Files& files) {
    // A fresh database object on the path, closed again at the end, so later openers find the
    // container free.
    TVizuDatabase db;
    db.SetDatabaseName("maker");
    db.SetPassword(password);
    db.SetDatabaseFileName(path);
    db.Open();
    TAbstractPlainFileSystem* store = db.Handle()->GetPFSHandle(fsmVSFS);
    ASSERT_NE(store, nullptr);
    // Works on a copy so the caller's map, often kFiles, stays the expected content.
    Files all = files;
    // 200000 bytes that are deleted again below, leaving free space inside the container; the
    // compaction test relies on this to see the file shrink.
    all["slack.tmp"] = std::string(200000, 'x');
    for (const auto& [name, data] : all) {
      TAbstractFile* f = store->OpenFile(name, true, false, false);
      f->Write(data.data(), static_cast<int32_t>(data.size()));
      store->CloseFile(f);
    }
    // Only the scratch file goes, so the container then holds exactly the caller's files plus the
    // freed space.
    ASSERT_TRUE(store->DeleteFile("slack.tmp"));
    db.Close();
  }

  // The inner files of a container, read through its store.
  Files ReadContainer(const std::string& path, const std::string& password) {
    // Only .dat and .idx files are listed, so callers compare against maps whose names all carry
    // one of these two extensions.
    Files result;
    TVizuDatabase db;
    db.SetDatabaseName("reader");
    db.SetPassword(password);
    db.SetDatabaseFileName(path);
    db.Open();
    TAbstractPlainFileSystem* store = db.Handle()->GetPFSHandle(fsmVSFS);
    platform::TStringList names;
    for (const char* ext : {".dat", ".idx"}) {
      // The store hands back bare names, so the extension is appended again both when opening and
      // when keying the result.
      store->GetFilesListByExt(ext, names);
      for (const auto& name : names.Items()) {
        TAbstractFile* f = store->OpenFile(name + ext, false, false, true);
        // A zero-size file such as Empty.dat yields an empty string, matching its entry in kFiles.
        std::string data(static_cast<size_t>(f->GetSize()), '\0');
        // Rewinds to the start before reading the whole file.
        f->Seek(0, 0);
        f->Read(data.data(), static_cast<int32_t>(data.size()));
        store->CloseFile(f);
        result[name + ext] = data;
      }
    }
    db.Close();
    return result;
  }

  // True only if Open succeeds with this password; any std::exception thrown by Open counts as a
  // refusal. The database is closed again so the probe leaves nothing open.
  bool Opens(const std::string& path, const std::string& password) {
    TVizuDatabase db;
    db.SetDatabaseName("probe");
    db.SetPassword(password);
    db.SetDatabaseFileName(path);
    try {
      db.Open();
    } catch (const std::exception&) {
      return false;
    }
    db.Close();
    return true;
  }

  // Creates a one-column integer table for each name through a separate session database. It then
  // closes that database and drops the session's connections, so the caller's database object
  // itself stays unconnected.
  void CreateTables(TVizuDatabase& db, const std::vector<std::string>& names) {
    TVizuDatabase* open = Session->DoOpenDatabase("", db.DatabaseFileName(), nullptr);
    for (const auto& name : names)
      vzWithTableManager(*open->Handle(), name, [](TVizuDataManager& m) {
        m.CreateTable({{"N", ftInteger, 0, false}}, {}, false, 1000);
      });
    Session->CloseDatabase(open);
    Session->DropConnections();
  }

  // Each call gets a distinct database name from FCount, so several databases in one test never
  // share a name. The result is configured but not opened.
  std::unique_ptr<TVizuDatabase> NewDatabase(const std::string& path,
                                             const std::string& password = {}) {
    auto db = std::make_unique<TVizuDatabase>();
    db->SetDatabaseName("db" + std::to_string(++FCount));
    db->SetDatabaseFileName(path);
    db->SetPassword(password);
    return db;
  }

  int FCount = 0;
  // A mix of sizes, including an empty file, a small index and a 70000-byte data file. Every name
  // ends in .dat or .idx, so ReadContainer sees all of them.
  const Files kFiles{{"Books.dat", std::string(5000, 'b') + "end"},
                     {"Books.idx", "index bytes"},
                     {"Users.dat", std::string(70000, 'u')},
                     {"Empty.dat", ""}};
};

// One OnProgress call: the process code it reported and its percentage.
struct TProgressCall {
  int Process;
  double Percent;
};

// The name is set to a folder path and no file name is given. Compaction then answers true,
// empties the log, reports no progress and leaves no database manager behind.
TEST_F(DatabaseMaintenanceTest, CompactingAFolderDatabaseDoesNothing) {
  TVizuDatabase db;
  db.SetDatabaseName(dir.path());
  int calls = 0;
  db.OnProgress = [&](TComponent*, double, int, bool&) { ++calls; };
  platform::AnsiString log = "old";
  EXPECT_TRUE(db.CompactDatabase(log));
  EXPECT_EQ(log, "");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(vzDatabaseManagerCount(), 0);
}

TEST_F(DatabaseMaintenanceTest, CompactionKeepsEveryFileAndDropsTheSlack) {
  // Runs once unencrypted and once with a password, so compaction must preserve encryption as well
  // as content.
  for (const std::string password : {"", "secret"}) {
    SCOPED_TRACE(password);
    const std::string path = dir / ("c" + password + ".QLRY");
    MakeContainer(path, password, kFiles);
    // The size still includes the 200000 bytes freed by MakeContainer, so a smaller file
    // afterwards shows the free space was dropped.
    const auto before = std::filesystem::file_size(path);
    auto db = NewDatabase(path, password);
    std::vector<TProgressCall> calls;
    db->OnProgress = [&](TComponent*, double percent, int process, bool&) {
      calls.push_back({process, percent});
      // Maintenance holds the engine lock all the way through.
      EXPECT_FALSE(testing::EngineLockFreeForOthers());
    };
    platform::AnsiString log;
    EXPECT_TRUE(db->CompactDatabase(log)) << log;
    EXPECT_LT(std::filesystem::file_size(path), before);
    EXPECT_EQ(ReadContainer(path, password), kFiles);
    // At least three calls: the 0 at the start, the 100 at the end, and at least one in between.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().Percent, 0);
    EXPECT_EQ(calls.back().Percent, 100);
    for (const auto& c : calls) EXPECT_EQ(c.Process, vzppCompactDB);
    // Afterwards nothing stays open: the database is not connected, and no manager or file system
    // is left.
    EXPECT_FALSE(db->Connected());
    EXPECT_EQ(vzDatabaseManagerCount(), 0);
    EXPECT_EQ(PFSManager->Count(), 0);
  }
}

TEST_F(DatabaseMaintenanceTest, CancelledCompactionLeavesTheFileAsItWas) {
  const std::string path = dir / "cancel.QLRY";
  MakeContainer(path, "", kFiles);
  const std::string bytes = ReadAll(path);
  auto db = NewDatabase(path);
  // Cancels at the first call above 0, so the work stops after it has begun.
  db->OnProgress = [&](TComponent*, double percent, int, bool& cancel) {
    if (percent > 0) cancel = true;
  };
  platform::AnsiString log;
  EXPECT_FALSE(db->CompactDatabase(log));
  EXPECT_NE(log.find("CompactDatabase cancelled. Original database file restored."),
            std::string::npos)
      << log;
  // The raw bytes are compared as well as the inner files, and no leftover "_new" file may remain
  // beside the original.
  EXPECT_TRUE(ReadAll(path) == bytes);
  EXPECT_FALSE(platform::FileExists(path + "_new"));
  EXPECT_EQ(ReadContainer(path, ""), kFiles);
}

// Each operation is refused in two situations. In the first, another session only has the database
// open. In the second, that session also has a dataset open on a table. The text differs between
// the two.
TEST_F(DatabaseMaintenanceTest, RefusalsCarryTheirTexts) {
  const std::string path = dir / "busy.QLRY";
  MakeContainer(path, "", kFiles);
  struct Case {
    const char* Name;
    std::function<void(TVizuDatabase&)> Operation;
    const char* DatasetText;
    const char* OtherDatabaseText;
  };
  const std::vector<Case> cases = {
      {"compact",
       [](TVizuDatabase& d) {
         platform::AnsiString log;
         d.CompactDatabase(log);
       },
       "TVizuDatabase.CompactDatabase - Some datasets are connected.",
       "TVizuDatabase.CompactDatabase - Database is in use."},
      {"repair",
       [](TVizuDatabase& d) {
         platform::AnsiString log;
         d.RepairDatabase(log, false);
       },
       "TVizuDatabase.RepairDatabase - Some datasets are connected.",
       "TVizuDatabase.RepairDatabase - Database is in use."},
      {"encryption", [](TVizuDatabase& d) { d.ChangeEncryption("new"); },
       "TVizuDatabase.ChangeEncryption - Some datasets are connected.",
       "TVizuDatabase.ChangeEncryption - Database is in use."},
      {"rename", [](TVizuDatabase& d) { d.RenameDatabase("other.QLRY"); },
       "TVizuDatabaseManager.RenameDatabase - Some datasets are connected.",
       "TVizuDatabaseManager.RenameDatabase - Database is in use."},
      {"delete", [](TVizuDatabase& d) { d.DeleteDatabase(); },
       "TVizuDatabaseManager.DeleteDatabase - Some datasets are connected.",
       "TVizuDatabaseManager.DeleteDatabase - Database is in use."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh database object per case, so a refused operation cannot leave state that affects the
    // next case.
    auto db = NewDatabase(path);
    {
      // Another session's dataset on the file.
      TVizuSession other;
      other.SetSessionName("other");
      other.SetActive(true);
      TVizuDatabase otherDb;
      otherDb.SetSessionName("other");
      otherDb.SetDatabaseName("otherDb");
      otherDb.SetDatabaseFileName(path);
      otherDb.Open();
      // Only the other session's database is open here, so the expected text is the "in use" one.
      EXPECT_EQ(ErrorTextOf([&] { c.Operation(*db); }), c.OtherDatabaseText);

      // Table T is created only to open a dataset on it, and it is deleted again below so every
      // case starts from the same container.
      vzWithTableManager(*otherDb.Handle(), "T", [](TVizuDataManager& m) {
        m.CreateTable({{"N", ftInteger, 0, false}}, {}, false, 1000);
      });
      TEngineDataSet dataset(nullptr, "other", path, "T");
      dataset.Open();
      EXPECT_EQ(ErrorTextOf([&] { c.Operation(*db); }), c.DatasetText);
      dataset.Close();
      vzWithTableManager(*otherDb.Handle(), "T", [](TVizuDataManager& m) { m.DeleteTable(); });
      otherDb.Close();
    }
    // The refused ChangeEncryption must not have taken on the new password. The contents must also
    // match kFiles after every case.
    EXPECT_EQ(db->Password(), "");
    EXPECT_EQ(ReadContainer(path, ""), kFiles);
  }
}

TEST_F(DatabaseMaintenanceTest, RefusalsOfAConnectedOrUnnamedDatabase) {
  const std::string path = dir / "conn.QLRY";
  MakeContainer(path, "", kFiles);
  auto db = NewDatabase(path);
  db->Open();
  platform::AnsiString log;
  // These texts must match exactly, including the double space after the dash in the compact and
  // repair messages.
  const std::vector<std::pair<std::function<void()>, std::string>> connected = {
      {[&] { db->CompactDatabase(log); }, "TVizuDatabase.CompactDatabase -  Database is connected."},
      {[&] { db->RepairDatabase(log, false); },
       "TVizuDatabase.RepairDatabase -  Database is connected."},
      {[&] { db->RenameDatabase("x.QLRY"); }, "RenameDatabase error. Database is connected."},
      {[&] { db->DeleteDatabase(); }, "DeleteDatabase error. Database is connected."},
  };
  for (const auto& [op, text] : connected) EXPECT_EQ(ErrorTextOf(op), text);
  db->Close();

  // No file name is set. Rename, delete and copy report the bare text without a method prefix.
  TVizuDatabase unnamed;
  unnamed.SetDatabaseName("unnamed");
  const std::vector<std::pair<std::function<void()>, std::string>> blank = {
      {[&] { unnamed.CompactDatabase(log); },
       "TVizuDatabase.CompactDatabase - DatabaseFileName property is blank."},
      {[&] { unnamed.ChangeEncryption("x"); },
       "TVizuDatabase.ChangeEncryption - DatabaseFileName property is blank."},
      {[&] { unnamed.RenameDatabase("x"); }, "DatabaseFileName property is blank."},
      {[&] { unnamed.DeleteDatabase(); }, "DatabaseFileName property is blank."},
      {[&] { unnamed.CopyDatabase("x"); }, "DatabaseFileName property is blank."},
  };
  for (const auto& [op, text] : blank) EXPECT_EQ(ErrorTextOf(op), text);

  // The container has password "right" and the database object holds "wrong". Compact and repair
  // must then refuse with the invalid-password text and leave no manager open.
  MakeContainer(dir / "locked.QLRY", "right", kFiles);
  auto locked = NewDatabase(dir / "locked.QLRY", "wrong");
  EXPECT_EQ(ErrorTextOf([&] { locked->CompactDatabase(log); }),
            "TVizuDatabase.CompactDatabase - Invalid password.");
  EXPECT_EQ(ErrorTextOf([&] { locked->RepairDatabase(log, false); }),
            "TVizuDatabase.RepairDatabase - Invalid password.");
  EXPECT_EQ(vzDatabaseManagerCount(), 0);
}

TEST_F(DatabaseMaintenanceTest, ChangeOfEncryption) {
  struct Case {
    const char* Name;
    std::string Start;    // the container's password
    std::string Current;  // what the database says it is
    std::string New;
    bool Result;
    std::string OpensWith;  // afterwards
    std::string Refused;    // afterwards ("-": nothing to check)
  };
  // In "wrong current" the database holds "guess" while the container uses "old". The change must
  // fail, leave the bytes unchanged, keep "old" working and refuse "new".
  const std::vector<Case> cases = {
      {"encrypt", "", "", "new", true, "new", "-"},
      {"re-key", "old", "old", "new", true, "new", "old"},
      {"decrypt", "old", "old", "", true, "", "-"},
      {"wrong current", "old", "guess", "new", false, "old", "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir / (std::string(c.Name) + ".QLRY");
    MakeContainer(path, c.Start, kFiles);
    const std::string bytes = ReadAll(path);
    auto db = NewDatabase(path, c.Current);
    std::vector<TProgressCall> calls;
    db->OnProgress = [&](TComponent*, double percent, int process, bool&) {
      calls.push_back({process, percent});
    };
    EXPECT_EQ(db->ChangeEncryption(c.New), c.Result);
    // On failure the file must be untouched byte for byte, not merely still readable.
    if (!c.Result) EXPECT_TRUE(ReadAll(path) == bytes);
    // The object's password follows the new value only when the change succeeded; otherwise it
    // keeps what it held.
    EXPECT_EQ(db->Password(), c.Result ? c.New : c.Current);
    EXPECT_TRUE(Opens(path, c.OpensWith));
    if (c.Refused != "-") {
      EXPECT_FALSE(Opens(path, c.Refused));
    }
    EXPECT_EQ(ReadContainer(path, c.OpensWith), kFiles);
    if (!c.Result) {
      // A refused change reports no progress at all. A successful one runs from 0 to 100, and
      // every call uses the encryption process code.
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.front().Percent, 0);
      EXPECT_EQ(calls.back().Percent, 100);
      for (const auto& call : calls) EXPECT_EQ(call.Process, vzppChangeEncryptionDB);
    }
    EXPECT_EQ(vzDatabaseManagerCount(), 0);
  }
}

// When the new password equals the current one, the call answers true without opening anything, so
// the missing file is never created.
TEST_F(DatabaseMaintenanceTest, ChangeToTheSamePasswordOpensNothing) {
  auto db = NewDatabase(dir / "missing.QLRY", "pw");
  EXPECT_TRUE(db->ChangeEncryption("pw"));
  EXPECT_FALSE(platform::FileExists(dir / "missing.QLRY"));
}

TEST_F(DatabaseMaintenanceTest, AConnectedDatabaseIsReconnectedUnderItsNewPassword) {
  const std::string path = dir / "conn.QLRY";
  MakeContainer(path, "old", kFiles);
  auto db = NewDatabase(path, "old");
  db->Open();
  // The database was open before the change and is still connected afterwards, now holding the new
  // password.
  EXPECT_TRUE(db->ChangeEncryption("new"));
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(db->Password(), "new");
  db->Close();
  EXPECT_TRUE(Opens(path, "new"));
}

TEST_F(DatabaseMaintenanceTest, RenameKeepsTheFolder) {
  const std::string path = dir / "a.QLRY";
  MakeContainer(path, "", kFiles);
  auto db = NewDatabase(path);
  // The folder part of the new name is ignored. The file becomes b.QLRY beside the old one and
  // keeps its contents.
  EXPECT_TRUE(db->RenameDatabase("/some/where/else/b.QLRY"));
  EXPECT_EQ(db->DatabaseFileName(), dir / "b.QLRY");
  EXPECT_FALSE(platform::FileExists(path));
  EXPECT_EQ(ReadContainer(dir / "b.QLRY", ""), kFiles);

  // In-memory databases refuse to be renamed, with the text below.
  db->SetInMemory(true);
  EXPECT_EQ(ErrorTextOf([&] { db->RenameDatabase("c.QLRY"); }),
            "Cannot rename in-memory database. Only disk database can be renamed.");
}

TEST_F(DatabaseMaintenanceTest, DeleteAndCopy) {
  const std::string path = dir / "d.QLRY";
  MakeContainer(path, "pw", kFiles);
  auto db = NewDatabase(path, "pw");
  // Copying leaves the source unconnected, and the copy opens with the same password and holds the
  // same files.
  EXPECT_TRUE(db->CopyDatabase(dir / "copy.QLRY"));
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(ReadContainer(dir / "copy.QLRY", "pw"), kFiles);

  db->DeleteDatabase();
  EXPECT_FALSE(platform::FileExists(path));
  EXPECT_EQ(vzDatabaseManagerCount(), 0);

  // With the wrong password the copy fails and no target file is created.
  auto wrong = NewDatabase(dir / "copy.QLRY", "guess");
  EXPECT_FALSE(wrong->CopyDatabase(dir / "copy2.QLRY"));
  EXPECT_FALSE(platform::FileExists(dir / "copy2.QLRY"));
}

TEST_F(DatabaseMaintenanceTest, TellsContainerFiles) {
  {
    std::ofstream(dir / "text.txt") << "just some text\n";
  }
  MakeContainer(dir / "plain.QLRY", "", kFiles);
  MakeContainer(dir / "locked.QLRY", "pw", kFiles);
  // Only the unencrypted container is recognised. The encrypted one, a text file and a missing
  // path all answer false, no manager is left, and the missing file is not created.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"text.txt", false}, {"plain.QLRY", true}, {"locked.QLRY", false}, {"missing.QLRY", false}};
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(TVizuDatabase::IsVizuZidizDatabaseFile(dir / name), expected);
    EXPECT_EQ(vzDatabaseManagerCount(), 0);
  }
  EXPECT_FALSE(platform::FileExists(dir / "missing.QLRY"));
}

TEST_F(DatabaseMaintenanceTest, TablesOfADatabase) {
  auto db = NewDatabase(dir / "t.QLRY");
  db->CreateDatabase();
  CreateTables(*db, {"Books", "Users"});
  // TableExists leaves the database unconnected, whereas GetTablesList below leaves it connected.
  EXPECT_TRUE(db->TableExists("Books"));
  EXPECT_FALSE(db->TableExists("Nothing"));
  EXPECT_FALSE(db->Connected());
  db->DeleteTable("Books");
  EXPECT_FALSE(db->TableExists("Books"));
  platform::TStringList names;
  db->GetTablesList(names);
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(names.CommaText(), "Users");
  db->Close();
  // Asking about a file that does not exist answers false without creating it.
  EXPECT_FALSE(NewDatabase(dir / "none.QLRY")->TableExists("Books"));
  EXPECT_FALSE(platform::FileExists(dir / "none.QLRY"));
}

TEST_F(DatabaseMaintenanceTest, RepairReportsProgressAndTablesItCannotRepair) {
  auto db = NewDatabase(dir / "r.QLRY");
  db->CreateDatabase();
  CreateTables(*db, {"A", "B", "C"});
  std::vector<TProgressCall> calls;
  db->OnProgress = [&](TComponent*, double percent, int process, bool&) {
    calls.push_back({process, percent});
  };
  std::vector<std::string> engineLog;
  SetEngineLogSink([&](const std::string& line) { engineLog.push_back(line); });
  // A table repair that cannot work here.
  SetRepairTableHandler([](TVizuDatabase&, const platform::AnsiString&,
                           const platform::AnsiString&) { return TvzTableRepairResult{}; });
  platform::AnsiString log;
  EXPECT_TRUE(db->RepairDatabase(log, false));
  SetEngineLogSink(nullptr);
  // One engine log line for each of the three tables.
  EXPECT_EQ(engineLog.size(), 3u);
  for (const char* t : {"A", "B", "C"})
    EXPECT_NE(log.find("Table \"" + std::string(t) +
                       "\" not repaired: table repair is not available."),
              std::string::npos)
        << log;
  ASSERT_GE(calls.size(), 6u);
  for (const auto& c : calls) EXPECT_EQ(c.Process, vzppRepairDB);
  EXPECT_EQ(calls.front().Percent, 0);
  // The container's own figures are halved into the first half.
  const size_t n = calls.size();
  for (size_t i = 1; i + 5 < n; ++i) EXPECT_LE(calls[i].Percent, 50);
  const double tail[] = {50, 50 + 50.0 / 3, 50 + 100.0 / 3, 100, 100};
  for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(calls[n - 5 + i].Percent, tail[i], 1e-9) << i;
}

// A table whose repair fails outright (it cannot even be opened) leaves the
// database unrepaired: the answer says so, not only the log.
TEST_F(DatabaseMaintenanceTest, RepairAnswersFalseWhenATableRepairFails) {
  auto db = NewDatabase(dir / "rf.QLRY");
  db->CreateDatabase();
  CreateTables(*db, {"A", "B"});
  // Table A's repair throws and B's succeeds. The whole repair must then answer false, carry the
  // thrown text in its log, and leave A in place.
  SetRepairTableHandler([](TVizuDatabase&, const platform::AnsiString& name,
                           const platform::AnsiString&) -> TvzTableRepairResult {
    if (name == "A")
      throw platform::Exception("Error in TVizuDataset.RepairTable - can not open table:A");
    TvzTableRepairResult r;
    r.Available = r.Repaired = true;
    return r;
  });
  platform::AnsiString log;
  EXPECT_FALSE(db->RepairDatabase(log, false));
  EXPECT_NE(log.find("can not open table:A"), std::string::npos) << log;
  EXPECT_TRUE(db->TableExists("A"));
}

TEST_F(DatabaseMaintenanceTest, DeletingDamagedTablesSparesMostlyWholeOnes) {
  struct Case {
    const char* Name;
    int64_t Kept, Lost;
    bool Deleted;
  };
  // Each case gives records kept and lost. 90 kept with 10 lost spares the table, 1 kept with 9
  // lost deletes it, and unknown counts (-1) delete it too.
  const std::vector<Case> cases = {
      {"mostly whole", 90, 10, false},
      {"mostly lost", 1, 9, true},
      {"unknown", -1, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto db = NewDatabase(dir / (std::string(c.Name) + ".QLRY"));
    db->CreateDatabase();
    CreateTables(*db, {"T"});
    // Captures the case by reference; TearDown clears the handler before the case goes out of
    // scope.
    SetRepairTableHandler([&](TVizuDatabase&, const platform::AnsiString& name,
                              const platform::AnsiString& password) {
      EXPECT_EQ(name, "T");
      // The database has no password, so the handler receives an empty one.
      EXPECT_EQ(password, "");
      TvzTableRepairResult r;
      r.Available = true;
      r.Log = "record 3 unreadable";
      r.RecordsKept = c.Kept;
      r.RecordsLost = c.Lost;
      r.BackupName = "T_backup";
      return r;
    });
    platform::AnsiString log;
    // The second argument asks that damaged tables be deleted. The call still answers true whether
    // or not T is deleted.
    EXPECT_TRUE(db->RepairDatabase(log, true));
    EXPECT_NE(log.find("Table \"T\" repaired with errors. Error log:\r\nrecord 3 unreadable\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("The damaged original is kept as \"T_backup\"."), std::string::npos);
    EXPECT_EQ(log.find("Table deleted.") != std::string::npos, c.Deleted) << log;
    EXPECT_EQ(db->TableExists("T"), !c.Deleted);
    if (!c.Deleted) {
      // The total in the text is kept plus lost: 90 + 10 = 100.
      EXPECT_NE(log.find("Table not deleted: it holds 90 of 100 records."), std::string::npos);
    }
  }
}

TEST_F(DatabaseMaintenanceTest, CancelledRepairSaysSo) {
  auto db = NewDatabase(dir / "rc.QLRY");
  db->CreateDatabase();
  CreateTables(*db, {"A", "B"});
  int repaired = 0;
  // Counts calls, so the test can show only one table was repaired before cancelling.
  SetRepairTableHandler([&](TVizuDatabase&, const platform::AnsiString&,
                            const platform::AnsiString&) {
    ++repaired;
    TvzTableRepairResult r;
    r.Available = r.Repaired = true;
    return r;
  });
  // With two tables the table phase reports 50, 75 and 100. Cancelling at 75 stops the work before
  // table B is repaired.
  db->OnProgress = [&](TComponent*, double percent, int, bool& cancel) {
    if (percent > 50 && percent < 100) cancel = true;  // after the first table
  };
  platform::AnsiString log;
  // A cancelled repair answers false and logs that the original file was restored.
  EXPECT_FALSE(db->RepairDatabase(log, false));
  EXPECT_EQ(repaired, 1);
  EXPECT_NE(log.find("RepairDatabase cancelled. Original database file restored."),
            std::string::npos);
}

}  // namespace
}  // namespace dbengine
