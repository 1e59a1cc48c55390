// The record cache's cap as a setting of config.cfg: read when the server
// starts, the engine's default when absent, and a bad value logged.
#include <algorithm>

#include "dbengine/table/RecordCache.h"
#include "server/core/tests/ServerTestSupport.h"

namespace server::testing {
namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// The cap is process-wide: every case leaves the default behind.
class RecordCacheSettingTest : public ServerTest {
 protected:
  void TearDown() override {
    ServerTest::TearDown();
    dbengine::SetRecordCacheCapBytes(dbengine::kDefaultRecordCacheCapBytes);
  }
  void SetValue(const char* value) {
    std::string entry;
    if (value)
      entry = std::string("    <") + kRecordCacheMiBKey + ">" + value + "</" + kRecordCacheMiBKey +
              ">\r\n";
    WriteFile(dir_ / "config.cfg",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CFGROOT>\r\n  <CFGFORMSETING>\r\n"
              "    <QLRY_PATH>" +
                  (dir_ / "QLRY") + "</QLRY_PATH>\r\n" + entry +
                  "  </CFGFORMSETING>\r\n</CFGROOT>\r\n");
    foundation::ClearConfigCache();
  }
  bool Logged() const {
    const auto lines = srv_->State().Log.Lines();
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find(kRecordCacheMiBKey) != std::string::npos;
    });
  }
};

struct CapCase {
  const char* value;  // null: no such key
  std::int64_t bytes;
  bool logged;
};
const CapCase kCases[] = {
    {nullptr, 128 * kMiB, false},
    {"64", 64 * kMiB, false},
    {"0", 0, false},  // no cap, as the engine takes it
    {"1048576", std::int64_t{1} << 40, false},
    {"1048577", 128 * kMiB, true},
    {"99999999999999999999", 128 * kMiB, true},
    {"-1", 128 * kMiB, true},
    {"12x", 128 * kMiB, true},
    {" 64", 128 * kMiB, true},
    {"abc", 128 * kMiB, true},
};

TEST_F(RecordCacheSettingTest, ReadAtStartWithTheDefaultForABadValue) {
  for (const CapCase& c : kCases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    SetValue(c.value);
    std::string complaint;
    EXPECT_EQ(RecordCacheCapSetting(complaint), c.bytes);
    EXPECT_EQ(!complaint.empty(), c.logged) << complaint;

    // What the server starts with, whatever another run left.
    srv_.reset();
    dbengine::SetRecordCacheCapBytes(3 * kMiB);
    StartServer(kModule);
    EXPECT_EQ(dbengine::RecordCacheCapBytes(), c.bytes);
    EXPECT_EQ(Logged(), c.logged);
  }
}

}  // namespace
}  // namespace server::testing
