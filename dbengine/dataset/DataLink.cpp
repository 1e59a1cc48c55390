/*
 * Relays a dataset's data events to the objects that follow it. The dataset calls
 * TDataSource::DataEvent, which updates the source's cached state, runs its OnStateChange or
 * OnDataChange handler, and then passes the event to each attached TDataLink; the link's DataEvent
 * dispatches it to one virtual hook. State changes take a separate path: deUpdateState makes every
 * link recompute its Active and Editing flags, even on a disabled source, while other events reach
 * only the active links of an enabled source. Sources and links hold plain pointers to each other
 * and unlink both sides in their setters and destructors, so each list is copied before it is
 * walked.
 */
#include "dbengine/dataset/DataLink.h"

#include <algorithm>

#include "dbengine/dataset/DataSet.h"

namespace dbengine {

// ---- TDataSource -----------------------------------------------------------------

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

// Each SetDataSource(nullptr) removes that link from FLinks, so the loop walks a copy. Leaving the
// dataset's source list last means the dataset never calls into this freed source.
TDataSource::~TDataSource() {
  SetDestroying();
  const std::vector<TDataLink*> links = FLinks;
  for (TDataLink* link : links) link->SetDataSource(nullptr);
  if (FDataSet) FDataSet->RemoveDataSource(this);
  FDataSet = nullptr;
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  // A dataset this source already reaches through its chain of masters is refused before any
  // pointer changes, so a refused call leaves the source as it was.
  if (dataSet && IsLinkedTo(dataSet)) {
    DatabaseError("Circular datalinks are not allowed", this);
  }
  if (FDataSet) FDataSet->RemoveDataSource(this);
  FDataSet = dataSet;
  if (FDataSet) FDataSet->AddDataSource(this);
  // Links recompute Active from whether the new dataset, if any, is open.
  NotifyLinks(deUpdateState, 0);
}

// Called from the dataset's destructor: only the pointer is dropped, with no RemoveDataSource,
// because the dataset is already tearing down its own list.
void TDataSource::DetachDataSet() {
  FDataSet = nullptr;
  NotifyLinks(deUpdateState, 0);
}

void TDataSource::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  NotifyLinks(deUpdateState, 0);
}

TDataSetState TDataSource::State() const {
  return FEnabled && FDataSet ? FDataSet->State() : dsInactive;
}

bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
  // Walks the chain of masters: this source's dataset follows its own data
  // source, and so on; a chain that reaches dataSet links it to us.
  const TDataSource* source = this;
  // The bound of 1000 steps ends the walk even if the chain of masters never reaches a source
  // without a dataset; hitting it answers false.
  for (int depth = 0; source && depth < 1000; ++depth) {
    TDataSet* followed = source->FDataSet;
    if (!followed) return false;
    if (followed == dataSet) return true;
    source = followed->DataSource();
  }
  return false;
}

void TDataSource::AddLink(TDataLink* link) {
  if (std::find(FLinks.begin(), FLinks.end(), link) == FLinks.end()) FLinks.push_back(link);
}

void TDataSource::RemoveLink(TDataLink* link) {
  FLinks.erase(std::remove(FLinks.begin(), FLinks.end(), link), FLinks.end());
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    const TDataSetState state = State();
    // FState holds the last state reported, so OnStateChange fires only on a real change (Browse
    // to Edit, say), not on every deUpdateState.
    if (state != FState) {
      FState = state;
      if (OnStateChange) OnStateChange(*this);
    }
  } else if (event == deFieldChange || event == deRecordChange || event == deDataSetChange ||
             event == deDataSetScroll || event == deLayoutChange) {
    if (OnDataChange && FEnabled) {
      // Only field and record changes carry a TField* in info; every other event hands the handler
      // null, and so does deRecordChange sent with 0.
      OnDataChange(*this, event == deFieldChange || event == deRecordChange
                              ? reinterpret_cast<TField*>(info)
                              : nullptr);
    }
  }
  // Links hear each event after the source's own handlers have run.
  NotifyLinks(event, info);
}

void TDataSource::NotifyLinks(TDataEvent event, intptr_t info) {
  // State updates reach every link even on a disabled source; that is how disabling a source turns
  // its links inactive.
  if (event == deUpdateState) {
    const std::vector<TDataLink*> links = FLinks;
    for (TDataLink* link : links) link->UpdateState();
    return;
  }
  if (!FEnabled) return;
  const std::vector<TDataLink*> links = FLinks;
  for (TDataLink* link : links) {
    // Inactive links get no data events, because they have no open dataset to read.
    if (link->Active()) link->DataEvent(event, info);
  }
}

// ---- TDataLink ---------------------------------------------------------------------

TDataLink::TDataLink() = default;

TDataLink::~TDataLink() {
  if (FDataSource) FDataSource->RemoveLink(this);
  FDataSource = nullptr;
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == FDataSource) return;
  if (FDataSource) FDataSource->RemoveLink(this);
  FDataSource = source;
  if (FDataSource) FDataSource->AddLink(this);
  // Runs even for a null source, which turns Active and Editing false and fires their hooks if
  // either changes.
  UpdateState();
}

TDataSet* TDataLink::DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }

void TDataLink::UpdateState() {
  const bool active = FDataSource && FDataSource->Enabled() && FDataSource->DataSet() &&
                      FDataSource->DataSet()->Active();
  SetActive(active);
  // SetActive runs before SetEditing, so ActiveChanged still sees the old Editing value.
  SetEditing(active && (FDataSource->State() == dsEdit || FDataSource->State() == dsInsert ||
                        FDataSource->State() == dsSetKey));
}

void TDataLink::SetActive(bool value) {
  if (value == FActive) return;
  FActive = value;
  ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
  if (value == FEditing) return;
  FEditing = value;
  EditingChanged();
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  // Events without a case are ignored here; deUpdateState reaches links through UpdateState
  // instead.
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
      DataSetChanged();
      break;
    case deDataSetScroll:
      DataSetScrolled(static_cast<int>(info));
      break;
    case deLayoutChange:
      LayoutChanged();
      break;
    case deUpdateRecord:
      UpdateData();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField*>(info));
      break;
    default:
      break;
  }
}

}  // namespace dbengine
