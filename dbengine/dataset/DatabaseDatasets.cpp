#include "dbengine/dataset/DatabaseDatasets.h"

// Until the dataset classes exist there is no dataset to reach: nothing is
// ever open, read-only or in memory.
namespace dbengine::datasetops {

bool ReadOnly(TDataSet*) {
  return false;
}
void SetReadOnly(TDataSet*, bool) {}
bool InMemory(TDataSet*) {
  return false;
}
bool Active(TDataSet*) {
  return false;
}
void Close(TDataSet*) {}

}  // namespace dbengine::datasetops
