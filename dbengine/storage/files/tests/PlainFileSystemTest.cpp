#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/files/DiskPlainFileSystem.h"
#include "dbengine/storage/files/MemoryPlainFileSystem.h"
#include "dbengine/storage/files/TemporaryPlainFileSystem.h"
#include "dbengine/storage/files/VSFSPlainFileSystem.h"
#include "dbengine/storage/files/tests/FilesTestUtil.h"

namespace dbengine {
namespace {

using namespace filestest;

class PlainFileSystemTest : public ::testing::Test {
 protected:
  TempFolder dir;
};

TEST_F(PlainFileSystemTest, DiskFolderIsTheSameWithOrWithoutItsSeparator) {
  const std::string backslashed = dir.Path() + "\\sub";
  ::mkdir((dir / "sub").c_str(), 0700);
  for (const std::string& name : {dir / "sub", dir / "sub/", backslashed, backslashed + "\\"}) {
    TDiskPlainFileSystem store(name);
    EXPECT_EQ(store.Folder(), dir / "sub/") << name;
    EXPECT_EQ(store.Name(), name);
  }
  EXPECT_EQ(TDiskPlainFileSystem("").Folder(), "");
}

TEST_F(PlainFileSystemTest, DiskStoreRefusesASecondOpenAndKeepsOpenFilesInPlace) {
  TDiskPlainFileSystem store(dir.Path());
  TAbstractFile* f = store.OpenFile("Book.dat", true, false, false);
  Put(*f, Pattern(20));
  EXPECT_EQ(
      MessageOf([&] { store.OpenFile("BOOK.DAT", false, false, false); }),
      "TDiskPlainFileSystem.OpenFile - File \"" + dir.Path() + "/BOOK.DAT\" is already open.");
  // An open table file is neither deleted nor renamed, so a table in use
  // never loses its files.
  EXPECT_FALSE(store.DeleteFile("Book.dat"));
  EXPECT_FALSE(store.RenameFile("Book.dat", "Other.dat"));
  store.CloseFile(f);
  EXPECT_EQ(store.OpenFileCount(), 0);
  testing::WriteAll(dir / "Taken.dat", {1});
  EXPECT_FALSE(store.RenameFile("Book.dat", "Taken.dat"));  // never replaces
  EXPECT_TRUE(store.RenameFile("Book.dat", "Other.dat"));
  EXPECT_EQ(testing::ReadAll(dir / "Other.dat"), Pattern(20));
  EXPECT_TRUE(store.DeleteFile("Other.dat"));
  EXPECT_FALSE(store.FileExists("Other.dat"));
  EXPECT_FALSE(store.DeleteFile("Other.dat"));
}

TEST_F(PlainFileSystemTest, TemporaryOpenTwiceGivesTheSameFileRewound) {
  TTemporaryPlainFileSystem store(dir.Path());
  TAbstractFile* f = store.OpenFile("t.dat", true, false, false);
  Put(*f, Pattern(50));
  store.CloseFile(f);  // stays open with its data
  EXPECT_EQ(store.OpenFile("T.DAT", false, false, false), f);
  EXPECT_EQ(f->GetPosition(), 0);
  EXPECT_EQ(Whole(*f), Pattern(50));
  EXPECT_EQ(store.OpenFile("t.dat", true, false, false), f);
  EXPECT_EQ(f->GetSize(), 0);
  EXPECT_EQ(store.OpenFileCount(), 1);
}

// Renaming keeps the open file and its bytes under the new name; deleting
// an open file answers true because it is gone.
TEST_F(PlainFileSystemTest, TemporaryRenameKeepsTheDataAndDeleteRemovesIt) {
  auto store = std::make_unique<TTemporaryPlainFileSystem>(dir.Path());
  TAbstractFile* f = store->OpenFile("old.dat", true, false, false);
  Put(*f, Pattern(700, 9));
  EXPECT_TRUE(store->RenameFile("OLD.dat", "new.dat"));
  EXPECT_EQ(f->FileName(), "new.dat");
  EXPECT_FALSE(store->FileExists("old.dat"));
  EXPECT_TRUE(store->FileExists("new.dat"));
  EXPECT_EQ(store->OpenFile("new.dat", false, false, false), f);
  EXPECT_EQ(Whole(*f), Pattern(700, 9));
  EXPECT_EQ(testing::ReadAll(dir / "new.dat"), Pattern(700, 9));

  EXPECT_TRUE(store->DeleteFile("new.dat"));
  EXPECT_FALSE(store->FileExists("new.dat"));
  EXPECT_EQ(store->OpenFileCount(), 0);
  EXPECT_FALSE(store->DeleteFile("new.dat"));
  testing::WriteAll(dir / "left.dat", {1, 2});
  EXPECT_TRUE(store->DeleteFile("left.dat"));  // a closed file on disk goes too

  store->OpenFile("a.dat", true, false, false);
  store.reset();  // freeing the store removes the files it kept
  EXPECT_FALSE(std::filesystem::exists(dir / "a.dat"));
}

// The disk and temporary stores, made on a folder.
struct DiskStoreKind {
  const char* kind;
  std::function<std::unique_ptr<TDiskPlainFileSystem>(const std::string&)> make;
};
const DiskStoreKind kDiskStores[] = {
    {"disk", [](const std::string& f) { return std::make_unique<TDiskPlainFileSystem>(f); }},
    {"temporary",
     [](const std::string& f) { return std::make_unique<TTemporaryPlainFileSystem>(f); }},
};

// The names in a folder, in byte order.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Renaming onto the name of another open file (in another case) would leave
// two open files of one name, the second out of reach.
TEST_F(PlainFileSystemTest, RenameOntoAnotherOpenFileIsRefused) {
  for (const DiskStoreKind& k : kDiskStores) {
    SCOPED_TRACE(k.kind);
    TempFolder folder;
    auto store = k.make(folder.Path());
    TAbstractFile* a = store->OpenFile("a.dat", true, false, false);
    Put(*a, Pattern(10, 1));
    store->CloseFile(a);
    TAbstractFile* b = store->OpenFile("B.dat", true, false, false);
    Put(*b, Pattern(10, 2));
    EXPECT_FALSE(store->RenameFile("a.dat", "b.dat"));
    EXPECT_EQ(store->GetOpenFile("b.dat"), b);
    EXPECT_EQ(Whole(*store->OpenFile("A.DAT", false, false, false)), Pattern(10, 1));
    EXPECT_EQ(Whole(*b), Pattern(10, 2));
  }
}

// Deleting frees the open file and answers for that file, whatever another
// file spelled as the caller spelled it does.
TEST_F(PlainFileSystemTest, TemporaryDeleteAnswersForTheFreedFile) {
  TTemporaryPlainFileSystem store(dir.Path());
  store.OpenFile("t.dat", true, false, false);
  testing::WriteAll(dir / "T.DAT", {1});
  EXPECT_TRUE(store.DeleteFile("T.DAT"));
  EXPECT_EQ(store.OpenFileCount(), 0);
  EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"T.DAT"});
}

// File names in a store are case-insensitive: a name missing in its exact
// spelling on disk finds the file spelled in another case. An exact name
// always wins, so two files differing only in case stay apart.
TEST_F(PlainFileSystemTest, DiskNamesFindTheFileInAnotherCase) {
  using Store = TAbstractPlainFileSystem&;
  struct Case {
    const char* what;
    std::function<bool(Store)> act;
    std::vector<std::string> after;
  };
  const std::vector<std::string> unchanged = {"Books.dat", "PAIR.dat", "Pair.dat"};
  const Case cases[] = {
      {"exists", [](Store s) { return s.FileExists("BOOKS.DAT"); }, unchanged},
      {"missing", [](Store s) { return !s.FileExists("Book.dat"); }, unchanged},
      {"opens",
       [](Store s) { return Whole(*s.OpenFile("books.DAT", false, false, false)) == Pattern(40); },
       unchanged},
      {"creating cuts it",
       [](Store s) { return s.OpenFile("BOOKS.dat", true, false, false)->GetSize() == 0; },
       unchanged},
      {"exact name first",
       [](Store s) {
         return Whole(*s.OpenFile("PAIR.dat", false, false, false)) == std::vector<uint8_t>{2};
       },
       unchanged},
      {"exact name first, other spelling",
       [](Store s) {
         return Whole(*s.OpenFile("Pair.dat", false, false, false)) == std::vector<uint8_t>{1};
       },
       unchanged},
      {"deletes", [](Store s) { return s.DeleteFile("BOOKS.DAT"); }, {"PAIR.dat", "Pair.dat"}},
      {"renames",
       [](Store s) { return s.RenameFile("books.dat", "Novels.dat"); },
       {"Novels.dat", "PAIR.dat", "Pair.dat"}},
      {"refuses a new name taken in another case",
       [](Store s) { return !s.RenameFile("books.dat", "pair.dat"); }, unchanged},
      {"renames to its own name in another case",
       [](Store s) { return s.RenameFile("books.dat", "BOOKS.DAT"); },
       {"BOOKS.DAT", "PAIR.dat", "Pair.dat"}},
  };
  for (const DiskStoreKind& k : kDiskStores) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.kind) + ": " + c.what);
      TempFolder folder;
      testing::WriteAll(folder / "Books.dat", Pattern(40));
      testing::WriteAll(folder / "Pair.dat", {1});
      testing::WriteAll(folder / "PAIR.dat", {2});
      auto store = k.make(folder.Path());
      EXPECT_TRUE(c.act(*store));
      EXPECT_EQ(Listing(folder.Path()), c.after);
      if (testing::FileSize(folder / "Books.dat") > 0) {
        EXPECT_EQ(testing::ReadAll(folder / "Books.dat"), Pattern(40));
      }
    }
  }
}

// A name reaches no file outside the store's folder: names that are empty,
// "." or "..", or that hold a separator are refused before anything is
// touched. A '\' inside a two-byte character is no separator.
TEST_F(PlainFileSystemTest, NamesStayInTheStoresFolder) {
  const std::string names[] = {
      "", ".", "..", "../escaped.dat", "..\\escaped.dat", "sub/x.dat", "sub\\x.dat", "/abs.dat"};
  for (const DiskStoreKind& k : kDiskStores) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(k.kind) + ": " + name);
      TempFolder folder;
      const std::string db = folder / "db/";
      ::mkdir(db.c_str(), 0700);
      ::mkdir((db + "sub").c_str(), 0700);
      testing::WriteAll(db + "sub/x.dat", {1});
      testing::WriteAll(db + "in.dat", {2});
      testing::WriteAll(folder / "escaped.dat", {3});
      auto store = k.make(db);
      EXPECT_EQ(MessageOf([&] { store->OpenFile(name, true, false, false); }),
                "Cannot create file \"" + db + name + "\"");
      EXPECT_EQ(MessageOf([&] { store->OpenFile(name, false, false, false); }),
                "Cannot open file \"" + db + name + "\"");
      EXPECT_FALSE(store->FileExists(name));
      EXPECT_FALSE(store->DeleteFile(name));
      EXPECT_FALSE(store->RenameFile(name, "new.dat"));
      EXPECT_FALSE(store->RenameFile("in.dat", name));
      EXPECT_EQ(store->OpenFileCount(), 0);
      EXPECT_EQ(Listing(folder.Path()), (std::vector<std::string>{"db", "escaped.dat"}));
      EXPECT_EQ(Listing(db), (std::vector<std::string>{"in.dat", "sub"}));
      EXPECT_EQ(testing::ReadAll(db + "sub/x.dat"), std::vector<uint8_t>{1});
      EXPECT_EQ(testing::ReadAll(folder / "escaped.dat"), std::vector<uint8_t>{3});
    }
    TempFolder folder;
    auto store = k.make(folder.Path());
    const std::string twoByte = "\x81\x5C.dat";
    EXPECT_NE(store->OpenFile(twoByte, true, false, false), nullptr);
    EXPECT_TRUE(store->FileExists(twoByte));
  }
}

TEST_F(PlainFileSystemTest, MemoryFilesLiveFromCreationToDeletion) {
  TMemoryPlainFileSystem store("mem");
  EXPECT_EQ(MessageOf([&] { store.OpenFile("t.dat", false, false, false); }),
            "TMemoryFile.Open - File cannot be open, only creation is available.");
  EXPECT_EQ(store.OpenFileCount(), 0);
  TAbstractFile* f = store.OpenFile("t.dat", true, false, false);
  Put(*f, Pattern(30));
  store.CloseFile(f);
  EXPECT_EQ(store.OpenFile("T.dat", false, false, true), f);
  EXPECT_TRUE(f->ReadOnly());
  EXPECT_EQ(f->GetPosition(), 0);
  EXPECT_EQ(Whole(*f), Pattern(30));

  TAbstractFile* g = store.OpenFile("g.dat", true, false, false);
  EXPECT_FALSE(store.RenameFile("t.dat", "G.DAT"));  // would hide the other file
  EXPECT_TRUE(store.RenameFile("t.dat", "T.DAT"));   // its own name in other case
  EXPECT_TRUE(store.RenameFile("T.DAT", "u.dat"));
  EXPECT_FALSE(store.RenameFile("t.dat", "v.dat"));
  EXPECT_TRUE(store.FileExists("U.DAT"));
  EXPECT_TRUE(store.DeleteFile("u.dat"));
  EXPECT_FALSE(store.DeleteFile("u.dat"));
  EXPECT_FALSE(store.FileExists("u.dat"));
  EXPECT_EQ(store.GetOpenFile("g.dat"), g);
  EXPECT_EQ(store.OpenFile("g.dat", true, false, false)->GetSize(), 0);
}

// A trail byte may be an ASCII capital: folding it would make two distinct
// two-byte names one.
TEST_F(PlainFileSystemTest, TwoByteNamesStayApart) {
  TMemoryPlainFileSystem store("mem");
  TAbstractFile* upper = store.OpenFile("\x82\x41.dat", true, false, false);
  TAbstractFile* lower = store.OpenFile("\x82\x61.dat", true, false, false);
  EXPECT_NE(upper, lower);
  EXPECT_EQ(store.GetOpenFile("\x82\x41.DAT"), upper);
  EXPECT_EQ(store.GetOpenFile("\x82\x61.DAT"), lower);
}

TEST_F(PlainFileSystemTest, ContainerStoreRefusesASecondOpen) {
  TVSFSPlainFileSystem store(dir / "lib.qlry", "", fsmVSFS, dfmNormal, false, false, true);
  TAbstractFile* f = store.OpenFile("Book.dat", true, false, false);
  EXPECT_EQ(MessageOf([&] { store.OpenFile("book.DAT", true, false, false); }),
            "TVSFSPlainFileSystem.OpenFile - File \"book.DAT\" is already open.");
  EXPECT_FALSE(store.DeleteFile("Book.dat"));  // the container refuses open files
  store.CloseFile(f);
  EXPECT_TRUE(store.RenameFile("Book.dat", "Other.dat"));
  EXPECT_TRUE(store.FileExists("Other.dat"));
  EXPECT_TRUE(store.DeleteFile("Other.dat"));
  EXPECT_FALSE(store.FileExists("Other.dat"));
}

// Each store lists "a.dat" and "B.DAT" (not "c.idx", not the folder
// "d.dat"); only the memory store keeps the extension.
TEST_F(PlainFileSystemTest, FilesListByExtensionPerStore) {
  using Folder = const std::string&;
  struct Case {
    const char* kind;
    std::function<std::unique_ptr<TAbstractPlainFileSystem>(Folder)> make;
    std::function<void(TAbstractPlainFileSystem&, Folder)> addFolder;
    std::vector<std::string> expected;
  };
  const auto onDisk = [](TAbstractPlainFileSystem&, Folder f) {
    EXPECT_EQ(::mkdir((f + "d.dat").c_str(), 0700), 0);
  };
  const Case cases[] = {
      {"disk",
       [](Folder f) { return std::make_unique<TDiskPlainFileSystem>(f); },
       onDisk,
       {"a", "B"}},
      {"temporary",
       [](Folder f) { return std::make_unique<TTemporaryPlainFileSystem>(f); },
       onDisk,
       {"a", "B"}},
      {"memory",
       [](Folder) { return std::make_unique<TMemoryPlainFileSystem>("mem"); },
       [](TAbstractPlainFileSystem&, Folder) {},
       {"a.dat", "B.DAT"}},
      {"container",
       [](Folder f) {
         return std::make_unique<TVSFSPlainFileSystem>(f + "lib.qlry", "", fsmVSFS, dfmNormal,
                                                       false, false, true);
       },
       [](TAbstractPlainFileSystem& s, Folder) {
         EXPECT_TRUE(static_cast<TVSFSPlainFileSystem&>(s).Container().ForceDirectories("\\d.dat"));
       },
       {"a", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TempFolder folder;
    auto store = c.make(folder.Path() + "/");
    for (const char* name : {"a.dat", "B.DAT", "c.idx"}) store->OpenFile(name, true, false, false);
    c.addFolder(*store, folder.Path() + "/");
    platform::TStringList list;
    list.Add("stale");
    store->GetFilesListByExt(".Dat", list);
    EXPECT_EQ(list.Items(), c.expected);
    store->GetFilesListByExt(".none", list);
    EXPECT_EQ(list.Count(), 0);
  }
}

// An entry the listing cannot examine (here a dangling symbolic link) is
// listed as a file; the walk goes on to the files after it.
TEST_F(PlainFileSystemTest, DiskListingGoesOnPastAnEntryItCannotExamine) {
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "t" + std::to_string(100 + i);
    testing::WriteAll(dir / (name + ".dat"), {});
    expected.push_back(name);
  }
  ASSERT_EQ(::symlink((dir / "missing").c_str(), (dir / "t120x.dat").c_str()), 0);
  expected.insert(std::find(expected.begin(), expected.end(), "t121"), "t120x");
  platform::TStringList list;
  TDiskPlainFileSystem(dir.Path()).GetFilesListByExt(".dat", list);
  EXPECT_EQ(list.Items(), expected);
}

}  // namespace
}  // namespace dbengine
