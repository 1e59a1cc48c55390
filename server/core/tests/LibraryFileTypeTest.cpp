// The .QLRY type goes into the user's MIME packages, nowhere else, and is
// written only when it changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <pugixml.hpp>

#include "platform/tests/TestSupport.h"
#include "server/core/LibraryFileType.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;

// Parses the package text with pugixml and reads the first mime-type element under mime-info; a
// failed load stops the test before the node lookups, which on a missing node would only yield
// empty values.
TEST(LibraryFileType, ThePackageNamesTheTypeItsDescriptionAndGlob) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(LibraryMimePackage().c_str()));
  const pugi::xml_node type = doc.child("mime-info").child("mime-type");
  EXPECT_STREQ(doc.child("mime-info").attribute("xmlns").value(),
               "http://www.freedesktop.org/standards/shared-mime-info");
  EXPECT_STREQ(type.attribute("type").value(), "application/x-quillary-library");
  EXPECT_STREQ(type.child_value("comment"), "《Quillary》网络数据库文件");
  EXPECT_STREQ(type.child("glob").attribute("pattern").value(), "*.QLRY");
}

// Points XDG_DATA_HOME at a temporary folder so registration writes there, then checks three runs
// in turn: the first creation, a rerun over identical content and a rerun over altered content.
TEST(LibraryFileType, WrittenBelowTheUsersDataFolderOnlyAndOnlyWhenChanged) {
  TempDir dir;
  // The old value is copied into kept because a later setenv may invalidate the pointer getenv
  // returned; it is put back at the end so later tests see the original environment.
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string kept = old ? old : "";
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  ASSERT_TRUE(RegisterLibraryFileType());
  const fs::path file = fs::path(dir.path()) / "mime/packages/quillary-library.xml";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(platform::testing::ReadFile(file.string()), LibraryMimePackage());

  // Backdating the file by an hour makes any rewrite visible, since a write would move the time to
  // now; an equal time shows the second run left the file alone.
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(file, past);
  ASSERT_TRUE(RegisterLibraryFileType());
  EXPECT_EQ(fs::last_write_time(file), past) << "unchanged: not rewritten";

  // Different content in the file must be replaced by the package text.
  platform::testing::WriteFile(file.string(), "old text");
  ASSERT_TRUE(RegisterLibraryFileType());
  EXPECT_EQ(platform::testing::ReadFile(file.string()), LibraryMimePackage());
  if (old)
    setenv("XDG_DATA_HOME", kept.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

TEST(LibraryFileType, AFolderThatCannotBeWrittenIsReported) {
  // A folder under /proc cannot be created, so registration must report false rather than succeed
  // or throw.
  EXPECT_FALSE(RegisterLibraryFileType("/proc/no-such-place"));
}

}  // namespace
}  // namespace server
