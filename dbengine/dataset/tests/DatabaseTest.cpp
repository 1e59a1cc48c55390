/*
 * Tests how sessions open, share and let go of TVizuDatabase objects. DoOpenDatabase creates a
 * missing container or opens a folder, and databases reaching the same resolved path share one
 * TVizuDatabaseManager and one plain file system, which vzDatabaseManagerCount and
 * PFSManager->Count make visible. The tests follow OpenCount through repeated opens and closes,
 * what KeepConnections and DropConnections keep alive, the per-database password check, agreement
 * on read-only and in-memory modes, property errors with their native codes, and file save and
 * copy through the manager. The directory `dir` and the default `Session` come from the EngineTest
 * fixture.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "dbengine/dataset/tests/SessionsTestSupport.h"
#include "dbengine/storage/files/PFSManager.h"
#include "dbengine/storage/files/VSFSPlainFileSystem.h"
#include "dbengine/table/tests/TableTestSupport.h"
#include "platform/Paths.h"

namespace dbengine {
namespace {

using testing::EngineTest;
using testing::ErrorTextOf;
using testing::NativeCodeOf;
using testing::TTestDataset;

class DatabaseTest : public EngineTest {
 protected:
  // The session is created on the heap, active, with KeepConnections left at its default; each
  // test deletes it itself, and DropConnectionsKeepsDatabasesInUse shows that deleting frees the
  // databases it still holds.
  TVizuSession* NewSession(const std::string& name) {
    auto* s = new TVizuSession();
    s->SetSessionName(name);
    s->SetActive(true);
    return s;
  }
  bool ContainerOpen(const std::string& path) {
    // A VSFS file system registered under the path means the container file is still held open;
    // null means every user has let it go.
    return PFSManager->FindPFS(path, fsmVSFS) != nullptr;
  }
  // Makes a container protected by a password and closes it again.
  void MakeContainer(const std::string& path, const std::string& password) {
    // The database has no owner and lives only in this helper, so the container is left closed for
    // the test that follows.
    TVizuDatabase db;
    db.SetDatabaseName("maker");
    db.SetPassword(password);
    db.CreateDatabase(path);
    // ASSERT in a void helper returns only from the helper, so the calling test goes on even when
    // the file is missing.
    ASSERT_TRUE(platform::FileExists(path));
  }
};

TEST_F(DatabaseTest, AMissingContainerIsCreatedWhenOpened) {
  const std::string path = dir / "lib.QLRY";
  // An empty database name makes the database temporary, and opening a container that does not
  // exist yet creates its file.
  TVizuDatabase* db = Session->DoOpenDatabase("", path, nullptr);
  EXPECT_TRUE(db->Temporary());
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(db->OpenCount(), 1);
  EXPECT_TRUE(platform::FileExists(path));
  EXPECT_TRUE(ContainerOpen(path));
  ASSERT_NE(db->Handle(), nullptr);
  EXPECT_TRUE(db->Handle()->IsContainer());
  EXPECT_FALSE(db->GetEncrypted());
  EXPECT_EQ(db->Password(), "");  // not encrypted: the password goes
}

TEST_F(DatabaseTest, FolderDatabases) {
  // A directory passed with no file name gives a folder database that stores on disk rather than
  // in a container.
  TVizuDatabase* db = Session->DoOpenDatabase(dir.path(), "", nullptr);
  EXPECT_EQ(db->Directory(), dir.path());
  EXPECT_FALSE(db->Handle()->IsContainer());
  EXPECT_EQ(db->Handle()->StoreMode(), fsmDisk);
  Session->CloseDatabase(db);

  const std::string missing = dir / "nowhere";
  // The missing directory is not created; the open throws, and ErrorTextOf captures its message.
  EXPECT_EQ(ErrorTextOf([&] { Session->DoOpenDatabase(missing, "", nullptr); }),
            "TVizuDatabase.Open - Directory \"" + missing + "\" doesn't exist.");
}

TEST_F(DatabaseTest, KeepConnectionsAndDropConnections) {
  // Both settings run in separate sessions so that the database counts of one pass cannot leak
  // into the other.
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    TVizuSession* s = NewSession(keep ? "keep" : "nokeep");
    s->SetKeepConnections(keep);
    TVizuDatabase* db = s->DoOpenDatabase(dir.path(), "", nullptr);
    EXPECT_EQ(db->KeepConnection(), keep);
    // The second open finds the same object and raises its OpenCount to 2 instead of making a new
    // database.
    EXPECT_EQ(s->DoOpenDatabase(dir.path(), "", nullptr), db);  // found again, counted
    EXPECT_EQ(db->OpenCount(), 2);
    s->CloseDatabase(db);
    s->CloseDatabase(db);
    // With KeepConnections both closes bring OpenCount to 0, yet the database stays connected and
    // listed until DropConnections. Without it, the last close already removes the database and
    // its manager.
    if (keep) {
      EXPECT_EQ(s->GetDatabaseCount(), 1);
      EXPECT_TRUE(db->Connected());
      EXPECT_EQ(db->OpenCount(), 0);
      EXPECT_EQ(vzDatabaseManagerCount(), 1);
      s->DropConnections();
    }
    EXPECT_EQ(s->GetDatabaseCount(), 0);
    EXPECT_EQ(vzDatabaseManagerCount(), 0);
    delete s;
  }
}

TEST_F(DatabaseTest, DropConnectionsKeepsDatabasesInUse) {
  TVizuSession* s = NewSession("user");
  TVizuDatabase* used = s->DoOpenDatabase("", dir / "a.QLRY", nullptr);
  TVizuDatabase* idle = s->DoOpenDatabase("idle", dir / "b.QLRY", nullptr);
  // Only idle falls to OpenCount 0, so DropConnections removes it, while used, still open once,
  // survives.
  s->CloseDatabase(idle);
  s->DropConnections();
  ASSERT_EQ(s->GetDatabaseCount(), 1);
  EXPECT_EQ(s->GetDatabase(0), used);
  delete s;  // frees the rest
  EXPECT_EQ(vzDatabaseManagerCount(), 0);
  EXPECT_EQ(PFSManager->Count(), 0);
}

TEST_F(DatabaseTest, TwoSessionsShareOneManagerAndOneContainer) {
  const std::string path = dir / "shared.QLRY";
  TVizuSession* a = NewSession("a");
  TVizuSession* b = NewSession("b");
  TVizuDatabase* da = a->DoOpenDatabase("", path, nullptr);
  // The "/./" spelling resolves to the same file, so b's database joins a's manager and container.
  TVizuDatabase* db = b->DoOpenDatabase("", dir.path() + "/./shared.QLRY", nullptr);
  EXPECT_NE(da, db);
  EXPECT_EQ(da->Handle(), db->Handle());
  EXPECT_EQ(vzDatabaseManagerCount(), 1);
  EXPECT_EQ(PFSManager->Count(), 1);

  a->CloseDatabase(da);
  a->DropConnections();
  EXPECT_EQ(vzDatabaseManagerCount(), 1);
  // Dropping a's connections leaves the manager alive while b's database still holds it.
  EXPECT_TRUE(ContainerOpen(path));  // b still uses it

  b->CloseDatabase(db);
  b->Close();  // stopping frees its temporary databases
  EXPECT_EQ(vzDatabaseManagerCount(), 0);
  EXPECT_FALSE(ContainerOpen(path));
  delete a;
  delete b;
}

TEST_F(DatabaseTest, EveryDatabaseProvesTheContainerPassword) {
  const std::string path = dir / "secret.QLRY";
  MakeContainer(path, "right");
  TVizuSession* owner = NewSession("owner");
  // Passing the session to the constructor makes it the owner, so deleting owner also frees first.
  auto* first = new TVizuDatabase(owner);
  first->SetDatabaseName("first");
  first->SetDatabaseFileName(path);
  first->SetPassword("right");
  first->Open();
  EXPECT_TRUE(first->GetEncrypted());

  const struct {
    const char* Password;
    bool Opens;
  } cases[] = {{"wrong", false}, {"", false}, {"RIGHT", false}, {"right", true}};
  TVizuSession* other = NewSession("other");
  for (const auto& c : cases) {
    TVizuDatabase* d = nullptr;
    // d is assigned inside the lambda so that a refused Open still leaves an object to delete
    // after the throw.
    const std::string text = ErrorTextOf([&] {
      d = new TVizuDatabase(other);
      d->SetDatabaseName(std::string("db_") + (c.Opens ? "ok" : "no"));
      d->SetDatabaseFileName(path);
      d->SetPassword(c.Password);
      d->Open();
    });
    if (c.Opens) {
      EXPECT_EQ(text, "") << c.Password;
      // The right password joins the manager that first already opened rather than making a second
      // one.
      EXPECT_EQ(d->Handle(), first->Handle());
    } else {
      EXPECT_EQ(text, "TVizuDatabase.Open - Invalid password or corrupted database file.")
          << c.Password;
      EXPECT_FALSE(d->Connected());
    }
    delete d;
  }
  // None of the refused opens left a manager behind.
  EXPECT_EQ(vzDatabaseManagerCount(), 1);
  delete other;
  delete owner;
  EXPECT_FALSE(ContainerOpen(path));
}

TEST_F(DatabaseTest, ReadOnlySpreadsBothWays) {
  // A container nobody may write opens read-only for all.
  const std::string locked = dir / "locked.QLRY";
  MakeContainer(locked, "");
  // Mode 0444 removes write permission. ASSERT stops the test if chmod fails, because the
  // read-only checks below would mean nothing.
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  TVizuDatabase* first = Session->DoOpenDatabase("", locked, nullptr);
  EXPECT_TRUE(first->Handle()->ReadOnly());
  EXPECT_TRUE(first->ReadOnly());
  TVizuSession* s = NewSession("reader");
  // A second session on the locked file also gets a read-only database, from the manager it
  // shares.
  TVizuDatabase* second = s->DoOpenDatabase("", locked, nullptr);
  EXPECT_TRUE(second->ReadOnly());
  delete s;

  // A read-only first database makes the manager read-only, and so the next.
  const std::string plain = dir / "plain.QLRY";
  MakeContainer(plain, "");
  // ro is opened read-only first, so the manager becomes read-only, and rw, opened without that
  // setting, is read-only too.
  TVizuDatabase ro;
  ro.SetDatabaseName("ro");
  ro.SetDatabaseFileName(plain);
  ro.SetReadOnly(true);
  ro.Open();
  EXPECT_TRUE(ro.Handle()->ReadOnly());
  TVizuDatabase rw;
  rw.SetDatabaseName("rw");
  rw.SetDatabaseFileName(plain);
  rw.Open();
  EXPECT_TRUE(rw.ReadOnly());
}

TEST_F(DatabaseTest, AnotherInMemoryModeIsRefused) {
  const std::string path = dir / "mem.QLRY";
  MakeContainer(path, "");
  TVizuDatabase disk;
  disk.SetDatabaseName("disk");
  disk.SetDatabaseFileName(path);
  disk.Open();
  TVizuDatabase memory;
  memory.SetDatabaseName("memory");
  memory.SetDatabaseFileName(path);
  memory.SetInMemory(true);
  // The container is already open on disk, so an in-memory open is refused and the disk connection
  // is left untouched.
  EXPECT_EQ(ErrorTextOf([&] { memory.Open(); }),
            "TVizuDatabaseManager.ConnectDatabase - database is already open with other "
            "in-memory mode value.");
  EXPECT_FALSE(memory.Connected());
  EXPECT_TRUE(disk.Connected());
  EXPECT_EQ(vzDatabaseManagerCount(), 1);
}

TEST_F(DatabaseTest, PropertyRulesAndTheirErrors) {
  const std::string path = dir / "p.QLRY";
  TVizuDatabase named;
  named.SetDatabaseFileName(path);
  EXPECT_EQ(NativeCodeOf([&] { named.Open(); }), 1081);  // a named one needs its name
  named.SetDatabaseName("Books");
  named.Open();
  // A connected database refuses a new name or a new in-memory mode with the same native code. A
  // new file name, by contrast, is accepted and closes it.
  EXPECT_EQ(NativeCodeOf([&] { named.SetDatabaseName("Other"); }), 1080);
  EXPECT_EQ(NativeCodeOf([&] { named.SetInMemory(true); }), 1080);
  named.SetDatabaseFileName(dir / "q.QLRY");  // closes it
  EXPECT_FALSE(named.Connected());

  // A second named database of that name in the same session is refused
  // while the first is open.
  named.SetDatabaseFileName(path);
  named.Open();
  TVizuDatabase twin;
  // twin is refused the name even in another case, so database names in a session compare without
  // regard to case.
  EXPECT_EQ(NativeCodeOf([&] { twin.SetDatabaseName("BOOKS"); }), 1080);
  named.Close();
  EXPECT_EQ(NativeCodeOf([&] { twin.SetDatabaseName("BOOKS"); }), 1080);  // not temporary

  // Unknown session names.
  TVizuDatabase lost;
  lost.SetDatabaseName("lost");
  lost.SetSessionName("ghost");
  // A session name nobody registered resolves to null, and Open then fails.
  EXPECT_EQ(lost.Session(), nullptr);
  EXPECT_EQ(NativeCodeOf([&] { lost.Open(); }), 1072);

  EXPECT_EQ(ErrorTextOf([] {
              TVizuDatabase d;
              d.CreateDatabase();
            }),
            "DatabaseFileName property is blank.");
  // named is connected again first, so CreateDatabase meets a connected database.
  EXPECT_EQ(ErrorTextOf([&] {
              named.Open();
              named.CreateDatabase();
            }),
            "CreateDatabase error. Database is connected.");
  // The "none" directory does not exist; the message names the directory with its trailing slash.
  const std::string nowhere = dir / "none/x.QLRY";
  EXPECT_EQ(ErrorTextOf([&] {
              TVizuDatabase d;
              d.CreateDatabase(nowhere);
            }),
            "TVizuDatabaseManager.CreateDatabase - Cannot create database file \"" + nowhere +
                "\" as the directory \"" + dir.path() + "/none/\" does not exist");
}

TEST_F(DatabaseTest, SharedHandlesWithinASession) {
  TComponent form;
  auto* main = new TVizuDatabase(&form);
  main->SetDatabaseName("Lib");
  main->SetDatabaseFileName(dir / "s.QLRY");
  // The handle is marked shared so that other databases can look it up by name.
  main->SetHandleShared(true);
  main->Open();
  TVizuSession* s = NewSession("elsewhere");
  auto* foreign = new TVizuDatabase(s);
  foreign->SetDatabaseName("Foreign");
  // A database in another session cannot adopt main's shared handle.
  EXPECT_EQ(NativeCodeOf([&] { foreign->SetHandle(main->Handle()); }), 1084);
  delete s;
  // The lookup "LIB" finds "Lib", so handle lookup by name ignores case.
  EXPECT_EQ(Session->FindDatabaseHandle("LIB"), main->Handle());
}

TEST_F(DatabaseTest, ManagerKeysArePathsInTheirOwnCase) {
  std::filesystem::create_directory(dir / "Data");
  std::filesystem::create_directory(dir / "data");
  TVizuDatabase* upper = Session->DoOpenDatabase(dir / "Data", "", nullptr);
  TVizuDatabase* lower = Session->DoOpenDatabase(dir / "data", "", nullptr);
  EXPECT_NE(upper, lower);
  EXPECT_NE(upper->Handle(), lower->Handle());  // two folders here
  TVizuSession* s = NewSession("other");
  // "Data/../Data/" resolves to the upper-case folder and reaches its manager, while the
  // lower-case folder keeps its own.
  TVizuDatabase* again = s->DoOpenDatabase(dir / "Data/../Data/", "", nullptr);
  EXPECT_EQ(again->Handle(), upper->Handle());
  EXPECT_EQ(vzDatabaseManagerCount(), 2);
  delete s;

  // An empty key never matches: a new manager each time.
  TVizuDatabase plain1, plain2;
  plain1.SetDatabaseName("p1");
  plain2.SetDatabaseName("p2");
  plain1.Open();
  plain2.Open();
  EXPECT_NE(plain1.Handle(), plain2.Handle());
}

TEST_F(DatabaseTest, TableNamesOfADatabase) {
  TVizuDatabase* db = Session->DoOpenDatabase("", dir / "t.QLRY", nullptr);
  for (const char* name : {"Books", "Users"})
    vzWithTableManager(*db->Handle(), name, [](TVizuDataManager& m) {
      m.CreateTable({{"N", ftInteger, 0, false}}, {}, false, 1000);
    });
  platform::TStringList names;
  // The listing finds the open database through its path and gives back the use it took, so
  // OpenCount stays 1.
  Session->GetTableNames("", dir / "t.QLRY", names);
  EXPECT_EQ(names.CommaText(), "Books,Users");
  EXPECT_EQ(db->OpenCount(), 1);  // the listing released its own use

  Session->DoOpenDatabase("Alias", dir / "u.QLRY", nullptr);
  Session->DoOpenDatabase(dir.path(), "", nullptr);
  // Only "Alias" is listed; the other databases were opened with no name or through a folder path.
  Session->GetDatabaseNames(names);
  EXPECT_EQ(names.CommaText(), "Alias");
}

TEST_F(DatabaseTest, SaveFileWritesAnInMemoryTableBackOrSaysItCannot) {
  TVizuDatabase* db = Session->DoOpenDatabase("", dir / "save.QLRY", nullptr);
  TVizuDatabaseManager* m = db->Handle();
  // The manager holds a separate in-memory store next to its default one.
  TAbstractPlainFileSystem* memory = m->GetPFSHandle(fsmInMemory);
  ASSERT_NE(memory, nullptr);
  TAbstractFile* f = memory->OpenFile("T.dat", true, false, false);
  const std::string bytes = "record bytes";
  f->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  memory->CloseFile(f);
  // SaveFile copies the memory store's T.dat into the default store, where the default open below
  // reads back the same twelve bytes.
  ASSERT_TRUE(m->SaveFile("T.dat"));
  TAbstractFile* back = m->OpenFile("T.dat", fsmDefault, true, false, false);
  std::string read(bytes.size(), '\0');
  back->ReadBuffer(read.data(), static_cast<int32_t>(read.size()));
  m->CloseFile(back);
  EXPECT_EQ(read, bytes);

  // A file the memory store does not have cannot be saved: false, and the
  // stored copy stays as it was.
  EXPECT_FALSE(m->SaveFile("Missing.dat"));
  EXPECT_TRUE(m->vzFileExists("T.dat", fsmDefault));
  // The failed save leaves no ".~sv" file behind.
  EXPECT_FALSE(m->vzFileExists("Missing.dat.~sv", fsmDefault));

  // And a first open in memory loads the stored file.
  memory->DeleteFile("T.dat");
  // With T.dat removed from memory, an in-memory open loads the stored copy, so its size is twelve
  // bytes again.
  TAbstractFile* loaded = m->OpenFile("T.dat", fsmInMemory, false, false, false);
  EXPECT_EQ(loaded->GetSize(), static_cast<int32_t>(bytes.size()));
  m->CloseFile(loaded);
}

TEST_F(DatabaseTest, CopyFileIntoAnotherDatabase) {
  TVizuDatabase* db = Session->DoOpenDatabase("", dir / "src.QLRY", nullptr);
  TVizuDatabaseManager* m = db->Handle();
  TAbstractFile* f = m->OpenFile("A.dat", fsmDefault, false, false, true);
  f->WriteBuffer("abc", 3);
  m->CloseFile(f);
  std::filesystem::create_directory(dir / "out");
  // A target directory copies the file out of the database into a plain file on disk.
  EXPECT_TRUE(m->vzCopyFile("A.dat", "B.dat", dir / "out", fsmDefault));
  EXPECT_EQ(platform::testing::ReadFile(dir / "out/B.dat"), "abc");
  // An empty target directory copies the file within the database itself.
  EXPECT_TRUE(m->vzCopyFile("A.dat", "C.dat", "", fsmDefault));
  EXPECT_TRUE(m->vzFileExists("C.dat", fsmDefault));
  // A source that does not exist makes the copy return false.
  EXPECT_FALSE(m->vzCopyFile("None.dat", "D.dat", "", fsmDefault));
  EXPECT_EQ(vzDatabaseManagerCount(), 1);  // the scratch database let go
}

}  // namespace
}  // namespace dbengine
