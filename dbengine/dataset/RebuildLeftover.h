#pragma once
// Tables that only a table rebuild stopped by an earlier build of the engine
// can have left: ones named after a table with "_rebuild" or "_backup" (and
// a number) appended, perhaps more than once, while that table stands
// beside them. Those builds kept no journal (TableSwapJournal.h), so such a
// table may lack files or records; the table it was made from holds the
// data.
//
// A name alone cannot prove that nobody created such a table: nothing here
// deletes one. A database repair that cannot take one says so and goes on
// (TVizuDatabase::RepairTables).

#include "dbengine/table/TableStore.h"
#include "platform/Exception.h"

namespace dbengine {

// The table `name` would have been rebuilt from, when its data file is in
// the store's own files (fsmDefault); empty when `name` is not named as a
// rebuild's copy or that table is not there.
platform::AnsiString RebuildLeftoverSource(TTableStore& store, const platform::AnsiString& name);

}  // namespace dbengine
