#pragma once
// The manager's state of one index (internal to the table engine's files).

#include <vector>

#include "dbengine/table/DataManager.h"
#include "dbengine/table/IndexOrder.h"

namespace dbengine {

// Raised while a table opens when a file holds what cannot be read back
// whole (the index definitions, ...): the open answers otCannotOpen and
// leaves the file as it is.
class TDamagedTableFile : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

struct TVizuDataManager::TTableIndex {
  IndexHeaderType Header;
  TvzIndexOrder Array;
  bool UpToDate = false;
  std::vector<TIndexKeyPart> Parts;
};

}  // namespace dbengine
