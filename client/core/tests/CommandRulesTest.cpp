// The rules under the main window's commands, the icon picker's server strip
// and the library properties dialog: save-as settings, colour buttons, the
// reading page; the strip's two base64 layers and its size cap; the
// properties read from a tree list, who may change them, and SETATTRIBLISE.
#include <gtest/gtest.h>

#include "client/core/LibraryProperties.h"
#include "client/core/MainCommandRules.h"
#include "client/core/NodeIcon.h"
#include "client/core/ServerIcons.h"
#include "client/core/tests/ClientTestSupport.h"
#include "foundation/ProtocolWords.h"

namespace client {
namespace {

using testing::G;
using testing::TFakeLink;
using testing::TFakePrompter;

// Compresses the plain bytes in a memory stream with CompressStream, as the server does. The
// result is the envelope that the strip and tree-list decoders under test take as input.
std::string Envelope(const std::string& plain) {
  platform::TMemoryStream s;
  s.Write(plain.data(), static_cast<std::int64_t>(plain.size()));
  foundation::CompressStream(&s);
  return std::string(s.Memory(), static_cast<std::size_t>(s.Size()));
}

// Checks each save-as kind for both its default extension and its dialog title. It then checks
// that SaveAsTextBytes rewrites every line break form to CRLF and ends any non-empty text with one
// CRLF.
TEST(CommandRulesTest, SaveAsKinds) {
  // Before XT1 or RTF1 was ever chosen the kind is 0, which saves RTF.
  const struct {
    int kind;
    std::string extension, title;
  } cases[] = {{0, "rtf", "另存为 - RTF"}, {1, "txt", "另存为 - TXT"}, {2, "rtf", "另存为 - RTF"}};
  for (const auto& c : cases) {
    const auto spec = SaveAsDialogSpec(c.kind);
    EXPECT_EQ(spec.DefaultExtension, c.extension) << c.kind;
    EXPECT_EQ(spec.Title, c.title) << c.kind;
  }
  EXPECT_STREQ(SaveAsDialogSpec(1).Filter, "文本文件(*.txt)|*.txt|*.*|*.*");
  EXPECT_STREQ(SaveAsDialogSpec(2).Filter, "RTF文件(*.rtf)|*.rtf|*.*|*.*");
  // "a\nb" becomes "a\r\nb\r\n": the bare LF turns into CRLF and a final CRLF is added. A trailing
  // lone CR, as in "b\r", becomes that final CRLF rather than gaining a second one. The GBK row
  // shows the rewrite works on multibyte text.
  const struct {
    std::string text, file;
  } lines[] = {{"", ""}, {"a", "a\r\n"}, {"a\nb", "a\r\nb\r\n"}, {"a\r\n\r\nb\r", "a\r\n\r\nb\r\n"},
               {G("中文\r行"), G("中文\r\n行\r\n")}};
  for (const auto& l : lines) EXPECT_EQ(SaveAsTextBytes(l.text), l.file) << l.text;
}

TEST(CommandRulesTest, ColourButtons) {
  // Any value other than 0 and the captions used below, so that a fallback to it can be told apart
  // from black.
  const TColourValue background = 0xE1FFFF;
  // The palette's default entry: black for text, the editor's own background.
  EXPECT_EQ(PaletteColour(TPaletteAnswer::DefaultEntry, 123, kTextColour, background), 0u);
  EXPECT_EQ(PaletteColour(TPaletteAnswer::DefaultEntry, 123, kBackColour, background), background);
  // A real colour answer passes its value through whatever the kind is. NoChoice gives nullopt, so
  // the caller applies nothing.
  EXPECT_EQ(PaletteColour(TPaletteAnswer::Colour, 255, kBackColour, background), 255u);
  EXPECT_EQ(PaletteColour(TPaletteAnswer::NoChoice, 255, kTextColour, background), std::nullopt);
  // As the cases expect, a caption that is no number, negative, or above 0xFFFFFF (16777216 is one
  // past it) falls back by kind: 0 for text, the given background for back colour.
  const struct {
    std::string caption;
    int kind;
    TColourValue applied;
  } clicks[] = {{"255", kTextColour, 255},     {"abc", kTextColour, 0},
                {"", kTextColour, 0},          {"65280", kBackColour, 65280},
                {"-5", kBackColour, background}, {"x", kBackColour, background},
                {"16777216", kTextColour, 0}};
  for (const auto& c : clicks)
    EXPECT_EQ(CaptionClickColour(c.caption, c.kind, background), c.applied) << c.caption;
}

// The limit lies between nine and ten: a selection of exactly nine characters may not be coloured,
// one of ten may.
TEST(CommandRulesTest, ColouringNeedsMoreThanNineCharacters) {
  EXPECT_FALSE(MayColourSelection(0));
  EXPECT_FALSE(MayColourSelection(9));
  EXPECT_TRUE(MayColourSelection(10));
}

// After the given head, each body line is HTML-escaped ("<" becomes "&lt;"), prefixed with &nbsp;
// and ended with "<br>\r\n". The page then closes with "</body>\n</html>\r\n", a mix of line ends
// that the expected string pins down.
TEST(CommandRulesTest, ReaderPageClosesTheBody) {
  const std::string page = ReaderPage("<html>\r\n<body>", G("a<b\r\n第二行"));
  EXPECT_EQ(page, "<html>\r\n<body>\r\n&nbsp;a&lt;b<br>\r\n&nbsp;" + G("第二行") +
                      "<br>\r\n</body>\n</html>\r\n");
}

// ---- the server's icon strip ----

TEST(ServerIconsTest, TwoBase64LayersAroundTheEnvelope) {
  // UnpackServerIconStrip only unwraps and does not check the image, so "BM" followed by filler
  // comes back byte for byte.
  const std::string bitmap = "BM" + std::string(300, 'x');
  std::string out;
  // The argument is the strip with one base64 layer already removed: base64 of the envelope, not
  // the envelope itself.
  EXPECT_EQ(UnpackServerIconStrip(platform::Base64Encode(Envelope(bitmap)), out),
            TIconStripUnpack::Ok);
  EXPECT_EQ(out, bitmap);
  const struct {
    std::string onceDecoded;
    TIconStripUnpack result;
  } broken[] = {
      {"", TIconStripUnpack::Broken},
      {platform::Base64Encode("not an envelope"), TIconStripUnpack::Broken},
      {platform::Base64Encode("0000000300garbage"), TIconStripUnpack::Broken},
      // One base64 layer only: the envelope's digits are no base64 of digits.
      {Envelope(bitmap), TIconStripUnpack::Broken},
  };
  // Out is preset to "old" so that each failing case also proves the unpacker clears it.
  for (const auto& b : broken) {
    out = "old";
    EXPECT_EQ(UnpackServerIconStrip(b.onceDecoded, out), b.result);
    EXPECT_TRUE(out.empty());
  }
}

TEST(ServerIconsTest, AStripOverTheCapIsRefusedBeforeItIsInflated) {
  // Zeros pack small: the envelope is tiny, the announced length is not.
  const std::string huge(kMaxServerIconStripBytes + 1, '\0');
  std::string out;
  EXPECT_EQ(UnpackServerIconStrip(platform::Base64Encode(Envelope(huge)), out),
            TIconStripUnpack::TooLarge);
  const std::string atCap(kMaxServerIconStripBytes, '\0');
  EXPECT_EQ(UnpackServerIconStrip(platform::Base64Encode(Envelope(atCap)), out),
            TIconStripUnpack::Ok);
  EXPECT_EQ(out.size(), kMaxServerIconStripBytes);
  // A header that lies about a small length does not get past the inflater.
  std::string lying = Envelope(huge);
  // The envelope's first ten characters are the length it announces in digits. Claiming 16 bytes
  // while the data inflates to far more is rejected as Broken, not cut short or accepted.
  lying.replace(0, 10, "0000000016");
  EXPECT_EQ(UnpackServerIconStrip(platform::Base64Encode(lying), out), TIconStripUnpack::Broken);
  // A text far beyond anything the cap allows is not even decoded.
  EXPECT_EQ(UnpackServerIconStrip(std::string(4 * kMaxServerIconStripBytes, 'A'), out),
            TIconStripUnpack::TooLarge);
}

// A 24-bit bitmap file of w x h pixels, all of one colour.
std::string Bitmap(int w, int h) {
  // Each row of 3-byte pixels is padded to a multiple of four bytes. For 48 x 16 the stride is
  // 144, so the file is 54 + 144 * 16 = 2358 bytes.
  const int stride = (w * 3 + 3) / 4 * 4;
  // The 54 bytes are the 14-byte file header plus the 40-byte info header written at offset 14.
  const std::uint32_t size = 54 + static_cast<std::uint32_t>(stride * h);
  std::string b(size, '\0');
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // Standard BMP layout: file size at 2, pixel offset at 10, header size at 14, width at 18,
  // height at 22, one plane at 26, 24 bits per pixel at 28; compression and the rest stay zero.
  b[0] = 'B';
  b[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(w));
  put32(22, static_cast<std::uint32_t>(h));
  b[26] = 1;
  b[28] = 24;
  for (std::size_t i = 54; i < b.size(); ++i) b[i] = '\x40';
  return b;
}

// Wraps the payload in one more base64 layer as BINARYSTREAM. With withBinary false the field is
// left out entirely rather than sent empty.
TServerReply IconsReply(int value, const std::string& payload, bool withBinary = true) {
  std::vector<std::pair<AnsiString, AnsiString>> more;
  if (withBinary) more.push_back({"BINARYSTREAM", platform::Base64Encode(payload)});
  return TServerReply::Make("GETSERVERICONS", value, more);
}

// The cases show three outcomes. The bitmap comes back on success. nullopt covers no connection, a
// return code other than 1, a missing BINARYSTREAM, an oversized strip or another op's reply. An
// empty string covers a strip that arrived but is unusable (broken envelope, no usable bitmap, one
// byte short), and those cases show no box.
TEST(ServerIconsTest, FetchingTheStrip) {
  const std::string bitmap = Bitmap(48, 16);
  ASSERT_TRUE(IsUsableBitmap(bitmap));
  const std::string good = platform::Base64Encode(Envelope(bitmap));
  const std::string tooLarge =
      platform::Base64Encode(Envelope(std::string(kMaxServerIconStripBytes + 1, '\0')));
  const struct {
    const char* name;
    // With nothing queued and no handlers, the fake link answers with a default TServerReply,
    // which stands for no connection.
    std::optional<TServerReply> reply;  // nullopt: no connection
    std::optional<std::string> result;
    std::string box;
  } cases[] = {
      {"strip", IconsReply(1, good), bitmap, ""},
      {"no connection", std::nullopt, std::nullopt, ""},
      {"no strip on the server", IconsReply(-33, good), std::nullopt, "请与管理员联系"},
      {"success code other than 1", IconsReply(2, good), std::nullopt, "请与管理员联系"},
      {"no BINARYSTREAM", IconsReply(1, "", false), std::nullopt, ""},
      {"broken envelope", IconsReply(1, platform::Base64Encode("junk")), std::string(), ""},
      {"no bitmap inside",
       IconsReply(1, platform::Base64Encode(Envelope("BM" + std::string(40, 'y')))),
       std::string(), ""},
      {"a bitmap cut short",
       IconsReply(1, platform::Base64Encode(Envelope(bitmap.substr(0, bitmap.size() - 1)))),
       std::string(), ""},
      {"over the cap", IconsReply(1, tooLarge), std::nullopt, "服务器的图标列表太大，无法载入。"},
      {"another command's reply", TServerReply::Make("GETDBLIST", 1), std::nullopt,
       "请与管理员联系"},
  };
  // A fresh link and prompter for each case keep one case's requests and boxes out of the next.
  // Every case, failing or not, must send exactly one GETSERVERICONS to the given host with
  // ShowErrors on.
  for (const auto& c : cases) {
    TFakeLink link;
    TFakePrompter prompter;
    if (c.reply) link.Queue.push_back(*c.reply);
    EXPECT_EQ(FetchServerIconStrip(link, prompter, "10.0.0.1", "wang"), c.result) << c.name;
    ASSERT_EQ(link.Sent.size(), 1u);
    EXPECT_EQ(link.Sent[0].Op(), "GETSERVERICONS");
    EXPECT_EQ(link.Sent[0].Field("USERNAME"), "wang");
    EXPECT_EQ(link.Sent[0].Host, "10.0.0.1");
    EXPECT_TRUE(link.Sent[0].ShowErrors);
    // An empty expected box means FetchServerIconStrip must stay silent. In the no-connection
    // case, reporting is left to the link, which was asked to show errors.
    if (c.box.empty()) {
      EXPECT_TRUE(prompter.Asked.empty()) << c.name;
    } else {
      ASSERT_EQ(prompter.Asked.size(), 1u) << c.name;
      EXPECT_NE(platform::AnsiToUtf8(prompter.Asked[0].Text).find(c.box), std::string::npos)
          << c.name;
      EXPECT_EQ(platform::AnsiToUtf8(prompter.Asked[0].Caption), "错误");
    }
  }
}

// ---- library properties ----

// A tree list as GETDBTREE downloads it, with ATTRIBTREEROOT holding these
// elements (values as written: base64 where the server writes base64).
std::string TreeList(const std::vector<std::pair<std::string, std::string>>& attributes,
                     bool withAttrib = true) {
  // TAVRELTREEROOT is always present but empty. With withAttrib false, ATTRIBTREEROOT is missing
  // altogether, which the broken cases rely on. Values are written exactly as passed, so callers
  // base64 them themselves.
  foundation::TXmlTrans doc;
  auto root = doc.GetXmlRoot();
  foundation::NodeFindOrCreate(root, foundation::TAVRELTREEROOT);
  if (withAttrib) {
    auto attrib = foundation::NodeFindOrCreate(root, foundation::ATTRIBTREEROOT);
    for (const auto& [name, value] : attributes)
      foundation::SetNodeValue(foundation::NodeFindOrCreate(attrib, name), value);
  }
  return Envelope(doc.SaveToString());
}

std::string B64(const std::string& text) {
  return platform::Base64Encode(text);
}

// OpenRights is read as raw text, while the other elements are base64-decoded. "mainTitle" still
// fills MAINTITLE, a 250-character TYPE comes back whole, and the memo keeps its CRLFs.
TEST(LibraryPropertiesTest, ReadFromTheTreeList) {
  const std::string memo = G("第一行\r\n第二行\r\n");
  const std::string rights = "\n\n2:7\n\n\n1:8\n";
  const auto texts = ReadLibraryProperties(
      TreeList({{"OpenRights", rights}, {"TITLE", B64(G("标题"))}, {"mainTitle", B64("Main")},
                {"AUTOHOR", B64(G("作者"))}, {"TYPE", B64(std::string(250, 't'))},
                {"MEMO", B64(memo)}}));
  EXPECT_TRUE(texts.Loaded);
  EXPECT_EQ(texts.OpenRights, rights);
  EXPECT_EQ(texts.Values[kPropTitle], G("标题"));
  EXPECT_EQ(texts.Values[kPropMainTitle], "Main") << "names compared without regard to case";
  EXPECT_EQ(texts.Values[kPropAuthor], G("作者"));
  EXPECT_EQ(texts.Values[kPropManager], "") << "missing element";
  EXPECT_EQ(texts.Values[kPropType], std::string(250, 't'));
  EXPECT_EQ(texts.Values[kPropMemo], memo);

  // Empty input, a length header followed by garbage, an envelope that is not XML, and a tree list
  // without ATTRIBTREEROOT each leave every text empty. As a result, no user may change the
  // properties.
  for (const std::string& broken : {std::string(), std::string("0000000010garbage"),
                                    Envelope("<not xml"), TreeList({}, false)}) {
    const auto t = ReadLibraryProperties(broken);
    EXPECT_TRUE(t.OpenRights.empty());
    for (const auto& v : t.Values) EXPECT_TRUE(v.empty());
    EXPECT_FALSE(MayChangeLibraryProperties(t.OpenRights, "7"));
  }
}

// In "\n\n2:7\n\n\n1:8\n", user 7 appears as "2:7" and may change the properties. User 8 appears
// only as "1:8" and may not. An unlisted user or an empty user name may not either. "\n2:7\n"
// grants the same right with a different layout of blank lines.
TEST(LibraryPropertiesTest, WhoMayChangeThem) {
  const std::string rights = "\n\n2:7\n\n\n1:8\n";
  const struct {
    std::string rights, user;
    bool may;
  } cases[] = {
      {rights, "7", true},   {rights, "8", false}, {rights, "9", false},
      {rights, "", false},   {"", "7", false},     // an empty library text lets nobody
      {"\n2:7\n", "7", true},                      // as the console writes it
  };
  for (const auto& c : cases)
    EXPECT_EQ(MayChangeLibraryProperties(c.rights, c.user), c.may) << c.user << " in " << c.rights;
}

// The registered owner fills the author and the company fills the unit, but only where the field
// is empty. A field already set keeps its value, and an empty registered name leaves an empty
// field empty.
TEST(LibraryPropertiesTest, RegisteredNamesFillOnlyEmptyFields) {
  std::array<AnsiString, kPropertyCount> values{};
  FillRegisteredNames(values, "Owner", "Company");
  EXPECT_EQ(values[kPropAuthor], "Owner");
  EXPECT_EQ(values[kPropUnit], "Company");
  values[kPropAuthor] = "Me";
  values[kPropUnit] = "";
  FillRegisteredNames(values, "Owner", "");
  EXPECT_EQ(values[kPropAuthor], "Me");
  EXPECT_EQ(values[kPropUnit], "");
}

TEST(LibraryPropertiesTest, SetAttribListSendsEightBase64TextsInOrder) {
  std::array<AnsiString, kPropertyCount> values{};
  // The values "v0", "v1" and so on are all different, so a property sent under the wrong element
  // name would show.
  for (int i = 0; i < kPropertyCount; ++i) values[i] = "v" + std::to_string(i);
  values[kPropMemo] = G("多行\r\n备注");
  values[kPropUnit] = "";
  const TRequestMessage m = requests::SetAttribList("wang", "Lib.QLRY", values);
  std::vector<std::string> names;
  for (const auto& [name, value] : m.Fields()) names.push_back(name);
  // The fields come in a fixed order: OPNAME, USERNAME, then SETATTRIBLISE carrying the library's
  // file name, then the eight property texts from TITLE to MEMO.
  EXPECT_EQ(names, (std::vector<std::string>{"OPNAME", "USERNAME", "SETATTRIBLISE", "TITLE",
                                             "MAINTITLE", "AUTOHOR", "MANAGER", "UNIT", "TYPE",
                                             "KEYWORD", "MEMO"}));
  EXPECT_EQ(m.Field("SETATTRIBLISE"), "Lib.QLRY");
  EXPECT_EQ(platform::Base64Decode(m.Field("MEMO")), values[kPropMemo])
      << "a memo of several lines is one base64 text";
  EXPECT_EQ(m.Field("UNIT"), "") << "an empty control sends an empty element";
  EXPECT_EQ(platform::Base64Decode(m.Field("TITLE")), "v0");

  // Only return value 1 from SETATTRIBLISE counts as taken. Any other code, even the positive 2,
  // and a reply to another op all show the same fixed box. No connection shows no prompter box.
  const struct {
    std::optional<TServerReply> reply;
    bool taken;
    bool box;
  } cases[] = {
      {TServerReply::Make("SETATTRIBLISE", 1), true, false},
      {TServerReply::Make("SETATTRIBLISE", -41), false, true},
      {TServerReply::Make("SETATTRIBLISE", 2), false, true},
      {TServerReply::Make("CLOSEDB", 1), false, true},
      {std::nullopt, false, false},  // no connection: the link's box only
  };
  for (const auto& c : cases) {
    TFakeLink link;
    TFakePrompter prompter;
    if (c.reply) link.Queue.push_back(*c.reply);
    EXPECT_EQ(SendLibraryProperties(link, prompter, "h", "wang", "Lib.QLRY", values), c.taken);
    EXPECT_EQ(prompter.Asked.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(platform::AnsiToUtf8(prompter.Asked[0].Text),
                "无法取得更新数据库的属性！\n请与管理员联系，或者稍候再试。");
    }
  }
}

}  // namespace
}  // namespace client
