#include "dbengine/table/PasswordProofs.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "dbengine/storage/cipher/HashMD4.h"
#include "platform/SystemSeam.h"

namespace dbengine {
namespace {

using TDigest = std::array<std::uint8_t, 32>;

struct TProof {
  TPasswordProofKey Key;
  TDigest Digest{};
};

std::mutex gProofsLock;
// Guarded by gProofsLock.
std::vector<TProof> gProofs;
std::atomic<std::uint64_t> gServed{0};

// The key of the digests, drawn once per process from the secure source: a
// digest kept in memory tells nothing that could be tried elsewhere. Null
// when the source failed, and then no proof is kept at all.
const std::uint8_t* DigestKey() {
  static const auto key = []() -> std::unique_ptr<std::array<std::uint8_t, 32>> {
    auto k = std::make_unique<std::array<std::uint8_t, 32>>();
    try {
      platform::SystemSeam().RandomBytes(k->data(), k->size());
    } catch (...) {
      return nullptr;
    }
    return k;
  }();
  return key ? key->data() : nullptr;
}

bool DigestOf(const platform::AnsiString& password, TDigest& digest) {
  const std::uint8_t* key = DigestKey();
  if (!key || password.empty()) return false;
  // Key, password, key: the keyed digest is never the digest of the password
  // alone, and a password cannot be extended into another's digest.
  THash_RipeMD256 hash;
  hash.Init();
  hash.Calc(key, 32);
  hash.Calc(password.data(), static_cast<std::int32_t>(password.size()));
  hash.Calc(key, 32);
  hash.Done();
  std::memcpy(digest.data(), hash.DigestKey(), digest.size());
  return true;
}

// Every byte is looked at, whatever the first difference.
bool SameDigest(const TDigest& a, const TDigest& b) {
  volatile std::uint8_t differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differ = differ | (a[i] ^ b[i]);
  return differ == 0;
}

bool SameTable(const TPasswordProofKey& a, const TPasswordProofKey& b) {
  return a.File == b.File && a.Table == b.Table && a.Device == b.Device && a.Inode == b.Inode;
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

TPasswordProofKey PasswordProofKeyOf(const std::string& path, const std::string& table) {
  TPasswordProofKey key;
  if (path.empty()) return key;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return key;
  key.File = path;
  key.Table = LowerAscii(table);
  key.Device = static_cast<std::uint64_t>(st.st_dev);
  key.Inode = static_cast<std::uint64_t>(st.st_ino);
  return key;
}

bool HasPasswordProof(const TPasswordProofKey& key, const platform::AnsiString& password) {
  TDigest digest;
  if (!key.Valid() || !DigestOf(password, digest)) return false;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(gProofsLock);
    for (const TProof& p : gProofs)
      if (SameTable(p.Key, key)) found = SameDigest(p.Digest, digest);
  }
  std::fill(digest.begin(), digest.end(), 0);
  if (found) gServed.fetch_add(1, std::memory_order_relaxed);
  return found;
}

void NotePasswordProof(const TPasswordProofKey& key, const platform::AnsiString& password) {
  TDigest digest;
  if (!key.Valid() || !DigestOf(password, digest)) return;
  std::lock_guard<std::mutex> lock(gProofsLock);
  for (TProof& p : gProofs)
    if (SameTable(p.Key, key)) {
      p.Digest = digest;
      return;
    }
  gProofs.push_back({key, digest});
}

void ForgetPasswordProof(const TPasswordProofKey& key) {
  std::lock_guard<std::mutex> lock(gProofsLock);
  std::erase_if(gProofs, [&](const TProof& p) { return SameTable(p.Key, key); });
}

void ForgetPasswordProofs(const std::string& path, const std::string& table) {
  // By the path and by what the path names now: a proof taken under another
  // spelling of the path goes too.
  struct stat st {};
  const bool named = !path.empty() && ::stat(path.c_str(), &st) == 0;
  const std::string lower = LowerAscii(table);
  std::lock_guard<std::mutex> lock(gProofsLock);
  std::erase_if(gProofs, [&](const TProof& p) {
    const bool file = p.Key.File == path ||
                      (named && p.Key.Device == static_cast<std::uint64_t>(st.st_dev) &&
                       p.Key.Inode == static_cast<std::uint64_t>(st.st_ino));
    return file && (table.empty() || p.Key.Table == lower);
  });
}

void ForgetAllPasswordProofs() {
  std::lock_guard<std::mutex> lock(gProofsLock);
  gProofs.clear();
}

std::uint64_t PasswordProofsServed() {
  return gServed.load(std::memory_order_relaxed);
}

}  // namespace dbengine
