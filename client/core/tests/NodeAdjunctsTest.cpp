// The attachment commands' logic on a session over the fake server: adding,
// deleting, renaming, saving, opening and taking back attachments, with the
// names a container may bring and the rules that decide by name and by time.
#include "client/core/NodeAdjuncts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <tuple>

#include "client/core/tests/SessionTestSupport.h"
#include "platform/Paths.h"

namespace client::testing {
namespace {

using platform::testing::ReadFile;
using platform::testing::WriteFile;

// Only the number, name and type text are set; every other field keeps its default. The type "0"
// is the default here, and later tests read "1" as a page file and "0" as a plain one.
TAdjunctInfo Entry(int n, const std::string& name, const std::string& type = "0") {
  TAdjunctInfo e;
  e.Number = n;
  e.Name = name;
  e.TypeText = type;
  return e;
}

// A container as another client may write it, names taken as they are.
std::string Container(const std::vector<std::tuple<int, std::string, std::string>>& entries) {
  // count ends as the highest entry number, not the number of entries, so entries numbered 1 and 3
  // give an ADJCOUNT of 3.
  int count = 0;
  std::string body;
  // Each entry is wrapped in tags carrying its own number. The name is Base64 inside CDATA, TYPE
  // is always "0", SIZE is the raw byte count of data, and the data itself is Base64 in
  // BINARYSTREAM. Every line ends in CRLF.
  for (const auto& [n, name, data] : entries) {
    const std::string k = std::to_string(n);
    count = std::max(count, n);
    body += "<ADJ" + k + ">\r\n<NAME>\r\n<![CDATA[" + platform::Base64Encode(name) +
            "]]>\r\n</NAME>\r\n<TYPE>\r\n<![CDATA[0]]>\r\n</TYPE>\r\n<SIZE>\r\n<![CDATA[" +
            std::to_string(data.size()) + "]]>\r\n</SIZE>\r\n<BINARYSTREAM>" +
            platform::Base64Encode(data) + "</BINARYSTREAM>\r\n</ADJ" + k + ">\r\n";
  }
  // The ADJCOUNT element comes before the entries, and everything is inside XMLROOT.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<XMLROOT>\r\n<ADJCOUNT>" +
         std::to_string(count) + "</ADJCOUNT>\r\n" + body + "</XMLROOT>\r\n";
}

// MatchAdjunctByName prefers an exact match. Failing that, it takes a single entry that differs
// only in letter case, and two or more such entries give no match.
TEST(AdjunctRulesTest, AFileNameStandsForAnEntryOnlyByItsWholeName) {
  const std::vector<TAdjunctInfo> entries = {Entry(1, "Pic.png"), Entry(2, "pic.png"),
                                             Entry(3, "notes.txt"), Entry(4, "notes.txt.bak"),
                                             Entry(5, G("图片.JPG"))};
  // expected holds the entry number MatchAdjunctByName should find, or 0 when it should find
  // nothing.
  struct Case {
    std::string name;
    int expected;  // 0: none
  } cases[] = {
      {"pic.png", 2},          // exact wins over a case variant listed first
      {"Pic.png", 1},
      {"PIC.PNG", 0},          // two entries differ from it only in case: neither is sure
      {"NOTES.TXT", 3},        // one case variant: that one
      {"notes", 0},            // a prefix is not the name
      {"notes.txt.b", 0},
      {"otes.txt", 0},
      {G("图片.jpg"), 5},
      {"", 0},
  };
  for (const auto& c : cases) {
    // A found match is turned into its number and no match into 0, so one comparison covers both
    // outcomes.
    const auto m = MatchAdjunctByName(entries, c.name);
    EXPECT_EQ(m ? m->Number : 0, c.expected) << c.name;
  }
}

// PlanSaveToFolder gets the entries and a test telling whether the folder already holds a file
// name. Here only "b.txt" is in the folder.
TEST(AdjunctRulesTest, ASaveToAFolderMarksEveryFileItWouldReplace) {
  const std::vector<TAdjunctInfo> entries = {
      Entry(1, "a.txt"), Entry(2, "b.txt"), Entry(3, "A.TXT"), Entry(4, "../up.txt"),
      Entry(5, ".."),    Entry(6, "c.txt")};
  const auto plan = PlanSaveToFolder(entries, [](const AnsiString& n) { return n == "b.txt"; });
  ASSERT_EQ(plan.size(), 6u);
  EXPECT_FALSE(plan[0].Replaces);
  EXPECT_TRUE(plan[1].Replaces) << "the folder holds it";
  // "A.TXT" clashes with entry 1's "a.txt" written earlier in the same save, so the plan compares
  // names without regard to case.
  EXPECT_TRUE(plan[2].Replaces) << "an earlier entry of the save takes the name";
  // "../up.txt" loses its folder part but keeps a usable name.
  EXPECT_EQ(plan[3].FileName.find('/'), std::string::npos) << "no folder part survives";
  EXPECT_FALSE(plan[3].FileName.empty());
  // ".." leaves no usable name, so the plan gives an empty FileName and the entry is skipped.
  EXPECT_TRUE(plan[4].FileName.empty()) << "nothing usable: not written";
  EXPECT_FALSE(plan[5].Replaces);
}

TEST(AdjunctRulesTest, OnlyAFileThatCameBackChangedIsTakenBack) {
  // A default-constructed stamp stands for a file that is not there, as the cases below use it.
  const TFileStamp missing;
  // The fields are, in order: the file exists, time 1000, size 5.
  const TFileStamp t1{true, 1000, 5};
  struct Case {
    TFileStamp before, after;
    bool changed;
  } cases[] = {
      {t1, t1, false},
      {t1, {true, 2000, 5}, true},   // written again
      {t1, {true, 1000, 6}, true},   // same time, other size (coarse clocks)
      {t1, missing, false},          // gone: nothing to take back
      {missing, t1, true},
      {missing, missing, false},
  };
  // A file that disappeared is never a change, and one that appeared always is.
  for (const auto& c : cases) EXPECT_EQ(FileChangedSince(c.before, c.after), c.changed);

  // The second half stamps real files instead of made-up stamps.
  TempDir dir;
  const std::string file = dir / "x.txt";
  EXPECT_FALSE(StampOf(file).Exists);
  WriteFile(file, "abc");
  const TFileStamp before = StampOf(file);
  EXPECT_TRUE(before.Exists);
  EXPECT_EQ(before.Size, 3);
  // Stamping an unchanged file twice gives equal stamps, so no change.
  EXPECT_FALSE(FileChangedSince(before, StampOf(file)));
  // The rewrite grows the file from 3 to 4 bytes, so the change shows even if the clock gives the
  // same time.
  WriteFile(file, "abcd");
  EXPECT_TRUE(FileChangedSince(before, StampOf(file)));
  // A folder gives a stamp with Exists false, just as a missing file does.
  EXPECT_FALSE(StampOf(dir.path()).Exists) << "a folder is no file";
}

// With style 1, picture extensions are shown as pictures and htm or mht as a page, in any letter
// case. Any other style, any other extension, a name with no dot ("png"), or a last extension that
// is not one of these ("a.png.txt") opens the file and watches it.
TEST(AdjunctRulesTest, PicturesAndPagesOfARichTextNodeAreShownEverythingElseIsOpened) {
  struct Case {
    const char* name;
    int style;
    TAdjunctRun run;
  } cases[] = {
      {"a.png", 1, TAdjunctRun::kShowPictures}, {"a.JPEG", 1, TAdjunctRun::kShowPictures},
      {"a.htm", 1, TAdjunctRun::kShowPage},     {"a.MHT", 1, TAdjunctRun::kShowPage},
      {"a.png", 2, TAdjunctRun::kOpenAndWatch}, {"a.htm", 3, TAdjunctRun::kOpenAndWatch},
      {"a.G", 1, TAdjunctRun::kOpenAndWatch},   {"png", 1, TAdjunctRun::kOpenAndWatch},
      {"a.doc", 1, TAdjunctRun::kOpenAndWatch}, {"a.png.txt", 1, TAdjunctRun::kOpenAndWatch},
  };
  for (const auto& c : cases) EXPECT_EQ(DecideAdjunctRun(c.name, c.style), c.run) << c.name;
}

// Replace gives the entry new bytes under a new number at the end of the container, and keeps its
// name and type.
TEST(AdjunctContainerReplaceTest, NewBytesKeepTheEntrysNameAndTypeAndMoveItLast) {
  // The two names differ only in letter case.
  TAdjunctContainer c(Container({{1, "Page.htm", "one"}, {2, "page.htm", "two"}}));
  // The second entry's TYPE made "1" by hand, as a page file.
  std::string text = c.Text();
  // Inside entry 2, the first "<![CDATA[0]]>" is its TYPE. The NAME before it is Base64, and SIZE
  // comes after TYPE. This relies on Text() keeping the layout Container wrote.
  const auto at = text.find("<![CDATA[0]]>", text.find("<ADJ2>"));
  // 13 is the length of "<![CDATA[0]]>": 9 for "<![CDATA[", 1 for "0" and 3 for "]]>".
  text.replace(at, 13, "<![CDATA[1]]>");
  c = TAdjunctContainer(text);
  // The highest number was 2, so the replaced entry comes back as 3.
  ASSERT_EQ(c.Replace(2, "edited"), 3);
  const auto entries = c.List();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].Name, "page.htm") << "no number put before a name that clashes only in case";
  EXPECT_EQ(entries[1].TypeText, "1");
  // SizeText is the byte count of "edited".
  EXPECT_EQ(entries[1].SizeText, "6");
  std::string data;
  ASSERT_TRUE(c.ReadData(3, data));
  EXPECT_EQ(data, "edited");
  // The text is kept as it stood with entries 1 and 3, to build a damaged container from it.
  const std::string before = c.Text();
  // Entry 2 became entry 3, so replacing 2 finds nothing and returns 0.
  EXPECT_EQ(c.Replace(2, "gone"), 0) << "no such entry any more";
  // Empty data still makes an entry, numbered 4 after the highest number, 3.
  EXPECT_EQ(c.Replace(1, std::string_view()), 4) << "an empty file is a file";
  ASSERT_TRUE(c.ReadData(4, data));
  EXPECT_TRUE(data.empty());
  // Cutting the text just before "</ADJ3>" leaves entry 3 without an end tag.
  TAdjunctContainer broken(before.substr(0, before.find("</ADJ3>")));
  const std::string kept = broken.Text();
  EXPECT_EQ(broken.Replace(3, "x"), 0) << "its end tag is missing";
  // A failed Replace leaves the text exactly as it was.
  EXPECT_EQ(broken.Text(), kept);
}

// Runs the attachment commands on the session and fake server that SessionTest sets up.
class NodeAdjunctsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // This must run after SessionTest::SetUp, because it dereferences session_.
    adjuncts_ = std::make_unique<TNodeAdjuncts>(*session_, &progress_);
  }
  // The returned path is the ANSI form, which is what the attachment calls take.
  std::string File(const std::string& name, const std::string& bytes) {
    // The program's paths are ANSI, the file system's names UTF-8.
    const std::string path = files_ / name;
    WriteFile(platform::AnsiToUtf8(path), bytes);
    return path;
  }
  // The names come back in the order List returns them.
  std::vector<std::string> Names(TTreeNode* node) {
    std::vector<std::string> out;
    for (const auto& e : adjuncts_->List(node)) out.push_back(e.Name);
    return out;
  }
  std::string Data(TTreeNode* node, int number) {
    TAdjunctContainer c;
    std::string d;
    if (!adjuncts_->Read(node, c) || !c.ReadData(number, d)) return "<none>";
    return d;
  }

  TempDir files_;
  std::unique_ptr<TNodeAdjuncts> adjuncts_;
};

// Of the three paths, the middle one does not exist.
TEST_F(NodeAdjunctsTest, AddedFilesGoToTheLocalContainerAndOutWithTheNextSave) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  TTreeNode* node = Node("2");
  EXPECT_TRUE(adjuncts_->List(node).empty());
  // The last argument is false here. A later test passes true to add a page file.
  const auto result = adjuncts_->AddFiles(
      node, {File("a.txt", "alpha"), files_ / "missing.bin", File(G("图.png"), "\x89PNG")}, false);
  // Only files that were read take numbers, so the two real ones become 1 and 2.
  EXPECT_EQ(result.Numbers, (std::vector<int>{1, 2}));
  ASSERT_EQ(result.Failed.size(), 1u);
  // A failure is reported under the path exactly as it was passed in.
  EXPECT_EQ(result.Failed[0].first, files_ / "missing.bin");
  EXPECT_EQ(Names(node), (std::vector<std::string>{"a.txt", G("图.png")}));
  EXPECT_TRUE(node->Info()->AdjunctChanged);
  EXPECT_EQ(node->Info()->AdjunctSize, 1);
  // The server had no container for this node, so adding starts a new local one without fetching.
  EXPECT_EQ(link_.Count("GETDBADJUCT"), 0) << "the server had none: nothing to fetch";

  // The save uploads the local container, and server_.Containers then holds what was sent.
  ASSERT_TRUE(session_->SaveCurrentNode());
  TAdjunctContainer sent(server_.Containers["2"]);
  ASSERT_EQ(sent.List().size(), 2u);
  std::string data;
  ASSERT_TRUE(sent.ReadData(2, data));
  EXPECT_EQ(data, "\x89PNG");
  // A successful upload clears the changed flag.
  EXPECT_FALSE(node->Info()->AdjunctChanged);
}

// When the user declines to keep a failed upload, the local container is dropped. The next
// addition must then build on the server's container, not on an empty one.
TEST_F(NodeAdjunctsTest, ADeclinedFailedUploadNeverLetsTheNextAdditionDropTheServersAttachments) {
  server_.Containers["2"] = Container({{1, "old.txt", "server's"}});
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  TTreeNode* node = Node("2");
  ASSERT_EQ(Names(node), std::vector<std::string>{"old.txt"});
  // The local container now holds "old.txt" and "new.txt".
  ASSERT_EQ(adjuncts_->AddFiles(node, {File("new.txt", "mine")}, false).Numbers.size(), 1u);

  // The fake server now fails SETDBADJUCT, so the save's upload fails.
  server_.Fail["SETDBADJUCT"] = -1;
  // The path is kept to check afterwards that its file is deleted.
  const AnsiString local = node->Info()->AdjunctFile;
  prompter_.Answers = {platform::IDNO};  // do not keep the failed upload
  // The result is not checked, because the upload is meant to fail.
  session_->SaveCurrentNode();
  EXPECT_TRUE(node->Info()->AdjunctFile.empty()) << "the declined container is cleared";
  EXPECT_FALSE(platform::FileExists(local)) << "and its file deleted";
  EXPECT_FALSE(node->Info()->AdjunctChanged);

  server_.Fail.clear();
  // Clearing the log makes the count below cover only this addition.
  ClearLog();
  // With no local container left, AddFiles fetches the server's first, so "next.txt" joins
  // "old.txt" instead of replacing it.
  ASSERT_EQ(adjuncts_->AddFiles(node, {File("next.txt", "later")}, false).Numbers.size(), 1u);
  EXPECT_EQ(link_.Count("GETDBADJUCT"), 1) << "the server's container is fetched first";
  EXPECT_EQ(Names(node), (std::vector<std::string>{"old.txt", "next.txt"}));
  ASSERT_TRUE(session_->SaveCurrentNode());
  TAdjunctContainer stored(server_.Containers["2"]);
  ASSERT_EQ(stored.List().size(), 2u);
  EXPECT_EQ(stored.List()[0].Name, "old.txt") << "the server's attachment survives";
}

// Entering a node again lists its attachments as the server has them now:
// another user's change made since the last visit shows (even one that
// keeps the container's size), and this user's unsent changes stay, merged
// over it, and go with the next save. Choosing the server's drops them.
TEST_F(NodeAdjunctsTest, EnteringANodeAgainShowsAnotherUsersChangeAndKeepsThisUsersUnsentOnes) {
  server_.Containers["2"] = Container({{1, "a.txt", "server's"}});
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  TTreeNode* node = Node("2");
  // The test expects the first visit to list the server's one entry.
  ASSERT_EQ(Names(node), std::vector<std::string>{"a.txt"});

  // Renamed by another user: the container keeps its size.
  ASSERT_TRUE(Select("7"));
  // "a.txt" and "b.txt" are the same length and the data is the same, so the container text stays
  // the same size.
  server_.Containers["2"] = Container({{1, "b.txt", "server's"}});
  ASSERT_TRUE(Select("2"));
  EXPECT_EQ(Names(node), std::vector<std::string>{"b.txt"});
  // A change fetched from the server is not a local change, so nothing is pending.
  EXPECT_FALSE(node->Info()->AdjunctChanged);

  // This user adds a file; its upload fails on leaving and is kept.
  ASSERT_EQ(adjuncts_->AddFiles(node, {File("mine.txt", "mine")}, false).Numbers.size(), 1u);
  server_.Fail["SETDBADJUCT"] = -1;
  prompter_.Answers = {platform::IDYES};  // keep it for later
  // Leaving the node saves it, the upload fails, and the IDYES answer keeps the local change.
  ASSERT_TRUE(Select("7"));
  ASSERT_TRUE(node->Info()->AdjunctChanged);
  server_.Fail.clear();
  // Meanwhile the other user adds one.
  server_.Containers["2"] = Container({{1, "b.txt", "server's"}, {2, "theirs.txt", "other"}});

  ClearLog();
  prompter_.Answers = {platform::IDYES, platform::IDOK};  // the kept data; the merge box
  ASSERT_TRUE(Select("2"));
  // Entering only fetches and merges. The merged result waits for a save.
  EXPECT_EQ(link_.Count("SETDBADJUCT"), 0) << "nothing is sent by entering";
  auto names = Names(node);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b.txt", "mine.txt", "theirs.txt"}));
  EXPECT_TRUE(node->Info()->AdjunctChanged) << "this user's change is still to be sent";
  // The second prompt is the merge box. Its text, turned into UTF-8, must contain the quoted
  // phrase.
  ASSERT_GE(prompter_.Asked.size(), 2u);
  EXPECT_NE(platform::AnsiToUtf8(prompter_.Asked[1].Text).find("在您保存时更新到服务器"),
            std::string::npos);

  // This save sends the merged container with all three names.
  ASSERT_TRUE(session_->SaveCurrentNode());
  EXPECT_FALSE(node->Info()->AdjunctChanged);
  TAdjunctContainer stored(server_.Containers["2"]);
  std::vector<std::string> kept;
  for (const auto& e : stored.List()) kept.push_back(e.Name);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"b.txt", "mine.txt", "theirs.txt"}))
      << "nobody's attachment is lost";

  // Unsent again, and the user takes the server's this time.
  ASSERT_EQ(adjuncts_->AddFiles(node, {File("dropped.txt", "x")}, false).Numbers.size(), 1u);
  server_.Fail["SETDBADJUCT"] = -1;
  prompter_.Answers = {platform::IDYES};
  ASSERT_TRUE(Select("7"));
  server_.Fail.clear();
  prompter_.Answers = {platform::IDNO};  // from the server
  ASSERT_TRUE(Select("2"));
  names = Names(node);
  std::sort(names.begin(), names.end());
  // Choosing the server's copy drops "dropped.txt" and leaves exactly the stored names.
  EXPECT_EQ(names, kept);
  EXPECT_FALSE(node->Info()->AdjunctChanged);
}

TEST_F(NodeAdjunctsTest, AfterADeclinedFirstUploadTheNextAdditionStartsAfresh) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  TTreeNode* node = Node("2");
  ASSERT_EQ(adjuncts_->AddFiles(node, {File("first.txt", "1")}, false).Numbers.size(), 1u);
  server_.Fail["SETDBADJUCT"] = -1;
  // IDNO declines to keep the failed upload, so the local container is dropped.
  prompter_.Answers = {platform::IDNO};
  session_->SaveCurrentNode();
  ASSERT_TRUE(node->Info()->AdjunctFile.empty());
  server_.Fail.clear();
  // The server has none: what it sends is empty, and the new container starts there.
  const auto again = adjuncts_->AddFiles(node, {File("second.txt", "2")}, false);
  EXPECT_EQ(again.Numbers.size(), 1u);
  EXPECT_TRUE(again.Failed.empty());
  // "first.txt" went with the declined container, so only the new file is listed.
  EXPECT_EQ(Names(node), std::vector<std::string>{"second.txt"});
}

TEST_F(NodeAdjunctsTest, NothingIsAddedWhenTheServersAttachmentsCannotBeFetched) {
  server_.Containers["2"] = Container({{1, "old.txt", "server's"}});
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  TTreeNode* node = Node("2");
  node->Info()->AdjunctFile.clear();  // as after a declined upload
  // The fetch now fails. The IDOK answers the message box that failure brings up.
  server_.Fail["GETDBADJUCT"] = -1;
  prompter_.Answers = {platform::IDOK};
  // Adding without the server's entries would lose "old.txt" at the next save, so nothing is added
  // and the file is reported as failed.
  const auto result = adjuncts_->AddFiles(node, {File("new.txt", "mine")}, false);
  EXPECT_TRUE(result.Numbers.empty());
  EXPECT_EQ(result.Failed.size(), 1u);
  EXPECT_TRUE(node->Info()->AdjunctFile.empty()) << "no empty container was started";
  EXPECT_FALSE(node->Info()->AdjunctChanged);
}

// The test expects node 3 to refuse every change while still listing its attachments.
TEST_F(NodeAdjunctsTest, AReadOnlyNodeOrSwitchKeepsTheAttachmentsAsTheyAre) {
  server_.Containers["3"] = Container({{1, "a.txt", "x"}});
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("3"));
  TTreeNode* node = Node("3");
  EXPECT_EQ(Names(node), std::vector<std::string>{"a.txt"}) << "listed and readable";
  // Each changing call reports that nothing was done: no numbers, a count of 0, false, and 0.
  EXPECT_TRUE(adjuncts_->AddFiles(node, {File("b.txt", "y")}, false).Numbers.empty());
  EXPECT_EQ(adjuncts_->Remove(node, {1}), 0);
  EXPECT_FALSE(adjuncts_->Rename(node, 1, "c.txt"));
  EXPECT_EQ(adjuncts_->TakeBack(node, 1, File("a.txt", "z")), 0);
  EXPECT_FALSE(node->Info()->AdjunctChanged);

  ASSERT_TRUE(Select("2"));
  // Once the read-only switch is set, even node 2, which accepted additions above, refuses them.
  session_->SetReadOnlySwitch(true);
  EXPECT_TRUE(adjuncts_->AddFiles(Node("2"), {File("b.txt", "y")}, false).Numbers.empty());
}

TEST_F(NodeAdjunctsTest, DeletingAndRenamingWorkOnEntryNumbersAndSanitiseTypedNames) {
  server_.Containers["2"] = Container({{1, "Report.doc", "upper"}, {2, "report.doc", "lower"},
                                       {3, "c.txt", "c"}});
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  TTreeNode* node = Node("2");
  // Remove takes entry numbers and returns how many entries it removed.
  EXPECT_EQ(adjuncts_->Remove(node, {2}), 1);
  EXPECT_EQ(Names(node), (std::vector<std::string>{"Report.doc", "c.txt"}))
      << "the entry chosen goes, not the first of a name that differs only in case";
  EXPECT_TRUE(node->Info()->AdjunctChanged);

  AnsiString error;
  // The typed name loses its folder parts and line breaks before it is used. A true result with
  // error streamed shows why if it fails.
  EXPECT_TRUE(adjuncts_->Rename(node, 3, "../../evil\r\n.txt", &error)) << error;
  // The renamed entry is still second in the list.
  const std::string renamed = Names(node)[1];
  EXPECT_EQ(renamed.find('/'), std::string::npos);
  EXPECT_EQ(renamed.find('\n'), std::string::npos);
  // "REPORT.DOC" clashes with "Report.doc" in all but letter case, so the rename is refused and an
  // error text is set.
  EXPECT_FALSE(adjuncts_->Rename(node, 3, "REPORT.DOC", &error)) << "the name is taken";
  EXPECT_FALSE(error.empty());
  // A name of spaces only leaves nothing usable after cleaning.
  EXPECT_FALSE(adjuncts_->Rename(node, 3, "   ", &error)) << "nothing usable is left";
  // The refused renames left the cleaned name in place.
  EXPECT_EQ(Names(node)[1], renamed);
}

TEST_F(NodeAdjunctsTest, SavingSeveralAsksBeforeReplacingAndStaysInTheChosenFolder) {
  server_.Containers["2"] = Container({{1, "a.txt", "A1"}, {2, "b.txt", "B2"},
                                       {3, "../escape.txt", "E3"}, {4, "..", "D4"},
                                       {5, "c.txt", "C5"}});
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  TTreeNode* node = Node("2");
  TempDir out;
  const std::string folder = out / "chosen";
  std::filesystem::create_directory(folder);
  // "b.txt" and "c.txt" already exist, so saving those two must ask first.
  WriteFile(folder + "/b.txt", "keep me");
  WriteFile(folder + "/c.txt", "old c");

  std::vector<std::string> asked;
  // The answers are taken in order: skip "b.txt", then replace "c.txt".
  std::deque<TReplaceAnswer> answers = {TReplaceAnswer::kSkip, TReplaceAnswer::kReplace};
  // The callback records each name it is asked about and returns the next answer in the queue.
  const auto result = adjuncts_->SaveToFolder(node, {1, 2, 3, 4, 5}, folder,
                                              [&](const AnsiString& name) {
                                                asked.push_back(name);
                                                const auto a = answers.front();
                                                answers.pop_front();
                                                return a;
                                              });
  // Only names already in the folder are asked about, in entry order.
  EXPECT_EQ(asked, (std::vector<std::string>{"b.txt", "c.txt"}));
  // Three files are written: "a.txt", "c.txt", and entry 3 without its folder part. "b.txt" is
  // skipped, and ".." fails.
  EXPECT_EQ(result.Written, 3);
  EXPECT_EQ(result.Failed, std::vector<std::string>{".."});
  EXPECT_EQ(ReadFile(folder + "/a.txt"), "A1");
  EXPECT_EQ(ReadFile(folder + "/b.txt"), "keep me") << "declined: not replaced";
  EXPECT_EQ(ReadFile(folder + "/c.txt"), "C5");
  // Entry 3 lands inside the chosen folder, not above it.
  EXPECT_FALSE(std::filesystem::exists(out / "escape.txt")) << "nothing outside the folder";
  std::size_t files = 0;
  for (const auto& f : std::filesystem::directory_iterator(folder)) {
    ++files;
    EXPECT_TRUE(f.is_regular_file()) << f.path();
  }
  // The four files are "a.txt", "b.txt", "c.txt" and entry 3 under a name with no folder part.
  // Nothing is a link or a subfolder.
  EXPECT_EQ(files, 4u);

  // "a.txt" now exists from the first run, so the first question is about it. Stopping there
  // writes nothing and asks nothing more.
  answers = {TReplaceAnswer::kStopAll};
  asked.clear();
  const auto stopped = adjuncts_->SaveToFolder(node, {1, 5}, folder, [&](const AnsiString& n) {
    asked.push_back(n);
    const auto a = answers.front();
    answers.pop_front();
    return a;
  });
  EXPECT_TRUE(stopped.Stopped);
  EXPECT_EQ(stopped.Written, 0);
  EXPECT_EQ(asked.size(), 1u);
}

TEST_F(NodeAdjunctsTest, OpenedAndShownAttachmentsStayInTheClientsFolders) {
  // Entry 4's name is one the checks after the loop guard against: exporting it must not overwrite
  // the node's container file.
  server_.Containers["2"] = Container(
      {{1, "../../outside.txt", "O"}, {2, "HtmlFiles/x.png", "P"}, {3, "pic.PNG", "Q"},
       {4, "QuillAdjuncttemp.dat", "R"}});
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  TTreeNode* node = Node("2");
  const std::string work = session_->TempDir().Path();
  // The container path is kept to confirm afterwards that the file is still there.
  const AnsiString container = node->Info()->AdjunctFile;
  // Each export lands directly in OpenedFolder: the path starts with it and its own folder is
  // exactly that folder.
  for (int n : {1, 2, 4}) {
    const AnsiString path = adjuncts_->ExportForOpening(node, n);
    ASSERT_FALSE(path.empty()) << n;
    EXPECT_EQ(path.rfind(adjuncts_->OpenedFolder(node), 0), 0u) << path;
    EXPECT_EQ(platform::ExtractFilePath(path), adjuncts_->OpenedFolder(node)) << path;
  }
  EXPECT_EQ(Data(node, 1), "O") << "the container itself was not overwritten";
  EXPECT_TRUE(platform::FileExists(container));

  // ExportToPageFolder returns 2 for entries 2 and 3, the pictures.
  EXPECT_EQ(adjuncts_->ExportToPageFolder(node, 2), 2) << "the pictures";
  std::vector<std::string> shown;
  for (const auto& f : std::filesystem::directory_iterator(adjuncts_->PageFolder(node)))
    shown.push_back(f.path().filename().string());
  std::sort(shown.begin(), shown.end());
  // The folder part of "HtmlFiles/x.png" becomes an underscore instead of a subfolder.
  EXPECT_EQ(shown, (std::vector<std::string>{"HtmlFiles_x.png", "pic.PNG"}));
  // The session's work folder does not start with the test's file folder, so the checks above
  // looked at the client's own folders.
  EXPECT_EQ(work.rfind(std::string(files_.path()), 0), std::string::npos);
}

TEST_F(NodeAdjunctsTest, AFileEditedOutsideComesBackWithItsNameAndType) {
  server_.Containers["6"] = Container({{1, "style.css", "old"}});
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("6"));
  TTreeNode* page = Node("6");
  // A page file of the HTML node and a plain one.
  const auto added = adjuncts_->AddFiles(page, {File("index.htm", "<p>")}, true);
  ASSERT_EQ(added.Numbers, std::vector<int>{2});

  const AnsiString opened = adjuncts_->ExportForOpening(page, 2);
  WriteFile(opened, "<p>edited");
  // The edited file comes back as a new entry 3 at the end, keeping the name and page type.
  const int back = adjuncts_->TakeBack(page, 2, opened);
  ASSERT_EQ(back, 3);
  auto entries = adjuncts_->List(page);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].Name, "index.htm");
  EXPECT_EQ(entries[1].TypeText, "1") << "a page file stays a page file";
  EXPECT_EQ(Data(page, 3), "<p>edited");

  const AnsiString css = adjuncts_->ExportForOpening(page, 1);
  WriteFile(css, "new");
  // "style.css" comes back as 4 and keeps type "0".
  ASSERT_EQ(adjuncts_->TakeBack(page, 1, css), 4);
  entries = adjuncts_->List(page);
  EXPECT_EQ(entries.back().Name, "style.css");
  EXPECT_EQ(entries.back().TypeText, "0") << "and a plain file stays plain";
}

// TakeBackByName looks for the entry with the saved file's whole name. A case variant is used only
// when it is the single one.
TEST_F(NodeAdjunctsTest, APageSavedByTheViewReplacesTheAttachmentOfItsWholeName) {
  server_.Containers["6"] =
      Container({{1, "script.js.bak", "b"}, {2, "Script.js", "S"}, {3, "script.js", "s"},
                 {4, "other.js", "o"}});
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("6"));
  TTreeNode* page = Node("6");
  const std::string dir = files_ / "view";
  std::filesystem::create_directory(dir);
  WriteFile(dir + "/script.js", "patched");
  // "script.js" exactly matches entry 3, which comes back as number 5.
  EXPECT_EQ(adjuncts_->TakeBackByName(page, dir + "/script.js"), 5);
  EXPECT_EQ(Data(page, 1), "b") << "a name that merely begins alike is left alone";
  EXPECT_EQ(Data(page, 2), "S") << "so is the one that differs in case";
  EXPECT_EQ(Data(page, 5), "patched");
  EXPECT_EQ(adjuncts_->List(page).back().Name, "script.js") << "its name is kept as it was";

  WriteFile(dir + "/SCRIPT.JS", "which?");
  // With no exact match, "Script.js" and the new entry 5 "script.js" are both case variants, so
  // nothing is taken back.
  EXPECT_EQ(adjuncts_->TakeBackByName(page, dir + "/SCRIPT.JS"), 0) << "two candidates";
  WriteFile(dir + "/OTHER.JS", "one");
  // "other.js" is the only case variant, so it is replaced as 6 and keeps its stored spelling.
  EXPECT_EQ(adjuncts_->TakeBackByName(page, dir + "/OTHER.JS"), 6);
  EXPECT_EQ(Data(page, 6), "one");
  EXPECT_EQ(adjuncts_->List(page).back().Name, "other.js");
}

// A held file reached by another spelling of its path is the held file: a
// save over it (one attachment to a path, or several into a folder) asks
// the held file's question whichever way the path reaches it, and keeping
// both leaves the edits where they are.
struct TSpelling {
  // name labels the parameter in test names. Either builder may be null, which means that spelling
  // has no form of that kind.
  const char* name;
  // The path (file) or folder (folder) that reaches the held file, made in
  // `scratch` where it needs a link.
  std::function<std::string(const std::string& held, const std::string& scratch)> file;
  std::function<std::string(const std::string& held, const std::string& scratch)> folder;
};

// Lets gtest print a parameter as its name instead of its bytes.
void PrintTo(const TSpelling& s, std::ostream* os) {
  *os << s.name;
}

// The spellings below append "./" or "/" straight to this, so they rely on it ending in a path
// delimiter.
std::string FolderOf(const std::string& held) {
  return platform::ExtractFilePath(held);
}
std::string FolderLink(const std::string& held, const std::string& scratch) {
  // The link goes into scratch and points at the held file's folder, given without its trailing
  // delimiter.
  const std::string link = scratch + "/folder-link";
  std::filesystem::create_directory_symlink(platform::ExcludeTrailingPathDelimiter(FolderOf(held)),
                                            link);
  return link;
}

// FileLink and HardLink have only a file form and are skipped when saving to a folder. Each link
// is named "Report.doc", like the entry.
const TSpelling kSpellings[] = {
    {"FileLink",
     [](const std::string& held, const std::string& scratch) {
       const std::string link = scratch + "/Report.doc";
       std::filesystem::create_symlink(held, link);
       return link;
     },
     nullptr},
    {"HardLink",
     [](const std::string& held, const std::string& scratch) {
       const std::string link = scratch + "/Report.doc";
       std::filesystem::create_hard_link(held, link);
       return link;
     },
     nullptr},
    {"FolderLink",
     [](const std::string& held, const std::string& scratch) {
       // The file form reaches the held file through the folder link.
       return FolderLink(held, scratch) + "/Report.doc";
     },
     [](const std::string& held, const std::string& scratch) { return FolderLink(held, scratch); }},
    {"DotStep",
     [](const std::string& held, const std::string&) { return FolderOf(held) + "./Report.doc"; },
     [](const std::string& held, const std::string&) { return FolderOf(held) + "."; }},
    {"DoubledSlash",
     [](const std::string& held, const std::string&) { return FolderOf(held) + "/Report.doc"; },
     [](const std::string& held, const std::string&) { return FolderOf(held) + "/"; }},
    {"UpAndBack",
     [](const std::string& held, const std::string&) {
       // The path goes up one level and back into the same folder by name.
       const std::string dir = platform::ExcludeTrailingPathDelimiter(FolderOf(held));
       return dir + "/../" + platform::ExtractFileName(dir) + "/Report.doc";
     },
     [](const std::string& held, const std::string&) {
       const std::string dir = platform::ExcludeTrailingPathDelimiter(FolderOf(held));
       return dir + "/../" + platform::ExtractFileName(dir);
     }},
};

// kExport saves one attachment to a given path. kSaveToFolder saves several into a folder.
enum class THeldRoad { kExport, kSaveToFolder };

// Each test runs once for every mix of spelling, road and answer to the held file's question.
class HeldSpellingTest
    : public NodeAdjunctsTest,
      public ::testing::WithParamInterface<std::tuple<TSpelling, THeldRoad, THeldAnswer>> {};

TEST_P(HeldSpellingTest, EverySpellingOfAHeldFilesPathAsksTheHeldFilesQuestion) {
  const auto& [spelling, road, answer] = GetParam();
  // Spellings without a folder form cannot be used for the folder road.
  if (road == THeldRoad::kSaveToFolder && !spelling.folder) GTEST_SKIP() << "a file's own spelling";
  server_.Containers["2"] = Container({{1, "Report.doc", "stored"}, {2, "b.txt", "B"}});
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  TTreeNode* node = Node("2");
  // Opened in its program, edited there, and still held.
  const std::string held = adjuncts_->ExportForOpening(node, 1);
  ASSERT_FALSE(held.empty());
  // Hold marks the exported path as held for "Report.doc", so a later save over it must ask the
  // held file's question.
  adjuncts_->Hold(held, "Report.doc");
  WriteFile(held, "my edits");

  std::vector<THeldQuestion> questions;
  // The init-capture copies the structured binding, which a lambda cannot capture by name before
  // C++20.
  adjuncts_->AskHeld = [&, answer = answer](const THeldQuestion& q) {
    questions.push_back(q);
    return answer;
  };
  std::vector<std::string> plainQuestions;
  // This always replaces and records each call, so the test can show it was never asked.
  const auto askReplace = [&](const AnsiString& name) {
    plainQuestions.push_back(name);
    return TReplaceAnswer::kReplace;
  };
  TempDir scratch;
  TWrittenFile written;
  // written reports where Export actually wrote and whether it wrote a copy.
  if (road == THeldRoad::kExport) {
    ASSERT_TRUE(adjuncts_->Export(node, 1, spelling.file(held, scratch.path()), &written));
  } else {
    const auto result =
        adjuncts_->SaveToFolder(node, {1, 2}, spelling.folder(held, scratch.path()), askReplace);
    EXPECT_TRUE(result.Failed.empty());
    // TookBack is set only when the user took the held file's edits back.
    EXPECT_EQ(result.TookBack, answer == THeldAnswer::kTakeBack);
  }
  ASSERT_EQ(questions.size(), 1u) << "the held file's question, whatever the spelling";
  EXPECT_EQ(questions[0].Path, held) << "it names the held file";
  EXPECT_EQ(questions[0].Owner, "Report.doc");
  EXPECT_TRUE(questions[0].CanTakeBack);
  EXPECT_TRUE(plainQuestions.empty()) << "not the plain question as well";
  EXPECT_EQ(ReadFile(held), "my edits") << "the edits are never written over";
  EXPECT_TRUE(session_->TempDir().Held(held));
  const auto entries = adjuncts_->List(node);
  // The entry is looked up by name because taking back gives it a new number.
  const auto report = std::find_if(entries.begin(), entries.end(),
                                   [](const TAdjunctInfo& e) { return e.Name == "Report.doc"; });
  ASSERT_NE(report, entries.end());
  // Taking back stores the edits. Keeping both leaves the stored bytes.
  EXPECT_EQ(Data(node, report->Number), answer == THeldAnswer::kTakeBack ? "my edits" : "stored");
  // Keeping both on export writes the stored bytes to a copy whose name holds "(2)", beside the
  // held file.
  if (road == THeldRoad::kExport && answer == THeldAnswer::kKeepBoth) {
    EXPECT_TRUE(written.Copy);
    EXPECT_EQ(ReadFile(written.Path), "stored");
    EXPECT_NE(platform::ExtractFileName(written.Path).find("(2)"), std::string::npos);
  }
}

// This gives 6 spellings × 2 roads × 2 answers, 24 cases, of which the 4 folder-road cases of
// FileLink and HardLink skip.
INSTANTIATE_TEST_SUITE_P(
    SpellingsAndRoads, HeldSpellingTest,
    ::testing::Combine(::testing::ValuesIn(kSpellings),
                       ::testing::Values(THeldRoad::kExport, THeldRoad::kSaveToFolder),
                       ::testing::Values(THeldAnswer::kKeepBoth, THeldAnswer::kTakeBack)),
    [](const auto& info) {
      // For example "DotStep_Export_TakeBack".
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == THeldRoad::kExport ? "_Export" : "_SaveToFolder") +
             (std::get<2>(info.param) == THeldAnswer::kKeepBoth ? "_KeepBoth" : "_TakeBack");
    });

// PageRefersTo returns one flag for each name given. A name counts only as the whole file name in
// an address (src, url(), srcset), in any letter case and after a "./" or a backslash folder part.
// It does not count in text between tags or as the end of a longer name.
TEST(AdjunctRulesTest, APageRefersToTheFilesItsAddressesName) {
  const std::string picture = G("图片.png");
  struct Case {
    std::string page;
    bool refers;
  } cases[] = {
      {"<img src=\"a.png\">", true},
      {"<img src='A.PNG'>", true},  // letter case
      {"<img src=a.png>", true},    // unquoted
      {"<img src=\"./a.png\">", true},
      {"<img src=\"pics\\a.png\">", true},
      {"background: url(a.png)", true},
      {"srcset=\"b.png 1x, a.png 2x\"", true},
      {"<p>a.png</p>", false},            // text between tags
      {"<img src=\"data.png\">", false},  // another name that ends alike
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PageRefersTo(c.page, {"a.png"}), std::vector<bool>{c.refers}) << c.page;
  // A name outside ASCII as the page's own set writes it, or %-escaped.
  EXPECT_EQ(PageRefersTo("<img src=\"" + picture + "\">", {picture, "a.png"}),
            (std::vector<bool>{true, false}));
  // The same name written in UTF-8 in the page also matches.
  EXPECT_EQ(PageRefersTo("<img src=\"" + platform::AnsiToUtf8(picture) + "\">", {picture}),
            std::vector<bool>{true});
  EXPECT_EQ(PageRefersTo("<img src=\"%E5%9B%BE%E7%89%87.png\">", {picture}),
            std::vector<bool>{true});
  // An escaped space in the address matches a real space in the name.
  EXPECT_EQ(PageRefersTo("<img src=\"my%20pic.png\">", {"my pic.png"}), std::vector<bool>{true});
}

// SameFile resolves links, "." and ".." steps and doubled slashes before comparing. A file that is
// not there is compared by its resolved folder and name.
TEST(AdjunctRulesTest, SameFileComparesTheFileNotThePathsText) {
  TempDir dir;
  const std::string a = dir / "a.txt";
  WriteFile(a, "x");
  std::filesystem::create_directory(dir / "sub");
  // "sub/up" links back to dir, so "sub/up/a.txt" reaches "a.txt".
  std::filesystem::create_symlink(a, dir / "link.txt");
  std::filesystem::create_directory_symlink(dir.path(), dir / "sub/up");
  struct Case {
    std::string other;
    bool same;
  } cases[] = {
      {a, true},
      {dir / "link.txt", true},
      {dir.path() + "/./a.txt", true},
      {dir.path() + "//a.txt", true},
      {dir / "sub/../a.txt", true},
      {dir / "sub/up/a.txt", true},
      {dir / "A.txt", false},
      {dir / "sub/a.txt", false},  // not there
      {"", false},
  };
  // The test expects a name that differs in letter case to be another file, and an empty path
  // never to match.
  for (const auto& c : cases) EXPECT_EQ(SameFile(a, c.other), c.same) << c.other;
  // Files not there yet: by their folders and names.
  EXPECT_TRUE(SameFile(dir / "new.txt", dir / "sub/up/./new.txt"));
  EXPECT_FALSE(SameFile(dir / "new.txt", dir / "sub/new.txt"));
}

}  // namespace
}  // namespace client::testing
