// What the engine puts right on its own at a library's open (a table rebuild
// a stop cut short) is said in the server's log, naming the library, and not
// only on the standard error stream nobody reads.
#include <string>
#include <vector>

#include "dbengine/dataset/TableSwapJournal.h"
#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/container/tests/VSContainerTestUtil.h"
#include "dbengine/table/DataManager.h"
#include "platform/Base64.h"
#include "platform/CodePage.h"
#include "server/core/tests/ServerEndToEndSupport.h"

namespace server::testing {
namespace {

using dbengine::TVSContainer;

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

TEST_F(ServerEndToEndTest, ARebuildAStopCutShortIsSettledAndSaidInTheLogNamingTheLibrary) {
  const std::string library = Folder() + "Cut.QLRY";
  LoginId("wang");
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", "Cut.QLRY"}}).Code(), kDone);
  ASSERT_EQ(Op("wang", "SETDBDOC",
               {{"SETDBDOC", "Cut.QLRY"}, {"TID", "1"}, {"BINARYSTREAM", B64("body")}})
                .Code(),
            4);
  ASSERT_EQ(Op("wang", "CLOSEDB").Code(), kDone);
  srv_.reset();

  // A repair stopped while it built its copy: the journal says the copy is
  // its own, and part of the copy stands beside the table.
  const std::string table = kDocumentTable;
  const std::string rebuilt = table + "_rebuild";
  {
    TVSContainer c(library, 34, kDefaultTablePassword, "", "");
    dbengine::TTableSwapRecord r;
    r.Phase = dbengine::TTableSwapPhase::Build;
    r.Table = table;
    r.Rebuilt = rebuilt;
    r.OldFiles = {".dat"};
    dbengine::containertest::PutFile(c, dbengine::TableSwapJournalName(rebuilt),
                                     Bytes(dbengine::FormatTableSwapRecord(r)));
    dbengine::containertest::PutFile(c, rebuilt + ".dat", Bytes("half a table"));
    c.FlushFileBuffers(-1);
  }

  StartServer(kModule);
  LoginId("wang");
  const Reply body = Op("wang", "GETDBDOC", {{"GETDBDOC", "Cut.QLRY"}, {"TID", "1"}});
  EXPECT_EQ(platform::Base64Decode(body["BINARYSTREAM"]), "body");
  ASSERT_EQ(Op("wang", "CLOSEDB").Code(), kDone);

  int said = 0;
  for (const std::string& line : srv_->State().Log.Lines())
    if (line.find("Database \"Cut.QLRY\": Table \"" + table +
                  "\": a rebuild stopped before its swap is undone") != std::string::npos)
      ++said;
  EXPECT_EQ(said, 1);
  srv_.reset();
  TVSContainer c(library, 34, kDefaultTablePassword, "", "");
  EXPECT_FALSE(c.FileExists(rebuilt + ".dat"));
  EXPECT_FALSE(c.FileExists(dbengine::TableSwapJournalName(rebuilt)));
}

// A server gone leaves the engine's sink with no log of its: a line said
// after it goes is not added to freed memory.
TEST_F(ServerEndToEndTest, AnEngineLineAfterTheServerWentReachesNoLogOfIt) {
  dbengine::EngineLog("while the server is there");
  bool seen = false;
  for (const std::string& line : srv_->State().Log.Lines())
    seen = seen || line.find("while the server is there") != std::string::npos;
  EXPECT_TRUE(seen);
  srv_.reset();
  dbengine::EngineLog("after the server went");
}

}  // namespace
}  // namespace server::testing
