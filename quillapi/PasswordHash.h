#pragma once
// Password hashing over libsodium: salted Argon2id hashes in libsodium's
// text form ("$argon2id$v=19$m=...,t=...,p=1$salt$hash"), which carries its
// own parameters, so hashes made with other costs still verify.
//
// The cost is chosen so that one check takes some tens of milliseconds:
// slow for a guesser, unnoticeable at a login. Safe from any thread.

#include <string>
#include <string_view>

namespace quillapi {

// False only when the system cannot give the memory the hash needs.
bool HashPassword(std::string_view password, std::string& hash);

// True when password is the one hashed; compares in constant time. A
// malformed hash never verifies.
bool VerifyPassword(const std::string& hash, std::string_view password);

// True when the text looks like a hash of HashPassword's kind, with costs
// no higher than HashPassword's (and one lane): a hash naming more is
// refused, never computed.
bool IsPasswordHash(std::string_view hash);

// A fresh password of 16 letters and digits from the system's secure random
// source.
std::string GeneratePassword();

// Overwrites the text's bytes before it is dropped.
void WipeText(std::string& text);

}  // namespace quillapi
