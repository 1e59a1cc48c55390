#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dbengine/dataset/Database.h"
#include "dbengine/dataset/tests/RestructureTestSupport.h"
#include "dbengine/table/BLOBHeaderFile.h"
#include "dbengine/table/BLOBHeaderLog.h"

namespace dbengine {
namespace {

using testing::AppendBook;
using testing::TableRebuildTest;
using testing::TTableSnapshot;

// The files of a table with BLOB fields, its BLOB header log among them.
constexpr const char* kLoggedTableFiles[] = {".dat", ".idx", ".bif", ".bdf", ".bhl"};
// The same and an interrupted flush's journal: the files a crash leaves.
constexpr const char* kFoundTableFiles[] = {".dat", ".idx", ".bif", ".bdf", ".bhl", ".jnl"};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The snapshot keyed by title instead of id (a repair may give new ids).
std::map<std::string, std::map<std::string, std::string>> ByTitle(const TTableSnapshot& s) {
  std::map<std::string, std::map<std::string, std::string>> out;
  for (auto [id, row] : s) {
    row.erase("TID");
    out[row["Title"]] = row;
  }
  return out;
}

// The book table in a folder database, whose files the tests can damage.
class TableRepairTest : public TableRebuildTest {
 protected:
  std::string folder_ = dir_ / "db";

  void SetUp() override {
    TableRebuildTest::SetUp();
    std::filesystem::create_directories(folder_);
  }

  std::unique_ptr<TVizuZidiz> Books(const std::string& table = testing::kBooks,
                                    const std::string& password = "") {
    auto t = std::make_unique<TVizuZidiz>();
    t->SetSessionName("S");
    t->SetDatabaseName(folder_ + "/");
    t->SetTableName(table);
    t->SetPassword(password);
    return t;
  }

  void MakeFolderBooks(int n, bool encrypted = false, const std::string& password = "",
                       TIndexDefs indexes = testing::BookIndexDefs()) {
    auto t = Books(testing::kBooks, password);
    t->SetEncrypted(encrypted);
    t->FieldDefs() = testing::BookFieldDefs();
    t->IndexDefs() = std::move(indexes);
    t->CreateTable();
    t->Open();
    for (int i = 0; i < n; ++i) AppendBook(*t, i);
    t->Close();
  }

  TTableSnapshot Snap(const std::string& table = testing::kBooks, const std::string& password = "") {
    auto t = Books(table, password);
    t->Open();
    TTableSnapshot s = testing::Snapshot(*t);
    t->Close();
    return s;
  }

  std::string FileOf(const std::string& name) const { return folder_ + "/" + name; }

  // Six books saved whole, then two flushes of BLOB header changes to
  // Books.bhl (the first changes book 1's cover, the second book 4's and adds
  // book 6), and the files left as a crash right after them leaves them.
  // original: the books before the flushes; latest: as the last flush left
  // them. Answers where each segment of the log ends. journalPending: the
  // crash came after the second flush's journal reached the medium and
  // before its changes did (the new values' blocks, written ahead of the
  // journal, are in the .bdf): the files are as the first flush left them,
  // Books.jnl beside them.
  std::vector<size_t> LeaveTwoLoggedFlushes(
      std::map<std::string, std::map<std::string, std::string>>& original,
      std::map<std::string, std::map<std::string, std::string>>& latest,
      bool journalPending = false) {
    session_->DropConnections();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    MakeFolderBooks(6);
    original = ByTitle(Snap());
    std::map<std::string, std::string> crashed;
    {
      auto t = Books();
      t->Open();
      const auto editCover = [&](const std::string& title, const std::string& cover) {
        t->First();
        while (!t->Eof() && t->FieldByName("Title")->AsString() != title) t->Next();
        ASSERT_FALSE(t->Eof()) << title;
        t->Edit();
        testing::WriteBlob(*t, "Cover", cover);
        t->Post();
      };
      editCover("Book 1", std::string(5000, 'x') + "first flush");
      t->FlushBuffers();
      std::map<std::string, std::string> firstFlush;
      for (const char* ext : kLoggedTableFiles)
        firstFlush[ext] = ReadFile(FileOf(std::string("Books") + ext));
      editCover("Book 4", std::string(4200, 'y') + "second flush");
      AppendBook(*t, 6);
      t->FlushBuffers();
      latest = ByTitle(testing::Snapshot(*t));
      for (const char* ext : kLoggedTableFiles)
        crashed[ext] = ReadFile(FileOf(std::string("Books") + ext));
      if (journalPending) {
        const std::string logged = crashed[".bhl"];
        EXPECT_TRUE(std::filesystem::exists(FileOf("Books.jnl")));
        crashed[".jnl"] = ReadFile(FileOf("Books.jnl"));
        for (const char* ext : {".dat", ".bif", ".bhl"}) crashed[ext] = firstFlush[ext];
        // What the log holds once the journal is applied.
        crashed["log after the journal"] = logged;
      }
      t->Close();
    }
    std::filesystem::remove(FileOf("Books.jnl"));
    const std::string log = journalPending ? crashed["log after the journal"] : crashed[".bhl"];
    crashed.erase("log after the journal");
    for (const auto& [ext, bytes] : crashed) WriteFile(FileOf(std::string("Books") + ext), bytes);
    std::vector<TvzBLOBHeaderLogEntry> segments;
    std::string problem;
    EXPECT_TRUE(DecodeBLOBHeaderLog(std::vector<uint8_t>(log.begin(), log.end()), segments, problem))
        << problem;
    std::vector<size_t> ends;
    for (const TvzBLOBHeaderLogEntry& e : segments) ends.push_back(e.End);
    EXPECT_EQ(ends.empty() ? 0 : ends.back(), log.size());
    return ends;
  }
};

TEST_F(TableRepairTest, GivesTwiceUsedAndInvalidIdsNewOnesAndLosesNothing) {
  MakeFolderBooks(4);
  const auto before = ByTitle(Snap());
  {
    // Ids as a damaged file may hold them: record 1 repeats record 0's id,
    // record 2 has none a record can have.
    auto t = Books();
    t->Open();
    TVizuDataManager& table = *t->DataManager();
    const int32_t idOffset = table.Geometry().IdOffset;
    for (const auto& [phys, id] : std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {2, -5}}) {
      std::vector<uint8_t> image(size_t(table.Geometry().RecordSize));
      std::memcpy(image.data(), table.RecordCache()->GetRecordDataPtr(phys), image.size());
      std::memcpy(image.data() + idOffset, &id, 4);
      table.vzUpdateRecord(image.data(), 0, phys);
    }
    t->FlushBuffers();
    t->Close();
  }
  auto t = Books();
  std::vector<double> percents;
  t->OnProgress = [&](TVizuDataset*, double percent, TvzProgressProcess process) {
    EXPECT_EQ(process, vzppRepair);
    percents.push_back(percent);
  };
  platform::AnsiString log = "stale";
  EXPECT_TRUE(t->RepairTable(log));
  EXPECT_EQ(percents, (std::vector<double>{0, 25, 50, 75, 100}));
  EXPECT_EQ(log, "");
  EXPECT_EQ(t->LastRepairReport().BackupName, "");
  EXPECT_EQ(t->LastRepairReport().RecordsKept, 4);
  const auto after = Snap();
  std::vector<int32_t> ids;
  for (const auto& [id, row] : after) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 4, 5, 6}));
  // 64-bit numbers, wide text outside the code page, BCD digits: all whole.
  EXPECT_TRUE(ByTitle(after) == before);
  EXPECT_FALSE(std::filesystem::exists(FileOf("Books_backup.dat")));
  t->Open();
  EXPECT_EQ(t->GetLastAutoIncValue(), 6u);
  AppendBook(*t, 9);
  EXPECT_EQ(t->FieldByName("TID")->AsInteger(), 7);
}

TEST_F(TableRepairTest, EmptiesUnreadableValuesSaysWhichAndKeepsTheOriginal) {
  MakeFolderBooks(6);
  const auto before = ByTitle(Snap());
  // Damage the middle of the BLOB data file.
  std::string blobs = ReadFile(FileOf("Books.bdf"));
  ASSERT_GT(blobs.size(), 2000u);
  for (size_t i = blobs.size() / 2; i < blobs.size() / 2 + 200; ++i) blobs[i] = char(blobs[i] ^ 0x5A);
  WriteFile(FileOf("Books.bdf"), blobs);

  auto t = Books();
  platform::AnsiString log;
  EXPECT_FALSE(t->RepairTable(log));
  const TTableRepairReport report = t->LastRepairReport();
  EXPECT_EQ(report.RecordsKept, 6);
  EXPECT_EQ(report.RecordsLost, 0);
  EXPECT_GE(report.FieldsEmptied, 1);
  EXPECT_EQ(report.BackupName, "Books_backup");
  size_t lines = 0;
  for (size_t p = log.find("cannot be read and is emptied"); p != std::string::npos;
       p = log.find("cannot be read and is emptied", p + 1))
    ++lines;
  EXPECT_EQ(int64_t(lines), report.FieldsEmptied) << log;
  EXPECT_NE(log.find("Errors occured while repairing table. Original table is copied as "
                     "\"Books_backup\"\r\n"),
            std::string::npos)
      << log;
  // The original, damage and all, is kept under the backup name.
  EXPECT_EQ(ReadFile(FileOf("Books_backup.bdf")), blobs);

  // Every record is there; each value is the original or, when it could not
  // be read, empty.
  const auto after = ByTitle(Snap());
  ASSERT_EQ(after.size(), before.size());
  int64_t emptied = 0;
  for (const auto& [title, row] : after)
    for (const auto& [field, value] : row) {
      const std::string& was = before.at(title).at(field);
      if (value == was) continue;
      EXPECT_EQ(value, "<null>") << title << "." << field;
      EXPECT_NE(field.find_first_of("CN"), std::string::npos) << field;  // Cover, Notes
      ++emptied;
    }
  EXPECT_EQ(emptied, report.FieldsEmptied);
}

TEST_F(TableRepairTest, KeepsTheRecordsThatCanBeReadAndNamesTheOthers) {
  // Opening checks the order of every index on text against the records,
  // which a record that cannot be deciphered fails: such a table does not
  // open at all. Without one it opens, and the damage stays with the record.
  MakeFolderBooks(5, true, "pw", {{"Index_TID", "TID", ixPrimary | ixUnique, "", ""}});
  int32_t headerSize = 0, recordSize = 0;
  {
    auto t = Books(testing::kBooks, "pw");
    t->Open();
    headerSize = t->DataManager()->Geometry().HeaderSize;
    recordSize = t->DataManager()->Geometry().RecordSize;
    t->Close();
  }
  std::string data = ReadFile(FileOf("Books.dat"));
  const size_t damaged = size_t(headerSize) + 2 * size_t(recordSize) + 3;  // record #3
  data[damaged] = char(data[damaged] ^ 0xFF);
  WriteFile(FileOf("Books.dat"), data);

  auto t = Books(testing::kBooks, "pw");
  platform::AnsiString log;
  EXPECT_FALSE(t->RepairTable(log));
  EXPECT_EQ(log,
            "Error in TVizuZidiz.RepairTable - error while saving data. Invalid record #3\r\n"
            "Errors occured while repairing table. Original table is copied as "
            "\"Books_backup\"\r\n");
  EXPECT_EQ(t->LastRepairReport().RecordsKept, 4);
  EXPECT_EQ(t->LastRepairReport().RecordsLost, 1);
  std::vector<std::string> titles;
  for (const auto& [title, row] : ByTitle(Snap(testing::kBooks, "pw"))) titles.push_back(title);
  EXPECT_EQ(titles, (std::vector<std::string>{"text:Book 0", "text:Book 1", "text:Book 3", "text:Book 4"}));
  EXPECT_EQ(ReadFile(FileOf("Books_backup.dat")), data);
}

TEST_F(TableRepairTest, Refusals) {
  MakeFolderBooks(1);
  struct Case {
    const char* Name;
    std::string Table;
    bool Open;
    std::string Message;
  };
  const std::vector<Case> cases = {
      {"open", "Books", true, "Error in TVizuDataset.InternalRepairTable - table is opened."},
      {"missing", "Nope", false,
       "Error in TVizuDataset.InternalRepairTable - table \"Nope\" does not exist."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto t = Books(c.Table);
    if (c.Open) t->Open();
    platform::AnsiString log;
    try {
      t->RepairTable(log);
      ADD_FAILURE() << "repaired";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
  }
}

// An index file that is missing, empty or holds more definitions than its
// head announces keeps the table from opening, files untouched (the named
// indexes are nowhere else); the repair rebuilds the table with every
// record and the definitions that can still be read, the record-id index
// when none can.
TEST_F(TableRepairTest, DamagedIndexFileIsRefusedAndRebuiltByTheRepair) {
  struct Case {
    const char* Name;
    std::function<void(std::string&)> Damage;  // null: the file is deleted
    std::vector<platform::AnsiString> Indexes;
  };
  const std::vector<Case> cases = {
      {"missing", nullptr, {"@TID"}},
      {"empty", [](std::string& b) { b.clear(); }, {"@TID"}},
      {"index count lowered",
       [](std::string& b) {
         const int32_t one = 1;
         std::memcpy(&b[4], &one, 4);
       },
       {"@TID", "Index_TID", "Index_Title"}},
  };
  SetEngineLogSink([](const std::string&) {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    session_->DropConnections();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    MakeFolderBooks(4);
    const auto before = ByTitle(Snap());
    const std::string idx = FileOf("Books.idx");
    if (c.Damage) {
      std::string bytes = ReadFile(idx);
      c.Damage(bytes);
      WriteFile(idx, bytes);
    } else {
      std::filesystem::remove(idx);
    }
    const bool exists = std::filesystem::exists(idx);
    const std::string damaged = exists ? ReadFile(idx) : std::string();
    EXPECT_THROW(Books()->Open(), std::exception);
    ASSERT_EQ(std::filesystem::exists(idx), exists);
    EXPECT_EQ(exists ? ReadFile(idx) : std::string(), damaged);

    platform::AnsiString log;
    EXPECT_TRUE(Books()->RepairTable(log));
    EXPECT_EQ(log,
              "The index file of table \"Books\" was damaged: the index definitions that "
              "could be read are rebuilt.\r\n");
    EXPECT_TRUE(ByTitle(Snap()) == before);
    auto t = Books();
    t->Open();
    std::vector<platform::AnsiString> names;
    for (int32_t i = 0; i < t->DataManager()->IndexCount(); ++i)
      names.push_back(t->DataManager()->IndexHeader(i).Name);
    EXPECT_EQ(names, c.Indexes);
    t->Close();
  }
  SetEngineLogSink(nullptr);
}

// A table whose BLOB header log is lost or cut inside a segment, or whose
// .bif lost the record of the log's reach whole, is refused by the open,
// naming the file; the repair rebuilds it from the .bif and every whole segment
// before the damage, empties and names each value whose header is gone or
// whose bytes do not check, says that the header changes past the damage
// are lost (a value they replaced may read as before them), and keeps the
// damaged original whole under the backup name. No log of the old table is
// left to be read over the rebuilt one.
TEST_F(TableRepairTest, ATableWhoseBLOBHeaderLogIsDamagedIsRebuiltFromWhatItProves) {
  struct Case {
    const char* Name;
    std::function<void(const std::vector<size_t>& ends)> Damage;
    // What the refusal says after "the BLOB header ".
    std::string Refusal;
    // How the repair says that header changes were lost.
    std::string Lost;
    // Books whose cover a lost segment changed: an older cover is allowed.
    std::set<std::string> Older;
    // The second flush's journal is still to be applied (the open refuses
    // the table before it touches a file, and the repair reads its changes).
    bool JournalPending = false;
  };
  const std::string log = FileOf("Books.bhl");
  const auto removeLog = [&](const std::vector<size_t>&) { std::filesystem::remove(log); };
  const std::string logName = "log of table \"Books\" (Books.bhl)";
  const std::string laterLost = "the header changes of the table's later flushes are lost";
  const std::vector<Case> cases = {
      {"log missing",
       removeLog,
       logName + " is missing, but the table's last flush left ",
       laterLost,
       {"text:Book 1", "text:Book 4"}},
      {"log cut inside its last segment",
       [&](const std::vector<size_t>& ends) {
         std::filesystem::resize_file(log, (ends[ends.size() - 2] + ends.back()) / 2);
       },
       logName + " is damaged: the segment at byte ",
       laterLost,
       {"text:Book 4"}},
      {"log missing while the last flush's journal is pending",
       removeLog,
       logName + " is missing, but the table's last flush left ",
       laterLost,
       {"text:Book 1", "text:Book 4"},
       true},
      {"the .bif's reach cut off whole, log missing",
       [&](const std::vector<size_t>&) {
         const std::string bif = FileOf("Books.bif");
         std::filesystem::resize_file(bif, std::filesystem::file_size(bif) - kBLOBLogReachSize);
         std::filesystem::remove(log);
       },
       "file of table \"Books\" (Books.bif) is damaged: its image is marked as followed by a "
       "record of the header log's reach, but nothing follows it",
       "header changes of the table's last flushes may be lost",
       {"text:Book 1", "text:Book 4"}},
  };
  SetEngineLogSink([](const std::string&) {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::map<std::string, std::map<std::string, std::string>> original, latest;
    const std::vector<size_t> ends = LeaveTwoLoggedFlushes(original, latest, c.JournalPending);
    ASSERT_GE(ends.size(), 2u);
    c.Damage(ends);
    std::map<std::string, std::string> damaged;
    for (const char* ext : kFoundTableFiles)
      if (std::filesystem::exists(FileOf(std::string("Books") + ext)))
        damaged[ext] = ReadFile(FileOf(std::string("Books") + ext));
    ASSERT_EQ(damaged.count(".jnl"), c.JournalPending ? 1u : 0u);
    // Refused for the log, naming it, and nothing is written.
    try {
      Books()->Open();
      ADD_FAILURE() << "the table opens";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("the BLOB header " + c.Refusal), std::string::npos)
          << e.what();
    }
    for (const char* ext : kFoundTableFiles) {
      const std::string file = FileOf(std::string("Books") + ext);
      ASSERT_EQ(std::filesystem::exists(file), damaged.count(ext) == 1) << ext;
      // (Compared, not printed: the bytes are no text.)
      if (damaged.count(ext)) EXPECT_TRUE(ReadFile(file) == damaged[ext]) << ext;
    }

    auto t = Books();
    platform::AnsiString repairLog;
    try {
      EXPECT_FALSE(t->RepairTable(repairLog));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the repair failed: " << e.what();
      continue;
    }
    const TTableRepairReport report = t->LastRepairReport();
    EXPECT_EQ(report.RecordsKept, 7);
    EXPECT_EQ(report.RecordsLost, 0);
    EXPECT_EQ(report.BackupName, "Books_backup");
    EXPECT_NE(repairLog.find("The BLOB header " + c.Refusal), std::string::npos) << repairLog;
    EXPECT_NE(repairLog.find(c.Lost), std::string::npos) << repairLog;
    EXPECT_NE(repairLog.find("Original table is copied as \"Books_backup\""), std::string::npos)
        << repairLog;
    // The original stays as the damage left it, its log (and the journal
    // still to be applied to it) beside it.
    for (const char* ext : kFoundTableFiles) {
      const std::string backup = FileOf(std::string("Books_backup") + ext);
      ASSERT_EQ(std::filesystem::exists(backup), damaged.count(ext) == 1) << ext;
      if (damaged.count(ext)) EXPECT_TRUE(ReadFile(backup) == damaged[ext]) << ext;
    }
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_FALSE(std::filesystem::exists(FileOf("Books.jnl")));

    // Every record is there with every field the .dat holds; a value is the
    // last flush's, or emptied and named, or (only where a lost segment
    // changed it, as the log says) an older one.
    const auto after = ByTitle(Snap());
    ASSERT_EQ(after.size(), latest.size());
    int64_t emptied = 0;
    for (const auto& [title, row] : after)
      for (const auto& [field, value] : row) {
        const std::string& now = latest.at(title).at(field);
        if (value == now) continue;
        if (value == "<null>" && (field == "Cover" || field == "Notes")) {
          ++emptied;
          continue;
        }
        EXPECT_TRUE(field == "Cover" && c.Older.count(title) == 1 && original.count(title) == 1 &&
                    value == original.at(title).at(field))
            << title << "." << field;
      }
    // The added book's headers were in a lost segment only.
    EXPECT_EQ(after.at("text:Book 6").at("Cover"), "<null>");
    EXPECT_EQ(after.at("text:Book 6").at("Notes"), "<null>");
    if (c.Older.count("text:Book 1") == 0) {
      EXPECT_EQ(after.at("text:Book 1").at("Cover"), latest.at("text:Book 1").at("Cover"));
    }
    EXPECT_EQ(emptied, report.FieldsEmptied);
    size_t lines = 0;
    for (size_t p = repairLog.find("cannot be read and is emptied"); p != std::string::npos;
         p = repairLog.find("cannot be read and is emptied", p + 1))
      ++lines;
    EXPECT_EQ(int64_t(lines), report.FieldsEmptied) << repairLog;
  }
  SetEngineLogSink(nullptr);
}

// A whole journal left beside whole files is the last flush: the open
// applies it, and a repair (which leaves the files as it found them until
// its rebuilt table replaces them) reads the table as the journal makes it,
// so nothing is lost and no backup is kept.
TEST_F(TableRepairTest, APendingJournalIsTheLastFlushForTheOpenAndTheRepair) {
  SetEngineLogSink([](const std::string&) {});
  for (const bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "repair" : "open");
    std::map<std::string, std::map<std::string, std::string>> original, latest;
    ASSERT_GE(LeaveTwoLoggedFlushes(original, latest, true).size(), 2u);
    ASSERT_TRUE(std::filesystem::exists(FileOf("Books.jnl")));
    if (repair) {
      auto t = Books();
      platform::AnsiString repairLog;
      EXPECT_TRUE(t->RepairTable(repairLog)) << repairLog;
      EXPECT_EQ(t->LastRepairReport().BackupName, "");
      for (const char* ext : kFoundTableFiles)
        EXPECT_FALSE(std::filesystem::exists(FileOf(std::string("Books_backup") + ext))) << ext;
    }
    EXPECT_EQ(ByTitle(Snap()), latest);
    EXPECT_FALSE(std::filesystem::exists(FileOf("Books.jnl")));
  }
  SetEngineLogSink(nullptr);
}

// The database repair takes such a table through the same repair: it says
// what the header log lost and, told to delete damaged tables, keeps this
// one (every record came through) beside the original kept as its backup.
TEST_F(TableRepairTest, DatabaseRepairRebuildsATableWhoseBLOBHeaderLogIsLost) {
  SetEngineLogSink([](const std::string&) {});
  std::map<std::string, std::map<std::string, std::string>> original, latest;
  ASSERT_GE(LeaveTwoLoggedFlushes(original, latest).size(), 2u);
  std::filesystem::remove(FileOf("Books.bhl"));
  session_->DropConnections();
  TVizuDatabase db;
  db.SetSessionName("S");
  db.SetDatabaseName(folder_ + "/");
  platform::AnsiString log;
  db.RepairDatabase(log, true);
  SetEngineLogSink(nullptr);
  EXPECT_NE(log.find("Table \"Books\" repaired with errors. Error log:\r\nThe BLOB header log of "
                     "table \"Books\" (Books.bhl) is missing"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Table not deleted: it holds 7 of 7 records. The damaged original is kept "
                     "as \"Books_backup\"."),
            std::string::npos)
      << log;
  EXPECT_EQ(ByTitle(Snap()).size(), latest.size());
  // The backup is the original as found: its log is still missing.
  EXPECT_THROW(Snap("Books_backup"), std::exception);
}

TEST_F(TableRepairTest, AFaultWhileRepairingLeavesTheTableAsItWas) {
  MakeFolderBooks(3);
  const auto before = Snap();
  const std::string data = ReadFile(FileOf("Books.dat"));
  SetEngineLogSink([](const std::string&) {});
  for (const char* failing : {"create Books_rebuild", "flush Books_rebuild", "close Books_rebuild",
                              "rename Books.dat", "rename Books_rebuild.idx"}) {
    SCOPED_TRACE(failing);
    SetTableRebuildFaultHook([&](const platform::AnsiString& step) {
      if (step == failing) throw platform::EStreamError("injected write failure");
    });
    auto t = Books();
    platform::AnsiString log;
    EXPECT_THROW(t->RepairTable(log), std::exception);
    SetTableRebuildFaultHook(nullptr);
    EXPECT_TRUE(Snap() == before);
    EXPECT_EQ(ReadFile(FileOf("Books.dat")), data);
    for (const char* gone : {"Books_rebuild.dat", "Books_backup.dat", "Books_rebuild.bdf"})
      EXPECT_FALSE(std::filesystem::exists(FileOf(gone))) << gone;
  }
}

TEST_F(TableRepairTest, ARecordThatCannotBeStoredIsNamedAndTheOriginalKept) {
  MakeFolderBooks(3);
  const auto before = Snap();
  SetTableRebuildFaultHook([](const platform::AnsiString& step) {
    if (step == "record 2") throw platform::EStreamError("injected write failure");
  });
  auto t = Books();
  platform::AnsiString log;
  EXPECT_FALSE(t->RepairTable(log));
  EXPECT_EQ(log,
            "Error in TVizuZidiz.RepairTable - error while saving data. Invalid record #2\r\n"
            "Errors occured while repairing table. Original table is copied as "
            "\"Books_backup\"\r\n");
  EXPECT_TRUE(Snap("Books_backup") == before);
  EXPECT_EQ(Snap().size(), 2u);
}

// Database repair runs the table repair on every table of the container.
TEST_F(TableRepairTest, DatabaseRepairRepairsEveryTable) {
  testing::CreateBooks("S", file_, "Books");
  testing::CreateBooks("S", file_, "Other");
  for (const char* name : {"Books", "Other"}) {
    auto t = testing::BookTable("S", file_, name);
    t->Open();
    for (int i = 0; i < 3; ++i) AppendBook(*t, i);
    if (std::string(name) == "Other") {
      TVizuDataManager& table = *t->DataManager();
      std::vector<uint8_t> image(size_t(table.Geometry().RecordSize));
      std::memcpy(image.data(), table.RecordCache()->GetRecordDataPtr(2), image.size());
      const int32_t id = 1;
      std::memcpy(image.data() + table.Geometry().IdOffset, &id, 4);
      table.vzUpdateRecord(image.data(), 0, 2);
    }
    t->Close();
  }
  session_->DropConnections();
  TVizuDatabase db;
  db.SetSessionName("S");
  db.SetDatabaseName("repaired");
  db.SetDatabaseFileName(file_);
  platform::AnsiString log;
  EXPECT_TRUE(db.RepairDatabase(log, false));
  EXPECT_EQ(log.find("not repaired"), std::string::npos) << log;
  std::vector<int32_t> ids;
  for (const auto& [id, row] : testing::SnapshotOf("S", file_, "Other")) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 4}));
  EXPECT_EQ(testing::TableNames("S", file_), (std::vector<std::string>{"Books", "Other"}));
}

}  // namespace
}  // namespace dbengine
