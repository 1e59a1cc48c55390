// The library-file exports driven through the built QuillAPI.so, the way the
// server calls them; the files they make are read back through the engine's
// tables in this process, through the tree-index reader, and through
// python3's zlib and xml.etree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "dbengine/dataset/Database.h"
#include "dbengine/dataset/DatabaseManager.h"
#include "dbengine/dataset/EngineRegistry.h"
#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"
#include "dbengine/table/BLOBStorage.h"
#include "dbengine/table/DataManager.h"
#include "dbengine/table/tests/TableTestSupport.h"
#include "foundation/XmlTrans.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/Streams.h"
#include "platform/tests/TestSupport.h"
#include "quillapi/LibraryIndexFile.h"
#include "quillapi/LibrarySchema.h"
#include "quillapi/QuillAPI.h"
#include "quillapi/tests/ClientTreeReader.h"

namespace quillapi {
namespace {

using namespace dbengine;
using platform::testing::TempDir;

// The tests load the built shared module from the binary directory and call its exports through
// function pointers, the way the server reaches them, instead of linking the library code into the
// test.
const std::string kModule = std::string(QUILL_BIN_DIR) + "/QuillAPI.so";

// The exports, looked up in the module.
struct TExports {
  // When loading fails, the constructor returns before any lookup, so every export pointer stays
  // nullptr and SetUp's assertions stop the test with the loader's error text. Each pointer is
  // cast to the signature the tests call it with, and nothing at run time checks that signature
  // against the module.
  TExports() : module(platform::LoadModule(kModule)) {
    if (!module) return;
    setPath = reinterpret_cast<int (*)(const char*)>(
        platform::GetProcAddress(module, "SetSettingDBPath"));
    create =
        reinterpret_cast<int (*)(const char*, int)>(platform::GetProcAddress(module, "CreateQLRY"));
    index =
        reinterpret_cast<int (*)(const char*)>(platform::GetProcAddress(module, "CreateQLRYXML"));
    compress = reinterpret_cast<int (*)(const char*, QuillProgressProc, void*)>(
        platform::GetProcAddress(module, "CompressQLRY"));
    convert = reinterpret_cast<int (*)(const char*, const char*, QuillProgressProc, void*)>(
        platform::GetProcAddress(module, "ConvertTVRLtoQLRY"));
  }
  // The module is unloaded when the fixture is destroyed. api is the fixture's first member, so it
  // is destroyed after dir and folder.
  ~TExports() { platform::FreeModule(module); }
  platform::ModuleHandle module;
  int (*setPath)(const char*) = nullptr;
  int (*create)(const char*, int) = nullptr;
  int (*index)(const char*) = nullptr;
  int (*compress)(const char*, QuillProgressProc, void*) = nullptr;
  int (*convert)(const char*, const char*, QuillProgressProc, void*) = nullptr;
};

// Reads the whole file as raw bytes. A file that cannot be opened reads as an empty string, which
// the create test's ASSERT_FALSE(made.empty()) relies on to catch a missing library.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file is opened for output in binary mode, so it is truncated first and "\r\n" and high bytes
// are written unchanged.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// One node as a test writes it into a library.
struct TNode {
  // Stored in the TID, ParentID and SortId integer fields. A parent that no record has, such as 99
  // in kTree, makes a stray node.
  int32_t tid, parent, sort;
  std::string title;
  std::string openRights;  // a memo
  std::string adjunct;     // a BLOB
  // Written to the Deleted field. A nonzero value puts the node in the recycle bin.
  int32_t deleted = 0;
};

// The library of a test: settings and config.cfg in the program folder, the
// libraries in its folder "libs/".
class LibraryFileTest : public ::testing::Test {
 protected:
  // The order matters. The libs folder must exist before any export checks a path against it, and
  // config.cfg, which names that folder with a trailing slash and the table password, is written
  // before setPath is given the settings path beside it.
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test calls through a null export
    // pointer.
    ASSERT_TRUE(api.module) << platform::LastModuleError();
    ASSERT_TRUE(api.create && api.index && api.compress && api.convert && api.setPath);
    std::filesystem::create_directory(folder);
    WriteAll(dir / "config.cfg",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CFGROOT><CFGFORMSETING>"
             "<QLRY_PATH>" +
                 folder +
                 "/</QLRY_PATH>"
                 "<TablePassword>" +
                 password +
                 "</TablePassword>"
                 "</CFGFORMSETING></CFGROOT>\n");
    // This export reports success as 1, not as kOk.
    ASSERT_EQ(api.setPath((dir / "dbsetting.cfg").c_str()), 1);
  }

  // Runs fn on the library's document table, opened in this process.
  void WithTable(const std::string& path, const std::string& tablePassword, bool readOnly,
                 const std::function<void(TVizuDataManager&)>& fn) {
    // The engine scope and the database live only for this call, so the table is closed again
    // before the test next calls into the module.
    TVizuEngineScope engine;
    TVizuDatabase db;
    db.SetDatabaseName("reader");
    db.SetDatabaseFileName(path);
    db.SetReadOnly(readOnly);
    // The same readOnly flag goes both to the database and to the dataset user that connects to
    // the document table.
    db.Open();
    dbengine::testing::TTestDataset user(tablePassword, true);
    user.FReadOnly = readOnly;
    TVizuDataManager* table = nullptr;
    // If the connect fails, the ASSERT returns from WithTable, so fn never runs on a null table.
    ASSERT_EQ(vzConnectDataset(*db.Handle(), kDocumentTable, user, table), 0);
    fn(*table);
    vzDisconnectDataset(*table, user);
  }

  // Appends nodes as the server's table dataset stores them.
  void AddNodes(const std::string& path, const std::vector<TNode>& nodes) {
    // Writes raw records straight into the table manager instead of going through a dataset. This
    // lets a test build exact trees, including strays and recycled nodes, that the export then has
    // to read.
    WithTable(path, password, false, [&](TVizuDataManager& t) {
      // The table's section is held for every raw record and BLOB write below.
      TEngineGuard guard(t.Section());
      const TRecordGeometry& g = t.Geometry();
      // Copies a value to the field's offset and clears its bit in the null bitmap. The bit is at
      // byte BitmapOffset + no / 8, bit no % 8; for example, field 10 clears bit 2 of the second
      // bitmap byte.
      auto put = [&](std::vector<uint8_t>& rec, const char* name, const void* data, size_t n) {
        const int no = t.InternalGetFieldNo(name, true);
        std::memcpy(rec.data() + g.FieldOffsets[static_cast<size_t>(no)], data, n);
        rec[static_cast<size_t>(g.BitmapOffset + no / 8)] &=
            static_cast<uint8_t>(~(1u << (no % 8)));
      };
      for (const TNode& n : nodes) {
        std::vector<uint8_t> rec(static_cast<size_t>(g.RecordSize), 0);
        // Every field starts as null, with all bitmap bytes 0xFF. Only the fields that put or a
        // BLOB write touches become non-null.
        std::fill_n(rec.begin() + g.BitmapOffset, g.BitmapSize, uint8_t{0xFF});
        // The record id is the header's AutoIncValue plus one, read before this record is added.
        const int32_t id = t.Header().AutoIncValue + 1;
        std::memcpy(rec.data() + g.IdOffset, &id, 4);
        const int32_t style = 1;
        put(rec, "TID", &n.tid, 4);
        put(rec, "ParentID", &n.parent, 4);
        put(rec, "SortId", &n.sort, 4);
        put(rec, "Style", &style, 4);
        put(rec, "Deleted", &n.deleted, 4);
        // The record count before vzAddRecord is the new record's zero-based row. The BLOB row is
        // added first so that vzWriteBLOBValue has a slot at that row.
        const int32_t r = t.Header().RecordCount;
        t.BLOBStorage()->vzAddBLOBRecord();
        for (const auto& [name, value] :
             {std::pair{"Title", n.title}, std::pair{"OpenRights", n.openRights},
              std::pair{"Adjunct", n.adjunct}}) {
          // An empty text is skipped, so its field keeps its null bit, as the empty Adjunct values
          // in kTree need.
          if (value.empty()) continue;
          platform::TMemoryStream s;
          s.Write(value.data(), static_cast<int64_t>(value.size()));
          // The stream is rewound after writing so the BLOB write reads the value from its first
          // byte.
          s.Seek(0, platform::soBeginning);
          const int no = t.InternalGetFieldNo(name, true);
          t.BLOBStorage()->vzWriteBLOBValue(&s, no, r);
          rec[static_cast<size_t>(g.BitmapOffset + no / 8)] &=
              static_cast<uint8_t>(~(1u << (no % 8)));
        }
        t.vzAddRecord(rec.data(), 0);
      }
      // Flushes the records to the file before the module, which opens it separately, reads it.
      t.FlushBuffers();
    });
  }

  std::string Library(const std::string& name) { return folder + "/" + name; }

  TExports api;
  TempDir dir;
  // dir is declared before folder, so the temporary directory exists when folder's path is built
  // from it.
  std::string folder = dir / "libs";
  std::string password = "table secret";
};

TEST_F(LibraryFileTest, CreateMakesTheTableIndexesAndTopNodeAndNeverOverwrites) {
  const std::string path = Library("Books.QLRY");
  // The second argument is 1 in every call here.
  ASSERT_EQ(api.create(path.c_str(), 1), kOk);
  const std::string made = ReadAll(path);
  ASSERT_FALSE(made.empty());

  // A second create on the same path must fail with kLibraryExists and leave the file byte for
  // byte as the first call made it.
  EXPECT_EQ(api.create(path.c_str(), 1), kLibraryExists);
  EXPECT_EQ(ReadAll(path), made);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

  WithTable(path, password, true, [&](TVizuDataManager& t) {
    const TFieldDefs defs = LibraryFieldDefs();
    // The table's field headers must match LibraryFieldDefs one for one, in order, by name and by
    // type.
    ASSERT_EQ(t.FieldHeaders().size(), defs.size());
    for (size_t i = 0; i < defs.size(); ++i) {
      EXPECT_EQ(t.FieldHeaders()[i].Name, defs[i].Name);
      EXPECT_EQ(t.FieldHeaders()[i].Type, defs[i].DataType);
    }
    // Every field the server and the client name.
    for (const char* name :
         {"TID",        "ParentID",   "Title",      "Style",      "OpenRights", "ModifyUser",
          "Deleted",    "PassWord",   "NodeIcon",   "Tag",        "BookMarks",  "SortId",
          "KeepField1", "KeepField2", "KeepField3", "KeepField4", "Doc",        "Adjunct",
          "ID",         "MainTitle",  "author",     "Manager",    "Unit",       "Type",
          "KeyWord",    "Memo"})
      EXPECT_GE(t.InternalGetFieldNo(name, false), 0) << name;
    // The indexes are looked up by name. The second name is all lower case.
    EXPECT_GE(t.GetIndexNo("Index_TID"), 0);
    EXPECT_GE(t.GetIndexNo("index_modifyuser"), 0);
    EXPECT_NE(t.Header().Encrypted, 0);

    ASSERT_EQ(t.Header().RecordCount, 1);
    // The top node is the only record: TID 1, ParentID 0. Its title "Books" is the file name
    // without its extension, just as Data.QLRY and Tree.QLRY get "Data" and "Tree".
    EXPECT_EQ(t.Header().AutoIncValue, 1);  // the server's next node is 2
    TEngineGuard guard(t.Section());
    // Record 0 is pinned in the cache while its raw bytes are read, inside the section guard taken
    // just above.
    TRecordPin pin(*t.RecordCache(), 0);
    const uint8_t* rec = pin.Data();
    auto intOf = [&](const char* name) {
      int32_t v;
      std::memcpy(
          &v,
          rec + t.Geometry().FieldOffsets[static_cast<size_t>(t.InternalGetFieldNo(name, true))],
          4);
      return v;
    };
    EXPECT_EQ(intOf("TID"), 1);
    EXPECT_EQ(intOf("ParentID"), 0);
    EXPECT_EQ(intOf("Style"), 1);
    EXPECT_EQ(intOf("Deleted"), 0);
    EXPECT_EQ(intOf("ModifyUser"), 0);
    EXPECT_EQ(intOf("ID"), 1);
    platform::TMemoryStream title;
    // The title is a BLOB field, so it is read through a stream rather than from the record bytes.
    t.BLOBStorage()->vzReadBLOBValue(&title, t.InternalGetFieldNo("Title", true), 0);
    EXPECT_EQ(std::string(title.Memory(), static_cast<size_t>(title.Size())), "Books");
  });

  // The table does not open without its password.
  TVizuEngineScope engine;
  TVizuDatabase db;
  db.SetDatabaseName("wrong");
  db.SetDatabaseFileName(path);
  db.SetReadOnly(true);
  db.Open();
  // A dataset user with a password other than the one in config.cfg must fail to connect to the
  // encrypted table.
  dbengine::testing::TTestDataset stranger("pomartqsnu", true);
  stranger.FReadOnly = true;
  TVizuDataManager* table = nullptr;
  EXPECT_NE(vzConnectDataset(*db.Handle(), kDocumentTable, stranger, table), 0);
}

// The library reopened through the table dataset, as the server opens it:
// by container file, table name and password, searched on Index_TID, every
// field type written and read back, BLOBs through streams; the tree-index
// file then carries what was written.
TEST_F(LibraryFileTest, ReopensThroughTheTableDatasetAsTheServerDoes) {
  using dbengine::testing::MakeDocDataset;
  using dbengine::testing::MakeSession;
  using dbengine::testing::ReadBlob;
  using dbengine::testing::WriteBlob;
  const std::string path = Library("Data.QLRY");
  ASSERT_EQ(api.create(path.c_str(), 1), kOk);

  const std::string chinese = platform::Utf8ToAnsi("\xE6\xA0\x87\xE9\xA2\x98");
  std::string longText;  // a title taken from a selection: 1000 bytes
  for (int i = 0; i < 250; ++i) longText += chinese;
  // A 32-character hex value in PassWord. The tree-index file must carry kNodePasswordMarker in
  // its place, never this text.
  const std::string digest = "0cc175b9c0f1b6a831c399e269772661";
  // 10005 bytes, with a CRLF before the end, to check that long memos and line breaks survive both
  // the table and the index file.
  const std::string memo = std::string(10000, 'm') + "\r\nend";
  std::string body(70001, '\0');
  // Byte i is i * 7 mod 256, so the body holds NULs and every byte value. For example, byte 37 is
  // 259 mod 256, which is 3.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  const std::map<std::string, int32_t> numbers = {{"ParentID", 0}, {"Style", 2},  {"ModifyUser", 9},
                                                  {"Deleted", 0},  {"SortId", 3}, {"ID", 1}};
  const std::map<std::string, std::string> texts = {
      {"Title", longText},       {"Tag", longText},        {"PassWord", digest},
      {"MainTitle", "Main"},     {"author", "Li"},         {"Manager", "Wu"},
      {"Unit", "Unit"},          {"Type", "Type"},         {"KeyWord", longText},
      {"OpenRights", "\n2:9\n"}, {"NodeIcon", "aWNvbg=="}, {"BookMarks", "2"},
      {"KeepField1", "k1"},      {"KeepField4", memo},     {"Memo", memo}};
  // One engine scope spans the writer and reader blocks below; each block opens its own session
  // and dataset on the same file.
  TVizuEngineScope engine;
  {
    auto session = MakeSession("Writer");
    auto table = MakeDocDataset("Writer", path, kIndexTID, password);
    table->Open();
    ASSERT_EQ(table->RecordCount(), 1);
    // FindKey searches on Index_TID, the index passed as kIndexTID.
    ASSERT_TRUE(table->FindKey({TVariant(int32_t{1})}));
    EXPECT_EQ(table->FieldByName("Title")->AsString(), "Data");
    EXPECT_EQ(table->FieldByName("TID")->AsInteger(), 1);
    EXPECT_TRUE(table->FieldByName("Tag")->IsNull());
    EXPECT_TRUE(table->FieldByName("Doc")->IsNull());
    for (const TFieldDef& def : LibraryFieldDefs())
      EXPECT_EQ(table->FieldByName(def.Name)->DataType(), def.DataType) << def.Name;

    table->Edit();
    for (const auto& [name, value] : numbers) table->FieldByName(name)->SetAsInteger(value);
    for (const auto& [name, value] : texts) table->FieldByName(name)->SetAsString(value);
    WriteBlob(*table, "Doc", body);
    WriteBlob(*table, "Adjunct", body.substr(0, 513));
    table->Post();
    // A node as ADDNEWTITLE adds it: the next id, set explicitly.
    const int64_t next = table->GetLastAutoIncValue() + 1;
    EXPECT_EQ(next, 2);
    table->Append();
    table->FieldByName("TID")->SetAsLargeInt(next);
    table->FieldByName("ParentID")->SetAsInteger(1);
    table->FieldByName("Title")->SetAsString("child");
    table->FieldByName("ModifyUser")->SetAsInteger(0);
    table->Post();
    // Flushed and closed so the reader session below opens the file as written.
    table->FlushBuffers();
    table->Close();
  }
  {
    auto session = MakeSession("Reader");
    auto table = MakeDocDataset("Reader", path, kIndexTID, password);
    table->Open();
    EXPECT_EQ(table->RecordCount(), 2);
    ASSERT_TRUE(table->FindKey({TVariant(int32_t{1})}));
    for (const auto& [name, value] : numbers)
      EXPECT_EQ(table->FieldByName(name)->AsInteger(), value) << name;
    for (const auto& [name, value] : texts)
      EXPECT_EQ(table->FieldByName(name)->AsString(), value) << name;
    // The comparison uses == inside EXPECT_TRUE, so a failure does not print two 70001-byte
    // strings.
    EXPECT_TRUE(ReadBlob(*table, "Doc") == body);
    EXPECT_EQ(ReadBlob(*table, "Adjunct"), body.substr(0, 513));
    ASSERT_TRUE(table->FindKey({TVariant(int32_t{2})}));
    EXPECT_EQ(table->FieldByName("Title")->AsString(), "child");
    // Only TIDs 1 and 2 exist, so 3 is not found.
    EXPECT_FALSE(table->FindKey({TVariant(int32_t{3})}));
    // The mark index and filter the server clears marks with.
    table->SetIndexName(kIndexModifyUser);
    table->SetFilter("ModifyUser=9");
    table->SetFiltered(true);
    // Only the top node was given ModifyUser 9; the child was given 0. The filtered count on the
    // ModifyUser index is therefore 1.
    EXPECT_EQ(table->RecordCount(), 1);
    table->First();
    EXPECT_EQ(table->FieldByName("TID")->AsInteger(), 1);
    table->Close();

    // The table password is required.
    auto stranger = MakeDocDataset("Reader", path, kIndexTID, kDefaultTablePassword);
    // kDefaultTablePassword is not the table password from config.cfg, so opening must throw.
    EXPECT_ANY_THROW(stranger->Open());
  }

  // Writes path + ".IDX" beside the library.
  ASSERT_EQ(api.index(path.c_str()), kOk);
  // The loader is given "9", the same value that appears in the top node's OpenRights, and the top
  // node stays in the loaded shape.
  const testing::TClientTree tree = testing::LoadClientTree(ReadAll(path + ".IDX"), "9");
  EXPECT_EQ(tree.Shape(), "1< 2<1 -1<");
  const testing::TClientTreeNode& top = *tree.Find("1");
  EXPECT_EQ(top.Title, longText);
  EXPECT_EQ(top.Tag, longText);
  // The stored digest is replaced by the marker.
  EXPECT_EQ(top.PassWord, kNodePasswordMarker);
  EXPECT_EQ(top.Style, 2);
  // 513 is the length of the Adjunct BLOB written above.
  EXPECT_EQ(top.AdjunctSize, 513);
  EXPECT_EQ(top.ModifyUser, "9");
  EXPECT_EQ(top.SortID, "3");
  EXPECT_EQ(top.OpenRights, "\n2:9\n");
  EXPECT_EQ(top.NodeIcon, "aWNvbg==");
  EXPECT_EQ(top.BookMarks, "2");
  EXPECT_EQ(top.KeepField[0], "k1");
  EXPECT_EQ(top.KeepField[3], memo);
  foundation::TXmlTrans doc("XMLROOT", 0);
  ASSERT_TRUE(ReadLibraryIndex(path + ".IDX", doc));
  // The library properties sit under ATTRIBTREEROOT as base64 texts and are taken from the top
  // node's MainTitle, author, Manager, KeyWord and Memo fields. The element name AUTOHOR is used
  // as it stands.
  const foundation::TXmlNode attrib = foundation::NodeByName(doc.GetXmlRoot(), "ATTRIBTREEROOT");
  const auto property = [&](const char* name) {
    return platform::Base64Decode(
        foundation::GetNodeValue(foundation::NodeByName(attrib, name), std::string()));
  };
  EXPECT_EQ(property("MAINTITLE"), "Main");
  EXPECT_EQ(property("AUTOHOR"), "Li");
  EXPECT_EQ(property("MANAGER"), "Wu");
  EXPECT_EQ(property("KEYWORD"), longText);
  EXPECT_EQ(property("MEMO"), memo);
}

// A library whose title and tag are fixed-width texts (as the first builds
// made them) still gives its texts to the tree-index file.
TEST_F(LibraryFileTest, FixedWidthTextsOfOlderLibrariesStillRead) {
  const std::string path = Library("Old.QLRY");
  TVizuEngineScope engine;
  {
    TVizuDatabase maker;
    maker.SetDatabaseName("old");
    maker.SetDatabaseFileName(path);
    maker.Open();
    TFieldDefs defs = LibraryFieldDefs();
    for (TFieldDef& d : defs)
      if (d.Name == "Title" || d.Name == "Tag") d = {d.Name, ftString, 255, false};
    vzWithTableManager(*maker.Handle(), kDocumentTable, [&](TVizuDataManager& m) {
      // The password and encryption are set before CreateTable, so the dataset below opens the
      // table with the usual password.
      m.SetPassword(password);
      m.SetEncryptionSetting(true);
      m.CreateTable(defs, LibraryIndexDefs(), false, 1000);
    });
    maker.Close();
  }
  {
    auto session = dbengine::testing::MakeSession("Old");
    auto table = dbengine::testing::MakeDocDataset("Old", path, kIndexTID, password);
    table->Open();
    for (const auto& [tid, parent, title, tag] :
         {std::tuple{1, 0, "Old", ""}, std::tuple{2, 1, "Child", "tagged"}}) {
      table->Append();
      table->FieldByName("TID")->SetAsInteger(tid);
      table->FieldByName("ParentID")->SetAsInteger(parent);
      table->FieldByName("Title")->SetAsString(title);
      table->FieldByName("Tag")->SetAsString(tag);
      table->Post();
    }
    table->FlushBuffers();
    table->Close();
  }
  // The table was made without create, so the index export is the only call into the module here.
  ASSERT_EQ(api.index(path.c_str()), kOk);
  const testing::TClientTree tree = testing::LoadClientTree(ReadAll(path + ".IDX"));
  EXPECT_EQ(tree.Shape(), "1< 2<1 -1<");
  EXPECT_EQ(tree.Find("1")->Title, "Old");
  EXPECT_EQ(tree.Find("2")->Title, "Child");
  EXPECT_EQ(tree.Find("2")->Tag, "tagged");
}

TEST_F(LibraryFileTest, PathsOutsideTheLibraryFolderAreRefusedBeforeAnyFileIsTouched) {
  std::filesystem::create_directory(folder + "/sub");
  WriteAll(dir / "Outside.QLRY", "keep");
  const std::string cases[] = {
      dir / "Outside.QLRY",      // beside the folder
      dir / "New.QLRY",          // not inside the folder
      folder + "/../New.QLRY",   // climbing out
      folder + "/sub/New.QLRY",  // below the folder
      folder + "/New.txt",       // not a library name
      folder + "/.New.QLRY",     // hidden
      folder + "/.QLRY",         // no name
      folder + "/New\x01.QLRY",  // a control character
      folder + "/New.QLRY/",     // a folder name
      "New.QLRY",                // relative
  };
  // Each bad path must be refused by both create and index with kBadLibraryPath.
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(api.create(path.c_str(), 1), kBadLibraryPath);
    EXPECT_EQ(api.index(path.c_str()), kBadLibraryPath);
  }
  // After the refusals, the file beside the folder is unchanged, no .IDX was made for it, and the
  // folder still holds only sub.
  EXPECT_EQ(ReadAll(dir / "Outside.QLRY"), "keep");
  EXPECT_FALSE(std::filesystem::exists(dir / "Outside.QLRY.IDX"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);  // sub only
  // A null path and an empty path are argument errors, not path errors.
  EXPECT_EQ(api.create(nullptr, 1), kBadArgument);
  EXPECT_EQ(api.index(""), kBadArgument);
  // The folder is compared as the file system resolves it, and the
  // extension in any case.
  EXPECT_EQ(api.create((folder + "/sub/../Lower.qlry").c_str(), 1), kOk);
  // The same file reached through "./" already exists, so the result is kLibraryExists, not a path
  // error.
  EXPECT_EQ(api.create((folder + "/./Lower.qlry").c_str(), 1), kLibraryExists);
}

TEST_F(LibraryFileTest, AnIndexOfAMissingOrForeignFileIsRefused) {
  // A missing library and 4096 bytes that are not a table are both refused as unreadable.
  EXPECT_EQ(api.index(Library("Missing.QLRY").c_str()), kLibraryUnreadable);
  WriteAll(Library("Junk.QLRY"), std::string(4096, 'x'));
  EXPECT_EQ(api.index(Library("Junk.QLRY").c_str()), kLibraryUnreadable);
  // No index file is left behind after a refused read.
  EXPECT_FALSE(std::filesystem::exists(Library("Junk.QLRY.IDX")));
}

// The tree of a library: top node 1; 2 and 3 below it (3 sorts first); 4
// below 2; 5 in the recycle bin below 1; 6 whose parent is gone.
const std::vector<TNode> kTree = {
    {2, 1, 2, "Chapter \xD2\xBB", ":7\n", std::string(1234, 'a')},
    {3, 1, 1, "Preface", "", ""},
    {4, 2, 1, "Section", "", "x"},
    {5, 1, 3, "Old", "", "", 1},
    {6, 99, 1, "Lost", "", ""},
};

TEST_F(LibraryFileTest, IndexRebuildNestsEveryNodeAndReadsBack) {
  const std::string path = Library("Tree.QLRY");
  ASSERT_EQ(api.create(path.c_str(), 1), kOk);
  // The five kTree nodes are added after the top node that create made, giving TIDs 1 to 6.
  AddNodes(path, kTree);
  ASSERT_EQ(api.index(path.c_str()), kOk);

  foundation::TXmlTrans doc("XMLROOT", 0);
  ASSERT_TRUE(ReadLibraryIndex(path + ".IDX", doc));
  for (int id = 1; id <= 6; ++id) EXPECT_TRUE(FindIndexNode(doc, id)) << id;
  foundation::TXmlNode two = FindIndexNode(doc, 2);
  // AdjunctSize is the adjunct's byte length, 1234 for node 2, written as decimal text. OpenRights
  // is stored without base64.
  EXPECT_EQ(foundation::GetNodeValue(foundation::NodeByName(two, "AdjunctSize"), ""), "1234");
  EXPECT_EQ(foundation::GetNodeValue(foundation::NodeByName(two, "OpenRights"), ""), ":7\n");
  // Node 4's element must be nested inside node 2's element.
  EXPECT_TRUE(FindIndexNode(doc, 4).parent() == two);

  // An independent reader: the envelope is ten digits and a zlib stream.
  const std::string script = dir / "read.py";
  // The first 10 bytes are the decimal length of the XML; the rest is a zlib stream of it. Titles
  // are base64 of text in the gbk code page, and the script prints them re-encoded as UTF-8.
  WriteAll(script,
           "import sys, zlib, base64, xml.etree.ElementTree as ET\n"
           "data = open(sys.argv[1], 'rb').read()\n"
           "xml = zlib.decompress(data[10:])\n"
           "assert int(data[:10]) == len(xml)\n"
           "root = ET.fromstring(xml)\n"
           "def walk(e, depth):\n"
           "  for c in e:\n"
           "    if 'TREE' in c.tag.upper() and c.tag.upper() != 'TAVRELTREEROOT':\n"
           "      title = base64.b64decode(c.find('Title').text or '').decode('gbk')\n"
           "      print('%s%s %s' % ('  ' * depth, c.find('TID').text, title))\n"
           "      walk(c, depth + 1)\n"
           "walk(root.find('TAVRELTREEROOT'), 0)\n"
           "attrib = root.find('ATTRIBTREEROOT')\n"
           "print('title', base64.b64decode(attrib.find('TITLE').text).decode('gbk'))\n");
  const std::string out = dir / "tree.txt";
  // std::system returns 0 only when python3 exits cleanly, so a failed assert in the script fails
  // here. The tree is read from the redirected output.
  ASSERT_EQ(std::system(("python3 " + script + " " + path + ".IDX > " + out).c_str()), 0);
  // Siblings are ordered by sort value, so 3 (sort 1) comes before 2 (sort 2). The deleted node 5
  // and the stray 6, whose parent 99 is missing, both hang below node 1.
  EXPECT_EQ(ReadAll(out),
            "1 Tree\n"
            "  3 Preface\n"
            "  2 Chapter \xE4\xB8\x80\n"
            "    4 Section\n"
            "  5 Old\n"
            "  6 Lost\n"
            "title Tree\n");
}

TEST_F(LibraryFileTest, CompactionKeepsEveryRecordAndBLOBAndReportsProgress) {
  const std::string path = Library("Pack.QLRY");
  ASSERT_EQ(api.create(path.c_str(), 1), kOk);
  AddNodes(path, kTree);
  std::vector<std::pair<int, int>> moves;
  // The callback appends each (position, max) pair to the vector passed as context.
  auto progress = [](void* context, int position, int max) {
    static_cast<std::vector<std::pair<int, int>>*>(context)->emplace_back(position, max);
  };
  ASSERT_EQ(api.compress(path.c_str(), progress, &moves), kOk);
  ASSERT_GE(moves.size(), 2u);
  // Progress runs from (0, 100) to (100, 100) with at least these two reports.
  EXPECT_EQ(moves.front(), std::make_pair(0, 100));
  EXPECT_EQ(moves.back(), std::make_pair(100, 100));
  // A null callback and context are accepted.
  EXPECT_EQ(api.compress(path.c_str(), nullptr, nullptr), kOk);

  WithTable(path, password, true, [&](TVizuDataManager& t) {
    // Compaction keeps all records: the top node plus the five kTree nodes is 6.
    ASSERT_EQ(t.Header().RecordCount, static_cast<int32_t>(kTree.size() + 1));
    TEngineGuard guard(t.Section());
    for (size_t i = 0; i < kTree.size(); ++i) {
      platform::TMemoryStream s;
      // kTree[i] was added as row i + 1, after the top node at row 0, so row order must survive
      // compaction for each adjunct to match.
      t.BLOBStorage()->vzReadBLOBValue(&s, t.InternalGetFieldNo("Adjunct", true),
                                       static_cast<int32_t>(i + 1));
      // An empty adjunct reads back with null Memory(), so "" is used in its place.
      EXPECT_EQ(std::string(s.Memory() ? s.Memory() : "", static_cast<size_t>(s.Size())),
                kTree[i].adjunct)
          << i;
    }
  });
  ASSERT_EQ(api.index(path.c_str()), kOk);
  foundation::TXmlTrans doc("XMLROOT", 0);
  ASSERT_TRUE(ReadLibraryIndex(path + ".IDX", doc));
  for (int id = 1; id <= 6; ++id) EXPECT_TRUE(FindIndexNode(doc, id)) << id;

  // A library open elsewhere (here: this process's own engine, as the
  // server's would hold it) is left alone.
  WithTable(path, password, false, [&](TVizuDataManager&) {
    EXPECT_EQ(api.compress(path.c_str(), nullptr, nullptr), kLibraryUnwritable);
  });
  WithTable(path, password, true, [&](TVizuDataManager& t) {
    EXPECT_EQ(t.Header().RecordCount, static_cast<int32_t>(kTree.size() + 1));
  });

  EXPECT_EQ(api.compress(Library("Missing.QLRY").c_str(), progress, &moves), kLibraryUnreadable);
  // dir/Pack.QLRY does not exist, yet the result is kBadLibraryPath rather than
  // kLibraryUnreadable, so the path is checked before the file is opened.
  EXPECT_EQ(api.compress((dir / "Pack.QLRY").c_str(), progress, &moves), kBadLibraryPath);

  // A damaged library (every page after the first lost a byte) is refused
  // as damaged, so the administrator learns that another try will not do,
  // and it is left byte for byte as it was.
  const std::string damaged = Library("Damaged.QLRY");
  std::string bytes = ReadAll(path);
  // One byte is XORed with 0x5A at offset 2000 of each 4096-byte block after the first, that is at
  // 6096, 10192 and so on.
  for (std::size_t at = 4096 + 2000; at < bytes.size(); at += 4096) bytes[at] ^= 0x5A;
  WriteAll(damaged, bytes);
  EXPECT_EQ(api.compress(damaged.c_str(), nullptr, nullptr), kLibraryDamaged);
  // The damaged file must be left exactly as written.
  EXPECT_TRUE(ReadAll(damaged) == bytes);
}

TEST_F(LibraryFileTest, SingleUserConversionIsNotOffered) {
  int moves = 0;
  auto progress = [](void* context, int, int) { ++*static_cast<int*>(context); };
  // The conversion export is refused with kLibraryFilesNotAvailable. It creates no target file and
  // never calls the progress callback, so moves stays 0.
  EXPECT_EQ(api.convert((dir / "a.TVRL").c_str(), Library("a.QLRY").c_str(), progress, &moves),
            kLibraryFilesNotAvailable);
  EXPECT_FALSE(std::filesystem::exists(Library("a.QLRY")));
  EXPECT_EQ(moves, 0);
}

}  // namespace
}  // namespace quillapi
