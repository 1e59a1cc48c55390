#include "dbengine/table/BLOBHeaderLogCheck.h"

namespace dbengine {

TvzBLOBHeaderLogVerdict CheckBLOBHeaderLog(const std::vector<uint8_t>& log, bool present,
                                           const TvzBLOBLogReach& reach) {
  TvzBLOBHeaderLogVerdict v;
  const int64_t logSize = int64_t(log.size());
  if (logSize > 0) {
    std::string problem;
    if (!DecodeBLOBHeaderLog(log, v.Entries, problem)) v.Refusal = "is damaged: " + problem;
    if (v.Refusal.empty() && reach.Checked && logSize == reach.Size &&
        BLOBHeaderLogLastCheck(log.data(), log.size()) != reach.LastCheck) {
      v.Refusal = "holds the " + std::to_string(logSize) +
                  " bytes the table's last flush left, but not the header changes that flush "
                  "wrote (its last segment is another's: a log of another copy of the table)";
      v.Foreign = true;
    }
    // A segment appended to other header changes than the ones before it:
    // those are another copy's, and so is what was made of them. Segments
    // past the reach are no flush's (refused below), whatever they follow.
    std::vector<TvzBLOBHeaderLogEntry>& all = v.Entries;
    size_t flushed = all.size();
    if (reach.Size >= 0)
      while (flushed > 0 && int64_t(all[flushed - 1].End) > reach.Size) --flushed;
    const size_t broken = FirstBrokenBLOBHeaderLogLink(all);
    if (broken < flushed) {
      if (v.Refusal.empty()) {
        const std::string where =
            broken > 0 ? "its segments before byte " + std::to_string(v.Entries[broken - 1].End) +
                             " are another's: a log of another copy of the table"
                       : std::string(
                             "its first segment was appended to header changes it does "
                             "not hold: a log cut at its start, or another copy's");
        v.Refusal = "holds " + std::to_string(logSize) +
                    " bytes, but not the header changes the table's flushes wrote (" + where + ")";
      }
      v.Foreign = true;
    }
  }
  // Whole segments may still be fewer than the last flush left: a log lost
  // or cut at a segment's end would read as older headers.
  if (v.Refusal.empty() && reach.Size >= 0 && logSize != reach.Size)
    v.Refusal =
        (present ? "holds " + std::to_string(logSize) + " bytes" : std::string("is missing")) +
        ", but the table's last flush left " + std::to_string(reach.Size) +
        " bytes of header changes in it";
  return v;
}

}  // namespace dbengine
