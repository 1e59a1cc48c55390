/*
 * Tells the detail dataset when the master values may have changed and when the link stops being
 * usable; SetFieldNames and LayoutChanged both go through ActiveChanged, which looks the named
 * fields up again before calling either event.
 */
#include "dbengine/dataset/MasterDataLink.h"

#include <algorithm>

#include "dbengine/dataset/VizuDataset.h"

namespace dbengine {

TVizuMasterDataLink::TVizuMasterDataLink(TVizuDataset& detail) : FDetail(detail) {}

void TVizuMasterDataLink::SetFieldNames(const platform::AnsiString& names) {
  if (names == FFieldNames) return;
  FFieldNames = names;
  ActiveChanged();
}

void TVizuMasterDataLink::ActiveChanged() {
  FFields.clear();
  if (Active()) {
    try {
      DataSet()->GetFieldList(FFields, FFieldNames);
    } catch (...) {
      // A failed lookup leaves no partly filled list behind before the error goes on.
      FFields.clear();
      throw;
    }
  }
  // The fields are still looked up while the detail is closed or being destroyed, but neither
  // event fires then.
  if (!FDetail.Active() || FDetail.Destroying()) return;
  if (Active() && !FFields.empty()) {
    if (OnMasterChange) OnMasterChange(*this);
  } else if (OnMasterDisable) {
    OnMasterDisable(*this);
  }
}

void TVizuMasterDataLink::CheckBrowseMode() {
  if (FDetail.Active()) FDetail.CheckBrowseMode();
}

void TVizuMasterDataLink::LayoutChanged() {
  ActiveChanged();
}

void TVizuMasterDataLink::RecordChanged(TField* field) {
  if (DataSource()->State() == dsSetKey || !FDetail.Active() || FFields.empty()) return;
  // A null field stands for the whole record; a named field counts only when it is one of the
  // link's fields.
  if (field != nullptr && std::find(FFields.begin(), FFields.end(), field) == FFields.end()) return;
  if (OnMasterChange) OnMasterChange(*this);
}

}  // namespace dbengine
