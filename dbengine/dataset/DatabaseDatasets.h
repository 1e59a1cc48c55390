#pragma once
// What sessions, databases and database managers do to the datasets they
// hold. They see a dataset only as a TDataSet; these few calls reach the
// rest of it (its read-only and in-memory settings are those of the
// table-side link it implements).

#include "platform/Exception.h"

namespace dbengine {

class TDataSet;

namespace datasetops {
bool ReadOnly(TDataSet* dataset);
void SetReadOnly(TDataSet* dataset, bool value);
bool InMemory(TDataSet* dataset);
bool Active(TDataSet* dataset);
// Closes an open dataset (which disconnects it from its table, its
// database manager and its database).
void Close(TDataSet* dataset);
}  // namespace datasetops

}  // namespace dbengine
