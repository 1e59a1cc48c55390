// The library properties' author and unit on a system without the Windows
// registration: the account's full name and the company setting.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "client/core/LibraryProperties.h"
#include "client/core/tests/ClientTestSupport.h"
#include "foundation/ConfigFile.h"
#include "foundation/ProtocolWords.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"

namespace client::testing {
namespace {

// The full name is the text before the first comma, with surrounding spaces trimmed. ",,," and ""
// both give an empty name, and non-ASCII text passes through unchanged.
TEST(RegisteredNamesTest, TheFullNameIsTheCommentsFirstPart) {
  const struct {
    const char* gecos;
    const char* name;
  } cases[] = {{"Wang Fang,Room 3,123,456", "Wang Fang"},
               {"王芳", "王芳"},
               {"  Li Lei  ,,,", "Li Lei"},
               {",,,", ""},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(FullNameOfGecos(c.gecos), c.name) << c.gecos;
}

// Points XDG_CONFIG_HOME at a fresh temp folder for each test, so nothing read or written under
// the config home reaches the real one. TearDown restores the old value, or unsets the variable
// when there was none.
class RegisteredNamesScope : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // saved_ is set only when the variable existed, so TearDown can tell an unset variable from an
    // empty one.
    if (old) saved_ = old;
    setenv("XDG_CONFIG_HOME", registry_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  ConfigScope config_;
  TempDir registry_;
  std::optional<std::string> saved_;
};

TEST_F(RegisteredNamesScope, WithoutARegistrationTheAccountAndTheSettingAnswer) {
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  // With no registration, the owner is the account's comment full name converted to ANSI. The
  // company stays empty until RegisteredCompany is written to the config.
  EXPECT_EQ(RegisteredOwner(),
            platform::Utf8ToAnsi(FullNameOfGecos(pw->pw_gecos ? pw->pw_gecos : "")));
  EXPECT_EQ(RegisteredCompany(), "");
  foundation::WriteConfig(foundation::CFGFORMSETING, "RegisteredCompany",
                          platform::Utf8ToAnsi("三千文具公司"));
  EXPECT_EQ(RegisteredCompany(), platform::Utf8ToAnsi("三千文具公司"));

  // A registration, where one exists, still comes first.
  platform::TRegistry reg;
  // Once the registration values exist, they take precedence over both the account name and the
  // config setting.
  ASSERT_TRUE(reg.OpenKey("Software\\Microsoft\\MS Setup (ACME)\\User Info", true));
  reg.WriteString("DefName", "Owner");
  reg.WriteString("DefCompany", "Firm");
  EXPECT_EQ(RegisteredOwner(), "Owner");
  EXPECT_EQ(RegisteredCompany(), "Firm");
}

}  // namespace
}  // namespace client::testing
