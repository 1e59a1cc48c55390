#include "dbengine/dataset/DatabaseDatasets.h"

#include "dbengine/dataset/DataSet.h"
#include "dbengine/table/DataManager.h"

namespace dbengine::datasetops {

// A table dataset is also the link its physical table asks for its
// settings; a dataset that is no table dataset has no such settings.
bool ReadOnly(TDataSet* dataset) {
  const auto* link = dynamic_cast<const TVizuDatasetLink*>(dataset);
  return link && link->ReadOnly();
}

void SetReadOnly(TDataSet* dataset, bool value) {
  if (auto* link = dynamic_cast<TVizuDatasetLink*>(dataset)) link->SetReadOnly(value);
}

bool InMemory(TDataSet* dataset) {
  const auto* link = dynamic_cast<const TVizuDatasetLink*>(dataset);
  return link && link->InMemory();
}

bool Active(TDataSet* dataset) {
  return dataset->Active();
}

void Close(TDataSet* dataset) {
  dataset->Close();
}

}  // namespace dbengine::datasetops
