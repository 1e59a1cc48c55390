// TVizuDataset: FindFirst, FindNext, FindPrior and FindLast - stepping
// through the visible records that meet the Filter text without filtering
// the view.

#include <algorithm>

#include "dbengine/dataset/DatasetLock.h"
#include "dbengine/dataset/FilterConditions.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/VizuDataset.h"

namespace dbengine {

void TVizuDataset::MakeFindMatches(bool reparse) {
  if (!FFindParser) FFindParser = std::make_unique<TSearchParser>(FilterSource());
  if (reparse) {
    // A text ending in a quoted pattern such as 'ab*' keeps the parser's
    // partial compare; any other text compares whole values.
    const platform::AnsiString& text = Filter();
    TFilterOptions options = FilterOptions();
    const bool trailingPattern = text.size() >= 2 && text[text.size() - 2] == '*';
    if (!trailingPattern) options |= foNoPartialCompare;
    FFindMatches.clear();
    FFindMatchesMade = false;
    FFindParser->PreParse(text, options);
  }
  if (!FVisibleBuilt) CreateVisibleRecordsList();
  const TBitsArray& flags = FFindParser->Parse();
  FFindMatches.clear();
  for (int32_t p = 0; p < VisibleCount(); ++p) {
    const int32_t r = FVisible[p];
    if (flags.GetBit(r)) FFindMatches.push_back(r);
  }
  FFindMatchesStale = false;
  FFindMatchesMade = true;
  FFindChangeCounter = FTable->Header().ChangeCounter;
}

bool TVizuDataset::FindRecord(bool restart, bool goForward) {
  TVizuDatasetLock lock(*this);
  CheckBrowseMode();
  DoBeforeScroll();
  bool found = false;
  UpdateCursorPos();
  CursorPosChanged();
  CheckTableState();

  if (Filter().empty() || (FBDELikeFilter && !Filtered())) {
    if (restart) {
      goForward ? First() : Last();
    } else {
      goForward ? Next() : Prior();
    }
    found = goForward ? !Eof() : !Bof();
  } else {
    if (FTable == nullptr) DatabaseError("FindRecord - no table was opened.", this);
    if (restart) {
      MakeFindMatches(true);
      FFindMatchIndex = -1;
    } else if (!FFindMatchesMade || FFindMatchesStale ||
               FFindChangeCounter != FTable->Header().ChangeCounter) {
      // Matches never made (FindNext without FindFirst) or outdated by a
      // record change: collect them again from the current Filter text; a
      // change made through another dataset may have reused the physical
      // numbers they name.
      const bool wasMade = FFindMatchesMade;
      MakeFindMatches(!wasMade || FFindParser->Text() != Filter());
      FFindMatchIndex = std::min(FFindMatchIndex, static_cast<int32_t>(FFindMatches.size()));
      // Standing on a record that is still a match, the next step starts
      // from it: the old index counts matches that may have come or gone
      // before it.
      if (FCurPos >= 0 && FCurPos < VisibleCount()) {
        const int32_t current = FVisible[FCurPos];
        const auto it = std::find(FFindMatches.begin(), FFindMatches.end(), current);
        if (it != FFindMatches.end())
          FFindMatchIndex = static_cast<int32_t>(it - FFindMatches.begin());
      }
    }
    const auto count = static_cast<int32_t>(FFindMatches.size());
    int32_t chosen = -1;
    auto positionOf = [&](int32_t i) {
      return GetTablePositionByPhysRecNo(FFindMatches[static_cast<size_t>(i)]);
    };
    if (restart && count > 0) {
      // The first (or last) match, or the next one toward the other end
      // when it is no longer in the view.
      FFindMatchIndex = goForward ? 0 : count - 1;
      chosen = positionOf(FFindMatchIndex);
    }
    if (goForward) {
      while (chosen < 0 && FFindMatchIndex < count - 1) chosen = positionOf(++FFindMatchIndex);
    } else {
      if (!restart && FFindMatchIndex > count) FFindMatchIndex = count;
      while (chosen < 0 && FFindMatchIndex >= 1) chosen = positionOf(--FFindMatchIndex);
    }
    if (chosen >= 0) {
      SetTablePosition(chosen);
      found = true;
    }
    if (found && Active()) Resync(rmExact | rmCenter);
  }
  if (found) DoAfterScroll();
  return found;
}

}  // namespace dbengine
