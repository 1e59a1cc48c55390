// Requests against their captured messages, field orders of every command,
// the reply readers and the three acceptance rules.
#include <gtest/gtest.h>

#include "client/core/NodeRecord.h"
#include "client/core/Protocol.h"
#include "client/core/tests/ClientTestSupport.h"
#include "foundation/ProtocolWords.h"
#include "platform/Base64.h"

namespace client::testing {
namespace {

// Lists the message's field names in the order they were added, then "BINARYSTREAM" when a binary
// payload is present, so each expected list in the table below ends with that name exactly for the
// commands that carry a payload.
std::vector<std::string> Names(const TRequestMessage& m) {
  std::vector<std::string> out;
  for (const auto& f : m.Fields()) out.push_back(f.first);
  if (m.HasBinary()) out.push_back("BINARYSTREAM");
  return out;
}

// The whole document is compared byte for byte: CRLF line ends, a two-space indent, and the
// password's '<' and '&' escaped as &lt; and &amp; while its space stays as it is.
TEST(RequestMessage, LoginIsWrittenAsTheServerReadsIt) {
  const std::string xml = requests::Login("wang", "p w<&").ToXml();
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<XMLROOT>\r\n"
            "  <OPNAME>LOGIN</OPNAME>\r\n"
            "  <USERNAME>wang</USERNAME>\r\n"
            "  <Password>p w&lt;&amp;</Password>\r\n"
            "</XMLROOT>\r\n");
}

// The body is base64-encoded into BINARYSTREAM after every named field, including NODEPASSWORD,
// and the library name given as G("书库.QLRY") appears in the document as the literal's text.
TEST(RequestMessage, BodyAndPasswordGoAfterTheFieldsChineseTextAsUtf8) {
  const std::string body = G("第一章\r\n正文");
  const TRequestMessage m =
      requests::SetDbDoc(G("书库.QLRY"), "wang", "12", body, "0123456789abcdef0123456789abcdef");
  const std::string xml = m.ToXml();
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<XMLROOT>\r\n"
            "  <OPNAME>SETDBDOC</OPNAME>\r\n"
            "  <SETDBDOC>书库.QLRY</SETDBDOC>\r\n"
            "  <USERNAME>wang</USERNAME>\r\n"
            "  <TID>12</TID>\r\n"
            "  <NODEPASSWORD>0123456789abcdef0123456789abcdef</NODEPASSWORD>\r\n"
            "  <BINARYSTREAM>" + platform::Base64Encode(body) + "</BINARYSTREAM>\r\n"
            "</XMLROOT>\r\n");
  // What the server reads back.
  const TServerReply back = TServerReply::FromText(xml);
  // Reading the written document back yields the original body bytes and library name, so writing
  // and reading the payload undo each other.
  EXPECT_EQ(back.Binary(), body);
  EXPECT_EQ(back.Field("SETDBDOC"), G("书库.QLRY"));
}

TEST(RequestMessage, EveryCommandInItsFieldOrder) {
  __TreeNodeInfo info;
  info.TID = "5";
  info.ParentID = "2";
  info.Title = G("标题");
  info.PassWord = "*";
  info.OpenRights = "2:7\n";
  using V = std::vector<std::string>;
  // Each command is paired with its exact element order. CloseDb, SetDbDoc, SetDbAdjunct and
  // SetNodeInfo put their command element before USERNAME, while the read commands put USERNAME
  // first. GetDbDoc adds NODEPASSWORD only when a fourth argument is given.
  const std::pair<TRequestMessage, V> table[] = {
      {requests::Login("u", "p"), V{"OPNAME", "USERNAME", "Password"}},
      {requests::Logout("u", "7"), V{"OPNAME", "USERNAME", "USERID"}},
      {requests::GetDbList("u"), V{"OPNAME", "USERNAME"}},
      {requests::NewDbCreate("u", "a.QLRY"), V{"OPNAME", "USERNAME", "NEWDBCREATE"}},
      {requests::GetDbTree("u", "a.QLRY"), V{"OPNAME", "USERNAME", "GETDBTREE"}},
      {requests::CloseDb("a.QLRY", "u"), V{"OPNAME", "CLOSEDB", "USERNAME"}},
      {requests::GetDbDoc("u", "a.QLRY", "5"), V{"OPNAME", "USERNAME", "GETDBDOC", "TID"}},
      {requests::GetDbDoc("u", "a.QLRY", "5", "d"),
       V{"OPNAME", "USERNAME", "GETDBDOC", "TID", "NODEPASSWORD"}},
      {requests::SetDbDoc("a.QLRY", "u", "5", "x"),
       V{"OPNAME", "SETDBDOC", "USERNAME", "TID", "BINARYSTREAM"}},
      {requests::GetDbAdjunct("u", "a.QLRY", "5", "d"),
       V{"OPNAME", "USERNAME", "GETDBADJUCT", "TID", "NODEPASSWORD"}},
      {requests::SetDbAdjunct("a.QLRY", "u", "5", "x"),
       V{"OPNAME", "SETDBADJUCT", "USERNAME", "TID", "BINARYSTREAM"}},
      {requests::SetNodeInfo("a.QLRY", "u", info, "d"),
       V{"OPNAME", "SETNODEINFO", "USERNAME", "TID", "NODEPASSWORD", "BINARYSTREAM"}},
      {requests::AddNewTitle("u", "a.QLRY", "1", "", "t"),
       V{"OPNAME", "USERNAME", "ADDNEWTITLE", "PID", "OPENRIGHTS", "TITLE", "PASSWORD", "OPTYPE"}},
      {requests::RecreateTitle("u", "a.QLRY", info),
       V{"OPNAME", "USERNAME", "ADDNEWTITLE", "PID", "OPENRIGHTS", "TITLE", "PASSWORD", "OPTYPE",
         "OLDTID"}},
      {requests::DeleteTitles("u", "a.QLRY", {"3"}, {false}),
       V{"OPNAME", "USERNAME", "DELETETITLE", "TITLEOPERT", "DELETEDSEEN"}},
      {requests::MoveTitles("u", "a.QLRY", "1", {"3"}),
       V{"OPNAME", "USERNAME", "MOVETITLE", "PID", "TITLEOPERT"}},
      {requests::Heartbeat("u"), V{"OPNAME", "USERNAME"}},
      {requests::CheckAdminPassword("admin", "p"), V{"OPNAME", "USERNAME", "Password"}},
      {requests::ChangePassword("u", "o", "n"), V{"OPNAME", "USERNAME", "USEOLDPSW", "USENEWPSW"}},
  };
  // Each message is checked twice: its in-memory field order, and the element order after ToXml
  // and FromText. ToXml must therefore neither reorder nor drop an element, and it must write the
  // binary element last.
  for (const auto& [message, names] : table) {
    EXPECT_EQ(Names(message), names) << message.OpName();
    // The written document holds the same elements in the same order.
    const TServerReply parsed = TServerReply::FromText(message.ToXml());
    EXPECT_EQ(parsed.Order(), names) << message.OpName();
  }
}

TEST(RequestMessage, ValuesOfTheTreeCommands) {
  __TreeNodeInfo info;
  info.TID = "9";
  info.ParentID = "4";
  info.Title = G("旧标题");
  info.PassWord = "*";
  info.OpenRights = "2:7\n";
  const TRequestMessage re = requests::RecreateTitle("u", "L.QLRY", info);
  // Recreating a title sends OPTYPE "1" and the old TID, where adding a new title sends "0". Both
  // send the title base64-encoded.
  EXPECT_EQ(re.Field("OPTYPE"), "1");
  EXPECT_EQ(re.Field("OLDTID"), "9");
  EXPECT_EQ(re.Field("PID"), "4");
  EXPECT_EQ(platform::Base64Decode(re.Field("TITLE")), G("旧标题"));
  // The tree's marker names nothing the server still has: the digest the
  // client holds goes instead.
  EXPECT_EQ(re.Field("PASSWORD"), "");
  // A digest passed as the fourth argument goes into PASSWORD unchanged.
  EXPECT_EQ(requests::RecreateTitle("u", "L.QLRY", info, "0123abcd").Field("PASSWORD"), "0123abcd");
  const TRequestMessage add = requests::AddNewTitle("u", "L.QLRY", "1", "", G("新标题"));
  EXPECT_EQ(add.Field("OPTYPE"), "0");
  EXPECT_EQ(add.Field("PASSWORD"), "");
  EXPECT_EQ(platform::Base64Decode(add.Field("TITLE")), G("新标题"));
  // TITLEOPERT is the base64 of the comma-joined ids. DELETEDSEEN has one character per id, '1'
  // where the flag is true: {false, true, false} gives "010". DecodeTitleList turns TITLEOPERT
  // back into the id list.
  const TRequestMessage del =
      requests::DeleteTitles("u", "L.QLRY", {"3", "4", "10"}, {false, true, false});
  EXPECT_EQ(platform::Base64Decode(del.Field("TITLEOPERT")), "3,4,10");
  EXPECT_EQ(del.Field("DELETEDSEEN"), "010");
  EXPECT_EQ(DecodeTitleList(del.Field("TITLEOPERT")), (std::vector<std::string>{"3", "4", "10"}));
  // The heartbeat's operation name contains a space, unlike every other command here.
  EXPECT_EQ(requests::Heartbeat("u").OpName(), "MY HEART");
}

TEST(RequestMessage, NodeInformationPayloadHoldsTheSixteenFieldsInOrder) {
  __TreeNodeInfo info;
  info.Style = 2;
  info.Deleted = 0;
  info.AdjunctSize = 300;
  info.TID = "5";
  info.ParentID = "1";
  info.Title = G("标题 <a>");
  info.Tag = G("标签");
  info.PassWord = "*";
  info.KeepField3 = "k3";
  // The payload is parsed with the reply reader. Its sixteen element names include the spelling
  // "NodeAdjuctSize". Numbers are written in decimal.
  const TServerReply p = TServerReply::FromText(requests::NodeInfoPayload(info));
  EXPECT_EQ(p.Order(),
            (std::vector<std::string>{"NodeStyle", "NodeOpenRights", "NodeDeleted",
                                      "NodeAdjuctSize", "NodeTID", "NodeParentID", "NodeTitle",
                                      "NodeModifyUser", "NodePassWord", "NodeIcon", "NodeTag",
                                      "NodeBookMarks", "NodeKeepField1", "NodeKeepField2",
                                      "NodeKeepField3", "NodeKeepField4"}));
  EXPECT_EQ(p.Field("NodeStyle"), "2");
  EXPECT_EQ(p.Field("NodeAdjuctSize"), "300");
  EXPECT_EQ(p.Field("NodeTitle"), G("标题 <a>"));  // plain, not base64
  EXPECT_EQ(p.Field("NodeTag"), G("标签"));
  EXPECT_EQ(p.Field("NodeKeepField3"), "k3");
}

// A default reply has not arrived. A document with another root counts as arrived but has no root.
// Element names match regardless of case: <opname>getdbdoc</opname> gives "GETDBDOC", and
// Field("MESSAGE") finds <Message> with its CDATA content. The padding around " 3 " is dropped.
TEST(ServerReply, ReaderRules) {
  const TServerReply none;
  EXPECT_FALSE(none.Arrived);
  const TServerReply other = TServerReply::FromText(
      "<?xml version=\"1.0\"?><CFGROOT><OPNAME>x</OPNAME></CFGROOT>");
  EXPECT_TRUE(other.Arrived);
  EXPECT_FALSE(other.HasRoot);
  const TServerReply r = TServerReply::FromText(
      "<?xml version=\"1.0\"?><XMLROOT><opname>getdbdoc</opname><RETURNVALUE> 3 </RETURNVALUE>"
      "<Message><![CDATA[a]]></Message><BINARYSTREAM>YWJj</BINARYSTREAM></XMLROOT>");
  EXPECT_EQ(r.OpName, "GETDBDOC");
  EXPECT_EQ(r.ReturnValue, 3);
  EXPECT_EQ(r.Field("MESSAGE"), "a");
  EXPECT_EQ(r.Binary(), "abc");
  EXPECT_EQ(r.Field("missing", "d"), "d");
  // RETURNVALUE missing or not a number reads 0.
  EXPECT_EQ(TServerReply::FromText("<XMLROOT><OPNAME>A</OPNAME></XMLROOT>").ReturnValue, 0);
  // The whole text must be a number: "1x" reads 0, not 1. A leading minus is kept, so "-42" reads
  // -42.
  EXPECT_EQ(TServerReply::FromText("<XMLROOT><RETURNVALUE>1x</RETURNVALUE></XMLROOT>").ReturnValue,
            0);
  EXPECT_EQ(TServerReply::FromText("<XMLROOT><RETURNVALUE>-42</RETURNVALUE></XMLROOT>").ReturnValue,
            -42);
}

// NonNegative accepts values of 0 and above, Positive accepts 1 and above, and ExactlyOne accepts
// only 1. For example, 2 passes the first two rules and fails the third.
TEST(ServerReply, AcceptanceRules) {
  struct Row {
    int value;
    bool nonNegative, positive, exactlyOne;
  };
  const Row rows[] = {{-42, false, false, false}, {-1, false, false, false},
                      {0, true, false, false},     {1, true, true, true},
                      {2, true, true, false},      {12345, true, true, false}};
  for (const Row& row : rows) {
    const TServerReply r = TServerReply::Make("GETDBLIST", row.value);
    EXPECT_EQ(IsAccepted(r, TAcceptRule::NonNegative), row.nonNegative) << row.value;
    EXPECT_EQ(IsAccepted(r, TAcceptRule::Positive), row.positive) << row.value;
    EXPECT_EQ(IsAccepted(r, TAcceptRule::ExactlyOne), row.exactlyOne) << row.value;
    // When the expected name is given it must match the reply's name. A different name such as
    // "LOGIN" is rejected even when the value passes the rule.
    EXPECT_EQ(IsAccepted(r, TAcceptRule::ExactlyOne, "GETDBLIST"), row.exactlyOne);
    EXPECT_FALSE(IsAccepted(r, TAcceptRule::NonNegative, "LOGIN"));
  }
  // The expected name is compared in upper case.
  EXPECT_TRUE(IsAccepted(TServerReply::Make("checkadminpsw", 2), TAcceptRule::Positive,
                         "CHECKADMINPSW"));
  // No reply, or no XMLROOT: never accepted.
  EXPECT_FALSE(IsAccepted(TServerReply(), TAcceptRule::NonNegative));
  // A root other than XMLROOT is rejected even when RETURNVALUE is 1.
  EXPECT_FALSE(IsAccepted(TServerReply::FromText("<A><RETURNVALUE>1</RETURNVALUE></A>"),
                          TAcceptRule::NonNegative));
}

TEST(NodePassword, DigestIsMd5HexOfTheGbkBytes) {
  // python3: hashlib.md5("密码".encode("gbk")).hexdigest()
  EXPECT_EQ(NodePasswordDigest(G("密码")), "d2f0a637706a4ff67f6a21ed070aa25c");
  // For ASCII text the digest is the lowercase hex MD5 of its bytes.
  EXPECT_EQ(NodePasswordDigest("abc"), "9098b617171e5464c43a69093fed6963");
}

}  // namespace
}  // namespace client::testing
