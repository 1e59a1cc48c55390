// A library whose document table does not open: every library's table has
// the same name, so each refusal the server logs (the console's log page and
// the error log get the same line) names the library's file, then the table
// and its file the engine refused; the start-up's check of such a library
// says it could not open it and why.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/container/tests/VSContainerTestUtil.h"
#include "platform/CodePage.h"
#include "server/core/tests/ServerEndToEndSupport.h"

namespace server::testing {
namespace {

using dbengine::TVSContainer;

// The log lines (as UTF-8) that hold every one of marks.
std::vector<std::string> LinesWith(TQuillServer& server, const std::vector<std::string>& marks) {
  std::vector<std::string> found;
  for (const auto& l : server.State().Log.Lines()) {
    const std::string u = platform::AnsiToUtf8(l);
    bool all = true;
    for (const auto& m : marks) all = all && u.find(m) != std::string::npos;
    if (all) found.push_back(u);
  }
  return found;
}

// Changes the files of the library's table inside its container.
void ChangeTableFiles(const std::string& library,
                      const std::function<void(TVSContainer&)>& change) {
  TVSContainer c(library, 34, kDefaultTablePassword, "", "");
  ASSERT_TRUE(c.FileExists(std::string(kDocumentTable) + ".dat"));
  change(c);
  c.FlushFileBuffers(-1);
}

TEST_F(ServerEndToEndTest, EveryRefusalOfALibraryTableNamesTheLibraryFile) {
  const std::string bif = std::string(kDocumentTable) + ".bif";
  struct TCase {
    const char* Name;
    std::function<void(TVSContainer&)> Damage;
    // What the line says of the table and its file, after the library's name.
    std::vector<std::string> Said;
  };
  const std::vector<TCase> cases = {
      {"BLOB header file overwritten",
       [&](TVSContainer& c) {
         c.DeleteFile(bif);
         dbengine::containertest::PutFile(c, bif, std::vector<uint8_t>(64, 0x5A));
       },
       {"the BLOB header file of table \"QuillBookDoc\" (QuillBookDoc.bif) is damaged"}},
      {"BLOB header file missing",
       [&](TVSContainer& c) { c.DeleteFile(bif); },
       {"table \"QuillBookDoc\" does not exist or some files of table are missed or locked.",
        "can not open file \"QuillBookDoc.bif\""}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string folder = Folder();
    srv_.reset();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    StartServer(kModule);
    LoginId("wang");
    for (const char* library : {"Whole.QLRY", "Refused.QLRY"}) {
      ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", library}}).Code(), kDone);
      ASSERT_EQ(Op("wang", "SETDBDOC",
                   {{"SETDBDOC", library}, {"TID", "1"}, {"BINARYSTREAM", B64(library)}})
                    .Code(),
                static_cast<int>(std::string(library).size()));
    }
    ASSERT_EQ(Op("wang", "CLOSEDB").Code(), kDone);
    srv_.reset();
    ChangeTableFiles(folder + "Refused.QLRY", c.Damage);
    // What a cut-short swap leaves beside a library has the start prove it.
    WriteFile(folder + "Refused.QLRY_new", "unfinished");
    StartServer(kModule);

    std::vector<std::string> startMarks = {"启动时检查数据库“Refused.QLRY”未通过，无法打开：",
                                           "数据库“Refused.QLRY”的表无法打开："};
    startMarks.insert(startMarks.end(), c.Said.begin(), c.Said.end());
    EXPECT_EQ(LinesWith(*srv_, startMarks).size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(folder + "Refused.QLRY_new"));

    LoginId("wang");
    EXPECT_NE(Op("wang", "GETDBDOC", {{"GETDBDOC", "Refused.QLRY"}, {"TID", "1"}}).Code(), kDone);
    std::vector<std::string> marks = {"数据库“Refused.QLRY”的表无法打开："};
    marks.insert(marks.end(), c.Said.begin(), c.Said.end());
    // The start-up's line and the request's.
    EXPECT_EQ(LinesWith(*srv_, marks).size(), 2u);
    EXPECT_TRUE(LinesWith(*srv_, {"Whole.QLRY"}).empty());
    const Reply whole = Op("wang", "GETDBDOC", {{"GETDBDOC", "Whole.QLRY"}, {"TID", "1"}});
    EXPECT_EQ(platform::Base64Decode(whole["BINARYSTREAM"]), "Whole.QLRY");
    ASSERT_EQ(Op("wang", "CLOSEDB").Code(), kDone);
  }
}

// A body whose stored bytes were damaged: the engine's reason names no
// library (every library's table has the same name), so the line of the
// failed read names the library and its table first, then the reason whole,
// then where it was met.
TEST_F(ServerEndToEndTest, AFailedReadOfADamagedBodyNamesTheLibraryAndTheTableFirst) {
  const std::string folder = Folder();
  LoginId("wang");
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", "Damaged.QLRY"}}).Code(), kDone);
  const std::string body = Bytes(20000, 7);
  ASSERT_EQ(Op("wang", "SETDBDOC",
               {{"SETDBDOC", "Damaged.QLRY"}, {"TID", "1"}, {"BINARYSTREAM", B64(body)}})
                .Code(),
            static_cast<int>(body.size()));
  ASSERT_EQ(Op("wang", "CLOSEDB").Code(), kDone);
  srv_.reset();
  const std::string bdf = std::string(kDocumentTable) + ".bdf";
  ChangeTableFiles(folder + "Damaged.QLRY", [&](TVSContainer& c) {
    std::vector<uint8_t> bytes = dbengine::containertest::GetFile(c, bdf);
    ASSERT_GT(bytes.size(), 1024u);
    for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] ^= 0x5A;
    c.DeleteFile(bdf);
    dbengine::containertest::PutFile(c, bdf, bytes);
  });
  StartServer(kModule);
  LoginId("wang");
  EXPECT_EQ(Op("wang", "GETDBDOC", {{"GETDBDOC", "Damaged.QLRY"}, {"TID", "1"}}).Code(),
            kReadFailed);
  const auto lines = LinesWith(*srv_, {"--ReadWriteBlodField,Read"});
  ASSERT_EQ(lines.size(), 1u);
  const std::string text = lines[0].substr(lines[0].find("    ") + 4);
  EXPECT_EQ(text,
            "数据库“Damaged.QLRY”的表“QuillBookDoc”：Error in TVizuDataManager.vzReadBLOBValue - "
            "crc error --ReadWriteBlodField,Read");
  ASSERT_EQ(Op("wang", "CLOSEDB").Code(), kDone);
}

}  // namespace
}  // namespace server::testing
