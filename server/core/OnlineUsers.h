#pragma once
// The online users: one record per user between a successful LOGIN and
// LOGOUT or the sweep. Names are looked up without regard to the case of
// ASCII letters (the trail byte of a two-byte character never folds), the
// rule by which the account store keeps names unique.
//
// A record is bound to the address its LOGIN came from: a lookup that names
// an online user from another address finds nothing, so a peer that only
// knows a name cannot act as that user, log the user out or close the
// user's library.
//
// Idle time is measured on a steady clock (injectable for tests): a user is
// expired when more than kIdleMinutes whole minutes passed since the last
// counted activity (LOGIN, heartbeat, CLOSEDB, a command that opens a
// library).
//
// Thread-safety: every member may be called from any thread; one
// multi-reader/single-writer lock guards the list and every record. With()
// holds the read side while its function runs: that function must not call
// anything of this list that writes. The one exception is a record's
// activity time, which requests renew under the read side (TActivityTime).
// Records handed out by Remove and CollectExpired belong to the caller,
// outside the lock.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace server {

using TSteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// A user's library session; it comes with the library layer, which ends it
// when the record is dropped (TServerState::OnUserLeaving). Shared, so that a
// request still working on it keeps it alive while the record moves on to
// another library.
class TUserLibrarySession {
 public:
  virtual ~TUserLibrarySession() = default;
};

// A record's last counted activity. Each request of a user who opens a
// library renews it under the list's read side, side by side with the
// requests of other users, so it is atomic; the sweep reads it under the
// write side.
class TActivityTime {
 public:
  using TTime = std::chrono::steady_clock::time_point;
  TActivityTime() = default;
  TActivityTime(const TActivityTime& other) : ticks_(other.ticks_.load(std::memory_order_relaxed)) {}
  TActivityTime& operator=(TTime t) {
    Renew(t);
    return *this;
  }
  void Renew(TTime t) const { ticks_.store(t.time_since_epoch().count(), std::memory_order_relaxed); }
  TTime Get() const { return TTime(TTime::duration(ticks_.load(std::memory_order_relaxed))); }

 private:
  mutable std::atomic<TTime::rep> ticks_{0};
};

struct TUserLoginInfo {
  std::string UserID;    // decimal
  std::string UserName;  // as sent with LOGIN
  std::string ClientIP;  // the address LOGIN came from
  std::string DeptID;    // decimal
  std::string OpenedDBName;
  std::string OnLineMsg;  // pending online message, base64 as stored in config.cfg
  TActivityTime LastActiveTime;
  std::shared_ptr<TUserLibrarySession> Session;
};

// True when the two names are equal with ASCII letters folded, two-byte
// (code page 936) characters compared as they are.
bool SameUserName(const std::string& a, const std::string& b);
// The name as SameUserName compares it: two names are the same user's
// exactly when their keys are equal.
std::string UserNameKey(const std::string& name);

class TOnlineUsers {
 public:
  static constexpr int kIdleMinutes = 3;

  explicit TOnlineUsers(TSteadyClock clock = {});

  std::chrono::steady_clock::time_point Now() const;

  // Adds the record (its LastActiveTime := now) unless its name is online,
  // in one locked step, so two LOGINs of one name cannot both pass. False
  // when the name is online already (the record is not taken then).
  bool TryAdd(std::unique_ptr<TUserLoginInfo>& record);
  // True when the name is online at all (LOGIN's gate).
  bool IsNameOnline(const std::string& name) const;
  // True when the name is online from this address (every other gate).
  bool IsOnline(const std::string& name, const std::string& address) const;
  // Takes the record of the name at this address out of the list.
  std::unique_ptr<TUserLoginInfo> Remove(const std::string& name, const std::string& address);
  // Renews the activity time of the name at this address; false when not online.
  bool Touch(const std::string& name, const std::string& address);
  // Heartbeat: renews the activity time and hands out, and clears, the
  // pending online message; nothing when not online from this address.
  std::optional<std::string> Beat(const std::string& name, const std::string& address);
  // Runs fn on the record under the read side; false when not online.
  bool With(const std::string& name, const std::string& address,
            const std::function<void(const TUserLoginInfo&)>& fn) const;
  // Runs fn on the record under the write side; false when not online.
  bool Modify(const std::string& name, const std::string& address,
              const std::function<void(TUserLoginInfo&)>& fn);
  // Takes every expired record out of the list in one locked step.
  std::vector<std::unique_ptr<TUserLoginInfo>> CollectExpired();
  // Runs keep on every record under the write side (it may change the
  // record's fields) and takes out, in the same locked step, each record
  // for which it answers false. keep must not call this list.
  std::vector<std::unique_ptr<TUserLoginInfo>> TakeUnless(
      const std::function<bool(TUserLoginInfo&)>& keep);
  // Sets every record's pending online message.
  void SetOnlineMessage(const std::string& base64Message);
  // True when a record has exactly this library open (case matters; "" never matches).
  bool IsLibraryOpen(const std::string& fileName) const;
  std::size_t Count() const;
  // The name and address of every record, in list order (a snapshot).
  std::vector<std::pair<std::string, std::string>> NamesAndAddresses() const;
  // Takes every record out (shut-down).
  std::vector<std::unique_ptr<TUserLoginInfo>> TakeAll();

 private:
  using List = std::vector<std::unique_ptr<TUserLoginInfo>>;
  List::const_iterator FindName(const std::string& name) const;
  TUserLoginInfo* Find(const std::string& name, const std::string& address) const;

  TSteadyClock clock_;
  mutable std::shared_mutex lock_;
  List users_;
};

}  // namespace server
