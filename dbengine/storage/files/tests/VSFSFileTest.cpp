#include <gtest/gtest.h>

#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/files/VSFSFile.h"
#include "dbengine/storage/files/VSFSPlainFileSystem.h"
#include "dbengine/storage/files/tests/FilesTestUtil.h"

namespace dbengine {
namespace {

using namespace filestest;

class VSFSFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<TVSFSPlainFileSystem> Store(bool create, bool readOnly = false) {
    return std::make_unique<TVSFSPlainFileSystem>(dir / "lib.qlry", "", fsmVSFS, dfmNormal,
                                                  readOnly, false, create);
  }
  TempFolder dir;
};

TEST_F(VSFSFileTest, OpenModeBitsFollowTheFlags) {
  auto store = Store(true);
  struct Case {
    bool readOnly, exclusive;
    uint16_t mode;
  };
  const Case cases[] = {
      {false, true, 0x12}, {true, true, 0x10}, {false, false, 0x42}, {true, false, 0x40}};
  for (const Case& c : cases) {
    TVSFSFile f(&store->Container(), store.get(), "x.dat", c.readOnly, c.exclusive);
    EXPECT_EQ(f.OpenMode(), c.mode) << c.readOnly << c.exclusive;
  }
}

// Creating (mode 0xFFFF) replaces an inner file; opening keeps it.
TEST_F(VSFSFileTest, CreateReplacesAndOpenKeeps) {
  auto store = Store(true);
  TAbstractFile* f = store->OpenFile("t.dat", true, false, false);
  Put(*f, Pattern(5000));
  store->CloseFile(f);
  f = store->OpenFile("t.dat", false, false, false);
  EXPECT_EQ(Whole(*f), Pattern(5000));
  store->CloseFile(f);
  f = store->OpenFile("t.dat", true, false, false);
  EXPECT_EQ(f->GetSize(), 0);
}

TEST_F(VSFSFileTest, OpenFailuresNameTheInnerPath) {
  auto store = Store(true);
  EXPECT_EQ(MessageOf([&] { store->OpenFile("missing.dat", false, false, false); }),
            "Cannot open file \"missing.dat\"");
  EXPECT_EQ(MessageOf([&] { store->OpenFile("no\\such\\x.dat", true, false, false); }),
            "Cannot create file \"no\\such\\x.dat\"");
  EXPECT_EQ(store->OpenFileCount(), 0);
}

TEST_F(VSFSFileTest, FlagChangeReopensAtTheSamePosition) {
  auto store = Store(true);
  TAbstractFile* f = store->OpenFile("t.dat", true, false, false);
  Put(*f, Pattern(300));
  f->SetPosition(77);
  const int32_t before = static_cast<TVSFSFile*>(f)->Handle();
  f->SetReadOnly(false);
  EXPECT_EQ(static_cast<TVSFSFile*>(f)->Handle(), before);
  f->SetExclusive(true);
  EXPECT_NE(static_cast<TVSFSFile*>(f)->Handle(), before);
  EXPECT_EQ(f->GetPosition(), 77);
  EXPECT_TRUE(f->Exclusive());
}

TEST_F(VSFSFileTest, ReadOnlyContainerOpensReadOnlyAndRefusesSetSize) {
  {
    auto store = Store(true);
    Put(*store->OpenFile("t.dat", true, false, false), Pattern(10));
  }
  auto store = Store(false, true);
  TAbstractFile* f = store->OpenFile("t.dat", false, false, false);
  EXPECT_TRUE(f->ReadOnly());  // a read-only container opens its files read-only
  EXPECT_EQ(MessageOf([&] { f->SetSize(0); }),
            "TVSFSFile.SetSize - Cannot set the size of \"t.dat\" to 0 (error " +
                std::to_string(errReadOnly) + ").");
  EXPECT_EQ(f->GetSize(), 10);
}

}  // namespace
}  // namespace dbengine
