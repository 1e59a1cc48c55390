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
  // Record numbers in key order, each with its record's key prefix.
  TvzIndexOrder Array;
  bool UpToDate = false;
  // The array as read from the index file: every record once, its order not
  // yet confirmed. Such an index counts as stale; BuildIndex checks the order
  // (and sorts only when it is wrong) before anything uses it.
  bool Unchecked = false;
  // The prefixes in Array are those of the records at their positions.
  bool PrefixesCurrent = false;
  std::vector<TIndexKeyPart> Parts;
  TKeyPrefixRule Prefix;
};

}  // namespace dbengine
