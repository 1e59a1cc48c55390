/*
 * Keeps the online users as a vector of owned records under one shared mutex: reads take the
 * shared side, and anything that adds, removes or writes a record takes the exclusive side. Every
 * lookup goes through FindName, which matches names with SameUserName, and Find, which then also
 * requires the stored address to be equal. Activity times come from Now(), so an injected clock
 * drives both the renewals and the expiry sweep. Records only ever leave the list by being moved
 * out to the caller.
 */
#include "server/core/OnlineUsers.h"

#include <mutex>

#include "platform/AnsiCase.h"
#include "platform/CodePage.h"

namespace server {

// Lengths must match first, so the loop can index b at a's positions. A lead byte and the byte
// after it are compared exactly and skipped as a pair, and every other byte is compared with ASCII
// letters lowered, so "Ab" matches "aB". A lead byte in the last position has no trail byte and is
// compared like a single byte.
bool SameUserName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto c = static_cast<unsigned char>(a[i]);
    if (platform::IsLeadByte(c) && i + 1 < a.size()) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (platform::AsciiLower(a[i]) != platform::AsciiLower(b[i])) return false;
  }
  return true;
}

// Lowers exactly the bytes that SameUserName folds and skips the same pairs, so two names give
// equal keys exactly when SameUserName answers true for them.
std::string UserNameKey(const std::string& name) {
  std::string key = name;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (platform::IsLeadByte(static_cast<unsigned char>(key[i])) && i + 1 < key.size()) {
      ++i;  // the trail byte stays as it is
      continue;
    }
    key[i] = platform::AsciiLower(key[i]);
  }
  return key;
}

TOnlineUsers::TOnlineUsers(TSteadyClock clock) : clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point TOnlineUsers::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// A linear scan that returns the first match. TryAdd refuses a second record of a name, so there
// is never more than one.
TOnlineUsers::List::const_iterator TOnlineUsers::FindName(const std::string& name) const {
  for (auto it = users_.begin(); it != users_.end(); ++it)
    if (SameUserName((*it)->UserName, name)) return it;
  return users_.end();
}

// The name alone picks the record. A different stored address then gives null rather than a search
// for another record.
TUserLoginInfo* TOnlineUsers::Find(const std::string& name, const std::string& address) const {
  const auto it = FindName(name);
  if (it == users_.end() || (*it)->ClientIP != address) return nullptr;
  return it->get();
}

// The check and the push happen under one exclusive lock, so two concurrent LOGINs of the same
// name cannot both succeed. On false the unique_ptr is left untouched, and the caller still owns
// the record.
bool TOnlineUsers::TryAdd(std::unique_ptr<TUserLoginInfo>& record) {
  std::unique_lock lock(lock_);
  if (FindName(record->UserName) != users_.end()) return false;
  record->LastActiveTime = Now();
  users_.push_back(std::move(record));
  return true;
}

bool TOnlineUsers::IsNameOnline(const std::string& name) const {
  std::shared_lock lock(lock_);
  return FindName(name) != users_.end();
}

bool TOnlineUsers::IsOnline(const std::string& name, const std::string& address) const {
  std::shared_lock lock(lock_);
  return Find(name, address) != nullptr;
}

std::unique_ptr<TUserLoginInfo> TOnlineUsers::Remove(const std::string& name,
                                                     const std::string& address) {
  std::unique_lock lock(lock_);
  for (auto it = users_.begin(); it != users_.end(); ++it) {
    if (SameUserName((*it)->UserName, name) && (*it)->ClientIP == address) {
      auto record = std::move(*it);
      users_.erase(it);
      return record;
    }
  }
  return nullptr;
}

bool TOnlineUsers::Touch(const std::string& name, const std::string& address) {
  std::unique_lock lock(lock_);
  TUserLoginInfo* r = Find(name, address);
  if (r) r->LastActiveTime = Now();
  return r != nullptr;
}

std::optional<std::string> TOnlineUsers::Beat(const std::string& name, const std::string& address) {
  std::unique_lock lock(lock_);
  TUserLoginInfo* r = Find(name, address);
  if (!r) return std::nullopt;
  std::string message;
  // The swap hands out the pending message and leaves the record's message empty in one step, so
  // only one heartbeat delivers each message.
  message.swap(r->OnLineMsg);
  r->LastActiveTime = Now();
  return message;
}

bool TOnlineUsers::With(const std::string& name, const std::string& address,
                        const std::function<void(const TUserLoginInfo&)>& fn) const {
  std::shared_lock lock(lock_);
  const TUserLoginInfo* r = Find(name, address);
  if (r) fn(*r);
  return r != nullptr;
}

bool TOnlineUsers::Modify(const std::string& name, const std::string& address,
                          const std::function<void(TUserLoginInfo&)>& fn) {
  std::unique_lock lock(lock_);
  TUserLoginInfo* r = Find(name, address);
  if (r) fn(*r);
  return r != nullptr;
}

std::vector<std::unique_ptr<TUserLoginInfo>> TOnlineUsers::CollectExpired() {
  std::vector<std::unique_ptr<TUserLoginInfo>> expired;
  std::unique_lock lock(lock_);
  const auto now = Now();
  for (auto it = users_.begin(); it != users_.end();) {
    // duration_cast truncates to whole minutes. With kIdleMinutes at 3, an idle time of 3 min 59 s
    // counts as 3 and the record stays; 4 min 0 s counts as 4 and the record is taken.
    const auto idle = std::chrono::duration_cast<std::chrono::minutes>(now - (*it)->LastActiveTime.Get());
    if (idle.count() > kIdleMinutes) {
      expired.push_back(std::move(*it));
      it = users_.erase(it);
    } else {
      ++it;
    }
  }
  return expired;
}

std::vector<std::unique_ptr<TUserLoginInfo>> TOnlineUsers::TakeUnless(
    const std::function<bool(TUserLoginInfo&)>& keep) {
  std::vector<std::unique_ptr<TUserLoginInfo>> taken;
  std::unique_lock lock(lock_);
  for (auto it = users_.begin(); it != users_.end();) {
    if (keep(**it)) {
      ++it;
    } else {
      taken.push_back(std::move(*it));
      it = users_.erase(it);
    }
  }
  return taken;
}

// Overwrites any message a record has not yet fetched with Beat.
void TOnlineUsers::SetOnlineMessage(const std::string& base64Message) {
  std::unique_lock lock(lock_);
  for (auto& r : users_) r->OnLineMsg = base64Message;
}

bool TOnlineUsers::IsLibraryOpen(const std::string& fileName) const {
  // An empty name returns before the lock is taken, so an empty OpenedDBName never counts as an
  // open library.
  if (fileName.empty()) return false;
  std::shared_lock lock(lock_);
  for (const auto& r : users_)
    if (r->OpenedDBName == fileName) return true;
  return false;
}

std::size_t TOnlineUsers::Count() const {
  std::shared_lock lock(lock_);
  return users_.size();
}

std::vector<std::unique_ptr<TUserLoginInfo>> TOnlineUsers::TakeAll() {
  std::unique_lock lock(lock_);
  List all;
  all.swap(users_);
  return all;
}

std::vector<std::pair<std::string, std::string>> TOnlineUsers::NamesAndAddresses() const {
  std::shared_lock<std::shared_mutex> lock(lock_);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& u : users_) out.emplace_back(u->UserName, u->ClientIP);
  return out;
}

}  // namespace server
