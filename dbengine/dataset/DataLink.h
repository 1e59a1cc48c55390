#pragma once
// Data sources and data links: how objects follow a dataset. A TDataSource
// names one dataset; a TDataLink attached to a source hears the dataset's
// data events (record and field changes, scrolls, state changes, check
// browse mode) through its virtual calls. The table dataset's master/detail
// link is one such link. There are no visual controls here, so a link is
// one record wide and has no buffer window of its own.
//
// Lifetime: a source does not own its dataset or its links; a dataset that
// goes away detaches itself from its sources, a source that goes away
// detaches its links. Callbacks run on the dataset's thread, under whatever
// lock the dataset call holds (the engine's session lock for table
// datasets): a handler must not wait for another thread that needs the
// engine.

#include <cstdint>
#include <functional>
#include <vector>

#include "dbengine/dataset/Component.h"

namespace dbengine {

class TDataSet;
class TDataLink;
class TField;

enum TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum TDataEvent : uint8_t {
  deFieldChange,      // info: the TField*
  deRecordChange,     // info: the TField* or 0
  deDataSetChange,
  deDataSetScroll,    // info: distance scrolled
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
};

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* dataSet);
  // A disabled source passes no events to its links.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  // The dataset's state, dsInactive while disabled or without a dataset.
  TDataSetState State() const;
  // True when this source, or a source its dataset follows through its own
  // data source (GetDataSource), is linked to dataSet: linking it as a
  // master of dataSet would make a circle.
  bool IsLinkedTo(const TDataSet* dataSet) const;

  std::function<void(TDataSource& sender, TField* field)> OnDataChange;
  std::function<void(TDataSource& sender)> OnStateChange;

  int LinkCount() const { return static_cast<int>(FLinks.size()); }

 private:
  friend class TDataSet;
  friend class TDataLink;
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);
  // From the dataset.
  void DataEvent(TDataEvent event, intptr_t info);
  void NotifyLinks(TDataEvent event, intptr_t info);
  void DetachDataSet();

  TDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  TDataSetState FState = dsInactive;
  std::vector<TDataLink*> FLinks;
};

class TDataLink {
 public:
  TDataLink();
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* source);
  // The source's dataset, or null.
  TDataSet* DataSet() const;
  // The source is enabled and its dataset is open.
  bool Active() const { return FActive; }
  bool Editing() const { return FEditing; }

 protected:
  friend class TDataSource;
  // The link became active or inactive.
  virtual void ActiveChanged() {}
  // The dataset is about to leave its record (post or cancel pending edits).
  virtual void CheckBrowseMode() {}
  // The dataset's fields changed.
  virtual void LayoutChanged() { DataSetChanged(); }
  // The current record or one field of it (field null: the whole record).
  virtual void RecordChanged(TField* field) { (void)field; }
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int distance) { (void)distance; DataSetChanged(); }
  virtual void EditingChanged() {}
  // The dataset asks the link to put its pending values into the record.
  virtual void UpdateData() {}
  virtual void FocusControl(TField* field) { (void)field; }

  // Every event reaches the link here first; the default dispatches to the
  // calls above.
  virtual void DataEvent(TDataEvent event, intptr_t info);

 private:
  void UpdateState();
  void SetActive(bool value);
  void SetEditing(bool value);

  TDataSource* FDataSource = nullptr;
  bool FActive = false;
  bool FEditing = false;
};

}  // namespace dbengine
