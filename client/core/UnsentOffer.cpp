#include "client/core/UnsentOffer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include "client/core/ClientTexts.h"
#include "client/core/Protocol.h"
#include "platform/Paths.h"

namespace client {

namespace {

using platform::IDNO;
using platform::IDYES;
using platform::MB_DEFBUTTON2;
using platform::MB_DEFBUTTON3;
using platform::MB_ICONERROR;
using platform::MB_ICONQUESTION;
using platform::MB_ICONWARNING;
using platform::MB_OK;
using platform::MB_YESNO;
using platform::MB_YESNOCANCEL;

const char* const kKinds[] = {"body", "adjuncts", "info"};

int KindOrder(const AnsiString& kind) {
  for (int i = 0; i < 3; ++i)
    if (kind == kKinds[i]) return i;
  return 3;
}

AnsiString KindText(const AnsiString& kind) {
  if (kind == "body") return A("正文");
  if (kind == "adjuncts") return A("附件");
  return A("标题属性");
}

std::filesystem::file_time_type ModifiedAt(const AnsiString& path) {
  std::error_code ec;
  return std::filesystem::last_write_time(platform::ToSysPath(path), ec);
}

}  // namespace

namespace {

AnsiString BasePath(const AnsiString& keptPath) {
  return platform::ExtractFilePath(keptPath) + "Based/" + platform::ExtractFileName(keptPath);
}

}  // namespace

bool KeepUnsentBase(const AnsiString& keptPath, const std::string& base) {
  const AnsiString path = BasePath(keptPath);
  return platform::ForceDirectories(platform::ExtractFilePath(path)) && WriteFileBytes(path, base);
}

bool ReadUnsentBase(const AnsiString& keptPath, std::string& base) {
  base.clear();
  const AnsiString path = BasePath(keptPath);
  return platform::FileExists(path) && ReadFileBytes(path, base);
}

void DropUnsentBase(const AnsiString& keptPath) {
  const AnsiString path = BasePath(keptPath);
  if (platform::FileExists(path)) platform::DeleteFile(path);
}

bool ParseUnsentName(const AnsiString& path, TUnsentItem& item) {
  const AnsiString name = platform::ExtractFileName(path);
  for (const char* kind : kKinds) {
    const AnsiString mark = AnsiString("_") + kind;
    for (std::size_t at = name.rfind(mark); at != AnsiString::npos && at > 0;
         at = name.rfind(mark, at - 1)) {
      // The store's number: four hex digits, then the end or the extension.
      const std::size_t hex = at + mark.size();
      if (hex + 4 > name.size()) continue;
      if (!std::all_of(name.begin() + hex, name.begin() + hex + 4,
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        continue;
      const std::size_t rest = hex + 4;
      if (rest != name.size() && (name[rest] != '.' || name.find('_', rest) != AnsiString::npos))
        continue;
      std::size_t tidStart = at;
      while (tidStart > 0 && (std::isdigit(static_cast<unsigned char>(name[tidStart - 1])) ||
                              name[tidStart - 1] == '-'))
        --tidStart;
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
  for (const AnsiString& path : store_.List()) {
    TUnsentItem item;
    if (ParseUnsentName(path, item)) nodes[{item.Library, item.TID}].push_back(item);
  }
  std::set<AnsiString> written;
  bool serverGone = false;
  for (auto& [key, files] : nodes) {
    std::stable_sort(files.begin(), files.end(), [](const TUnsentItem& a, const TUnsentItem& b) {
      if (KindOrder(a.Kind) != KindOrder(b.Kind)) return KindOrder(a.Kind) < KindOrder(b.Kind);
      return ModifiedAt(a.Path) < ModifiedAt(b.Path);
    });
    if (serverGone) {
      result.Kept += static_cast<int>(files.size());
      continue;
    }
    AnsiString what;
    for (const TUnsentItem& f : files) {
      const AnsiString t = KindText(f.Kind);
      if (what.find(t) == AnsiString::npos) what += (what.empty() ? "" : A("、")) + t;
    }
    const AnsiString text =
        A("上次没能更新到服务器的修改还保存在本机：\n数据库：") + key.first + A("\n标题编号：") +
        key.second + A("\n内容：") + what +
        A("\n\n“是”则现在发送到服务器，\n“否”则删除这些修改，\n“取消”则继续保存在本机文件夹\n") +
        store_.Folder() + A("\n中，下次启动时再问。");
    const int answer =
        Ask(text, A("未更新的修改"), MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON3);
    if (answer == IDYES) {
      const TSend sent = SendNode(files, result);
      if (sent != TSend::NoServer) written.insert(key.first);
      if (sent == TSend::NoServer) serverGone = true;
      continue;
    }
    if (answer == IDNO &&
        Ask(A("确定要删除这些没有更新到服务器的修改吗？删除后无法恢复。"), A("确认"),
            MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES) {
      for (const TUnsentItem& f : files) {
        if (platform::DeleteFile(f.Path))
          ++result.Discarded;
        else
          ++result.Kept;
      }
      continue;
    }
    result.Kept += static_cast<int>(files.size());
  }
  // The client has no library open at start: leave none open on the server.
  for (const AnsiString& library : written)
    link_.Exchange(requests::CloseDb(library, userName_), address_, TServerPort::Request, false);
  return result;
}

TServerReply TUnsentOffer::SendFile(const TUnsentItem& item, const std::string& bytes,
                                    const AnsiString& digest) {
  TRequestMessage request("");
  if (item.Kind == "body")
    request = requests::SetDbDoc(item.Library, userName_, item.TID, bytes, digest);
  else if (item.Kind == "adjuncts")
    request = requests::SetDbAdjunct(item.Library, userName_, item.TID, bytes, digest);
  else
    request = requests::SetNodeInfo(item.Library, userName_, item.TID, bytes, digest);
  return link_.Exchange(request, address_, TServerPort::Request, true);
}

TUnsentOffer::TSend TUnsentOffer::SendNode(const std::vector<TUnsentItem>& files,
                                           TUnsentOfferResult& result) {
  AnsiString digest;
  bool askedPassword = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const TUnsentItem& f = files[i];
    const auto keepRest = [&] { result.Kept += static_cast<int>(files.size() - i); };
    std::string bytes;
    if (!ReadFileBytes(f.Path, bytes)) {
      Ask(A("无法读取本机保存的修改：\n") + f.Path, A("错误"), MB_OK | MB_ICONERROR);
      keepRest();
      return TSend::Refused;
    }
    TServerReply reply = SendFile(f, bytes, digest);
    if (reply.Arrived && reply.HasRoot && reply.ReturnValue == kReplyNodePasswordRefused &&
        !askedPassword) {
      askedPassword = true;
      AnsiString typed;
      if (prompter_.InputBox(kInputPassword, typed)) {
        digest = NodePasswordDigest(typed);
        reply = SendFile(f, bytes, digest);
      }
    }
    if (!reply.Arrived) {
      // The link has told the user that the server cannot be reached.
      keepRest();
      return TSend::NoServer;
    }
    if (!IsAccepted(reply, TAcceptRule::NonNegative)) {
      Ask(ServerErrorText(reply.ReturnValue) + A("\n\n这些修改继续保存在本机，下次启动时再问。"),
          A("错误"), MB_OK | MB_ICONERROR);
      keepRest();
      return TSend::Refused;
    }
    if (platform::DeleteFile(f.Path))
      ++result.Sent;
    else
      ++result.Kept;
  }
  return TSend::Done;
}

}  // namespace client
