#include "server/core/ServerState.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <cerrno>
#include <cstdlib>

#include "dbengine/storage/container/LastWriteCopy.h"
#include "dbengine/storage/container/VSContainer.h"
#include "foundation/AccountLists.h"
#include "foundation/RightsLevel.h"
#include "foundation/XmlTrans.h"
#include "platform/AnsiCase.h"
#include "platform/AtomicFile.h"
#include "platform/Base64.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"

namespace server {

namespace fs = std::filesystem;

TServerState::TServerState(TQuillAPI* api, TSteadyClock clock) : Users(clock), api_(api) {
  Log.SetRepeatClock(std::move(clock));
  OpenUserLibrary = [this](const std::string& user, const std::string& address, const std::string&) {
    Users.Touch(user, address);
  };
}

bool TServerState::LogRepeatable(const std::string& user, const std::string& peer,
                                 const std::string& kind, const std::string& text) {
  const std::string source =
      !user.empty() && Users.IsOnline(user, peer) ? "user " + UserNameKey(user) : "peer " + peer;
  return Log.AddRepeatable(source, kind, text);
}

std::string TServerState::LibraryFolder() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return libraryFolder_;
}
void TServerState::SetLibraryFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(textMutex_);
  libraryFolder_ = folder.empty() || folder.back() == '/' ? folder : folder + '/';
}
std::string TServerState::UpdateFolder() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return updateFolder_;
}
void TServerState::SetUpdateFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(textMutex_);
  updateFolder_ = folder.empty() || folder.back() == '/' ? folder : folder + '/';
}
std::string TServerState::IconsFolder() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return iconsFolder_;
}
void TServerState::SetIconsFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(textMutex_);
  iconsFolder_ = folder.empty() || folder.back() == '/' ? folder : folder + '/';
}
std::string TServerState::LoginMessage() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return loginMessage_;
}
void TServerState::SetLoginMessage(const std::string& text) {
  std::lock_guard<std::mutex> lock(textMutex_);
  loginMessage_ = text;
}

std::string TServerState::DepartmentList() {
  std::lock_guard<std::mutex> lock(listMutex_);
  if (departments_.empty() && Api()) departments_ = platform::Base64Encode(Api()->GetDepartmentList());
  return departments_;
}

std::string TServerState::UserList() {
  std::lock_guard<std::mutex> lock(listMutex_);
  if (users_.empty() && Api()) users_ = platform::Base64Encode(Api()->GetUserList());
  return users_;
}

void TServerState::ReloadDepartments() {
  const std::string text = Api() ? platform::Base64Encode(Api()->GetDepartmentList()) : std::string();
  {
    std::lock_guard<std::mutex> lock(listMutex_);
    departments_ = text;
  }
  CheckOnlineAccounts();
}

void TServerState::ReloadUsers() {
  const std::string text = Api() ? platform::Base64Encode(Api()->GetUserList()) : std::string();
  {
    std::lock_guard<std::mutex> lock(listMutex_);
    users_ = text;
  }
  CheckOnlineAccounts();
}

bool TServerState::CheckOnlineAccounts() {
  // Counted first: a LOGIN that adds its record after the list below was
  // read sees the count moved and checks again.
  accountChecks_.fetch_add(1);
  TQuillAPI* api = Api();
  if (!api) return false;
  const std::optional<AnsiString> text = api->ReadUserList();
  if (!text) return false;
  std::map<std::string, foundation::TUserListEntry> accounts;
  for (auto& entry : foundation::ParseUserList(*text)) accounts[entry.UserID] = std::move(entry);

  struct TEnded {
    std::string Name;
    bool Administrator;
  };
  std::vector<TEnded> ended;
  auto taken = Users.TakeUnless([&](TUserLoginInfo& record) {
    const auto it = accounts.find(record.UserID);
    const bool gone = it == accounts.end() || !SameUserName(it->second.Info.UserName, record.UserName);
    if (gone || it->second.Info.UserType == 0) {
      ended.push_back({record.UserName, !gone});
      return false;
    }
    record.DeptID = it->second.Info.DeptID;
    return true;
  });
  for (std::size_t i = 0; i < taken.size(); ++i) {
    try {
      if (OnUserLeaving) OnUserLeaving(*taken[i]);
    } catch (...) {
      // The record is out of the list: the user is not online any more.
    }
    const std::string name = LogCut(ended[i].Name, kLogNameMaxBytes);
    Log.Add(platform::Utf8ToAnsi("用户“") + name +
            platform::Utf8ToAnsi(ended[i].Administrator
                                     ? "”的帐户已改为管理员帐户，结束其在线会话。"
                                     : "”的帐户已被删除，结束其在线会话。"));
  }
  return true;
}

namespace {

// The digest of the file's bytes with their count; "" when it cannot be read.
std::string FileDigest(const std::string& path) {
  std::string bytes;
  if (!platform::ReadWholeFile(path, bytes)) return std::string();
  return std::to_string(bytes.size()) + ":" + foundation::Md5Hex(bytes);
}

}  // namespace

void TServerState::WatchAccountsFile(const std::string& path) {
  const std::string digest = FileDigest(path);
  std::lock_guard<std::mutex> lock(accountsFileMutex_);
  accountsFile_ = path;
  accountsDigest_ = digest;
}

bool TServerState::CheckAccountsFile() {
  std::string path, last;
  {
    std::lock_guard<std::mutex> lock(accountsFileMutex_);
    path = accountsFile_;
    last = accountsDigest_;
  }
  if (path.empty()) return false;
  // Read before the accounts are: a change after this is seen at the next look.
  const std::string digest = FileDigest(path);
  if (digest.empty() || digest == last) return false;
  if (TQuillAPI* api = Api()) {
    const std::string departments = platform::Base64Encode(api->GetDepartmentList());
    const std::string users = platform::Base64Encode(api->GetUserList());
    std::lock_guard<std::mutex> lock(listMutex_);
    departments_ = departments;
    users_ = users;
  }
  if (!CheckOnlineAccounts()) return false;
  std::lock_guard<std::mutex> lock(accountsFileMutex_);
  accountsDigest_ = digest;
  return true;
}

namespace {

bool IsLibraryFileName(const std::string& name) {
  return name.size() > 5 && platform::SameText(name.substr(name.size() - 5), ".QLRY");
}

// ".<target>.save.XXXXXX": the temporary file of a whole-file save
// (platform/AtomicFile) of a tree-index file or of the library list that a
// crash cut short. Its target holds its old or its new bytes whole.
bool IsUnsavedTemporary(const std::string& file) {
  constexpr std::size_t kTail = 12;  // ".save." and six characters
  if (file.size() <= 1 + kTail || file[0] != '.' ||
      file.compare(file.size() - kTail, 6, ".save.") != 0)
    return false;
  for (std::size_t i = file.size() - 6; i < file.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(file[i]))) return false;
  const std::string target = file.substr(1, file.size() - 1 - kTail);
  const std::string upper = platform::UpperCase(target);
  return target == kLibraryListFile || target == kLeftoversSaidFile ||
         (upper.size() > 9 && upper.compare(upper.size() - 9, 9, ".QLRY.IDX") == 0);
}

// ".<name>.QLRY.new-<pid>-<16 hex digits>": a library QuillAPI was making
// when the process that made it ended; a finished one takes its name in one
// rename, so this one never had it.
bool IsUnmadeLibrary(const std::string& file) {
  const auto at = file.rfind(".new-");
  if (file.size() < 2 || file[0] != '.' || at == std::string::npos || at < 6) return false;
  const std::string upper = platform::UpperCase(file.substr(0, at));
  if (upper.compare(upper.size() - 5, 5, ".QLRY") != 0) return false;
  const std::string rest = file.substr(at + 5);
  const auto dash = rest.find('-');
  if (dash == std::string::npos || dash == 0 || dash > 10 || rest.size() - dash - 1 != 16 ||
      rest.find_first_not_of("0123456789") != dash ||
      rest.find_first_not_of("0123456789abcdef", dash + 1) != std::string::npos)
    return false;
  const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
  // Its maker still runs: not ours to touch.
  return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The most digits of a numbered copy's number (as many as a swap's backup
// may have).
constexpr std::size_t kNumberedCopyDigitsMax = 9;

const char* JournalFaultText(dbengine::TSwapJournalFault fault) {
  using F = dbengine::TSwapJournalFault;
  switch (fault) {
    case F::None: return "";
    case F::Unopened: return "无法打开";
    case F::Empty: return "文件是空的";
    case F::TooLong: return "文件过大";
    case F::LineEnds: return "行尾不是CR LF";
    case F::CutShort: return "最后一行不完整";
    case F::NotAJournal: return "不是交换日志";
    case F::Incomplete: return "记录不完整";
    case F::Malformed: return "记录格式不对";
    case F::OtherContainer: return "记录的是另一个数据库";
    case F::BadBackupName: return "备份文件名无效";
    case F::UnknownPhase: return "交换阶段无法识别";
  }
  return "";
}

bool ReadWhole(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

std::vector<std::string> TServerState::SettleLibraryFolder(const TLibraryProof& proof) {
  std::vector<std::string> recovered;
  const std::string folder = LibraryFolder();
  if (folder.empty()) return recovered;
  const auto name = [](const std::string& file) {
    return LogCut(platform::FromSysPath(file), kLogNameMaxBytes);
  };
  const auto say = [&](const char* before, const std::string& library, const char* middle,
                       const std::string& backup, const char* after) {
    Log.Add(platform::Utf8ToAnsi(before) + name(library) + platform::Utf8ToAnsi(middle) + name(backup) +
            platform::Utf8ToAnsi(after));
  };
  const auto exists = [&](const std::string& file) {
    std::error_code ec;
    return fs::is_regular_file(folder + file, ec);
  };
  // “name”（size字节，modification time）: what an administrator needs to
  // tell a copy from another.
  const auto described = [&](const std::string& file) {
    struct stat st {};
    std::string text = platform::Utf8ToAnsi("“") + name(file) + platform::Utf8ToAnsi("”");
    if (::stat((folder + file).c_str(), &st) != 0) return text;
    char when[32] = "";
    struct tm local {};
    const time_t seconds = st.st_mtim.tv_sec;
    if (::localtime_r(&seconds, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    return text + platform::Utf8ToAnsi("（") + std::to_string(static_cast<long long>(st.st_size)) +
           platform::Utf8ToAnsi("字节，") + when + platform::Utf8ToAnsi("）");
  };
  // Each library is proved once: reading a large file whole takes a while.
  // One that does not prove whole is said, with why, whatever is then done
  // with the files beside it.
  std::map<std::string, bool> proved;
  const auto whole = [&](const std::string& file) {
    const auto it = proved.find(file);
    if (it != proved.end()) return it->second;
    bool ok = false;
    std::string why;
    try {
      ok = exists(file) && proof && proof(folder + file);
    } catch (const std::exception& e) {
      why = e.what();
    } catch (...) {
    }
    if (!ok && proof && exists(file))
      Log.Add(platform::Utf8ToAnsi("启动时检查数据库“") + name(file) +
              platform::Utf8ToAnsi(why.empty() ? "”未通过，无法打开。" : "”未通过，无法打开：") +
              why);
    return proved[file] = ok;
  };

  // First the copies of the last writes the process before left beside its
  // containers: a page a kill tore would fail every proof below.
  std::error_code ec;
  {
    std::vector<std::string> copies;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string file = it->path().filename().string();
      if (dbengine::IsLastWriteCopyName(file)) copies.push_back(file);
    }
    for (const auto& copy : copies) {
      const std::string container = dbengine::ContainerOfLastWriteCopy(copy);
      switch (dbengine::SettleLastWriteCopy(folder + copy)) {
        case dbengine::TLastWriteSettled::Completed:
          Log.Add(platform::Utf8ToAnsi("数据库“") + name(container) +
                  platform::Utf8ToAnsi("”上次中断时有一次写入只写了一半，已用留下的写入副本补全。"));
          break;
        case dbengine::TLastWriteSettled::Failed:
          Log.Add(platform::Utf8ToAnsi("数据库“") + name(container) +
                  platform::Utf8ToAnsi("”上次中断时留下的写入副本“") + name(copy) +
                  platform::Utf8ToAnsi("”无法处理，保留未动。"));
          break;
        case dbengine::TLastWriteSettled::Orphan:
          Log.Add(platform::Utf8ToAnsi("已删除已不存在的数据库“") + name(container) +
                  platform::Utf8ToAnsi("”留下的写入副本。"));
          break;
        case dbengine::TLastWriteSettled::Nothing:
        case dbengine::TLastWriteSettled::Busy:
          break;
      }
    }
  }

  std::vector<std::string> journals;
  // Numbered copies "<library><digits>", by library.
  std::map<std::string, std::vector<std::string>> numbered;
  // What a swap was still making when it was cut short: the new container
  // "<library>_new" and the journal's next record "<library>.SWAP_new", by
  // library; and the temporary files of whole-file saves (the tree-index
  // files, the list) that never took their target's name.
  std::map<std::string, std::vector<std::string>> unfinished;
  std::vector<std::string> unsavedTemps, unmadeLibraries;
  const auto endsWith = [](const std::string& upper, const char* tail) {
    const std::size_t n = std::char_traits<char>::length(tail);
    return upper.size() > n && upper.compare(upper.size() - n, n, tail) == 0;
  };
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    const std::string upper = platform::UpperCase(file);
    if (endsWith(upper, ".QLRY.SWAP")) {
      journals.push_back(file);
      continue;
    }
    if (endsWith(upper, ".QLRY_NEW") || endsWith(upper, ".QLRY.SWAP_NEW")) {
      const std::size_t at = upper.rfind(".QLRY");
      if (at > 0) unfinished[file.substr(0, at + 5)].push_back(file);
      continue;
    }
    if (IsUnsavedTemporary(file)) {
      unsavedTemps.push_back(file);
      continue;
    }
    if (IsUnmadeLibrary(file)) {
      unmadeLibraries.push_back(file);
      continue;
    }
    const auto at = upper.rfind(".QLRY");
    if (at == std::string::npos || at == 0 || at + 5 >= file.size()) continue;
    const std::string digits = file.substr(at + 5);
    if (digits.size() > kNumberedCopyDigitsMax ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    numbered[file.substr(0, at + 5)].push_back(file);
  }
  std::sort(journals.begin(), journals.end());

  // The swaps a crash interrupted: their own backups only. A journal that is
  // no whole record proves nothing: it and every file of its library stay as
  // they are, and the administrator is told what is there.
  std::set<std::string> settled;
  for (const auto& journal : journals) {
    dbengine::TSwapRecord record;
    const dbengine::TSwapJournalFault fault = dbengine::ReadSwapJournalOrFault(folder + journal, record);
    if (fault != dbengine::TSwapJournalFault::None) {
      const std::string library = journal.substr(0, journal.size() - 5);
      std::string text = platform::Utf8ToAnsi("交换日志“") + name(journal) +
                         platform::Utf8ToAnsi("”无法读取（") + platform::Utf8ToAnsi(JournalFaultText(fault)) +
                         platform::Utf8ToAnsi("），没有据它处理，相关文件都未动；数据库“") +
                         name(library);
      if (exists(library)) {
        text += platform::Utf8ToAnsi(whole(library) ? "”完好，照常列出。" : "”未通过检查，仍照常列出。");
      } else {
        auto beside = numbered[library];
        std::sort(beside.begin(), beside.end());
        if (beside.empty()) {
          text += platform::Utf8ToAnsi("”不存在，未列入数据库列表，旁边也没有它的备份文件。");
        } else {
          text += platform::Utf8ToAnsi("”不存在，未列入数据库列表；旁边留下的文件：");
          constexpr std::size_t kNamedMax = 4;
          for (std::size_t i = 0; i < beside.size() && i < kNamedMax; ++i)
            text += (i ? platform::Utf8ToAnsi("、") : std::string()) + described(beside[i]);
          if (beside.size() > kNamedMax)
            text += platform::Utf8ToAnsi("等") + std::to_string(beside.size()) +
                    platform::Utf8ToAnsi("个文件");
          text += platform::Utf8ToAnsi("。");
        }
      }
      Log.Add(text);
      continue;
    }
    const std::string library = folder + record.Container, backup = folder + record.Backup;
    settled.insert(record.Backup);
    const bool backupThere = exists(record.Backup) && dbengine::IsVSFSFile(backup);
    bool done = true;
    if (!exists(record.Container)) {
      if (backupThere && dbengine::RenameVSFS(backup, library)) {
        recovered.push_back(record.Container);
        say("数据库“", record.Container, "”在换入压缩后的文件时中断，已用这次留下的备份文件“",
            record.Backup, "”恢复。");
      } else if (backupThere) {
        done = false;
        say("数据库“", record.Container, "”在换入压缩后的文件时中断，这次留下的备份文件“",
            record.Backup, "”无法改回原名，保留未动。");
      } else if (exists(record.Backup)) {
        done = false;
        say("数据库“", record.Container, "”在换入压缩后的文件时中断，这次留下的备份文件“",
            record.Backup, "”不是完整的数据库文件，保留未动。");
      } else {
        say("数据库“", record.Container, "”在换入压缩后的文件时中断，它和这次的备份文件“",
            record.Backup, "”都已不存在，已删除交换日志。");
      }
    } else if (whole(record.Container)) {
      if (record.KeepsBackup && exists(record.Backup)) {
        // The repair keeps its original on purpose: the only copy of the
        // pages it could not read.
        say("数据库“", record.Container, "”完好；修复时有读不出的页，按修复的安排保留原文件“",
            record.Backup, "”未动。");
      } else if (exists(record.Backup)) {
        if (dbengine::DeleteVSFS(backup)) {
          say("数据库“", record.Container, "”完好，已删除换入压缩后的文件时中断留下的备份文件“",
              record.Backup, "”。");
        } else {
          done = false;
          say("数据库“", record.Container, "”完好，但无法删除换入压缩后的文件时中断留下的备份文件“",
              record.Backup, "”。");
        }
      }
    } else if (record.Phase == dbengine::kSwapNewInPlace && backupThere && whole(record.Backup) &&
               dbengine::ReplaceVSFS(backup, library)) {
      proved.erase(record.Container);
      recovered.push_back(record.Container);
      say("数据库“", record.Container, "”未通过检查，已用换入时中断留下的原文件“", record.Backup,
          "”恢复。");
    } else {
      done = false;
      say("数据库“", record.Container, "”未通过检查，换入压缩后的文件时中断留下的备份文件“",
          record.Backup, "”保留未动。");
    }
    if (done) dbengine::ClearSwapJournal(library);
  }

  // Numbered copies that no journal names may be anybody's: an older
  // crash's backup, the original a repair kept on purpose because it holds
  // pages the repair could not read, a copy the administrator put aside.
  // Nothing proves them ours, so they stay; each is said once (until it
  // changes). A library's own volume files and those of a backup a journal
  // still names carry such names too and are no copies.
  std::set<std::string> parts;
  const auto partsOf = [&](const std::string& file) {
    try {
      for (const auto& part : dbengine::VSFSPartNames(folder + file)) {
        const std::string own = fs::path(part).filename().string();
        if (own != file) parts.insert(own);
      }
    } catch (...) {
      // Read as no chain: its files are then said, never touched.
    }
  };
  for (const auto& file : settled)
    if (exists(file)) partsOf(file);
  const TLeftoversSaidRecord record = ReadLeftoversSaid(folder);
  const TLeftoversSaid& said = record.Said;
  TLeftoversSaid sayNow;
  std::vector<std::string> copiesSaid;
  for (auto& [library, files] : numbered) {
    if (exists(library)) partsOf(library);
    // A chain's first file sorts before its volume files ("<file><n>").
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      if (settled.count(file) || parts.count(file) || !exists(file)) continue;
      partsOf(file);
      const std::string key = LeftoverKey(folder + file);
      if (key.empty()) continue;
      sayNow[file] = key;
      const auto it = said.find(file);
      if (it != said.end() && it->second == key) continue;
      copiesSaid.push_back(platform::Utf8ToAnsi("文件") + described(file) +
                           platform::Utf8ToAnsi("不在任何交换日志中，保留未动。"));
    }
  }
  const std::string unsaved =
      sayNow != said || !record.Fault.empty() ? SaveLeftoversSaid(folder, sayNow) : std::string();
  // One line for the record, with why: a name taken by a folder is neither
  // read nor written, and that is said once, not as two faults.
  const std::string recordName = platform::Utf8ToAnsi("记录已列出的编号副本的文件“") +
                                 kLeftoversSaidFile + platform::Utf8ToAnsi("”");
  if (!record.Fault.empty() && record.Fault == unsaved)
    Log.Add(recordName + platform::Utf8ToAnsi("无法采用，也无法写入（" + record.Fault +
                                              "），每次启动都会重新列出每个编号副本。"));
  else if (!record.Fault.empty())
    Log.Add(recordName + platform::Utf8ToAnsi("无法采用（" + record.Fault +
                                              "），没有据它处理；这次重新列出每个编号副本。"));
  if (!unsaved.empty() && record.Fault != unsaved)
    Log.Add(recordName + platform::Utf8ToAnsi("无法更新（" + unsaved +
                                              "），下次启动会重新列出这次列出的编号副本。"));
  for (const auto& line : copiesSaid) Log.Add(line);

  // Neither the new container nor the journal's next record was ever the
  // only copy of anything: the swap had not given the new file the name, and
  // a record counts only once it has taken the journal's name. They go once
  // no journal of the library is left unsettled and the library under its
  // name proves whole; a repair's salvaged copy beside a library that does
  // not read whole stays.
  for (const auto& [library, files] : unfinished) {
    if (exists(library + dbengine::kSwapJournalSuffix) || !whole(library)) continue;
    for (const auto& file : files) {
      const std::string path = folder + file;
      // A container cut short before its first header was written is no
      // chain; only its own file goes then.
      const bool gone = dbengine::IsVSFSFile(path) ? dbengine::DeleteVSFS(path)
                                                   : (fs::remove(path, ec) && !ec);
      if (gone)
        say("数据库“", library, "”完好，已删除换入中断前未完成的文件“", file, "”。");
      else
        say("数据库“", library, "”完好，但无法删除换入中断前未完成的文件“", file, "”。");
    }
  }
  for (const auto& file : unmadeLibraries) {
    if (fs::remove(folder + file, ec) && !ec)
      Log.Add(platform::Utf8ToAnsi("已删除新建数据库中断时留下的临时文件“") + name(file) +
              platform::Utf8ToAnsi("”。"));
  }
  for (const auto& file : unsavedTemps) {
    if (fs::remove(folder + file, ec) && !ec)
      Log.Add(platform::Utf8ToAnsi("已删除保存中断时留下的临时文件“") + name(file) +
              platform::Utf8ToAnsi("”。"));
  }
  return recovered;
}

bool TServerState::RebuildLibraryList(const std::string& leftOut) {
  const std::string folder = LibraryFolder();
  if (folder.empty()) return false;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (!it->is_regular_file(typeEc)) continue;
    const std::string name = it->path().filename().string();
    // A name holding the list's quote or comma would read as other entries.
    if (IsLibraryFileName(name) && name != leftOut && name.find_first_of("\",") == std::string::npos)
      names.push_back(name);
  }
  if (ec) return false;
  std::sort(names.begin(), names.end());
  std::string list;
  for (const auto& n : names) list += (list.empty() ? "\"" : ",\"") + n + "\"";

  foundation::TXmlTrans doc;
  doc.SetField("OPNAME", "GETDBLIST");
  doc.SetField("RETURNVALUE", "1");
  // The names stay as the file system spells them (UTF-8): a CDATA section
  // holds them byte for byte.
  auto node = foundation::NodeFindOrCreate(doc.GetXmlRoot(), "GETDBLIST");
  node.append_child(pugi::node_cdata).set_value(list.c_str());

  std::lock_guard<std::mutex> lock(libraryListMutex_);
  return doc.SaveToFile(platform::FromSysPath(folder + kLibraryListFile));
}

bool TServerState::ReadLibraryList(std::string& bytes) {
  const std::string path = LibraryFolder() + kLibraryListFile;
  {
    std::lock_guard<std::mutex> lock(libraryListMutex_);
    if (ReadWhole(path, bytes)) return true;
  }
  if (!RebuildLibraryList()) return false;
  std::lock_guard<std::mutex> lock(libraryListMutex_);
  return ReadWhole(path, bytes);
}

}  // namespace server
