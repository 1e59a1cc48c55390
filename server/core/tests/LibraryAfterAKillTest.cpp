// A library as a kill of the server can leave it, opened by the next start's
// first request: states built by hand on the library's container file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/dataset/EngineRegistry.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/VizuZidiz.h"
#include "dbengine/storage/container/tests/VSContainerTestUtil.h"
#include "dbengine/storage/container/VSFSHugeFile.h"
#include "dbengine/table/FlushJournal.h"
#include "platform/tests/TestSupport.h"
#include "server/core/EngineLibraryTable.h"
#include "server/core/LibraryTable.h"
#include "server/core/NodeTree.h"
#include "server/core/tests/EngineTableSupport.h"

namespace server {
namespace {

using namespace dbengine;

const char* const kPassword = "pw";

void CreateLibraryTable(const std::string& file) { testing::CreateLibraryTable(file, kPassword); }

std::unique_ptr<TLibraryTable> OpenOnTid(const std::string& file, const std::string& session) {
  return testing::OpenOnTid(file, kPassword, session);
}

// The bodies, as nodes 1, 2, ..., flushed.
void AppendNodes(const std::string& file, const std::vector<std::string>& bodies) {
  testing::AppendTopNodes(file, kPassword, bodies);
}

// The table's flush journal whose one page, on the medium, is not its own:
// what a kill left when the journal's last page was still held back and the
// page it had taken held something else before (older builds of the
// container let the file's size cover such a page): the journal's page map,
// or the directory page.
void PlaceUnreadableJournal(const std::string& file, bool directoryPage) {
  const std::string journal = std::string(kDocumentTable) + kFlushJournalExtension;
  int32_t target = -1, source = -1, pageSize = 0;
  {
    TVSContainer c(file, 34, kPassword, "", "");
    ASSERT_TRUE(c.FileExists(std::string(kDocumentTable) + ".dat"));
    ASSERT_FALSE(c.FileExists(journal));
    const int32_t d = c.PageFile().PageDataSize();
    containertest::PutFile(c, journal, containertest::Pattern(static_cast<size_t>(d), 7));
    c.FlushFileBuffers(-1);
    target = containertest::DataPages(c, journal).at(0);
    source = directoryPage ? c.Directory().PageList().at(0)
                           : c.Directory().Item(c.Directory().FindByName(journal)).FirstMapPageNo;
    pageSize = c.PageFile().Header().PageSize;
  }
  std::vector<uint8_t> bytes = dbengine::testing::ReadAll(file);
  const auto at = [&](int32_t page) {
    return static_cast<size_t>(VSFSPartHeaderSize) + static_cast<size_t>(page) * static_cast<size_t>(pageSize);
  };
  ASSERT_LE(at(target) + static_cast<size_t>(pageSize), bytes.size());
  std::memcpy(bytes.data() + at(target), bytes.data() + at(source), static_cast<size_t>(pageSize));
  dbengine::testing::WriteAll(file, bytes);
}

// A flush journal that does not read back was never committed (a journal
// counts once it is whole on the medium, and nothing is applied before):
// the first open after the start drops it, and the library opens with every
// value flushed before.
TEST(LibraryAfterAKill, AFlushJournalThatDoesNotReadBackIsDroppedAndTheLibraryOpens) {
  for (const bool directoryPage : {false, true}) {
    SCOPED_TRACE(directoryPage ? "the journal's page holds the directory"
                               : "the journal's page holds its page map");
    TVizuEngineScope engine;
    platform::testing::TempDir dir;
    const std::string file = dir / "A.QLRY";
    CreateLibraryTable(file);
    const std::vector<std::string> bodies = {"first body", std::string(9000, 'b'), "third"};
    AppendNodes(file, bodies);
    PlaceUnreadableJournal(file, directoryPage);
    if (::testing::Test::HasFatalFailure()) return;

    std::unique_ptr<TLibraryTable> t;
    ASSERT_NO_THROW(t = OpenOnTid(file, "FirstAfterTheStart"));
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      ASSERT_TRUE(t->FindKey(static_cast<std::int64_t>(i + 1))) << i + 1;
      EXPECT_EQ(t->GetBlob(field::Doc), bodies[i]) << i + 1;
    }
    // It writes and flushes as before.
    t->Append();
    t->SetInt(field::ParentID, 0);
    t->SetInt(field::ModifyUser, 0);
    t->SetBlob(field::Doc, "after the start");
    t->Post();
    t->FlushBuffers();
    t.reset();
    auto again = OpenOnTid(file, "Again");
    ASSERT_TRUE(again->FindKey(4));
    EXPECT_EQ(again->GetBlob(field::Doc), "after the start");
    again.reset();
    TVSContainer c(file, 64, kPassword, "", "");
    EXPECT_FALSE(c.FileExists(std::string(kDocumentTable) + kFlushJournalExtension));
  }
}

}  // namespace
}  // namespace server
