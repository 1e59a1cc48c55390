#include "server/core/QuillServer.h"

#include "server/core/EngineLibraryTable.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/table/DataManager.h"
#include "dbengine/table/PasswordProofs.h"
#include "dbengine/table/RecordCache.h"
#include "foundation/ConfigFile.h"
#include "foundation/PathRoutines.h"
#include "foundation/ProtocolWords.h"
#include "platform/Base64.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"

namespace server {

namespace {

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

int PortSetting(const char* key, int fallback) {
  const std::string text = foundation::ReadConfig(foundation::CFGFORMSETING, key, "");
  try {
    std::size_t used = 0;
    const int port = std::stoi(text, &used);
    if (used == text.size() && port > 0 && port < 65536) return port;
  } catch (...) {
  }
  return fallback;
}

std::string A(const char* utf8) { return platform::Utf8ToAnsi(utf8); }

}  // namespace

std::int64_t RecordCacheCapSetting(std::string& complaint) {
  complaint.clear();
  const std::string text =
      foundation::ReadConfig(foundation::CFGFORMSETING, kRecordCacheMiBKey, "");
  if (text.empty()) return dbengine::kDefaultRecordCacheCapBytes;
  std::int64_t mib = -1;
  if (text.size() <= 8 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    mib = std::stoll(text);
  if (mib >= 0 && mib <= kMaxRecordCacheMiB) return mib << 20;
  // Left unsaid, a typing error would silently give every table the default.
  complaint = A("配置项") + kRecordCacheMiBKey + A("的值“") + LogCut(text, kLogNameMaxBytes) +
              A("”无效（应为0到") + std::to_string(kMaxRecordCacheMiB) +
              A("的整数，单位MiB），记录缓存按默认的") +
              std::to_string(dbengine::kDefaultRecordCacheCapBytes >> 20) + A(" MiB。");
  return dbengine::kDefaultRecordCacheCapBytes;
}

TServerOptions LoadServerOptions() {
  TServerOptions o;
  o.RequestPort = PortSetting(kRequestPortKey, o.RequestPort);
  o.HeartbeatPort = PortSetting(kHeartbeatPortKey, o.HeartbeatPort);
  o.BindAddress = foundation::ReadConfig(foundation::CFGFORMSETING, kBindAddressKey, "");
  o.RecordInstallPath = true;
  o.OpenLibraryTable = EngineLibraryTables();
  return o;
}

static TServerOptions Completed(TServerOptions o) {
  if (o.ProgramFolder.empty()) o.ProgramFolder = platform::ToSysPath(platform::ProgramFolder());
  o.ProgramFolder = WithSlash(o.ProgramFolder);
  if (o.QuillAPIPath.empty()) o.QuillAPIPath = o.ProgramFolder + "QuillAPI.so";
  if (o.SettingDBPath.empty()) o.SettingDBPath = o.ProgramFolder + "dbsetting.cfg";
  return o;
}

namespace {

// The engine says what it put right on its own (a table rebuild a stop cut
// short, settled at the next open) through one process-wide sink, from any
// thread; its lines go to the log of the server made last, counted like
// other repeated lines. gEngineLogMutex guards gEngineLogTarget and is held
// while a line is added, so a server going away never leaves the sink with
// a log that is gone.
std::mutex gEngineLogMutex;
TServerLog* gEngineLogTarget = nullptr;

void AddEngineLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(gEngineLogMutex);
  if (gEngineLogTarget)
    gEngineLogTarget->AddRepeatable("engine", line, line);
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

TQuillServer::TQuillServer(TServerOptions options)
    : options_(Completed(std::move(options))),
      api_(options_.QuillAPIPath, platform::FromSysPath(options_.SettingDBPath)),
      state_(&api_, options_.Clock),
      dispatcher_(state_),
      requestLink_(options_.BindAddress, options_.RequestPort,
                   [this](platform::TMemoryStream& s, TLinkConnection& c) {
                     dispatcher_.DispatchRequest(s, c);
                   }),
      heartbeatLink_(options_.BindAddress, options_.HeartbeatPort,
                     [this](platform::TMemoryStream& s, TLinkConnection& c) {
                       dispatcher_.HandleHeartbeat(s, c);
                     }) {
  // Only a user online from the request's address may send a large request;
  // a heartbeat is never large.
  requestLink_.SetLargeRequestGate(dispatcher_.RequestGate());
  heartbeatLink_.SetLargeRequestGate(dispatcher_.HeartbeatGate());
  if (options_.OpenLibraryTable) {
    TLibraryBackend backend;
    backend.OpenTable = options_.OpenLibraryTable;
    backend.RebuildIndex = options_.RebuildLibraryIndex;
    if (!backend.RebuildIndex)
      backend.RebuildIndex = [this](const std::string& path) {
        return api_.RebuildLibraryIndex(platform::FromSysPath(path));
      };
    backend.CreateLibrary = options_.CreateLibraryFile;
    if (!backend.CreateLibrary)
      backend.CreateLibrary = [this](const std::string& path) {
        return api_.CreateLibraryFile(platform::FromSysPath(path));
      };
    library_ = std::make_unique<TLibraryService>(state_, std::move(backend));
    library_->Install(dispatcher_);
  }
  state_.WatchAccountsFile(options_.SettingDBPath);
  {
    std::lock_guard<std::mutex> lock(gEngineLogMutex);
    gEngineLogTarget = &state_.Log;
  }
  dbengine::SetEngineLogSink(AddEngineLine);
}

TQuillServer::~TQuillServer() {
  Shutdown();
  {
    std::lock_guard<std::mutex> lock(gEngineLogMutex);
    if (gEngineLogTarget == &state_.Log) gEngineLogTarget = nullptr;
  }
  if (hub_) {
    platform::UnregisterReceiver(hub_);
    hub_ = 0;
  }
}

std::string TQuillServer::ProgramPath(const char* name) const { return options_.ProgramFolder + name; }

bool TQuillServer::Start(std::string& error) {
  if (api_.Loaded() && !platform::FileExists(platform::FromSysPath(options_.SettingDBPath))) {
    const auto made = api_.CreateSettingDB(platform::FromSysPath(options_.SettingDBPath));
    if (made && *made != 1) {
      error = "无法建立配置文件dbsetting.cfg，\n程序退出。";
      return false;
    }
  }
  if (!api_.Loaded()) state_.Log.Add(A("未能载入QuillAPI.so，账户功能不可用。"));

  // Before the links start: every table opened from now on is sized by it.
  std::string complaint;
  dbengine::SetRecordCacheCapBytes(RecordCacheCapSetting(complaint));
  if (!complaint.empty()) state_.Log.Add(complaint);

  ReloadLibraryPath();
  // What a crash left is settled first; then the list is written from the
  // folder, whatever an operation cut short had left out of it.
  state_.SettleLibraryFolder([this](const std::string& path) {
    platform::AnsiString log;
    // Raised, the start-up says why.
    if (!dbengine::CheckVSFSPages(path, log))
      throw platform::Exception(log.empty() ? A("数据库文件无法打开或有读不出的页。") : log);
    if (!library_) return true;
    auto table = library_->OpenTableAt(path, "Proof");
    for (table->First(); !table->Eof(); table->Next()) table->GetInt(field::TID);
    table->Close();
    return true;
  });
  state_.RebuildLibraryList();
  state_.SetUpdateFolder(ProgramPath("Update/"));
  state_.SetIconsFolder(ProgramPath("icons/"));

  hub_ = platform::RegisterReceiver([this](const platform::TMessage& m) { return OnMessage(m); });

  if (!Run()) {
    error = runError_;
    return false;
  }
  sweep_ = std::make_unique<foundation::TTimeThread>(true);
  sweep_->SetInterval(options_.SweepIntervalMs);
  sweep_->SetReEntry(true);
  sweep_->SetMaxWorkers(1);
  sweep_->OnTimer = [this](foundation::TTimerSender*) { SweepOnlineUsers(); };
  sweep_->Resume();

  LoadServerMessages();
  if (options_.RecordInstallPath) foundation::WriteInstallPath(1);
  return true;
}

bool TQuillServer::Run() {
  // The administrator needs to know which port another program holds.
  const auto failed = [this](TServerTCPLink& link, int port) {
    runError_ = "无法在端口" + std::to_string(port) + "上监听: " + link.LastError();
    return false;
  };
  const bool ok = (requestLink_.Start() || failed(requestLink_, options_.RequestPort)) &&
                  (heartbeatLink_.Start() || failed(heartbeatLink_, options_.HeartbeatPort));
  if (!ok) {
    requestLink_.Stop();
    heartbeatLink_.Stop();
    return false;
  }
  if (sweep_) sweep_->SetEnabled(true);
  state_.Log.Add(A("服务启动。"));
  return true;
}

void TQuillServer::StopLinks() {
  if (sweep_) sweep_->SetEnabled(false);
  requestLink_.Stop();
  heartbeatLink_.Stop();
  state_.Log.Add(A("服务停止。"));
}

void TQuillServer::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (sweep_) {
    sweep_->Stop();
    sweep_.reset();
  }
  state_.Throttle.Cancel();
  requestLink_.Stop();
  heartbeatLink_.Stop();
  for (auto& record : state_.Users.TakeAll())
    if (state_.OnUserLeaving) state_.OnUserLeaving(*record);
  // What this server proved of its libraries' passwords ends with it.
  dbengine::ForgetAllPasswordProofs();
  // Every repeated line counted so far is said before the server goes.
  state_.Log.SayAllRepeats();
}

void TQuillServer::SweepOnlineUsers() {
  // The counts of repeated lines whose minute is over are said.
  state_.Log.SayRepeats();
  // Accounts changed by anyone but this console take effect here.
  state_.CheckAccountsFile();
  for (auto& record : state_.Users.CollectExpired()) {
    if (state_.OnUserLeaving) state_.OnUserLeaving(*record);
    state_.Log.Add(A("清理失效用户“") + record->UserName + A("”。"));
  }
  if (library_) {
    library_->SweepLeftMarks();
    // What was kept for the next requests of libraries nobody has open any more goes.
    library_->LetGoOfClosedLibraries();
  }
}

void TQuillServer::LoadServerMessages() {
  using foundation::CFGFORMSETING;
  state_.SetLoginMessage(
      platform::Base64Decode(foundation::ReadConfig(CFGFORMSETING, "LoginMsg", "")));
  state_.Users.SetOnlineMessage(foundation::ReadConfig(CFGFORMSETING, "OnLineMsg", ""));
}

void TQuillServer::ReloadLibraryPath() {
  std::string folder =
      platform::ToSysPath(foundation::ReadConfig(foundation::CFGFORMSETING, "QLRY_PATH", ""));
  if (folder.empty()) {
    state_.Log.Add(foundation::GetErrorText(37));
    folder = ProgramPath("QLRY/");
  }
  folder = WithSlash(folder);
  foundation::CreateDirectoryTree(platform::FromSysPath(folder));
  state_.SetLibraryFolder(folder);
}

platform::LRESULT TQuillServer::OnMessage(const platform::TMessage& m) {
  if (m.Msg == platform::WM_COPYDATA) {
    const std::string text(m.CopyData.c_str());  // the block is NUL-filled
    switch (m.CopyDataCode) {
      case COPYDATA_LOG_LINE:
        state_.Log.Add(text);
        return 1;
      case COPYDATA_RELOAD_MESSAGES:
        LoadServerMessages();
        return 1;
      case COPYDATA_RELOAD_DEPARTMENTS:
        state_.ReloadDepartments();
        return 1;
      case COPYDATA_RELOAD_USERS:
        state_.ReloadUsers();
        return 1;
      case COPYDATA_RUN_STOP:
        if (shutDown_) return 0;  // a server shut down does not run again
        if (text == "0") StopLinks();
        if (text == "1") Run();
        return 1;
      default:
        return 0;
    }
  }
  switch (m.Msg) {
    case WM_IS_LIBRARY_OPEN: {
      const char* name = reinterpret_cast<const char*>(m.WParam);
      return name && state_.Users.IsLibraryOpen(name) ? 1 : 0;
    }
    case WM_RELOAD_LIBRARY_PATH:
      ReloadLibraryPath();
      return 1;
    case WM_TERMINATE_APP:
      Terminate();
      return 1;
    default:
      return 0;
  }
}

}  // namespace server
