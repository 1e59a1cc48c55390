#pragma once
// Table passwords this process has already proved against a table's file.
//
// Every open of an encrypted table spends the check delay (DataManager.cpp),
// so that guessing passwords stays slow. A server opens the same library's
// table with its own password again and again (a private table for a batch,
// a session after a restart of the user's client): each such open would pay
// the whole delay once more for a password it proved a moment ago. A proof
// lets an open with that very password skip the delay; the open still
// deciphers and checks the table's first record under it, so a proof never
// lets a password in that the file refuses. Any other password pays the
// delay in full.
//
// What is kept: a keyed digest of the password (RIPEMD-256 under a random
// key drawn once per process), never the password; in memory only, never
// written anywhere; compared in constant time. A proof names the file that
// holds the table by path and by device and inode, and the table by name, so
// a renamed or replaced container (a compaction's new file) or another table
// finds none. The store's delete or rename of a table's record file, the
// deletion or renaming of its container, and a failed check after a proof
// drop it; ForgetAllPasswordProofs (a server that stops) drops every one.
//
// Thread-safety: the list is guarded by a mutex of its own (gProofsLock in
// PasswordProofs.cpp), never held while anything else is taken.

#include <cstdint>
#include <string>

#include "platform/Exception.h"

namespace dbengine {

// The table `Table` inside the file at `File` (a file-system path), as found
// on the medium when the key was made.
struct TPasswordProofKey {
  std::string File;
  std::string Table;  // lower case: a proof of one spelling serves the other
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  bool Valid() const { return !File.empty(); }
};

// The key of table `table` held in the file at `path`; an invalid key (no
// proof is kept or found) when the path is empty or the file cannot be
// looked at.
TPasswordProofKey PasswordProofKeyOf(const std::string& path, const std::string& table);

// True when `password` was proved for the table of `key` and no event since
// dropped the proof. An invalid key or an empty password: false.
bool HasPasswordProof(const TPasswordProofKey& key, const platform::AnsiString& password);
// Keeps a proof of `password` for the table of `key` (after the full check
// passed). A table keeps the proof of one password: the last proved.
void NotePasswordProof(const TPasswordProofKey& key, const platform::AnsiString& password);
// Drops the proof of the table of `key`.
void ForgetPasswordProof(const TPasswordProofKey& key);
// Drops the proofs of every table in the file at `path`; with a table name,
// only those of that table.
void ForgetPasswordProofs(const std::string& path, const std::string& table = std::string());
// Drops every proof.
void ForgetAllPasswordProofs();

// How many opens a proof spared the delay (tests, benchmarks).
std::uint64_t PasswordProofsServed();

}  // namespace dbengine
