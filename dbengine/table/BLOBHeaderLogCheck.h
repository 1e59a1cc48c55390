#pragma once
// Whether a table's BLOB header log (BLOBHeaderLog.h) can be taken as it is:
// whole segments, linked to one another, as long as the .bif's log reach
// (BLOBHeaderFile.h) says and ending as it says. A load makes this check
// before it applies a segment, and an open before it applies a pending
// flush journal: the journal rewrites the last segment and the reach, so a
// log completed by it passes the check of the last segment whatever the
// segments before it are, and once applied the files are changed for a
// table that is then refused.
//
// Thread-safety: none; the caller holds the physical table's section.

#include <cstdint>
#include <string>
#include <vector>

#include "dbengine/table/BLOBHeaderFile.h"
#include "dbengine/table/BLOBHeaderLog.h"

namespace dbengine {

struct TvzBLOBHeaderLogVerdict {
  // The log's whole segments, in order from its start.
  std::vector<TvzBLOBHeaderLogEntry> Entries;
  // Why the log, or its rest past the entries, cannot be taken as it is
  // (to follow the log's name); empty when it can.
  std::string Refusal;
  // The log is another copy's: none of its segments is known to be the
  // table's.
  bool Foreign = false;
};

// log: the log's bytes; present: false when the log is missing (its bytes
// are then empty). reach: what the .bif records of the log (Size -1 when
// nothing).
TvzBLOBHeaderLogVerdict CheckBLOBHeaderLog(const std::vector<uint8_t>& log, bool present,
                                           const TvzBLOBLogReach& reach);

}  // namespace dbengine
