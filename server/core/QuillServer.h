#pragma once
// The server without its window: owns for the whole run the QuillAPI
// binding, the shared state, the request link (port 5764), the heartbeat
// link (port 5774), the sweep of idle users and the message hub on the
// in-process bus.
//
// Start-up (Start): the QuillAPI module is loaded by absolute path and
// dbsetting.cfg is made when missing (failing that the server must end);
// the library folder comes from config.cfg (QLRY_PATH; empty: a warning and
// program folder + "QLRY/") and is created; both links start (Run); the
// sweep starts; the login and online messages are loaded.
//
// Shut-down (Shutdown, also by the destructor): the sweep is stopped and
// joined, password delays are cut short, both links stop accepting and join
// every connection thread, then the records still online are let go: their
// editing marks are cleared and their libraries flushed and closed; the
// counts of repeated log lines not said yet are said.
//
// Message hub: a bus receiver (Hub()) registered on the thread that calls
// Start, handling the server's codes below; that thread dispatches the bus
// (the program's main loop). It stays after Shutdown until the destructor,
// so that the notices of what the last requests logged still reach the log
// list (the owner dispatches them, foundation::FlushErrorLogNotices); Run
// and Stop by message do nothing then.
//
// Thread-safety: Start, Run, StopLinks and Shutdown are called from the
// owner's thread; the rest may be called from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/TimeThread.h"
#include "platform/MessageBus.h"
#include "server/core/LibraryService.h"
#include "server/core/QuillAPIBinding.h"
#include "server/core/RequestDispatcher.h"
#include "server/core/ServerState.h"
#include "server/core/ServerTCPLink.h"

namespace server {

// The server's message codes on the bus.
inline constexpr std::uint32_t COPYDATA_LOG_LINE = 25225;
inline constexpr std::uint32_t COPYDATA_RELOAD_MESSAGES = 25227;
inline constexpr std::uint32_t COPYDATA_RELOAD_DEPARTMENTS = 25228;
inline constexpr std::uint32_t COPYDATA_RELOAD_USERS = 25229;
inline constexpr platform::UINT WM_IS_LIBRARY_OPEN = 25230;  // WParam: const char* name
inline constexpr std::uint32_t COPYDATA_RUN_STOP = 25231;    // "0" stop, "1" run
inline constexpr platform::UINT WM_RELOAD_LIBRARY_PATH = 25232;
inline constexpr platform::UINT WM_TERMINATE_APP = 31023;

struct TServerOptions {
  // Folder of QuillAPI.so, dbsetting.cfg, Update/ and icons/ (system path
  // ending with '/'); empty: the program folder.
  std::string ProgramFolder;
  // Address the links listen on; empty: every local address.
  std::string BindAddress;
  int RequestPort = 5764;
  int HeartbeatPort = 5774;
  // Empty: ProgramFolder + "QuillAPI.so" and ProgramFolder + "dbsetting.cfg".
  std::string QuillAPIPath;
  std::string SettingDBPath;
  TSteadyClock Clock;
  unsigned SweepIntervalMs = 30000;
  // Record the program folder in the user's settings (the installed program).
  bool RecordInstallPath = false;
  // The library files' tables. Empty: the library commands answer
  // kLibraryCommandUnavailable.
  TLibraryTableFactory OpenLibraryTable;
  // Rebuilding a tree-index file and making a library; empty: QuillAPI's
  // CreateQLRYXML and CreateQLRY.
  std::function<int(const std::string& path)> RebuildLibraryIndex;
  std::function<int(const std::string& path)> CreateLibraryFile;
};

// config.cfg keys (section CFGFORMSETING) of the server's own settings.
inline constexpr char kRequestPortKey[] = "RequestPort";
inline constexpr char kHeartbeatPortKey[] = "HeartbeatPort";
inline constexpr char kBindAddressKey[] = "BindAddress";
// The cap of each open table's record cache in MiB (0: no cap); absent or
// not a whole number from 0 to kMaxRecordCacheMiB: the engine's default,
// 128 MiB, and a bad value is logged. Read when the server starts, before
// any library opens.
inline constexpr char kRecordCacheMiBKey[] = "RecordCacheMiB";
inline constexpr std::int64_t kMaxRecordCacheMiB = std::int64_t{1} << 20;

// The record cache cap in bytes that config.cfg sets; a bad value yields the
// default and, in complaint, the log line that says so (else it is cleared).
std::int64_t RecordCacheCapSetting(std::string& complaint);

// The options of the installed server: the defaults, then config.cfg; the
// library files' tables are the engine's (the engine must be started).
TServerOptions LoadServerOptions();

class TQuillServer {
 public:
  // The server made last takes the engine's own lines (dbengine::EngineLog:
  // what an open put right, such as a table rebuild a stop cut short) into
  // its log until it goes; the process-wide target is guarded by
  // gEngineLogMutex in QuillServer.cpp.
  explicit TQuillServer(TServerOptions options);
  ~TQuillServer();
  TQuillServer(const TQuillServer&) = delete;
  TQuillServer& operator=(const TQuillServer&) = delete;

  // False with a (UTF-8) reason when the server cannot run: dbsetting.cfg
  // could not be made, or a port could not be bound.
  bool Start(std::string& error);
  // The Run and Stop commands: links and sweep on or off; online records stay.
  bool Run();
  // Why the last Run failed (UTF-8, names the port); owner's thread.
  const std::string& RunError() const { return runError_; }
  void StopLinks();
  void Shutdown();

  TServerState& State() { return state_; }
  TRequestDispatcher& Dispatcher() { return dispatcher_; }
  // The library layer; null when no table factory was given.
  TLibraryService* Library() { return library_.get(); }
  TQuillAPI& Api() { return api_; }
  int RequestPort() const { return requestLink_.Port(); }
  int HeartbeatPort() const { return heartbeatLink_.Port(); }
  // The request link, as tests and benchmarks look at what it holds.
  const TServerTCPLink& RequestLink() const { return requestLink_; }
  bool Running() const { return requestLink_.Active(); }
  platform::HWND Hub() const { return hub_; }

  // One tick of the sweep: says the counts of repeated log lines whose
  // minute is over (TServerLog::SayRepeats), applies a change of the accounts file made by
  // anyone (TServerState::CheckAccountsFile), drops the users idle too long
  // (one locked step), then ends their sessions and logs each outside the
  // lock, and clears the marks left in libraries whose clearing failed.
  void SweepOnlineUsers();
  void LoadServerMessages();
  void ReloadLibraryPath();
  bool Terminated() const { return terminated_.load(); }
  void Terminate() { terminated_.store(true); }

 private:
  platform::LRESULT OnMessage(const platform::TMessage& m);
  std::string ProgramPath(const char* name) const;

  TServerOptions options_;
  TQuillAPI api_;
  TServerState state_;
  TRequestDispatcher dispatcher_;
  std::unique_ptr<TLibraryService> library_;
  TServerTCPLink requestLink_;
  TServerTCPLink heartbeatLink_;
  std::unique_ptr<foundation::TTimeThread> sweep_;
  platform::HWND hub_ = 0;
  std::string runError_;
  std::atomic<bool> terminated_{false};
  bool shutDown_ = false;
};

}  // namespace server
