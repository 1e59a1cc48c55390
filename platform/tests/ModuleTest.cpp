/*
 * Checks the dynamic-module wrapper on the zlib library that is already loaded. The test loads
 * that library again by absolute path, finds an exported function and compares its result with the
 * linked one, checks that a failed lookup leaves an error message, and checks that empty, bare,
 * relative or missing paths are refused.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/Module.h"
#include "platform/Resources.h"

TEST(Module, LoadLookUpAndFree) {
  // zlib is loaded already; its absolute path comes from the loader.
  Dl_info info{};
  // dladdr maps a linked zlib function back to the file it came from, so the test needs no fixed
  // library path.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&zlibVersion), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  ASSERT_EQ(info.dli_fname[0], '/');
  platform::ModuleHandle m = platform::LoadModule(info.dli_fname);
  ASSERT_NE(m, nullptr) << platform::LastModuleError();
  auto version = reinterpret_cast<const char* (*)()>(platform::GetProcAddress(m, "zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version(), zlibVersion());
  EXPECT_EQ(platform::GetProcAddress(m, "NoSuchExport"), nullptr);
  EXPECT_FALSE(platform::LastModuleError().empty());
  // A module without a resource table has no resources.
  EXPECT_FALSE(platform::FindResourceData(m, "X", "DATA"));
  platform::FreeModule(m);
  platform::FreeModule(nullptr);

  struct Case {
    const char* path;
  } refused[] = {{""}, {"libz.so.1"}, {"./libz.so.1"}, {"/nonexistent/lib.so"}};
  for (const auto& c : refused) EXPECT_EQ(platform::LoadModule(c.path), nullptr) << c.path;
  EXPECT_EQ(platform::GetProcAddress(nullptr, "zlibVersion"), nullptr);
}
