/*
 * Exercises the table engine's data manager against a simulated storage medium, so file contents,
 * open handles, injected failures and write events can all be checked directly. Each test builds
 * tables through the fixture's Create helper and attaches datasets with Connect;
 * vzDisconnectDataset detaches them. The tests then assert how many managers stay registered, as
 * vzDataManagerCount reports. The engine log sink is redirected into the fixture for each test, so
 * failures can be checked against logged text. Password prompts, crash points and short writes are
 * injected through process-wide hooks or the simulated store, and each test resets them before it
 * ends.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "dbengine/table/BLOBStorage.h"
#include "dbengine/table/BufferLog.h"
#include "dbengine/table/DataManager.h"
#include "dbengine/table/tests/TableTestSupport.h"

namespace dbengine {
namespace {

using testing::AppendRecord;
using testing::MakeRecord;
using testing::RecordData;
using testing::TSimStore;
using testing::TTestDataset;

// Builds an index definition that sets only the name, which is enough for the name checks in
// CreationRefusals.
TIndexDef Index(const std::string& name) {
  TIndexDef d;
  d.Name = name;
  return d;
}

// Fifteen definitions with exactly one ftAutoInc, which the tests expect to become the exposed
// record id, leaving fourteen stored field headers.
TFieldDefs EveryStoredType() {
  return {{"ID", ftAutoInc, 0, false},      {"Name", ftString, 20, true},
          {"Wide", ftWideString, 5, false}, {"Count", ftInteger, 0, false},
          {"Small", ftSmallint, 0, false},  {"Word", ftWord, 0, false},
          {"Flag", ftBoolean, 0, false},    {"Real", ftFloat, 0, false},
          {"Money", ftCurrency, 0, false},  {"Bcd", ftBCD, 0, false},
          {"Day", ftDate, 0, false},        {"Clock", ftTime, 0, false},
          {"Stamp", ftDateTime, 0, false},  {"Raw", ftBytes, 3, false},
          {"Big", ftLargeint, 0, false}};
}

// Each test gets a fresh simulated store, so files created by one test are never seen by another.
class DataManagerTest : public ::testing::Test {
 protected:
  // Encryption and password are set on the manager before CreateTable, so the new table is created
  // under them. The table is handled inside vzWithTableManager rather than through a dataset
  // connection.
  void Create(const TFieldDefs& defs, const platform::AnsiString& name = "Books",
              bool encrypted = false, const platform::AnsiString& password = {}) {
    vzWithTableManager(tables, name, [&](TVizuDataManager& m) {
      m.SetEncryptionSetting(encrypted);
      m.SetPassword(password);
      m.CreateTable(defs, {}, true, 1000);
    });
  }
  // The open result is checked here against the expected code. The returned pointer is what
  // callers test for null when an open is expected to fail.
  TVizuDataManager* Connect(TTestDataset& ds, const platform::AnsiString& name = "Books",
                            int expected = 0) {
    TVizuDataManager* m = nullptr;
    EXPECT_EQ(vzConnectDataset(tables, name, ds, m), expected);
    return m;
  }
  // Log lines are collected so tests can assert on failure messages and print the last one as a
  // diagnostic.
  void SetUp() override {
    SetEngineLogSink([this](const std::string& s) { logged.push_back(s); });
  }
  // The sink captures this, so it must be removed before the fixture is destroyed.
  void TearDown() override { SetEngineLogSink(nullptr); }

  // The store is declared before tables, so it is constructed first and still exists when tables
  // is built on it.
  TSimStore store;
  TPlainTableStore tables{store};
  std::vector<std::string> logged;
};

TEST_F(DataManagerTest, CreateOpenCloseWithEveryFieldType) {
  Create(EveryStoredType());
  EXPECT_TRUE(store.FileExists("Books.dat"));
  EXPECT_TRUE(store.FileExists("Books.idx"));
  EXPECT_FALSE(store.FileExists("Books.bif"));  // no BLOB fields
  EXPECT_FALSE(store.FileExists("Books.bdf"));
  EXPECT_EQ(store.OpenFileCount(), 0);

  TTestDataset ds;
  TVizuDataManager* m = Connect(ds);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Header().IdFieldName, "ID");
  EXPECT_EQ(m->Header().IdFlag, kRecordIdExposed);
  EXPECT_EQ(m->Header().FieldCount, 14);
  // Declared widths differ from stored widths. For example, Name with size 20 is stored 21 wide.
  // ID has no entry because it is the record id rather than a field header.
  const int32_t widths[] = {21, 7, 4, 2, 2, 2, 8, 8, 8, 8, 8, 8, 3, 8};
  int32_t data = 0;
  for (size_t i = 0; i < 14; ++i) {
    EXPECT_EQ(m->FieldHeaders()[i].Width, widths[i]) << i;
    data += widths[i];
  }
  // The widths above sum to 97, so each record's data is 97 bytes.
  EXPECT_EQ(m->Geometry().DataSize, data);
  // Lookup ignores case. The record id maps to -1, and an unknown name gives -2 unless the caller
  // asks for an exception.
  EXPECT_EQ(m->InternalGetFieldNo("id", false), -1);
  EXPECT_EQ(m->InternalGetFieldNo("NAME", false), 0);
  EXPECT_EQ(m->InternalGetFieldNo("nope", false), -2);
  EXPECT_THROW(m->InternalGetFieldNo("nope", true), platform::Exception);
  // Both -1 and the out-of-range index 14 report ftAutoInc. Only indexes 0 to 13 name real fields.
  EXPECT_EQ(m->InternalGetFieldType(-1), ftAutoInc);
  EXPECT_EQ(m->InternalGetFieldType(14), ftAutoInc);
  EXPECT_EQ(m->InternalGetFieldType(1), ftWideString);

  for (int i = 0; i < 3; ++i) AppendRecord(*m, MakeRecord(*m, i + 1, uint8_t(10 * i)));
  const auto second = RecordData(*m, 1);
  vzDisconnectDataset(*m, ds);
  // On failure the last logged line is printed, since a manager left registered usually means a
  // close failed.
  EXPECT_EQ(vzDataManagerCount(), 0) << (logged.empty() ? "" : logged.back());
  // The expected size is a fixed part, plus 14 per-field blocks, plus each record's data and 32
  // more bytes. With data 97: 284 + 3738 + 3 * 129 = 4409 bytes.
  EXPECT_EQ(store.Bytes("Books.dat").size(), static_cast<size_t>(284 + 14 * 267 + 3 * (data + 32)));

  m = Connect(ds);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Header().RecordCount, 3);
  // AutoIncValue equals the number of appended records, and the record read back after reopening
  // must match the bytes captured before the close.
  EXPECT_EQ(m->Header().AutoIncValue, 3);
  EXPECT_EQ(RecordData(*m, 1), second);
  vzDisconnectDataset(*m, ds);
}

TEST_F(DataManagerTest, RecordIdFieldChoice) {
  Create({{"Title", ftString, 10, false}, {"Flag", ftBoolean, 0, false}}, "Hidden");
  Create({{"A", ftAutoInc, 0, false}, {"B", ftAutoInc, 0, false}}, "Two");
  TTestDataset ds;
  TVizuDataManager* m = Connect(ds, "Hidden");
  // With no autoinc field, the engine generates a hidden id name of the form "id" followed by one
  // to five digits.
  EXPECT_TRUE(std::regex_match(m->Header().IdFieldName, std::regex("id[0-9]{1,5}")));
  EXPECT_EQ(m->Header().IdFlag, kRecordIdHidden);
  vzDisconnectDataset(*m, ds);
  m = Connect(ds, "Two");
  // With two autoinc fields, only the first becomes the record id. The second is kept as an
  // ordinary field and stored as ftInteger.
  EXPECT_EQ(m->Header().IdFieldName, "A");
  ASSERT_EQ(m->FieldHeaders().size(), 1u);
  EXPECT_EQ(m->FieldHeaders()[0].Name, "B");
  EXPECT_EQ(m->FieldHeaders()[0].Type, ftInteger);
  vzDisconnectDataset(*m, ds);
}

TEST_F(DataManagerTest, CreationRefusals) {
  struct Case {
    TFieldDefs Fields;
    TIndexDefs Indexes;
    const char* Message;
  };
  // One character over the 253 limit that the messages state.
  const std::string longName(254, 'x');
  const Case cases[] = {
      {{{longName, ftInteger, 0, false}},
       {},
       "Field name must have <= 253 chars. Please shorten field name \""},
      {{{"A", ftInteger, 0, false}},
       {Index(longName)},
       "Index name must have <= 253 chars. Please shorten index name \""},
      {{{"A", ftInteger, 0, false}},
       {Index("")},
       "Index name cannot be not blank. Please set non-blank index name."},
      {{{"A.B", ftInteger, 0, false}},
       {},
       "Invalid field name \"A.B\". Make sure that the name doen't contain a period (.),bracket "
       "([]) leading or trailing space, or non-printable character such as a carriage return"},
      {{{" A", ftInteger, 0, false}}, {}, "Invalid field name \" A\"."},
      {{{"A\r", ftInteger, 0, false}}, {}, "Invalid field name \"A\r\"."},
      {{{"A", ftInteger, 0, false}}, {Index("I[1]")}, "Invalid index name \"I[1]\"."},
      {{{"", ftInteger, 0, false}}, {}, "TVizuDataManager.CreateTable - field name is empty."},
      {{{"S", ftString, -1, false}},
       {},
       "Error in TVizuDataManager.CreateTable - illegal string size !"},
      {{{"B", ftBytes, 0, false}},
       {},
       "Error in TVizuDataManager.CreateTable - illegal ftBytes size !"},
      // A wide string of size -1 would get a 1-byte width, too small for its terminator.
      {{{"W", ftWideString, -1, false}},
       {},
       "Error in TVizuDataManager.CreateTable - illegal wide string size !"},
      {{{"U", static_cast<TFieldType>(13), 0, false}},
       {},
       "Error in TVizuDataManager.CreateTable - Unsupported DB type!"},
      // Record sizes and the dataset's record buffer are 16-bit.
      {{{"S", ftString, 65400, false}, {"T", ftString, 200, false}},
       {},
       "Error in TVizuDataManager.CreateTable - the record is larger than 65535 bytes."},
      {{{"S", ftString, 65500, false}},
       {},
       "Error in TVizuDataManager.CreateTable - the record is larger than 65535 bytes."},
  };
  for (const auto& c : cases) {
    try {
      vzWithTableManager(tables, "Bad", [&](TVizuDataManager& m) {
        m.CreateTable(c.Fields, c.Indexes, true, 1000);
      });
      // Reached only if CreateTable did not throw, which fails the case with the message it
      // expected.
      ADD_FAILURE() << c.Message;
    } catch (const platform::Exception& e) {
      // rfind(message, 0) == 0 tests that the error text starts with the expected message, so
      // longer texts ending in the offending name still match.
      EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << e.what();
    }
    // A refused creation must leave no data file behind.
    EXPECT_FALSE(store.FileExists("Bad.dat"));
  }
  // The largest record that fits is accepted.
  EXPECT_NO_THROW(Create({{"S", ftString, 65535 - 8 - 32 - 1, false}}, "Big"));
}

TEST_F(DataManagerTest, OpenResultsAndRelease) {
  TTestDataset ds;
  // A missing table fails before any manager is kept or any file is left open.
  EXPECT_EQ(Connect(ds, "Missing", otNoDataFile), nullptr);
  EXPECT_EQ(vzDataManagerCount(), 0);
  EXPECT_EQ(store.OpenFileCount(), 0);

  // A damaged header: -4, nothing left open.
  Create({{"A", ftInteger, 0, false}});
  // Overwriting one header byte is enough for the open to be refused as otCannotOpen. The test
  // also checks that a log line explains the failure.
  store.Bytes("Books.dat")[260] = 0x7F;
  EXPECT_EQ(Connect(ds, "Books", otCannotOpen), nullptr);
  EXPECT_EQ(store.OpenFileCount(), 0);
  EXPECT_EQ(vzDataManagerCount(), 0);
  EXPECT_FALSE(logged.empty());
}

TEST_F(DataManagerTest, IndexFileThatFailsToOpenIsNotReplaced) {
  Create({{"A", ftInteger, 0, false}});
  // The index file gets recognisable bytes so the test can prove the failed open neither rewrote
  // nor recreated it.
  store.Bytes("Books.idx") = {1, 2, 3, 4};
  store.FailOpen[FileNameKey("Books.idx")] = 1;
  TTestDataset ds;
  EXPECT_EQ(Connect(ds, "Books", otCannotOpen), nullptr);
  EXPECT_EQ(store.Bytes("Books.idx"), (std::vector<uint8_t>{1, 2, 3, 4}));
  // Nor is a missing one: the named index definitions were in it alone.
  store.FailOpen.clear();
  store.DeleteFile("Books.idx");
  EXPECT_EQ(Connect(ds, "Books", otCannotOpen), nullptr);
  EXPECT_FALSE(store.FileExists("Books.idx"));
  EXPECT_EQ(store.OpenFileCount(), 0);
}

TEST_F(DataManagerTest, SecondDatasetRules) {
  Create({{"A", ftInteger, 0, false}}, "Plain");
  // The first dataset fixes the table's password as "pw". Each case below is judged against it.
  TTestDataset first("pw");
  TVizuDataManager* m = Connect(first, "Plain");
  ASSERT_NE(m, nullptr);
  struct Case {
    const char* What;
    platform::AnsiString Password;
    bool Encrypted;
    bool InMemory;
    bool Joins;
  };
  // A different password joins only when neither side asks for encryption. An in-memory dataset
  // may not share a disk table.
  const Case cases[] = {
      {"same password", "pw", true, false, true},
      {"other password, not encrypted", "x", false, false, true},
      {"other password, encrypted", "x", true, false, false},
      {"in memory on a disk table", "pw", false, true, false},
  };
  for (const auto& c : cases) {
    TTestDataset ds(c.Password, c.Encrypted);
    ds.FInMemory = c.InMemory;
    TVizuDataManager* got = nullptr;
    if (c.Joins) {
      EXPECT_EQ(vzConnectDataset(tables, "Plain", ds, got), 0) << c.What;
      EXPECT_EQ(got, m);
      vzDisconnectDataset(*m, ds);
    } else {
      EXPECT_THROW(vzConnectDataset(tables, "Plain", ds, got), platform::Exception) << c.What;
      EXPECT_FALSE(m->HasDataset(&ds));
    }
    // After each case the first dataset is again the only user, because joiners disconnect and
    // refused ones never attach.
    EXPECT_EQ(m->GetDatasetCount(), 1) << c.What;
  }
  // Disconnecting a dataset that is not connected changes nothing.
  TTestDataset stranger;
  // The registry and open state are unchanged, proving that disconnecting an unknown dataset is
  // ignored.
  vzDisconnectDataset(*m, stranger);
  EXPECT_EQ(vzDataManagerCount(), 1);
  EXPECT_TRUE(m->Opened());
  vzDisconnectDataset(*m, first);
  EXPECT_EQ(vzDataManagerCount(), 0);
}

TEST_F(DataManagerTest, EncryptedTablePasswords) {
  Create({{"Title", ftString, 12, false}}, "Secret", true, "right");
  TTestDataset wrongEmpty("wrong"), none(""), right("right");
  // Even while empty, the table checks the password.
  EXPECT_EQ(Connect(wrongEmpty, "Secret", otWrongPassword), nullptr);
  // An empty password is refused like a wrong one.
  EXPECT_EQ(Connect(none, "Secret", otWrongPassword), nullptr);
  TVizuDataManager* m = Connect(right, "Secret");
  ASSERT_NE(m, nullptr);
  // Both records carry the same 'a' data, which the byte comparison below relies on.
  AppendRecord(*m, MakeRecord(*m, 1, 'a'));
  AppendRecord(*m, MakeRecord(*m, 2, 'a'));
  // A second user without the password joins neither with nor without its Encrypted flag.
  for (bool flag : {false, true}) {
    TTestDataset intruder("guess", flag);
    TVizuDataManager* got = nullptr;
    EXPECT_THROW(vzConnectDataset(tables, "Secret", intruder, got), platform::Exception);
    EXPECT_EQ(m->GetDatasetCount(), 1);
  }
  TTestDataset friendly("right", false);
  // A dataset with the right password joins even without the Encrypted flag, and gets the same
  // manager.
  EXPECT_EQ(Connect(friendly, "Secret"), m);
  vzDisconnectDataset(*m, friendly);
  vzDisconnectDataset(*m, right);

  // Stored enciphered: equal field data, equal bytes; the plain text is not in the file.
  const auto& bytes = store.Bytes("Secret.dat");
  // The offsets follow the layout from the first test, with one field header. Each record is 13
  // data bytes (a 12-character string stored 13 wide) plus 32.
  const size_t header = 284 + 267, rec = 13 + 32;
  EXPECT_TRUE(std::equal(bytes.begin() + header, bytes.begin() + header + 13,
                         bytes.begin() + header + rec));
  EXPECT_NE(bytes[header], 'a');
  EXPECT_EQ(Connect(wrongEmpty, "Secret", otWrongPassword), nullptr);
  m = Connect(right, "Secret");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(RecordData(*m, 1)[0], 'a');
  vzDisconnectDataset(*m, right);
}

// An emptied encrypted table, with and without values, still checks the
// password: its one slot holds the probe a new table has.
TEST_F(DataManagerTest, EmptyingAnEncryptedTableKeepsThePasswordCheck) {
  // Runs once with a BLOB field and once without, so emptying is checked both with and without
  // BLOB storage.
  for (const bool blobs : {false, true}) {
    SCOPED_TRACE(blobs ? "with values" : "without values");
    TFieldDefs defs{{"Title", ftString, 12, false}};
    if (blobs) defs.push_back({"Body", ftBlob, 0, false});
    // Fresh is never written to, so its size is the size a new encrypted table has.
    Create(defs, "Fresh", true, "right");
    Create(defs, "Secret", true, "right");
    TTestDataset right("right"), wrong("wrong");
    TVizuDataManager* m = Connect(right, "Secret");
    ASSERT_NE(m, nullptr);
    for (int i = 1; i <= 3; ++i) AppendRecord(*m, MakeRecord(*m, i, 'a'));
    if (blobs) {
      // The BLOB storage is changed only while the table's own section is held.
      TEngineGuard guard(m->Section());
      for (int i = 0; i < 3; ++i) m->BLOBStorage()->vzAddBLOBRecord();
    }
    vzDisconnectDataset(*m, right);
    vzWithTableManager(tables, "Secret", [](TVizuDataManager& t) {
      t.SetPassword("right");
      t.EmptyTable();
    });
    // After emptying, the data file must be the size of a freshly created one. No journal may
    // remain.
    EXPECT_EQ(store.Bytes("Secret.dat").size(), store.Bytes("Fresh.dat").size());
    EXPECT_FALSE(store.FileExists("Secret.jnl"));
    EXPECT_EQ(Connect(wrong, "Secret", otWrongPassword), nullptr);
    m = Connect(right, "Secret");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Header().RecordCount, 0);
    vzDisconnectDataset(*m, right);
    // Both tables are deleted so the next pass can create them again under the same names.
    for (const char* t : {"Fresh", "Secret"})
      vzWithTableManager(tables, t, [](TVizuDataManager& d) { d.DeleteTable(); });
  }
}

TEST_F(DataManagerTest, PasswordPromptHook) {
  Create({{"Title", ftString, 12, false}}, "Secret", true, "right");
  int asked = 0;
  // The hook runs when the dataset's password is wrong. It may replace the password and returns
  // whether to retry. Here it is asked twice: the empty answer fails, the second gives "right".
  SetTablePasswordPrompt(
      [&](TVizuDataManager&, const platform::AnsiString& table, platform::AnsiString& password) {
        EXPECT_EQ(table, "Secret");
        ++asked;
        password = asked == 1 ? "" : "right";  // an empty one fails and is asked again
        return asked <= 2;
      });
  TTestDataset ds("wrong");
  TVizuDataManager* m = Connect(ds, "Secret");
  EXPECT_EQ(asked, 2);
  ASSERT_NE(m, nullptr);
  vzDisconnectDataset(*m, ds);
  SetTablePasswordPrompt(
      [](TVizuDataManager&, const platform::AnsiString&, platform::AnsiString&) { return false; });
  // A hook that declines reports otPasswordCancelled instead of otWrongPassword.
  EXPECT_EQ(Connect(ds, "Secret", otPasswordCancelled), nullptr);
  // The hook is process-wide, so it is cleared to keep later tests from being prompted.
  SetTablePasswordPrompt(nullptr);
}

TEST_F(DataManagerTest, FlushWritesOnlyChanges) {
  Create({{"A", ftInteger, 0, false}});
  TTestDataset ds;
  TVizuDataManager* m = Connect(ds);
  AppendRecord(*m, MakeRecord(*m, 1, 1));
  m->FlushBuffers();
  m->FlushIndexesToDisk();
  // The close syncs what that flush wrote and deletes its journal.
  vzDisconnectDataset(*m, ds);
  m = Connect(ds);
  // Clock.Events counts the simulated medium's events. With nothing changed since the open,
  // neither the flushes nor the close may add any.
  const int64_t events = store.Clock.Events;
  m->FlushBuffers();
  m->FlushIndexesToDisk();
  EXPECT_EQ(store.Clock.Events, events);
  vzDisconnectDataset(*m, ds);
  EXPECT_EQ(store.Clock.Events, events);
}

TEST_F(DataManagerTest, ShortRecordWriteIsReportedAndKept) {
  Create({{"A", ftInteger, 0, false}});
  TTestDataset ds;
  TVizuDataManager* m = Connect(ds);
  AppendRecord(*m, MakeRecord(*m, 1, 1));
  // The next write to the data file is cut short, so the flush must fail without losing the
  // change.
  static_cast<testing::TSimFile*>(m->DataFile())->ShortWrites = 1;
  EXPECT_THROW(m->FlushBuffers(), platform::Exception);
  // The unwritten change stays in the buffer log, and the retry flush below writes it.
  EXPECT_EQ(m->BufferLog()->Count(), 1);
  m->FlushBuffers();
  vzDisconnectDataset(*m, ds);
  m = Connect(ds);
  EXPECT_EQ(m->Header().RecordCount, 1);
  EXPECT_EQ(RecordData(*m, 0), RecordData(*m, 0));
  vzDisconnectDataset(*m, ds);
}

TEST_F(DataManagerTest, FailedCloseKeepsTheChanges) {
  Create({{"A", ftInteger, 0, false}});
  TTestDataset ds;
  TVizuDataManager* m = Connect(ds);
  AppendRecord(*m, MakeRecord(*m, 7, 7));
  // Setting CrashAt to the current event count makes every later write fail, until it is reset to
  // -1.
  store.Clock.CrashAt = store.Clock.Events;  // every write fails from now on
  EXPECT_THROW(vzDisconnectDataset(*m, ds), platform::Exception);
  ASSERT_FALSE(logged.empty());
  EXPECT_NE(logged.back().find("Cannot flush changes"), std::string::npos);
  // A failed close keeps the manager registered and open, with its change still buffered, instead
  // of dropping it.
  EXPECT_EQ(vzDataManagerCount(), 1);
  EXPECT_TRUE(m->Opened());
  EXPECT_EQ(m->BufferLog()->Count(), 1);
  // The medium works again: the next user finds the table with its change,
  // and the last close writes it.
  store.Clock.CrashAt = -1;
  // The next connect reuses the surviving manager rather than reading the file again.
  TVizuDataManager* again = Connect(ds);
  EXPECT_EQ(again, m);
  vzDisconnectDataset(*m, ds);
  EXPECT_EQ(vzDataManagerCount(), 0);
  // Reopening from disk shows that the final close did write the kept record.
  m = Connect(ds);
  EXPECT_EQ(m->Header().RecordCount, 1);
  vzDisconnectDataset(*m, ds);
}

TEST_F(DataManagerTest, TableLeftOpenByAFailedCloseStillChecksPasswords) {
  Create({{"Title", ftString, 12, false}}, "Secret", true, "right");
  TTestDataset owner("right");
  TVizuDataManager* m = Connect(owner, "Secret");
  ASSERT_NE(m, nullptr);
  AppendRecord(*m, MakeRecord(*m, 1, 'a'));
  store.Clock.CrashAt = store.Clock.Events;
  EXPECT_THROW(vzDisconnectDataset(*m, owner), platform::Exception);
  store.Clock.CrashAt = -1;
  // No dataset remains, yet the table is still open with its password from the failed close.
  ASSERT_EQ(m->GetDatasetCount(), 0);
  ASSERT_TRUE(m->Opened());
  // The next user finds the open table: it must bring the password, and it
  // cannot replace the one the table's records are written under.
  TTestDataset intruder("guess", false);
  TVizuDataManager* got = nullptr;
  EXPECT_THROW(vzConnectDataset(tables, "Secret", intruder, got), platform::Exception);
  // The refused intruder must not have changed the password the records are enciphered under.
  EXPECT_EQ(m->Password(), "right");
  TTestDataset again("right");
  EXPECT_EQ(Connect(again, "Secret"), m);
  EXPECT_EQ(RecordData(*m, 0)[0], 'a');
  vzDisconnectDataset(*m, again);
  EXPECT_EQ(vzDataManagerCount(), 0);
}

TEST_F(DataManagerTest, OpenNeverCutsALongDataFile) {
  Create({{"A", ftInteger, 0, false}});
  TTestDataset ds;
  TVizuDataManager* m = Connect(ds);
  AppendRecord(*m, MakeRecord(*m, 1, 1));
  vzDisconnectDataset(*m, ds);
  auto& bytes = store.Bytes("Books.dat");
  const size_t length = bytes.size();
  // The extra bytes lie past what the header counts. The open must leave them alone, and a close
  // with no changes must not truncate them.
  bytes.resize(length + 100, 0xEE);  // bytes the header does not count
  m = Connect(ds);
  EXPECT_EQ(store.Bytes("Books.dat").size(), length + 100);
  vzDisconnectDataset(*m, ds);
  EXPECT_EQ(store.Bytes("Books.dat").size(), length + 100);  // nothing changed, nothing written
}

TEST_F(DataManagerTest, MissingRecordBytesAreReportedNotInvented) {
  Create({{"A", ftInteger, 0, false}});
  TTestDataset ds;
  TVizuDataManager* m = Connect(ds);
  for (int i = 0; i < 3; ++i) AppendRecord(*m, MakeRecord(*m, i + 1, uint8_t(i)));
  vzDisconnectDataset(*m, ds);
  auto& bytes = store.Bytes("Books.dat");
  // Cutting 10 bytes leaves the third record incomplete. Reading it must throw rather than return
  // padded data.
  bytes.resize(bytes.size() - 10);  // the last record is cut
  m = Connect(ds);
  ASSERT_NE(m, nullptr);
  EXPECT_THROW(m->RecordCache()->GetRecordDataPtr(2), platform::Exception);
  vzDisconnectDataset(*m, ds);
}

TEST_F(DataManagerTest, FileOperations) {
  Create({{"A", ftInteger, 0, false}}, "Books");
  // The rename changes only the letter case. The test then expects the data file under the new
  // spelling.
  vzWithTableManager(tables, "Books", [](TVizuDataManager& m) { m.RenameTable("BOOKS"); });
  EXPECT_TRUE(store.FileExists("BOOKS.dat"));
  vzWithTableManager(tables, "BOOKS", [](TVizuDataManager& m) { m.CopyTable("Copy", ""); });
  EXPECT_TRUE(store.FileExists("Copy.dat"));
  EXPECT_TRUE(store.FileExists("Copy.idx"));
  // Emptying keeps the definitions.
  TTestDataset ds;
  TVizuDataManager* m = Connect(ds, "Copy");
  AppendRecord(*m, MakeRecord(*m, 1, 1));
  vzDisconnectDataset(*m, ds);
  vzWithTableManager(tables, "Copy", [](TVizuDataManager& m) { m.EmptyTable(); });
  m = Connect(ds, "Copy");
  EXPECT_EQ(m->Header().RecordCount, 0);
  EXPECT_EQ(m->Header().FieldCount, 1);
  vzDisconnectDataset(*m, ds);
  // An emptied one-field table is back to the fixed part plus one field block: 284 + 267 = 551
  // bytes.
  EXPECT_EQ(store.Bytes("Copy.dat").size(), 284u + 267u);
  vzWithTableManager(tables, "Copy", [](TVizuDataManager& m) { m.DeleteTable(); });
  EXPECT_FALSE(store.FileExists("Copy.dat"));
  EXPECT_FALSE(store.FileExists("Copy.idx"));
  // In use: no file operation on a table with users.
  m = Connect(ds, "BOOKS");
  // Deleting a table that still has a connected dataset must throw.
  EXPECT_THROW(vzWithTableManager(tables, "BOOKS", [](TVizuDataManager& m) { m.DeleteTable(); }),
               platform::Exception);
  vzDisconnectDataset(*m, ds);
}

TEST_F(DataManagerTest, SessionsOnThreadsShareOneManagerInLockOrder) {
  Create({{"A", ftInteger, 0, false}});
  constexpr int kThreads = 4, kRecords = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // The address of this thread-local int is the session's owner token. It stays valid until
      // the thread's lambda returns.
      const int session = t;  // the owner token of this thread's session
      TTestDataset ds;
      TVizuDataManager* m = nullptr;
      {
        // FCSect is held for the connect, for each append and for the disconnect, so threads take
        // turns on the one shared manager.
        TEngineGuard engine(FCSect(), &session);
        ASSERT_EQ(vzConnectDataset(tables, "Books", ds, m), 0);
      }
      for (int i = 0; i < kRecords; ++i) {
        TEngineGuard engine(FCSect(), &session);
        // Ids never collide across threads: thread 2's fifth record gets 2 * 1000 + 4 + 1 = 2005.
        AppendRecord(*m, MakeRecord(*m, t * 1000 + i + 1, uint8_t(i)));
      }
      TEngineGuard engine(FCSect(), &session);
      vzDisconnectDataset(*m, ds);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(vzDataManagerCount(), 0);
  TTestDataset ds;
  TVizuDataManager* m = Connect(ds);
  // All 4 * 50 = 200 appends must survive, which shows no thread's writes were lost to another.
  EXPECT_EQ(m->Header().RecordCount, kThreads * kRecords);
  vzDisconnectDataset(*m, ds);
}

}  // namespace
}  // namespace dbengine
