#include "server/core/InflateBudget.h"

#include <algorithm>

#include "foundation/LinkSettings.h"

namespace server {

namespace {
// Waits are cut into slices so that a stop is noticed soon.
constexpr auto kSlice = std::chrono::milliseconds(100);
}  // namespace

TInflateBudget::TReservation& TInflateBudget::TReservation::operator=(TReservation&& o) noexcept {
  if (this != &o) {
    Release();
    owner_ = o.owner_;
    bytes_ = o.bytes_;
    large_ = o.large_;
    name_ = std::move(o.name_);
    o.owner_ = nullptr;
  }
  return *this;
}

void TInflateBudget::TReservation::Release() {
  if (owner_) owner_->Give(bytes_, large_, name_);
  owner_ = nullptr;
}

std::int64_t TInflateBudget::LargeShare() const {
  return std::max<std::int64_t>(1, largeShare_ > 0 ? largeShare_ : foundation::EnvelopeMaxSize());
}

TInflateBudget::TReservation TInflateBudget::Reserve(std::int64_t announced, const std::string& owner,
                                                    std::chrono::milliseconds wait,
                                                    const std::atomic<bool>& stop) {
  const std::int64_t share = LargeShare();
  const bool large = announced > kSmallRequestBytes;
  const std::int64_t bytes = std::clamp<std::int64_t>(announced, 0, share);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  TReservation r;
  // What may throw is done before any count changes: the owner's name, and
  // the entry that gives up a place in line (a set holding it is spliced in
  // without allocating), made ahead.
  std::string name;
  std::set<std::uint64_t> giveUp;
  if (large) {
    name = owner;
    giveUp.insert(0);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (!large) {
    // The reserve, and what of one share the large requests leave.
    while (smallUsed_ + bytes > kSmallReserveBytes + std::max<std::int64_t>(0, share - largeUsed_)) {
      if (stop.load() || std::chrono::steady_clock::now() >= deadline) return r;
      wake_.wait_for(lock, kSlice);
    }
    smallUsed_ += bytes;
  } else {
    const auto it = owners_.try_emplace(owner).first;
    TOwner& o = it->second;
    if (o.waiting >= kMostWaitingPerOwner) return r;
    const std::uint64_t ticket = o.nextTicket++;
    ++o.waiting;
    // Small requests beyond the reserve hold a large one back until they end.
    while (o.serving != ticket || o.used + bytes > share ||
           smallUsed_ + o.used + bytes > share + kSmallReserveBytes) {
      if (stop.load() || std::chrono::steady_clock::now() >= deadline) {
        // Its place in line goes to the next one.
        auto place = giveUp.extract(giveUp.begin());
        place.value() = ticket;
        o.abandoned.insert(std::move(place));
        --o.waiting;
        SkipAbandoned(o);
        ForgetIfIdle(it);
        wake_.notify_all();
        return r;
      }
      wake_.wait_for(lock, kSlice);
    }
    --o.waiting;
    ++o.serving;
    SkipAbandoned(o);
    o.used += bytes;
    largeUsed_ += bytes;
    // The next in line may fit beside it.
    wake_.notify_all();
    r.name_ = std::move(name);
  }
  peak_ = std::max(peak_, smallUsed_ + largeUsed_);
  r.owner_ = this;
  r.bytes_ = bytes;
  r.large_ = large;
  return r;
}

void TInflateBudget::SkipAbandoned(TOwner& o) {
  for (auto it = o.abandoned.find(o.serving); it != o.abandoned.end(); it = o.abandoned.find(o.serving)) {
    o.abandoned.erase(it);
    ++o.serving;
  }
}

void TInflateBudget::ForgetIfIdle(std::map<std::string, TOwner>::iterator it) {
  // With nothing held and nobody in line every ticket has been served or
  // skipped: a new line starts afresh.
  if (it->second.used == 0 && it->second.waiting == 0) owners_.erase(it);
}

void TInflateBudget::Give(std::int64_t bytes, bool large, const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!large) {
      smallUsed_ -= bytes;
    } else {
      largeUsed_ -= bytes;
      const auto it = owners_.find(name);
      if (it != owners_.end()) {
        it->second.used -= bytes;
        ForgetIfIdle(it);
      }
    }
  }
  wake_.notify_all();
}

std::int64_t TInflateBudget::InUse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return smallUsed_ + largeUsed_;
}

std::int64_t TInflateBudget::Peak() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}

std::size_t TInflateBudget::Owners() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return owners_.size();
}

int TInflateBudget::Waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& [name, o] : owners_) n += o.waiting;
  return n;
}

}  // namespace server
