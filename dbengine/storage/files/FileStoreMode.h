#pragma once
// Where a database keeps its table files, and the geometry of a new
// single-file container. Both are stored as one byte by their users.

#include <cstdint>

namespace dbengine {

enum TvzFileStoreMode : uint8_t {
  fsmDefault = 0,  // the database's own mode; never a file system of its own
  fsmDisk = 1,
  fsmVSFS = 2,  // a single-file container
  fsmInMemory = 3,
  fsmTemporary = 4,
};

enum TDatabaseFileMode : uint8_t {
  dfmCompact = 0,
  dfmNormal = 1,
  dfmLarge = 2,
};

struct TDatabaseFileGeometry {
  int32_t PageSize;
  int32_t PagesPerExtent;
};

// False for a byte that names no file mode.
constexpr bool GetDatabaseFileGeometry(TDatabaseFileMode mode, TDatabaseFileGeometry& geometry) {
  switch (mode) {
    case dfmCompact:
      geometry = {544, 2};
      return true;
    case dfmNormal:
      geometry = {4096, 8};
      return true;
    case dfmLarge:
      geometry = {8192, 16};
      return true;
  }
  return false;
}

}  // namespace dbengine
