#pragma once
// The manager's state of one index (internal to the table engine's files).

#include <vector>

#include "dbengine/table/DataManager.h"

namespace dbengine {

struct TVizuDataManager::TTableIndex {
  IndexHeaderType Header;
  TvzIntArray Array{0, kvzRecordArrayStep, kvzRecordArrayMaxStep};
  bool UpToDate = false;
  std::vector<TIndexKeyPart> Parts;
};

}  // namespace dbengine
