#pragma once
// Holds one of a dataset's DB flags (the database bound for a table
// operation) for a scope and gives it back on every path.

#include <exception>
#include <string>

#include "dbengine/dataset/VizuDataset.h"

namespace dbengine {

class TDBFlagScope {
 public:
  TDBFlagScope(TVizuDataset& dataset, int flag) : FDataset(dataset), FFlag(flag) {
    FDataset.SetDBFlag(FFlag, true);
  }
  ~TDBFlagScope() {
    try {
      FDataset.SetDBFlag(FFlag, false);
    } catch (const std::exception& e) {
      EngineLog(std::string("TVizuZidiz: releasing the database failed: ") + e.what());
    }
  }
  TDBFlagScope(const TDBFlagScope&) = delete;
  TDBFlagScope& operator=(const TDBFlagScope&) = delete;

 private:
  TVizuDataset& FDataset;
  int FFlag;
};

}  // namespace dbengine
