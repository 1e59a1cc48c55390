/*
 * Offers the changes a previous run kept on disk, because they did not reach the server, one node
 * at a time, and sends, deletes or keeps them according to the user's answer. Run groups the
 * store's files by library and TID, orders each group, and asks. Accepted groups go to SendNode,
 * which fetches the tree list and sends each file according to its kind. When the server reports
 * the node gone, SendNode falls back to SendToNewNode. A Based folder beside the kept files may
 * hold the base each change started from and a copy of the node record; these steer the conflict
 * checks. digest_, askedPassword_ and top_ hold per-node state that SendNode resets.
 */
#include "client/core/UnsentOffer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include "client/core/AdjunctMerge.h"
#include "client/core/ClientTexts.h"
#include "client/core/LibraryTree.h"
#include "client/core/Protocol.h"
#include "foundation/ProtocolWords.h"
#include "foundation/RightsLevel.h"
#include "foundation/RightsText.h"
#include "platform/Paths.h"

namespace client {

namespace {

using platform::IDNO;
using platform::IDYES;
using platform::MB_DEFBUTTON2;
using platform::MB_DEFBUTTON3;
using platform::MB_ICONERROR;
using platform::MB_ICONINFORMATION;
using platform::MB_ICONQUESTION;
using platform::MB_ICONWARNING;
using platform::MB_OK;
using platform::MB_YESNO;
using platform::MB_YESNOCANCEL;

// The kinds a kept file's name may carry, in the order a node's files are sent; the index is what
// KindOrder returns.
const char* const kKinds[] = {"body", "adjuncts", "info", "replaced"};

int KindOrder(const AnsiString& kind) {
  for (int i = 0; i < 4; ++i)
    if (kind == kKinds[i]) return i;
  // A kind not in the table sorts after all four.
  return 4;
}

AnsiString KindText(const AnsiString& kind) {
  if (kind == "body") return A("正文");
  if (kind == "adjuncts") return A("附件");
  if (kind == "replaced") return A("被您覆盖的其他用户的正文");
  // Every kind not tested above, such as info, is shown with the node-information text.
  return A("标题属性");
}

std::filesystem::file_time_type ModifiedAt(const AnsiString& path) {
  std::error_code ec;
  // Errors are absorbed through ec; a file that cannot be read then gets the error time value,
  // which only affects its place among files of the same kind.
  return std::filesystem::last_write_time(platform::ToSysPath(path), ec);
}

}  // namespace

namespace {

// The server's answer that the node does not exist.
bool NodeGone(const TServerReply& reply) {
  // A reply that did not arrive or has no root is never read as gone, so a lost connection is not
  // mistaken for a deleted node.
  return reply.Arrived && reply.HasRoot && reply.ReturnValue == kReplyNodeNotFound;
}

AnsiString BasePath(const AnsiString& keptPath) {
  // Example: the kept file Store/Docs_12_body00a1.rtf has its base at
  // Store/Based/Docs_12_body00a1.rtf and its node record at the same path plus .node.
  return platform::ExtractFilePath(keptPath) + "Based/" + platform::ExtractFileName(keptPath);
}

}  // namespace

bool KeepUnsentBase(const AnsiString& keptPath, const std::string& base) {
  const AnsiString path = BasePath(keptPath);
  // The folder is made first, and failure at either step returns false.
  return platform::ForceDirectories(platform::ExtractFilePath(path)) && WriteFileBytes(path, base);
}

bool ReadUnsentBase(const AnsiString& keptPath, std::string& base) {
  // base is cleared first, so when no base file exists it comes back empty.
  base.clear();
  const AnsiString path = BasePath(keptPath);
  return platform::FileExists(path) && ReadFileBytes(path, base);
}

void DropUnsentBase(const AnsiString& keptPath) {
  // The base and the node record kept beside a file are removed together.
  for (const AnsiString& path : {BasePath(keptPath), BasePath(keptPath) + ".node"})
    if (platform::FileExists(path)) platform::DeleteFile(path);
}

bool KeepUnsentNode(const AnsiString& keptPath, const __TreeNodeInfo& record) {
  const AnsiString path = BasePath(keptPath) + ".node";
  // The record is stored in the payload form NodeInfoPayload builds for requests and is read back
  // with InfoFieldsFromPayload.
  return platform::ForceDirectories(platform::ExtractFilePath(path)) &&
         WriteFileBytes(path, requests::NodeInfoPayload(record));
}

bool ReadUnsentNode(const AnsiString& keptPath, __TreeNodeInfo& record) {
  const AnsiString path = BasePath(keptPath) + ".node";
  std::string payload;
  return platform::FileExists(path) && ReadFileBytes(path, payload) &&
         InfoFieldsFromPayload(payload, record);
}

// Parses names of the form library_TID_kind plus four hex digits, with an optional extension. For
// Docs_12-3_body00a1.rtf, the mark _body is at 9, the digits 00a1 follow, and then comes .rtf with
// no further underscore. Walking left over digits and dashes from 9 stops at 5, where an
// underscore precedes, so TID is 12-3 and Library is Docs.
bool ParseUnsentName(const AnsiString& path, TUnsentItem& item) {
  const AnsiString name = platform::ExtractFileName(path);
  for (const char* kind : kKinds) {
    const AnsiString mark = AnsiString("_") + kind;
    // The search goes from the right and retries further left, so text such as _body inside a
    // library name is tried only after any later occurrence fails.
    for (std::size_t at = name.rfind(mark); at != AnsiString::npos && at > 0;
         at = name.rfind(mark, at - 1)) {
      // The store's number: four hex digits, then the end or the extension.
      const std::size_t hex = at + mark.size();
      if (hex + 4 > name.size()) continue;
      if (!std::all_of(name.begin() + hex, name.begin() + hex + 4,
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        continue;
      const std::size_t rest = hex + 4;
      // After the four digits only the end of the name or an extension without underscores may
      // follow; otherwise this occurrence is not the real mark.
      if (rest != name.size() && (name[rest] != '.' || name.find('_', rest) != AnsiString::npos))
        continue;
      std::size_t tidStart = at;
      while (tidStart > 0 && (std::isdigit(static_cast<unsigned char>(name[tidStart - 1])) ||
                              name[tidStart - 1] == '-'))
        --tidStart;
      // The TID needs at least one character, an underscore right before it, and at least one
      // library character before that.
      if (tidStart == at || tidStart < 2 || name[tidStart - 1] != '_') continue;
      item.Path = path;
      item.Library = name.substr(0, tidStart - 1);
      item.TID = name.substr(tidStart, at - tidStart);
      item.Kind = kind;
      return true;
    }
  }
  return false;
}

TUnsentOffer::TUnsentOffer(IServerLink& link, IPrompter& prompter, TUnsentStore& store,
                           const AnsiString& userName, const AnsiString& serverAddress)
    : link_(link), prompter_(prompter), store_(store), userName_(userName), address_(serverAddress) {}

int TUnsentOffer::Ask(const AnsiString& text, const AnsiString& caption, unsigned type) {
  return prompter_.MessageBox(text, caption, type);
}

TUnsentOfferResult TUnsentOffer::Run() {
  TUnsentOfferResult result;
  // Node by node, in library and node order; each node's files in the order
  // of a save, older before newer.
  std::map<std::pair<AnsiString, AnsiString>, std::vector<TUnsentItem>> nodes;
  // Only names ParseUnsentName accepts are offered; other files in the store are neither counted
  // nor touched.
  for (const AnsiString& path : store_.List()) {
    TUnsentItem item;
    if (ParseUnsentName(path, item)) nodes[{item.Library, item.TID}].push_back(item);
  }
  std::set<AnsiString> written;
  bool serverGone = false;
  for (auto& [key, files] : nodes) {
    // Within a kind, older files come first, and stable_sort keeps the listing order for files
    // with equal times.
    std::stable_sort(files.begin(), files.end(), [](const TUnsentItem& a, const TUnsentItem& b) {
      if (KindOrder(a.Kind) != KindOrder(b.Kind)) return KindOrder(a.Kind) < KindOrder(b.Kind);
      return ModifiedAt(a.Path) < ModifiedAt(b.Path);
    });
    // Once the server could not be reached, the remaining nodes are not asked about and all their
    // files count as kept.
    if (serverGone) {
      result.Kept += static_cast<int>(files.size());
      continue;
    }
    AnsiString what;
    // Each kind's text is listed once, even when several files of that kind are kept.
    for (const TUnsentItem& f : files) {
      const AnsiString t = KindText(f.Kind);
      if (what.find(t) == AnsiString::npos) what += (what.empty() ? "" : A("、")) + t;
    }
    bool replaced = false;
    for (const TUnsentItem& f : files) replaced = replaced || f.Kind == "replaced";
    const AnsiString text =
        A("上次没能更新到服务器的修改还保存在本机：\n数据库：") + key.first + A("\n标题编号：") +
        key.second + A("\n内容：") + what +
        (replaced ? A("\n（“被您覆盖的其他用户的正文”是其他用户保存在服务器上、后来被您选择覆盖的正文，"
                      "发送时它成为数据库回收站中的一个标题。）")
                  : AnsiString()) +
        A("\n\n“是”则现在发送到服务器（服务器上的内容在那以后被其他用户修改过的，会先询问您），"
          "\n“否”则删除这些修改，\n“取消”则继续保存在本机文件夹\n") +
        store_.Folder() + A("\n中，下次启动时再问。");
    // The third button, Cancel, is the default, so pressing Enter keeps everything.
    const int answer =
        Ask(text, A("未更新的修改"), MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON3);
    if (answer == IDYES) {
      const TSend sent = SendNode(files, result);
      // Every outcome except NoServer leaves the library opened by SendNode's tree request, so it
      // is closed at the end.
      if (sent != TSend::NoServer) written.insert(key.first);
      // NoServer stops the offers, and the check at the top of the loop then keeps every later
      // node's files.
      if (sent == TSend::NoServer) serverGone = true;
      continue;
    }
    // No must be confirmed by a second question that defaults to No. After confirmation, each file
    // and its base are deleted, and a file that fails to delete counts as kept.
    if (answer == IDNO &&
        Ask(A("确定要删除这些没有更新到服务器的修改吗？删除后无法恢复。"), A("确认"),
            MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES) {
      for (const TUnsentItem& f : files) {
        DropUnsentBase(f.Path);
        if (platform::DeleteFile(f.Path))
          ++result.Discarded;
        else
          ++result.Kept;
      }
      continue;
    }
    // Cancel, a closed box, or a No withdrawn at the confirmation keeps every file for the next
    // start.
    result.Kept += static_cast<int>(files.size());
  }
  // The client has no library open at start: leave none open on the server.
  for (const AnsiString& library : written)
    link_.Exchange(requests::CloseDb(library, userName_), address_, TServerPort::Request, false);
  return result;
}

TServerReply TUnsentOffer::Exchange(
    const std::function<TRequestMessage(const AnsiString& digest)>& build) {
  // build is called again with the new digest, so each request kind can be retried with the
  // password in place.
  TServerReply reply = link_.Exchange(build(digest_), address_, TServerPort::Request, true);
  // Only the first password refusal during a node's sending leads to a prompt. Later refusals are
  // returned as they are until SendNode resets askedPassword_. A cancelled prompt returns the
  // refusal unchanged, and a digest that was typed stays in use for the node's later requests.
  if (reply.Arrived && reply.HasRoot && reply.ReturnValue == kReplyNodePasswordRefused &&
      !askedPassword_) {
    askedPassword_ = true;
    AnsiString typed;
    if (prompter_.InputBox(kInputPassword, typed)) {
      digest_ = NodePasswordDigest(typed);
      reply = link_.Exchange(build(digest_), address_, TServerPort::Request, true);
    }
  }
  return reply;
}

TUnsentOffer::TSend TUnsentOffer::Judge(const TServerReply& reply) {
  // The link has told the user that the server cannot be reached, or why
  // the answer was not taken.
  if (!reply.Arrived) {
    TellLinkFailure(&prompter_, reply);
    // NoServer makes Run stop offering further nodes.
    return TSend::NoServer;
  }
  // Any non-negative return value counts as done; a negative one is shown with the server's error
  // text, and the files stay kept.
  if (IsAccepted(reply, TAcceptRule::NonNegative)) return TSend::Done;
  Ask(ServerErrorText(reply.ReturnValue) + A("\n\n这些修改继续保存在本机，下次启动时再问。"),
      A("错误"), MB_OK | MB_ICONERROR);
  return TSend::Refused;
}

// Creates a node under the record's parent with the given title, stores bytes as its body, and
// with recycle sends it to the bin. It returns the new TID, or empty if creating or saving fails;
// the result does not depend on the delete's reply.
AnsiString TUnsentOffer::NodeBeside(const TUnsentItem& item, const __TreeNodeInfo& record,
                                    const AnsiString& title, const std::string& bytes,
                                    bool recycle) {
  // Without a parent id there is no place to create the node.
  if (record.ParentID.empty()) return AnsiString();
  // A digest goes along only for a record marked as protected; digest_ holds whatever was typed
  // for this node and may be empty.
  const AnsiString password = record.HasPassword() ? digest_ : AnsiString();
  const TServerReply made = link_.Exchange(
      requests::AddNewTitle(userName_, item.Library, record.ParentID, record.OpenRights, title,
                            password),
      address_, TServerPort::Request, true);
  if (!IsAccepted(made, TAcceptRule::NonNegative, foundation::ADDNEWTITLE)) return AnsiString();
  const AnsiString tid = made.Field("TID");
  if (tid.empty()) return AnsiString();
  const TServerReply saved = link_.Exchange(
      requests::SetDbDoc(item.Library, userName_, tid, bytes, password), address_,
      TServerPort::Request, true);
  if (!IsAccepted(saved, TAcceptRule::NonNegative)) return AnsiString();
  if (recycle)
    link_.Exchange(requests::DeleteTitles(userName_, item.Library, {tid}, {false}), address_,
                   TServerPort::Request, true);
  return tid;
}

TUnsentOffer::TSend TUnsentOffer::SendBody(const TUnsentItem& item, const std::string& mine,
                                           const __TreeNodeInfo* record) {
  std::string baseStamp;
  // For a body, the base file holds a stamp of the body the change started from, and known says
  // whether one exists.
  const bool known = ReadUnsentBase(item.Path, baseStamp);
  const TServerReply current = Exchange([&](const AnsiString& d) {
    return requests::GetDbDoc(userName_, item.Library, item.TID, d);
  });
  if (NodeGone(current)) return TSend::Gone;
  // Every write lands only on the body just read (another save in between:
  // refused, the text stays kept).
  AnsiString base;
  {
    if (const TSend judged = Judge(current); judged != TSend::Done) return judged;
    const std::string theirs = current.Binary();
    base = BodyStamp(theirs);
    // Nothing needs settling when the server already has mine, or when its stamp still matches the
    // kept base stamp, or, with no base known, when its body is empty. Example: with no base file,
    // an empty server body is overwritten at once, while any text on the server leads to the
    // question.
    const bool same =
        theirs == mine || (known ? BodyStamp(theirs) == baseStamp : theirs.empty());
    if (!same) {
      // The node is claimed before the question (the body just read written
      // back): while another user holds it nothing is asked or replaced, and
      // once claimed nobody else saves it while the user decides.
      const TSend claimed = Judge(Exchange([&](const AnsiString& d) {
        return requests::SetDbDoc(item.Library, userName_, item.TID, theirs, d, base);
      }));
      if (claimed != TSend::Done) return claimed;
      const AnsiString title = record ? record->Title : A("编号 ") + item.TID;
      const AnsiString text =
          A("本机保存的标题“") + title + A("”（数据库：") + item.Library + A("，标题编号：") +
          item.TID +
          A("）的正文是在服务器上原来的正文上修改的，而服务器上的正文在那以后已被其他用户修改。\n\n"
            "“是”则用本机的正文覆盖服务器上的正文（服务器上的正文保存为数据库回收站中的标题“") +
          title + A("（被") + userName_ +
          A("覆盖的内容）”，谁都可以从那里取回），\n“否”则把本机的正文保存为同一层的一个新标题“") +
          title + A("（") + userName_ +
          A("的修改）”，服务器上的正文不变，\n“取消”则什么也不发送，本机的正文继续保存，下次启动时再问。");
      const int answer = Ask(text, A("内容已被其他用户修改"),
                             MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON3);
      // No saves mine as a new node beside the original. Without a record there is no parent to
      // put it under, so the result is Refused.
      if (answer == IDNO) {
        if (record &&
            !NodeBeside(item, *record, title + A("（") + userName_ + A("的修改）"), mine, false)
                 .empty())
          return TSend::Done;
        Ask(A("无法把本机的正文保存为新标题，它继续保存在本机，下次启动时再问。"), A("错误"),
            MB_OK | MB_ICONERROR);
        return TSend::Refused;
      }
      // Cancel or a closed box sends nothing and keeps the file.
      if (answer != IDYES) return TSend::Kept;
      // The server's body is copied before anything replaces it.
      AnsiString where;
      // The server's body is first kept as a node in the recycle bin. If that fails, or no record
      // exists, it is saved locally as a replaced file.
      if (record) {
        const AnsiString copy = title + A("（被") + userName_ + A("覆盖的内容）");
        if (!NodeBeside(item, *record, copy, theirs, true).empty())
          where = A("服务器上原来的正文已保存为数据库回收站中的标题“") + copy + A("”。");
      }
      if (where.empty()) {
        // The listing for this run was taken at the start of Run, so a replaced file made here is
        // offered at the next start.
        const AnsiString file = platform::ExtractFilePath(item.Path) + "Based/replaced.tmp";
        AnsiString kept;
        if (platform::ForceDirectories(platform::ExtractFilePath(file)) &&
            WriteFileBytes(file, theirs))
          kept = store_.Keep(file, item.Library, item.TID, "replaced");
        // Without a copy of the other user's body, mine does not overwrite it.
        if (kept.empty()) {
          Ask(A("无法先保存服务器上原来的正文，为免丢失其他用户的内容，本机的正文没有覆盖它；本机的正文继续保存，下次启动时再问。"),
              A("错误"), MB_OK | MB_ICONERROR);
          return TSend::Kept;
        }
        where = A("服务器上原来的正文已保存到本机文件\n") + kept + A("\n中，下次启动时会提示您。");
      }
      const TSend sent = Judge(Exchange([&](const AnsiString& d) {
        return requests::SetDbDoc(item.Library, userName_, item.TID, mine, d, base);
      }));
      // The message tells three outcomes apart: written, refused, or uncertain (any other result).
      // It always adds where the old body went.
      Ask((sent == TSend::Done      ? A("本机的正文已保存到服务器上。\n")
           : sent == TSend::Refused ? A("本机的正文没有覆盖服务器上的正文。\n")
                                    : A("不能确定本机的正文是否已覆盖服务器上的正文。\n")) +
              where,
          A("提示"), MB_OK | MB_ICONINFORMATION);
      return sent;
    }
  }
  // When nothing needed settling, mine is written with the stamp of the body just read.
  return Judge(Exchange([&](const AnsiString& d) {
    return requests::SetDbDoc(item.Library, userName_, item.TID, mine, d, base);
  }));
}

TUnsentOffer::TSend TUnsentOffer::SendAdjuncts(const TUnsentItem& item, const std::string& mine,
                                               const __TreeNodeInfo* record) {
  std::string base;
  // For adjuncts, the base file holds the whole adjunct data as it was, because the merge takes it
  // as its base.
  const bool known = ReadUnsentBase(item.Path, base);
  const TServerReply current = Exchange([&](const AnsiString& d) {
    return requests::GetDbAdjunct(userName_, item.Library, item.TID, d);
  });
  if (NodeGone(current)) return TSend::Gone;
  if (const TSend judged = Judge(current); judged != TSend::Done) return judged;
  const std::string theirs = current.Binary();
  // The adjuncts count as unchanged when the server's stamp still equals the base's, or, with no
  // base, when the server has none.
  const bool unchanged = known ? BodyStamp(theirs) == BodyStamp(base) : theirs.empty();
  std::string bytes = mine;
  TAdjunctMergeReport report;
  bool merged = false;
  // A merge happens only when the server moved on and differs from mine; with no base, the merge
  // is given nullptr as its base.
  if (!unchanged && theirs != mine) {
    if (!MergeAdjuncts(known ? &base : nullptr, mine, theirs, bytes, report)) {
      Ask(A("服务器上的附件已被其他用户修改，但附件数据已损坏，无法合并；本机的附件继续保存，下次启动时再问。"),
          A("错误"), MB_OK | MB_ICONERROR);
      return TSend::Refused;
    }
    merged = true;
  }
  const TSend sent = Judge(Exchange([&](const AnsiString& d) {
    // The stamp passed is that of the adjuncts just read, as with the body.
    return requests::SetDbAdjunct(item.Library, userName_, item.TID, bytes, d, BodyStamp(theirs));
  }));
  // The merge report is shown only after the merged data was accepted.
  if (sent == TSend::Done && merged)
    Ask(AdjunctMergeText(record ? record->Title : A("编号 ") + item.TID, report), A("附件已合并"),
        MB_OK | MB_ICONINFORMATION);
  return sent;
}

TUnsentOffer::TSend TUnsentOffer::SendInfo(const TUnsentItem& item, const std::string& payload,
                                           const __TreeNodeInfo* record) {
  std::string toSend = payload, present;
  __TreeNodeInfo mine;
  // Without a record from the tree list, or with a payload that does not parse, the kept payload
  // is sent as it is, with an empty present record.
  if (record && InfoFieldsFromPayload(payload, mine)) {
    // Over the server's present record: its place (parent, recycle bin) is
    // never undone, nor another user's change of a field this user left,
    // also one that lands after the record was read.
    __TreeNodeInfo now = *record;
    present = requests::NodeInfoPayload(now);
    std::string basePayload;
    __TreeNodeInfo base;
    // With a readable base, only the fields this user changed from the base are laid over the
    // server's record. Without one, every field InfoFieldsOf takes from mine is set on it.
    if (ReadUnsentBase(item.Path, basePayload) && InfoFieldsFromPayload(basePayload, base))
      OverlayInfoChanges(InfoFieldsOf(base), mine, now);
    else
      SetInfoFields(now, InfoFieldsOf(mine));
    toSend = requests::NodeInfoPayload(now);
  }
  const TServerReply reply = Exchange([&](const AnsiString& d) {
    return requests::SetNodeInfo(item.Library, userName_, item.TID, toSend, d, present);
  });
  if (NodeGone(reply)) return TSend::Gone;
  return Judge(reply);
}

TUnsentOffer::TSend TUnsentOffer::SendReplaced(const TUnsentItem& item, const std::string& bytes,
                                               const __TreeNodeInfo* record) {
  // Of a node deleted for good: the copy goes through the library's first
  // node into the recycle bin all the same.
  __TreeNodeInfo underTop;
  // With no record, the copy goes under the library's first node, titled after the old TID, and
  // NodeBeside then sends it to the bin.
  if (!record && !top_.TID.empty()) {
    underTop.ParentID = top_.TID;
    underTop.Title = A("编号 ") + item.TID;
    record = &underTop;
  }
  if (record) {
    const AnsiString title = record->Title + A("（被") + userName_ + A("覆盖的内容）");
    if (!NodeBeside(item, *record, title, bytes, true).empty()) {
      Ask(A("被覆盖的正文已保存为数据库回收站中的标题“") + title + A("”。"), A("提示"),
          MB_OK | MB_ICONINFORMATION);
      return TSend::Done;
    }
  }
  // This is reached when there is neither a record nor a top node, or when making the node failed.
  Ask(A("无法把被覆盖的正文保存到服务器上（标题编号：") + item.TID +
          A("），它继续保存在本机，下次启动时再问。"),
      A("错误"), MB_OK | MB_ICONERROR);
  return TSend::Refused;
}

TUnsentOffer::TSend TUnsentOffer::SendNode(const std::vector<TUnsentItem>& files,
                                           TUnsentOfferResult& result) {
  // The password state is per node, so a digest typed for one node is not tried on the next.
  digest_.clear();
  askedPassword_ = false;
  // The library's tree list opens it for this user on the server and tells
  // the node's present record.
  const TServerReply tree =
      link_.Exchange(requests::GetDbTree(userName_, files.front().Library), address_,
                     TServerPort::Request, true);
  if (!tree.Arrived) {
    TellLinkFailure(&prompter_, tree);
    result.Kept += static_cast<int>(files.size());
    return TSend::NoServer;
  }
  TLibraryTree library;
  const __TreeNodeInfo* record = nullptr;
  top_ = __TreeNodeInfo();
  // A tree list that fails to load leaves record null and top_ empty. The sends then go without
  // the node's record, and a gone node cannot be remade.
  if (IsAccepted(tree, TAcceptRule::NonNegative, foundation::GETDBTREE) && tree.HasBinary() &&
      library.LoadTreeFile(tree.Binary(), UserID)) {
    if (TTreeNode* n = library.FindNodeByTID(files.front().TID)) record = n->Info();
    if (TTreeNode* first = library.FirstNode(); first && first->Info()) top_ = *first->Info();
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const TUnsentItem& f = files[i];
    std::string bytes;
    // An unreadable file stops this node, and it and every later file of the node count as kept.
    if (!ReadFileBytes(f.Path, bytes)) {
      Ask(A("无法读取本机保存的修改：\n") + f.Path, A("错误"), MB_OK | MB_ICONERROR);
      result.Kept += static_cast<int>(files.size() - i);
      return TSend::Refused;
    }
    TSend sent;
    if (f.Kind == "body")
      sent = SendBody(f, bytes, record);
    else if (f.Kind == "adjuncts")
      sent = SendAdjuncts(f, bytes, record);
    else if (f.Kind == "info")
      sent = SendInfo(f, bytes, record);
    else
      sent = SendReplaced(f, bytes, record);
    // Gone hands this file and all later ones to SendToNewNode; files already sent stay sent.
    if (sent == TSend::Gone) return SendToNewNode(files, i, record, result);
    if (sent != TSend::Done) {
      result.Kept += static_cast<int>(files.size() - i);
      return sent;
    }
    // The base goes only after the server took the file, and a file that will not delete is
    // counted as kept.
    DropUnsentBase(f.Path);
    if (platform::DeleteFile(f.Path))
      ++result.Sent;
    else
      ++result.Kept;
  }
  return TSend::Done;
}

TUnsentOffer::TSend TUnsentOffer::SendToNewNode(const std::vector<TUnsentItem>& files,
                                                std::size_t from, const __TreeNodeInfo* present,
                                                TUnsentOfferResult& result) {
  const TUnsentItem& first = files[from];
  const auto keepFrom = [&](std::size_t i, TSend why) {
    result.Kept += static_cast<int>(files.size() - i);
    return why;
  };
  // The node information the new node takes: the user's own kept changes
  // first, else the record the tree list gave just now, else the one kept
  // beside the files.
  __TreeNodeInfo kept;
  bool knownInfo = false;
  AnsiString what;
  // One pass gathers the kinds to mention and the user's own kept info, leaving replaced files out
  // of both. With several info files, the last in order, and so the newest, wins.
  for (std::size_t i = from; i < files.size(); ++i) {
    const TUnsentItem& f = files[i];
    if (f.Kind == "replaced") continue;
    std::string bytes;
    if (f.Kind == "info" && ReadFileBytes(f.Path, bytes)) {
      __TreeNodeInfo info;
      if (InfoFieldsFromPayload(bytes, info)) {
        kept = info;
        knownInfo = true;
      }
    }
    const AnsiString t = KindText(f.Kind);
    if (what.find(t) == AnsiString::npos) what += (what.empty() ? "" : A("、")) + t;
  }
  // Next comes the record from this run's tree list, then a node record saved beside any file that
  // is not a replaced file.
  if (!knownInfo && present) {
    kept = *present;
    knownInfo = true;
  }
  for (std::size_t i = from; i < files.size() && !knownInfo; ++i)
    knownInfo = files[i].Kind != "replaced" && ReadUnsentNode(files[i].Path, kept);
  // A node without a title is named after its old TID.
  if (kept.Title.empty()) kept.Title = A("编号 ") + first.TID;
  // The node the user makes stays one the user may write.
  if (!UserID.empty() && foundation::GetRightsLevel(kept.OpenRights, UserID) != 2) {
    foundation::TRightsLists lists = foundation::ParseRightsText(kept.OpenRights);
    if (std::find(lists.ReadWrite.begin(), lists.ReadWrite.end(), UserID) == lists.ReadWrite.end())
      lists.ReadWrite.insert(lists.ReadWrite.begin(), UserID);
    std::erase_if(lists.ReadOnly, [&](const AnsiString& id) {
      return std::find(lists.ReadWrite.begin(), lists.ReadWrite.end(), id) != lists.ReadWrite.end();
    });
    kept.OpenRights = foundation::BuildRightsText(lists, foundation::TRightsTextForm::Client).Text;
  }
  const AnsiString title = kept.Title + A("（") + userName_ + A("的修改）");
  // Without a top node there is nowhere to create the copy, so everything stays kept.
  if (top_.TID.empty()) {
    Ask(A("标题“") + kept.Title + A("”（数据库：") + first.Library + A("，标题编号：") + first.TID +
            A("）在服务器上已被彻底删除，而数据库中没有可以新建标题的位置；本机保存的修改继续保存，"
              "下次启动时再问。"),
        A("错误"), MB_OK | MB_ICONERROR);
    return keepFrom(from, TSend::Refused);
  }
  // When only replaced files remain, nothing is asked and no node is made; each replaced file
  // makes its own node through SendReplaced.
  if (!what.empty()) {
    const AnsiString text =
        A("本机保存的标题“") + kept.Title + A("”（数据库：") + first.Library + A("，标题编号：") +
        first.TID + A("）的修改（") + what +
        A("）无法发送：这个标题在服务器上已被彻底删除。\n\n“是”则把它们保存为标题“") + top_.Title +
        A("”下的一个新标题“") + title +
        A("”，\n“否”则不发送，继续保存在本机，下次启动时再问。");
    if (Ask(text, A("标题已被删除"), MB_YESNO | MB_ICONWARNING) != IDYES)
      return keepFrom(from, TSend::Kept);
  }
  // A protected node's text stays protected: the new node takes the
  // password the user gives it, or is not made.
  AnsiString password = digest_;
  // A digest typed during this node's earlier requests is reused, and the prompt comes only for a
  // protected node when none was typed.
  if (kept.HasPassword() && password.empty() && !what.empty()) {
    AnsiString typed;
    if (!prompter_.InputBox(kInputPassword, typed) || typed.empty()) {
      Ask(A("原来的标题有密码，新标题需要一个密码才能保存这些修改；本机保存的修改继续保存，"
            "下次启动时再问。"),
          A("提示"), MB_OK | MB_ICONINFORMATION);
      return keepFrom(from, TSend::Kept);
    }
    password = NodePasswordDigest(typed);
  }
  // An unprotected node never takes a password, even one typed earlier for the lost node.
  if (!kept.HasPassword()) password.clear();
  AnsiString tid;
  if (!what.empty()) {
    const TServerReply made = link_.Exchange(
        requests::AddNewTitle(userName_, first.Library, top_.TID, kept.OpenRights, title, password),
        address_, TServerPort::Request, true);
    if (IsAccepted(made, TAcceptRule::NonNegative, foundation::ADDNEWTITLE)) tid = made.Field("TID");
    if (tid.empty()) {
      if (made.Arrived)
        Ask(A("无法新建标题“") + title + A("”来保存本机的修改") +
                (made.HasRoot && made.ReturnValue < 0 ? A("：") + ServerErrorText(made.ReturnValue)
                                                      : AnsiString()) +
                A("\n\n这些修改继续保存在本机，下次启动时再问。"),
            A("错误"), MB_OK | MB_ICONERROR);
      else
        TellLinkFailure(&prompter_, made);
      // No answer at all means the server is gone; an answer without a TID is a refusal.
      return keepFrom(from, made.Arrived ? TSend::Refused : TSend::NoServer);
    }
  }
  // The rest of the kept information (ADDNEWTITLE gives a rich-text node
  // with title, rights and password only), before the files go in.
  bool infoTaken = true;
  const bool infoFile = std::any_of(files.begin() + static_cast<std::ptrdiff_t>(from), files.end(),
                                    [](const TUnsentItem& f) { return f.Kind == "info"; });
  if (!tid.empty()) {
    __TreeNodeInfo info = kept;
    info.TID = tid;
    info.ParentID = top_.TID;
    info.Title = title;
    // A protected node's record carries only the "*" marker in its password field, never the
    // digest.
    info.PassWord = kept.HasPassword() ? AnsiString("*") : AnsiString();
    info.Deleted = 0;
    info.AdjunctSize = 0;
    info.ModifyUser.clear();
    __TreeNodeInfo plain;  // as ADDNEWTITLE made it
    plain.TID = info.TID;
    plain.ParentID = info.ParentID;
    plain.Title = info.Title;
    plain.PassWord = info.PassWord;
    plain.OpenRights = info.OpenRights;
    // plain mirrors what ADDNEWTITLE already stored, so SETNODEINFO is sent only when the kept
    // info holds more than that.
    if (requests::NodeInfoPayload(info) != requests::NodeInfoPayload(plain)) {
      const TServerReply reply = link_.Exchange(
          requests::SetNodeInfo(first.Library, userName_, info, password), address_,
          TServerPort::Request, true);
      if (!reply.Arrived) {
        TellLinkFailure(&prompter_, reply);
        return keepFrom(from, TSend::NoServer);
      }
      // A refused info update does not stop the files: the body and adjuncts still go to the new
      // node, and the info file stays kept.
      infoTaken = IsAccepted(reply, TAcceptRule::NonNegative);
      if (!infoTaken)
        Ask(A("新标题“") + title + A("”没能带上原来标题的图标、标签、书签等信息") +
                (reply.HasRoot && reply.ReturnValue < 0 ? A("：") + ServerErrorText(reply.ReturnValue)
                                                        : AnsiString()) +
                A("\n\n本机的正文和附件仍保存到这个新标题中。") +
                (infoFile ? A("本机保存的标题属性继续保存，下次启动时再问。") : AnsiString()),
            A("错误"), MB_OK | MB_ICONERROR);
    }
  }
  for (std::size_t i = from; i < files.size(); ++i) {
    const TUnsentItem& f = files[i];
    std::string bytes;
    if (!ReadFileBytes(f.Path, bytes)) {
      Ask(A("无法读取本机保存的修改：\n") + f.Path, A("错误"), MB_OK | MB_ICONERROR);
      return keepFrom(i, TSend::Refused);
    }
    // sent starts as Done, so an info file with infoTaken set is deleted as sent, its content
    // having gone with the update above.
    TSend sent = TSend::Done;
    if (f.Kind == "body")
      sent = Judge(link_.Exchange(requests::SetDbDoc(f.Library, userName_, tid, bytes, password),
                                  address_, TServerPort::Request, true));
    else if (f.Kind == "adjuncts")
      sent = Judge(link_.Exchange(
          requests::SetDbAdjunct(f.Library, userName_, tid, bytes, password), address_,
          TServerPort::Request, true));
    else if (f.Kind == "replaced")
      sent = SendReplaced(f, bytes, nullptr);
    else if (!infoTaken) {
      // Kept for the next start: nothing of the user's is dropped unsent.
      ++result.Kept;
      continue;
    }
    // A failed file and all files after it stay kept.
    if (sent != TSend::Done) return keepFrom(i, sent);
    DropUnsentBase(f.Path);
    if (platform::DeleteFile(f.Path))
      ++result.Sent;
    else
      ++result.Kept;
  }
  // The closing note is shown only when a new node was made.
  if (!what.empty())
    Ask(A("本机保存的修改已保存为标题“") + top_.Title + A("”下的新标题“") + title + A("”。"),
        A("提示"), MB_OK | MB_ICONINFORMATION);
  return TSend::Done;
}

}  // namespace client
