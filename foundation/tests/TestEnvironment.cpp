// Every test of this binary runs with its own home, data, config and
// temporary folders, so nothing reaches the real user's files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

class IsolatedEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* t = std::getenv("TMPDIR");
    std::string pattern = std::string((t && *t) ? t : "/tmp") + "/quillenv.XXXXXX";
    root_ = ::mkdtemp(pattern.data());
    for (const char* sub : {"home", "data", "config", "tmp"})
      std::filesystem::create_directories(root_ + "/" + sub);
    ::setenv("HOME", (root_ + "/home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    ::setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::string root_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new IsolatedEnvironment);

}  // namespace
