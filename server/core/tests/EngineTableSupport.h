#pragma once
// A library's document table made and opened through the engine for the
// server core's tests: the fields the server's table commands use.

#include <memory>
#include <string>
#include <vector>

#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/VizuZidiz.h"
#include "server/core/EngineLibraryTable.h"
#include "server/core/LibraryTable.h"
#include "server/core/NodeTree.h"

namespace server::testing {

// encrypted: the table enciphers its values under the password too.
inline void CreateLibraryTable(const std::string& file, const std::string& password,
                               bool encrypted = false) {
  using namespace dbengine;
  auto session = std::make_unique<TVizuSession>();
  session->SetAutoSessionName(false);
  session->SetSessionName("MakeLibrary");
  session->SetKeepConnections(true);
  session->SetActive(true);
  {
    TVizuZidiz table;
    table.SetSessionName("MakeLibrary");
    table.SetDatabaseFileName(file);
    table.SetTableName(kDocumentTable);
    table.SetPassword(password);
    table.SetEncrypted(encrypted);
    table.FieldDefs() = {
        {"TID", ftAutoInc, 0, false},        {"ParentID", ftInteger, 0, false},
        {"Title", ftString, 40, false},      {"SortId", ftInteger, 0, false},
        {"Deleted", ftInteger, 0, false},    {"ModifyUser", ftInteger, 0, false},
        {"OpenRights", ftString, 200, false}, {"PassWord", ftString, 40, false},
        {"Doc", ftBlob, 0, false},           {"Adjunct", ftBlob, 0, false},
    };
    table.IndexDefs() = {
        {"Index_TID", "TID", ixPrimary | ixUnique, "", ""},
        {"Index_ModifyUser", "ModifyUser", 0, "", ""},
    };
    table.CreateTable();
  }
  session->Close();
}

// A document table of a session of its own on the library: on index TID, open.
inline std::unique_ptr<TLibraryTable> OpenOnTid(const std::string& file, const std::string& password,
                                                const std::string& session) {
  auto t = EngineLibraryTables()({file, password, session});
  t->SetIndex(TTableIndex::TID);
  t->Open();
  return t;
}

// Appends a top node (no mark) per body, empty bodies left unset, and
// flushes: the nodes get ids 1, 2, ...
inline void AppendTopNodes(const std::string& file, const std::string& password,
                           const std::vector<std::string>& bodies) {
  auto t = OpenOnTid(file, password, "SetUp");
  for (const std::string& body : bodies) {
    t->Append();
    t->SetInt(field::ParentID, 0);
    t->SetInt(field::ModifyUser, 0);
    if (!body.empty()) t->SetBlob(field::Doc, body);
    t->Post();
  }
  t->FlushBuffers();
  t->Close();
}

}  // namespace server::testing
