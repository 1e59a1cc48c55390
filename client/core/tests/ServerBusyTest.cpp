// A request the server had no room for: the server answers it "busy"
// (RETURNVALUE -46) instead of leaving it to the link's time-out, and the
// client says so in the language file's words; the save it refused loses
// nothing.
#include <gtest/gtest.h>

#include "client/core/ClientTexts.h"
#include "client/core/tests/SessionTestSupport.h"
#include "platform/CodePage.h"

namespace client::testing {
namespace {

constexpr int kServerBusy = -46;

TEST_F(SessionTest, ASaveTheServerHadNoRoomForIsSaidAndKept) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  const std::string before = server_.Bodies["2"];
  link_.Handlers["SETDBDOC"] = [](const TRequestMessage&) { return TServerReply::Make("SETDBDOC", kServerBusy); };
  editor_.Type("mine");
  ClearLog();
  prompter_.Answers = {platform::IDYES};  // keep the change to send it later
  Select("7");
  ASSERT_EQ(prompter_.Asked.size(), 2u) << prompter_.Captions();
  EXPECT_EQ(prompter_.Asked[0].Text, ServerErrorText(kServerBusy));
  EXPECT_NE(platform::AnsiToUtf8(prompter_.Asked[0].Text).find("服务器忙，请稍后再试。"), std::string::npos)
      << platform::AnsiToUtf8(prompter_.Asked[0].Text);
  EXPECT_NE(platform::AnsiToUtf8(prompter_.Asked[1].Text).find("暂存"), std::string::npos);
  EXPECT_EQ(server_.Bodies["2"], before);
  // Kept beside the node, to be sent again, as a save the server could not take.
  ASSERT_NE(Node("2")->Info(), nullptr);
  ASSERT_FALSE(Node("2")->Info()->DocTempFile.empty());
  std::string kept;
  EXPECT_TRUE(ReadFileBytes(Node("2")->Info()->DocTempFile, kept));
  EXPECT_EQ(kept, "mine");
}

}  // namespace
}  // namespace client::testing
