// TVizuDatabase::MakeExeDatabase: a stub file followed by the container,
// which opens again as a library with every table, record and BLOB.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dbengine/dataset/Database.h"
#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"
#include "dbengine/storage/container/VSContainer.h"

namespace dbengine::testing {
namespace {

constexpr const char* kNotesTable = "Notes";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stub that looks like a program and, like a build of our own programs,
// holds the part signature's text without a container behind it.
std::string StubBytes() {
  std::string bytes = "\x7f" "ELF";
  for (int i = 0; bytes.size() < 5000; ++i) bytes += static_cast<char>(i * 7 + 3);
  bytes += "VZMVHDRS";
  bytes += std::string(300, '\0');
  return bytes;
}

class SelfExtractingCopyTest : public DatasetCoreTest {
 protected:
  void SetUp() override {
    session_ = MakeSession("S1");
    CreatePlainDocTable("S1", file_);
    {
      TVizuZidiz notes;
      notes.SetSessionName("S1");
      notes.SetDatabaseFileName(file_);
      notes.SetTableName(kNotesTable);
      notes.FieldDefs() = {{"N", ftInteger, 0, false}, {"Text", ftString, 30, false}};
      notes.CreateTable();
      notes.Open();
      for (int i = 1; i <= 3; ++i) {
        notes.Append();
        notes.FieldByName("N")->SetAsInteger(i);
        notes.FieldByName("Text")->SetAsString("note " + std::to_string(i));
        notes.Post();
      }
      notes.Close();
    }
    auto docs = MakeDocDataset("S1", file_);
    docs->Open();
    AppendDoc(*docs, 0, "first", 1);
    docs->Edit();
    WriteBlob(*docs, "Doc", std::string(70000, 'd') + "end");
    docs->Post();
    AppendDoc(*docs, 1, "second", 2);
    docs->Close();
    std::ofstream(stub_, std::ios::binary) << StubBytes();
  }
  void TearDown() override { session_.reset(); }

  std::unique_ptr<TVizuDatabase> Database(const std::string& file) {
    auto db = std::make_unique<TVizuDatabase>();
    db->SetSessionName("S1");
    db->SetDatabaseName("db" + std::to_string(++count_));
    db->SetDatabaseFileName(file);
    return db;
  }

  // Every table and record of a library, in a session of its own.
  void ExpectWholeLibrary(const std::string& file, const std::vector<std::string>& titles) {
    auto session = MakeSession("Reader" + std::to_string(++count_));
    auto db = Database(file);
    db->SetSessionName(session->SessionName());
    platform::TStringList names;
    db->GetTablesList(names);
    names.Sort();
    EXPECT_EQ(names.CommaText(), std::string(kNotesTable) + "," + kDocTable);
    db->Close();
    auto docs = MakeDocDataset(session->SessionName(), file);
    docs->Open();
    EXPECT_EQ(ViewOf(*docs, "Title"), titles);
    docs->First();
    EXPECT_EQ(ReadBlob(*docs, "Doc"), std::string(70000, 'd') + "end");
    docs->Close();
    TVizuZidiz notes;
    notes.SetSessionName(session->SessionName());
    notes.SetDatabaseFileName(file);
    notes.SetTableName(kNotesTable);
    notes.Open();
    EXPECT_EQ(ViewOf(notes, "Text"), (std::vector<std::string>{"note 1", "note 2", "note 3"}));
    notes.Close();
  }

  std::unique_ptr<TVizuSession> session_;
  std::string stub_ = dir_ / "stub.bin";
  std::string exe_ = dir_ / "library.exe";
  int count_ = 0;
};

TEST_F(SelfExtractingCopyTest, TheCopyIsTheStubThenTheContainerAndOpensAgain) {
  Database(file_)->MakeExeDatabase(stub_, exe_);
  const std::string copy = ReadAll(exe_);
  const std::string stub = StubBytes();
  ASSERT_GT(copy.size(), stub.size() + 280);
  EXPECT_EQ(copy.substr(0, stub.size()), stub);
  EXPECT_EQ(copy.substr(stub.size(), 8), "VZMVHDRS");
  EXPECT_EQ(copy.substr(stub.size() + 280, 8), "VZCTSIGN");
  EXPECT_TRUE(IsVSFSFile(exe_));
  EXPECT_TRUE(TVizuDatabase::IsVizuZidizDatabaseFile(exe_));
  ExpectWholeLibrary(exe_, {"first", "second"});
  // The original is untouched and still a library.
  ExpectWholeLibrary(file_, {"first", "second"});
}

TEST_F(SelfExtractingCopyTest, AnOpenLibraryIsCopiedWithWhatItsTablesStillHold) {
  auto docs = MakeDocDataset("S1", file_);
  docs->Open();
  AppendDoc(*docs, 2, "third", 3);
  // Made through another database object of the file while the table is
  // open and the new record may sit in memory only.
  Database(file_)->MakeExeDatabase(stub_, exe_);
  ExpectWholeLibrary(exe_, {"first", "second", "third"});
  docs->Close();
}

TEST_F(SelfExtractingCopyTest, RefusalsNameWhatIsWrongAndLeaveNoCopy) {
  const std::string container = ReadAll(file_);
  const std::string missingFolderTarget = dir_ / "no-such-folder/lib.exe";
  struct Case {
    std::string Name, Database, Stub, Target, Message;
  } const cases[] = {
      {"blank stub", file_, "", exe_, "MakeSFX - SFXStub file name is blank"},
      {"missing stub", file_, dir_ / "nostub.bin", exe_,
       "MakeSFX - Cannot open file " + (dir_ / "nostub.bin")},
      {"missing container", dir_ / "none.QLRY", stub_, exe_,
       "MakeSFX - Cannot open file " + (dir_ / "none.QLRY")},
      {"not a container", stub_, stub_, exe_, "MakeSFX - Cannot open file " + stub_},
      {"target in a missing folder", file_, stub_, missingFolderTarget,
       "MakeSFX - Cannot open file " + missingFolderTarget},
      {"target is a folder", file_, stub_, dir_.path(), "MakeSFX - Cannot open file " + dir_.path()},
      {"target is the container", file_, stub_, file_, "MakeSFX - Cannot open file " + file_},
      {"target is the stub", file_, stub_, stub_, "MakeSFX - Cannot open file " + stub_},
      {"blank database file name", "", stub_, exe_, "DatabaseFileName property is blank."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(MessageOf([&] { Database(c.Database)->MakeExeDatabase(c.Stub, c.Target); }),
              c.Message);
    EXPECT_FALSE(std::filesystem::exists(exe_));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "none.QLRY"));
    EXPECT_EQ(ReadAll(file_), container);
    EXPECT_EQ(ReadAll(stub_), StubBytes());
  }
}

// A stub that is itself a library, or holds the bytes a library begins with,
// would hide the container written behind it: the copy would be opened at
// the stub's container, not at its own.
TEST_F(SelfExtractingCopyTest, AStubThatHoldsAContainerIsRefused) {
  Database(file_)->MakeExeDatabase(stub_, exe_);
  const std::string library = dir_ / "library.bin";
  std::filesystem::copy_file(file_, library);
  const std::string fake = dir_ / "fake.bin";
  std::ofstream(fake, std::ios::binary)
      << StubBytes() << "VZMVHDRS" << std::string(272, '\0') << "VZCTSIGN" << std::string(99, 'x');
  const std::string target = dir_ / "second.exe";
  const struct {
    std::string Name, Stub;
  } cases[] = {
      {"a self-extracting copy", exe_},
      {"a library", library},
      {"a fake part header", fake},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string stub = ReadAll(c.Stub);
    EXPECT_EQ(MessageOf([&] { Database(file_)->MakeExeDatabase(c.Stub, target); }),
              "MakeSFX - The stub file already holds a library: " + c.Stub);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(ReadAll(c.Stub), stub);
  }
  // The copy made first is still whole and still a library of its own.
  ExpectWholeLibrary(exe_, {"first", "second"});
}

TEST_F(SelfExtractingCopyTest, TheCopyTakesTheStubsModeBits) {
  using std::filesystem::perms;
  for (const perms mode : {perms(0755), perms(0700), perms(0640)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    std::filesystem::permissions(stub_, mode);
    std::filesystem::remove(exe_);
    Database(file_)->MakeExeDatabase(stub_, exe_);
    EXPECT_EQ(static_cast<int>(std::filesystem::status(exe_).permissions() & perms::all),
              static_cast<int>(mode));
  }
}

// A compaction or repair builds the library anew beside it: the new file
// starts with the same stub and runs as the old one did.
TEST_F(SelfExtractingCopyTest, CompactionAndRepairKeepTheStubAndTheModeBits) {
  std::filesystem::permissions(stub_, std::filesystem::perms(0750));
  const struct {
    const char* Name;
    std::function<bool(TVizuDatabase&, platform::AnsiString&)> Run;
  } cases[] = {
      {"compaction", [](TVizuDatabase& d, platform::AnsiString& log) { return d.CompactDatabase(log); }},
      {"repair", [](TVizuDatabase& d, platform::AnsiString& log) { return d.RepairDatabase(log, false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(exe_);
    Database(file_)->MakeExeDatabase(stub_, exe_);
    platform::AnsiString log;
    EXPECT_TRUE(c.Run(*Database(exe_), log)) << log;
    const std::string copy = ReadAll(exe_);
    EXPECT_TRUE(copy.compare(0, StubBytes().size(), StubBytes()) == 0) << "stub kept";
    EXPECT_EQ(copy.substr(StubBytes().size(), 8), "VZMVHDRS");
    EXPECT_EQ(static_cast<int>(std::filesystem::status(exe_).permissions() &
                               std::filesystem::perms::all),
              0750);
    ExpectWholeLibrary(exe_, {"first", "second"});
  }
}

}  // namespace
}  // namespace dbengine::testing
