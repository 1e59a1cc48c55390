#pragma once
// Helpers of the table dataset tests: a library-like document table in a
// container file (a unique record-id index "Index_TID", a non-unique index
// "Index_ModifyUser", two BLOB fields), sessions and datasets opened the way
// the library server opens them, and small readers of a dataset's view.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbengine/dataset/EngineRegistry.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/VizuBlobStream.h"
#include "dbengine/dataset/VizuZidiz.h"
#include "dbengine/storage/files/tests/FilesTestUtil.h"
#include "platform/tests/TestSupport.h"

namespace dbengine::testing {

inline constexpr const char* kDocTable = "QuillBookDoc";
inline constexpr const char* kDocPassword = "table-secret";

// The document table's fields: TID is the record id.
inline TFieldDefs DocFieldDefs() {
  return {
      {"TID", ftAutoInc, 0, false},     {"ParentID", ftInteger, 0, false},
      {"Title", ftString, 40, false},   {"SortId", ftInteger, 0, false},
      {"Deleted", ftInteger, 0, false}, {"ModifyUser", ftInteger, 0, false},
      {"Doc", ftBlob, 0, false},        {"Adjunct", ftBlob, 0, false},
  };
}

inline TIndexDefs DocIndexDefs() {
  return {
      {"Index_TID", "TID", ixPrimary | ixUnique, "", ""},
      {"Index_ModifyUser", "ModifyUser", 0, "", ""},
      {"Index_Parent", "ParentID;SortId", 0, "", ""},
  };
}

// A named, started session (freed by its owner, the test).
inline std::unique_ptr<TVizuSession> MakeSession(const std::string& name) {
  auto session = std::make_unique<TVizuSession>();
  session->SetAutoSessionName(false);
  session->SetSessionName(name);
  session->SetKeepConnections(true);
  session->SetActive(true);
  return session;
}

// A dataset set up as the server sets up its document tables (not opened).
inline std::unique_ptr<TVizuZidiz> MakeDocDataset(const std::string& sessionName,
                                                  const std::string& file,
                                                  const std::string& index = "Index_TID",
                                                  const std::string& password = kDocPassword) {
  auto table = std::make_unique<TVizuZidiz>();
  table->SetSessionName(sessionName);
  table->SetDatabaseFileName(file);
  table->SetTableName(kDocTable);
  table->SetPassword(password);
  table->SetIndexName(index);
  table->SetExclusive(false);
  table->SetReadOnly(false);
  return table;
}

// Creates the document table (encrypted, as the server's are, unless asked
// otherwise: opening an encrypted table costs a deliberate quarter second).
inline void CreateDocTable(const std::string& sessionName, const std::string& file,
                           TFieldDefs fields = DocFieldDefs(), TIndexDefs indexes = DocIndexDefs(),
                           bool encrypted = true) {
  TVizuZidiz table;
  table.SetSessionName(sessionName);
  table.SetDatabaseFileName(file);
  table.SetTableName(kDocTable);
  table.SetPassword(kDocPassword);
  table.SetEncrypted(encrypted);
  table.FieldDefs() = std::move(fields);
  table.IndexDefs() = std::move(indexes);
  table.CreateTable();
}

// Appends a document record; answers its TID.
inline int32_t AppendDoc(TVizuDataset& table, int32_t parent, const std::string& title,
                         int32_t sortId, int32_t deleted = 0, int32_t modifyUser = 0) {
  table.Append();
  table.FieldByName("ParentID")->SetAsInteger(parent);
  table.FieldByName("Title")->SetAsString(title);
  table.FieldByName("SortId")->SetAsInteger(sortId);
  table.FieldByName("Deleted")->SetAsInteger(deleted);
  table.FieldByName("ModifyUser")->SetAsInteger(modifyUser);
  table.Post();
  // The posted record's own id: the table's last auto-increment value may
  // already belong to another session's append.
  return table.FieldByName("TID")->AsInteger();
}

// The values of one field over the whole view, from the first record on.
inline std::vector<std::string> ViewOf(TVizuDataset& table, const std::string& field) {
  std::vector<std::string> out;
  table.First();
  while (!table.Eof()) {
    out.push_back(table.FieldByName(field)->AsString());
    table.Next();
  }
  return out;
}

inline std::vector<int32_t> IdsOf(TVizuDataset& table) {
  std::vector<int32_t> out;
  table.First();
  while (!table.Eof()) {
    out.push_back(table.FieldByName("TID")->AsInteger());
    table.Next();
  }
  return out;
}

// Writes bytes into a BLOB field of the record being edited, the way the
// server does it (read-write stream, truncate, CopyFrom).
inline void WriteBlob(TVizuDataset& table, const std::string& field, const std::string& bytes) {
  platform::TMemoryStream source;
  if (!bytes.empty()) source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  source.SetPosition(0);
  TVizuBlobStream stream(table.FieldByName(field), bmReadWrite);
  stream.SetPosition(0);
  stream.Truncate();
  if (!bytes.empty()) stream.CopyFrom(source, 0);
}

inline std::string ReadBlob(TVizuDataset& table, const std::string& field) {
  TVizuBlobStream stream(table.FieldByName(field), bmRead);
  platform::TMemoryStream copy;
  if (stream.Size() > 0) copy.CopyFrom(stream, 0);
  return std::string(copy.Memory() != nullptr ? copy.Memory() : "",
                     static_cast<size_t>(copy.Size()));
}

inline void CreatePlainDocTable(const std::string& sessionName, const std::string& file,
                                TIndexDefs indexes = DocIndexDefs()) {
  CreateDocTable(sessionName, file, DocFieldDefs(), std::move(indexes), false);
}

// The engine started, a temporary folder and a container file name in it.
class DatasetCoreTest : public ::testing::Test {
 protected:
  TVizuEngineScope engine_;
  platform::testing::TempDir dir_;
  std::string file_ = dir_ / "library.QLRY";
};

// Session "S1" and an open dataset over a fresh plain document table; the
// dataset goes before its session.
class OpenDocDatasetTest : public DatasetCoreTest {
 protected:
  void SetUp() override {
    session_ = MakeSession("S1");
    CreatePlainDocTable("S1", file_);
    ds_ = MakeDocDataset("S1", file_);
    ds_->Open();
  }
  void TearDown() override {
    ds_.reset();
    session_.reset();
  }

  std::unique_ptr<TVizuSession> session_;
  std::unique_ptr<TVizuZidiz> ds_;
};

using filestest::MessageOf;

}  // namespace dbengine::testing
