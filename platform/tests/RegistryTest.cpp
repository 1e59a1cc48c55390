/*
 * Checks the registry emulation, which keeps keys and values in a line-based file under
 * XDG_CONFIG_HOME. For each test the fixture points that variable at a fresh temporary folder and
 * restores it afterwards, so every test starts from an empty store. The tests cover opening with
 * and without creation, case-insensitive key paths, separate root keys, file permissions,
 * concurrent writers, and value names that contain the store's own separators.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <thread>
#include <utility>
#include <vector>

#include "platform/Exception.h"
#include "platform/Registry.h"
#include "platform/tests/TestSupport.h"

using platform::TRegistry;
using platform::TRootKey;

namespace {

struct RegistryFixture : ::testing::Test {
  platform::testing::TempDir dir;
  std::string saved;
  void SetUp() override {
    saved = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  }
  void TearDown() override {
    // An empty saved value is treated as unset, so a variable that was set to an empty string ends
    // up unset rather than restored.
    if (saved.empty())
      ::unsetenv("XDG_CONFIG_HOME");
    else
      ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  }
};

}  // namespace

TEST_F(RegistryFixture, OpenReadWrite) {
  EXPECT_EQ(TRegistry::StorePath(), dir.path() + "/3qux/registry.ini");
  TRegistry reg;
  // Opening an absent key without creating it fails. Reads then answer empty, and writes raise
  // because no key is open.
  EXPECT_FALSE(reg.OpenKey("\\Software\\3qux\\Quillary", false));
  EXPECT_EQ(reg.ReadString("InstallPath"), "");
  EXPECT_THROW(reg.WriteString("InstallPath", "x"), platform::Exception);
  ASSERT_TRUE(reg.OpenKey("\\Software\\3qux\\Quillary", true));
  reg.WriteString("InstallPath", "/opt/quill/");
  // Newlines, backslashes, '=' and carriage returns must survive the round trip through the
  // line-based store.
  reg.WriteString("Odd", "line1\nline2\\end=x\r");
  reg.CloseKey();

  TRegistry other;
  // Key names compare without regard to case; a leading '\' does not matter.
  ASSERT_TRUE(other.OpenKey("software\\3QUX\\quillary", false));
  EXPECT_EQ(other.ReadString("InstallPath"), "/opt/quill/");
  EXPECT_EQ(other.ReadString("Odd"), "line1\nline2\\end=x\r");
  EXPECT_TRUE(other.ValueExists("InstallPath"));
  EXPECT_FALSE(other.ValueExists("Missing"));
  EXPECT_TRUE(other.DeleteValue("Odd"));
  EXPECT_FALSE(other.ValueExists("Odd"));
  EXPECT_TRUE(other.KeyExists("\\Software\\3qux\\Quillary"));

  // The root key is part of the path.
  TRegistry machine;
  machine.RootKey = TRootKey::HKEY_LOCAL_MACHINE;
  // The same path under HKEY_LOCAL_MACHINE is a separate key, and it was never created.
  EXPECT_FALSE(machine.OpenKey("\\Software\\3qux\\Quillary", false));

  struct stat st;
  ASSERT_EQ(stat(TRegistry::StorePath().c_str(), &st), 0);
  // The store file must carry no group or other permission bits.
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(RegistryFixture, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> threads;
  // Four threads each write 25 distinct values through their own TRegistry. All 100 must be there
  // afterwards, so no writer's save may drop another's values.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      TRegistry reg;
      ASSERT_TRUE(reg.OpenKey("Software\\Test", true));
      for (int i = 0; i < 25; ++i)
        reg.WriteString("v" + std::to_string(t) + "_" + std::to_string(i), "x");
    });
  }
  for (auto& th : threads) th.join();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Test", false));
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 25; ++i)
      EXPECT_TRUE(reg.ValueExists("v" + std::to_string(t) + "_" + std::to_string(i)));
}

TEST_F(RegistryFixture, ValueNamesWithSeparatorsReadBackWhole) {
  // '=' ends a name in the store's lines and '[' starts a section header there.
  const std::pair<std::string, std::string> values[] = {
      {"a=b", "c"}, {"[x", "y]"}, {"[s]", ""}, {"k\\=", "=v="}, {"=", "="}, {"\\", "\\["},
  };
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Odd", true));
    for (const auto& [name, value] : values) reg.WriteString(name, value);
  }
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Odd", false));
  for (const auto& [name, value] : values) {
    EXPECT_TRUE(reg.ValueExists(name)) << name;
    EXPECT_EQ(reg.ReadString(name), value) << name;
  }
  // Names must not be split at an '=' inside them, so no prefix appears as a value of its own.
  EXPECT_FALSE(reg.ValueExists("a"));
  EXPECT_FALSE(reg.ValueExists("k\\"));
}
