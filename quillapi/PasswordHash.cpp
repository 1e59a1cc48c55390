#include "quillapi/PasswordHash.h"

#include <sodium.h>

#include <cstdlib>
#include <mutex>
#include <optional>

namespace quillapi {
namespace {

// Argon2id with 19 MiB and two passes, the commonly recommended floor for
// interactive logins.
constexpr unsigned long long kOpsLimit = 2;
constexpr std::size_t kMemLimit = 19u << 20;

void InitSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Fails only when the system has no random source, and then no hash or
    // password can be made safely at all.
    if (sodium_init() < 0) std::abort();
  });
}

}  // namespace

bool HashPassword(std::string_view password, std::string& hash) {
  InitSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), kOpsLimit, kMemLimit) != 0)
    return false;
  hash = out;
  return true;
}

bool VerifyPassword(const std::string& hash, std::string_view password) {
  InitSodium();
  if (!IsPasswordHash(hash)) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

namespace {

// The decimal number at the start of text (advanced past it); nothing for
// no digits or more than nine.
std::optional<unsigned long> TakeNumber(std::string_view& text) {
  std::size_t n = 0;
  unsigned long value = 0;
  while (n < text.size() && n < 10 && text[n] >= '0' && text[n] <= '9')
    value = value * 10 + static_cast<unsigned long>(text[n++] - '0');
  if (n == 0 || n > 9) return std::nullopt;
  text.remove_prefix(n);
  return value;
}

bool TakeText(std::string_view& text, std::string_view what) {
  if (text.substr(0, what.size()) != what) return false;
  text.remove_prefix(what.size());
  return true;
}

// The costs a hash names are those HashPassword uses or less: a hash read
// from a file is outside input, and a memory or time cost beyond what this
// library writes would let that file make every login allocate gigabytes or
// run for minutes.
bool CostsWithinWhatIsWritten(std::string_view hash) {
  hash.remove_prefix(sizeof crypto_pwhash_argon2id_STRPREFIX - 1);
  if (!TakeText(hash, "v=19$m=")) return false;
  const auto memoryKiB = TakeNumber(hash);
  if (!memoryKiB || !TakeText(hash, ",t=")) return false;
  const auto passes = TakeNumber(hash);
  if (!passes || !TakeText(hash, ",p=")) return false;
  const auto lanes = TakeNumber(hash);
  if (!lanes || !TakeText(hash, "$")) return false;
  return *memoryKiB >= crypto_pwhash_MEMLIMIT_MIN / 1024 && *memoryKiB <= kMemLimit / 1024 &&
         *passes >= 1 && *passes <= kOpsLimit && *lanes == 1;
}

}  // namespace

bool IsPasswordHash(std::string_view hash) {
  return hash.size() < crypto_pwhash_STRBYTES &&
         hash.substr(0, sizeof crypto_pwhash_argon2id_STRPREFIX - 1) ==
             crypto_pwhash_argon2id_STRPREFIX &&
         hash.find_first_of(" \t\r\n:") == std::string_view::npos &&
         CostsWithinWhatIsWritten(hash);
}

std::string GeneratePassword() {
  InitSodium();
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::string password(16, ' ');
  for (char& c : password) c = kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
  return password;
}

void WipeText(std::string& text) {
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

}  // namespace quillapi
