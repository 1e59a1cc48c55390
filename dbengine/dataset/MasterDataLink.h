#pragma once
// TVizuMasterDataLink: how a detail table dataset follows its master. The
// link is attached to the master's data source (MasterSource) and names the
// master fields whose current values select the detail records
// (MasterFields, "A;B"). It tells the detail when those values may have
// changed (the master scrolled, was edited or refreshed, or one of the
// fields changed) and when the link stopped being usable (the master closed,
// the source went away or the names were cleared).
//
// Ownership: the detail dataset owns its link. The field pointers belong to
// the master and are dropped whenever the link becomes inactive, which the
// master's close announces before its fields go.
//
// Callbacks run inside the master's data events, under the engine lock the
// master's call holds.

#include <functional>
#include <vector>

#include "dbengine/dataset/DataLink.h"
#include "platform/Exception.h"

namespace dbengine {

class TField;
class TVizuDataset;

class TVizuMasterDataLink : public TDataLink {
 public:
  using TLinkEvent = std::function<void(TVizuMasterDataLink& sender)>;

  explicit TVizuMasterDataLink(TVizuDataset& detail);
  ~TVizuMasterDataLink() override = default;

  TVizuDataset& Detail() const { return FDetail; }
  // The master field names, separated by ";".
  const platform::AnsiString& FieldNames() const { return FFieldNames; }
  // The same text again changes nothing; another one looks the fields up
  // again (ActiveChanged).
  void SetFieldNames(const platform::AnsiString& names);
  // The master's fields named in FieldNames, in that order (empty while the
  // link is inactive).
  const std::vector<TField*>& Fields() const { return FFields; }

  // The master values may have changed.
  TLinkEvent OnMasterChange;
  // The link cannot select detail records any more.
  TLinkEvent OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;

 private:
  TVizuDataset& FDetail;
  platform::AnsiString FFieldNames;
  std::vector<TField*> FFields;
};

}  // namespace dbengine
