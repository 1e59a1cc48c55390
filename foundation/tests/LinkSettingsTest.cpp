/*
 * Checks LoadLinkSettings, which reads link, document and archive limits from the CFGFORMSETING
 * section of config.cfg. Every load starts again from the defaults and applies each accepted
 * value. A refused value leaves its default, and the load answers the names of the refused keys;
 * an empty answer means nothing was refused. The fixture points the config file at a temporary
 * folder. WriteSettings clears the config cache before it writes, so the next load reads the new
 * file. TearDown resets the file name, the cache and the settings so later tests start clean.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "foundation/ConfigFile.h"
#include "foundation/LinkSettings.h"

using namespace foundation;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// 1 MiB, 1048576 bytes.
constexpr std::int64_t kMiB = std::int64_t{1} << 20;

struct LinkSettingsFixture : ::testing::Test {
  TempDir dir;
  void SetUp() override { SetConfigFileName(dir / "config.cfg"); }
  void TearDown() override {
    SetConfigFileName("");
    ClearConfigCache();
    ResetLinkSettings();
  }
  // A config.cfg holding the given CFGFORMSETING keys and values.
  void WriteSettings(const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CFGROOT>\n<CFGFORMSETING>\n";
    for (const auto& [key, value] : keys) text += "<" + key + ">" + value + "</" + key + ">\n";
    text += "</CFGFORMSETING>\n</CFGROOT>\n";
    ClearConfigCache();
    WriteFile(dir / "config.cfg", text);
  }
  // The frame default of 257 MiB is the 256 MiB envelope plus 1 MiB.
  static void ExpectDefaults() {
    EXPECT_EQ(EnvelopeMaxSize(), 256 * kMiB);
    EXPECT_EQ(LinkFrameMaxSize(), 257 * kMiB);
    EXPECT_EQ(LinkReadTimeoutMs(), 120000);
    EXPECT_EQ(LinkConnectTimeoutMs(), 6000);
    EXPECT_EQ(XmlMaxDepth(), 256);
    EXPECT_EQ(ZipMaxEntrySize(), 256 * kMiB);
    EXPECT_EQ(ZipMaxExtractSize(), 1024 * kMiB);
    EXPECT_EQ(LinkMaxConnections(), 256);
    EXPECT_EQ(LinkMinRate(), 1024);
    EXPECT_EQ(LinkRateWindowMs(), 60000);
  }
};

}  // namespace

TEST_F(LinkSettingsFixture, NoFileKeepsTheDefaults) {
  // A missing file refuses nothing and changes nothing.
  EXPECT_TRUE(LoadLinkSettings().empty());
  ExpectDefaults();
}

TEST_F(LinkSettingsFixture, AcceptedValuesAreRead) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> keys;
    std::int64_t envelope, frame;
    std::int32_t read, connect;
  } cases[] = {
      {"every key",
       {{"EnvelopeMaxSize", "1048576"},
        {"LinkFrameMaxSize", "2097152"},
        {"LinkReadTimeout", " 30000 "},
        {"LinkConnectTimeout", "<![CDATA[1500]]>"}},
       kMiB,
       2 * kMiB,
       30000,
       1500},
      {"the bounds",
       {{"EnvelopeMaxSize", "4096"},
        {"LinkFrameMaxSize", "2147483647"},
        {"LinkReadTimeout", "86400000"},
        {"LinkConnectTimeout", "100"}},
       4096,
       2147483647,
       86400000,
       100},
  };
  // Spaces around a number and a CDATA wrapper are both accepted; the second case holds the
  // inclusive bounds, such as a 4096-byte envelope and a frame of 2147483647, the largest 32-bit
  // signed value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(c.keys);
    EXPECT_TRUE(LoadLinkSettings().empty());
    EXPECT_EQ(EnvelopeMaxSize(), c.envelope);
    EXPECT_EQ(LinkFrameMaxSize(), c.frame);
    EXPECT_EQ(LinkReadTimeoutMs(), c.read);
    EXPECT_EQ(LinkConnectTimeoutMs(), c.connect);
  }
}

TEST_F(LinkSettingsFixture, DocumentAndArchiveLimitsAreRead) {
  WriteSettings({{"XmlMaxDepth", "16"},
                 {"ZipMaxEntrySize", "4096"},
                 {"ZipMaxExtractSize", "549755813888"}});
  EXPECT_TRUE(LoadLinkSettings().empty());
  EXPECT_EQ(XmlMaxDepth(), 16);
  EXPECT_EQ(ZipMaxEntrySize(), 4096);
  EXPECT_EQ(ZipMaxExtractSize(), std::int64_t{1} << 39);
  WriteSettings({{"LinkMaxConnections", "4"}});
  // A load without the three keys above puts them back to their defaults.
  EXPECT_TRUE(LoadLinkSettings().empty());
  EXPECT_EQ(LinkMaxConnections(), 4);
  // The least rate of a moving reply; 0 turns the rule off.
  WriteSettings({{"LinkMinRate", "0"}, {"LinkRateWindow", "1000"}});
  EXPECT_TRUE(LoadLinkSettings().empty());
  EXPECT_EQ(LinkMinRate(), 0);
  EXPECT_EQ(LinkRateWindowMs(), 1000);
  WriteSettings({{"XmlMaxDepth", "1000000"}});
  EXPECT_TRUE(LoadLinkSettings().empty());
  // 1000000 is the largest accepted depth; 1000001 is refused below.
  EXPECT_EQ(XmlMaxDepth(), 1000000);
  EXPECT_EQ(ZipMaxEntrySize(), 256 * kMiB);  // reset with every load
}

TEST_F(LinkSettingsFixture, RefusedValuesKeepTheDefault) {
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"EnvelopeMaxSize", "0"},
      {"EnvelopeMaxSize", "-5"},
      {"EnvelopeMaxSize", "+4096000"},
      {"EnvelopeMaxSize", "12abc"},
      {"EnvelopeMaxSize", "1e9"},
      {"EnvelopeMaxSize", "4095"},                  // too small for any exchange
      {"EnvelopeMaxSize", "2147483648"},            // beyond a frame's length field
      {"EnvelopeMaxSize", "99999999999999999999"},  // would overflow
      {"LinkFrameMaxSize", "0"},
      {"LinkFrameMaxSize", "3000000000"},
      {"LinkReadTimeout", "0"},
      {"LinkReadTimeout", "99"},
      {"LinkReadTimeout", "86400001"},
      {"LinkReadTimeout", "1.5"},
      {"LinkConnectTimeout", "-1"},
      {"LinkConnectTimeout", "600001"},
      {"LinkConnectTimeout", "six"},
      {"XmlMaxDepth", "15"},  // settings files alone need more
      {"XmlMaxDepth", "1000001"},
      {"XmlMaxDepth", "-3"},
      {"ZipMaxEntrySize", "4095"},
      {"ZipMaxEntrySize", "1099511627777"},
      {"ZipMaxExtractSize", "0"},
      {"ZipMaxExtractSize", "lots"},
      {"LinkMaxConnections", "3"},  // too few to serve anyone
      {"LinkMaxConnections", "10001"},
      {"LinkMinRate", "-1"},
      {"LinkRateWindow", "999"},  // a window below a second judges single bursts
  };
  // Only plain digits are taken: a sign, letters, an exponent or a decimal point are refused, and
  // a number too large to hold is refused rather than wrapped. The ranges shown here include 4096
  // to 2147483647 for the envelope, 16 to 1000000 for the depth, up to 2^40 for a zip entry and 4
  // to 10000 connections.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    WriteSettings({{c.key, c.value}});
    // Each load refuses exactly the one key.
    EXPECT_EQ(LoadLinkSettings(), std::vector<std::string>{c.key});
    // A refused key leaves every limit at its default.
    ExpectDefaults();
  }
}

// Without its own key the frame cap is the larger of 257 MiB and the envelope plus 1 MiB, capped
// at 2147483647: an envelope of 512 MiB gives 513 MiB, and 1 MiB keeps 257 MiB.
TEST_F(LinkSettingsFixture, FrameCapFollowsALargerEnvelopeUnlessSetItself) {
  struct Case {
    const char* envelope;
    const char* frame;  // "" = no key
    std::int64_t expectFrame;
  } cases[] = {
      {"536870912", "", 513 * kMiB},     // room for a reply that does not compress
      {"2147483647", "", 2147483647},    // never beyond the length field
      {"1048576", "", 257 * kMiB},       // a smaller envelope leaves the default
      {"536870912", "8192", 8192},       // an explicit cap wins
      {"536870912", "bad", 513 * kMiB},  // as does a refused one's fallback
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.envelope) + "/" + c.frame);
    std::vector<std::pair<std::string, std::string>> keys{{"EnvelopeMaxSize", c.envelope}};
    // An empty frame string leaves the key out of the file.
    if (*c.frame) keys.emplace_back("LinkFrameMaxSize", c.frame);
    WriteSettings(keys);
    LoadLinkSettings();
    EXPECT_EQ(LinkFrameMaxSize(), c.expectFrame);
  }
}

TEST_F(LinkSettingsFixture, LoadingAgainStartsFromTheDefaults) {
  WriteSettings({{"LinkReadTimeout", "5000"}, {"LinkConnectTimeout", "700"}});
  LoadLinkSettings();
  EXPECT_EQ(LinkReadTimeoutMs(), 5000);
  WriteSettings({{"LinkConnectTimeout", "800"}});
  LoadLinkSettings();
  // The read timeout is missing from the second file, so it is back to its 120000 default.
  EXPECT_EQ(LinkReadTimeoutMs(), 120000);
  EXPECT_EQ(LinkConnectTimeoutMs(), 800);
}

TEST_F(LinkSettingsFixture, KeysMatchWithoutRegardToCaseAndSeveralCanBeRefused) {
  WriteSettings(
      {{"envelopemaxsize", "65536"}, {"LINKREADTIMEOUT", "x"}, {"LinkConnectTimeout", "0"}});
  // Keys match whatever their case, and refused keys are named as the code spells them, not as the
  // file does.
  EXPECT_EQ(LoadLinkSettings(),
            (std::vector<std::string>{"LinkReadTimeout", "LinkConnectTimeout"}));
  // The accepted key still takes effect alongside the two that were refused.
  EXPECT_EQ(EnvelopeMaxSize(), 65536);
  EXPECT_EQ(LinkReadTimeoutMs(), 120000);
  EXPECT_EQ(LinkConnectTimeoutMs(), 6000);
}
