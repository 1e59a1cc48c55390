#include "quillapi/PasswordHash.h"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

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

bool IsPasswordHash(std::string_view hash) {
  return hash.size() < crypto_pwhash_STRBYTES &&
         hash.substr(0, sizeof crypto_pwhash_argon2id_STRPREFIX - 1) ==
             crypto_pwhash_argon2id_STRPREFIX &&
         hash.find_first_of(" \t\r\n:") == std::string_view::npos;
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
