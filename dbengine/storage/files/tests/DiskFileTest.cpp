#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dbengine/storage/files/DiskFile.h"
#include "dbengine/storage/files/DiskPlainFileSystem.h"
#include "dbengine/storage/files/TemporaryPlainFileSystem.h"
#include "dbengine/storage/files/tests/FilesTestUtil.h"

namespace dbengine {
namespace {

using namespace filestest;

class DiskFileTest : public ::testing::Test {
 protected:
  TempFolder dir;
  TDiskPlainFileSystem store{dir.Path()};
};

TEST_F(DiskFileTest, ReadOnlyFileOpensWithTheFlagSet) {
  testing::WriteAll(dir / "ro.dat", Pattern(64));
  ::chmod((dir / "ro.dat").c_str(), 0444);
  TAbstractFile* f = store.OpenFile("ro.dat", false, false, false);
  EXPECT_TRUE(f->ReadOnly());
  EXPECT_EQ(Whole(*f), Pattern(64));
  // Creating over it is refused, as over a file with the read-only attribute.
  TDiskPlainFileSystem other(dir.Path());
  EXPECT_EQ(MessageOf([&] { other.OpenFile("ro.dat", true, false, false); }),
            "Cannot create file \"" + dir.Path() + "/ro.dat\"");
}

// A write the system refuses outright (the file is open for reading only)
// answers -1 and leaves the position where it was.
TEST_F(DiskFileTest, RefusedWriteKeepsThePosition) {
  testing::WriteAll(dir / "r.dat", Pattern(64));
  TAbstractFile* f = store.OpenFile("r.dat", false, false, true);
  f->SetPosition(10);
  const char byte = 'x';
  EXPECT_EQ(f->Write(&byte, 1), -1);
  EXPECT_EQ(f->GetPosition(), 10);
  EXPECT_EQ(MessageOf([&] { f->WriteBuffer(&byte, 1); }),
            "TAbstractFile.WriteBuffer - Stream write error");
}

TEST_F(DiskFileTest, OpenFailuresNameThePath) {
  EXPECT_EQ(MessageOf([&] { store.OpenFile("missing.dat", false, false, false); }),
            "Cannot open file \"" + dir.Path() + "/missing.dat\"");
  EXPECT_EQ(MessageOf([&] { store.OpenFile("missing.dat", false, false, true); }),
            "Cannot open file \"" + dir.Path() + "/missing.dat\"");
  EXPECT_EQ(store.OpenFileCount(), 0);
  TDiskPlainFileSystem missingFolder(dir / "missing");
  EXPECT_EQ(MessageOf([&] { missingFolder.OpenFile("x.dat", true, false, false); }),
            "Cannot create file \"" + dir.Path() + "/missing/x.dat\"");
  EXPECT_EQ(missingFolder.OpenFileCount(), 0);
}

TEST_F(DiskFileTest, WriteOfNothingCutsAtThePosition) {
  TAbstractFile* f = store.OpenFile("t.dat", true, false, false);
  Put(*f, Pattern(500));
  f->SetPosition(123);
  EXPECT_EQ(f->Write(nullptr, 0), 0);
  EXPECT_EQ(testing::FileSize(dir / "t.dat"), 123);
  EXPECT_EQ(f->GetSize(), 123);
}

TEST_F(DiskFileTest, SetSizeMovesThePositionAndRaisesTheSystemError) {
  TAbstractFile* f = store.OpenFile("t.dat", true, false, false);
  f->SetSize(4096);
  EXPECT_EQ(f->GetPosition(), 4096);
  EXPECT_EQ(Whole(*f), std::vector<uint8_t>(4096, 0));
  f->SetReadOnly(true);  // the descriptor now refuses to change the file
  EXPECT_EQ(MessageOf([&] { f->SetSize(10); }).rfind("System Error.  Code: ", 0), 0u);
}

// The same value leaves the file alone (it still works after its name is
// gone from the folder); a new value reopens it at the same position.
TEST_F(DiskFileTest, FlagChangesReopenOnlyWhenTheValueChanges) {
  TAbstractFile* f = store.OpenFile("t.dat", true, false, false);
  Put(*f, Pattern(100));
  f->SetPosition(40);
  f->SetReadOnly(true);
  EXPECT_TRUE(f->ReadOnly());
  EXPECT_EQ(f->GetPosition(), 40);
  const uint8_t b = 1;
  EXPECT_EQ(f->Write(&b, 1), -1);  // reopened for reading only
  f->SetExclusive(true);
  EXPECT_EQ(f->GetPosition(), 40);

  ::unlink((dir / "t.dat").c_str());
  f->SetReadOnly(true);
  f->SetExclusive(true);
  EXPECT_EQ(f->GetSize(), 100);
  EXPECT_EQ(MessageOf([&] { f->SetExclusive(false); }),
            "Cannot open file \"" + dir.Path() + "/t.dat\"");
}

// Share modes are flock locks: an exclusive open refuses and is refused by
// any other open of the file, here or in another store; shared opens mix.
TEST_F(DiskFileTest, ExclusiveOpensShutOthersOut) {
  testing::WriteAll(dir / "t.dat", Pattern(10));
  struct Case {
    bool firstExclusive, secondExclusive, secondReadOnly, secondOpens;
  };
  const Case cases[] = {
      {false, false, false, true}, {false, false, true, true}, {false, true, false, false},
      {true, false, false, false}, {true, false, true, false}, {true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.firstExclusive << c.secondExclusive << c.secondReadOnly);
    TDiskPlainFileSystem first(dir.Path()), second(dir.Path());
    first.OpenFile("t.dat", false, c.firstExclusive, false);
    const std::string message =
        MessageOf([&] { second.OpenFile("t.dat", false, c.secondExclusive, c.secondReadOnly); });
    EXPECT_EQ(message.empty(), c.secondOpens) << message;
  }
}

TEST_F(DiskFileTest, TemporaryFileVanishesOnCloseButNotOnReopen) {
  TTemporaryPlainFileSystem temp(dir.Path());
  TAbstractFile* f = temp.OpenFile("t.dat", true, false, false);
  Put(*f, Pattern(300));
  f->SetExclusive(true);
  EXPECT_EQ(Whole(*f), Pattern(300));
  f->Close();
  EXPECT_FALSE(temp.FileExists("t.dat"));
}

}  // namespace
}  // namespace dbengine
