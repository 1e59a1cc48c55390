#pragma once
// The record of the numbered library copies that a start-up has said in the
// log (kLeftoversSaidFile in the library folder): by the copy's file name,
// "<size> <modification time>" of the copy as it was when said. A copy left
// in the folder is said at one start, not at every one, and again once it
// changes.
//
// The record is written by the start-up alone and stays small: one line per
// copy, at most kLeftoversSaidEntriesMax of them. A file that is larger than
// such a record can be, or that is not one whole record, is not taken (the
// copies are then said again) and the reader says why; it is never read past
// its bound.
//
// Plain functions on the folder; not for concurrent use on one folder.

#include <cstddef>
#include <map>
#include <string>

namespace server {

// The numbered copies beside the libraries that a start-up has said in the
// log (name, size and time of each), in the library folder.
inline constexpr char kLeftoversSaidFile[] = "LeftoversSaid.dat";

using TLeftoversSaid = std::map<std::string, std::string>;

// The most copies the record remembers; those beyond (by name) are said
// again at the next start.
inline constexpr std::size_t kLeftoversSaidEntriesMax = 4096;
// The largest record: its first line and as many of the longest lines
// (a key of 19 + 1 + 20 + 1 + 9 characters, a tab, a name of 255 bytes, a
// line end).
inline constexpr std::size_t kLeftoversSaidLineMax = 50 + 1 + 255 + 1;
inline constexpr std::size_t kLeftoversSaidBytesMax =
    64 + kLeftoversSaidEntriesMax * kLeftoversSaidLineMax;

struct TLeftoversSaidRecord {
  TLeftoversSaid Said;
  // Why the file there was not taken (UTF-8); empty when it was whole or
  // when there was none.
  std::string Fault;
};

// Reads the record of the folder (ending with '/'), at most
// kLeftoversSaidBytesMax bytes of it.
TLeftoversSaidRecord ReadLeftoversSaid(const std::string& folder);
// Writes the record anew (in one rename), or removes it when nothing is
// said. Answers why it could not (UTF-8), empty when it could. Whatever has
// taken the record's name without being a file (a folder, a pipe) is no
// record: it is neither replaced nor removed.
std::string SaveLeftoversSaid(const std::string& folder, const TLeftoversSaid& said);
// "<size> <seconds>.<nanoseconds>" of a file as the record keeps it; empty
// when the file cannot be looked at.
std::string LeftoverKey(const std::string& path);

}  // namespace server
