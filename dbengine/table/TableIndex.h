#pragma once
// The manager's state of one index (internal to the table engine's files).

#include <vector>

#include "dbengine/table/DataManager.h"
#include "dbengine/table/IndexOrder.h"

namespace dbengine {

struct TVizuDataManager::TTableIndex {
  IndexHeaderType Header;
  TvzIndexOrder Array;
  bool UpToDate = false;
  std::vector<TIndexKeyPart> Parts;
};

}  // namespace dbengine
