// TVizuDataset: following a master dataset. The master's current values
// become a filter condition over the fields of the detail's current index,
// kept parsed in the master parser; the visible-record list holds only the
// records that meet it.

#include <algorithm>

#include "dbengine/dataset/DatasetLock.h"
#include "dbengine/dataset/FilterConditions.h"
#include "dbengine/dataset/MasterDataLink.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/VizuDataset.h"
#include "platform/AnsiCase.h"

namespace dbengine {

namespace {

bool IsTextField(TFieldType type) {
  return type == ftString || type == ftWideString;
}

// A value the filter language reads as one plain token: a number or a truth
// value. Anything else goes in quotes, so that a master value (a date and
// time with its blank, a text that reached a numeric field) is always one
// value and never more of the expression.
bool IsPlainToken(const platform::AnsiString& text) {
  if (platform::SameText(text, "true") || platform::SameText(text, "false")) return true;
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

// An AUTOINC field is the int32 record id: it pairs with an integer field
// the way two integer fields do.
TFieldType PairingType(TFieldType type) {
  return type == ftAutoInc ? ftInteger : type;
}

}  // namespace

std::unique_ptr<TVizuMasterDataLink> TVizuDataset::MakeMasterLink() {
  auto link = std::make_unique<TVizuMasterDataLink>(*this);
  link->OnMasterChange = [this](TVizuMasterDataLink& sender) { MasterChanged(sender); };
  link->OnMasterDisable = [this](TVizuMasterDataLink& sender) { MasterDisabled(sender); };
  return link;
}

TDataSource* TVizuDataset::GetDataSource() {
  return FMasterLink->DataSource();
}

void TVizuDataset::SetDataSource(TDataSource* source) {
  if (source != nullptr && source->IsLinkedTo(this))
    DatabaseError("TVizuDataSet.SetDataSource - Invalid DataSource");
  FMasterLink->SetDataSource(source);
}

void TVizuDataset::MasterChanged(TVizuMasterDataLink& sender) {
  TVizuDatasetLock lock(*this);
  ChangeMasterCondition(sender.Fields());
  if (FTable != nullptr && FTableOpen && Active()) {
    SetActiveBuffer();
    Refresh();
  }
}

void TVizuDataset::MasterDisabled(TVizuMasterDataLink& /*sender*/) {
  TVizuDatasetLock lock(*this);
  if (FTable == nullptr || !FTableOpen) return;
  CreateVisibleRecordsList();
  if (Active()) {
    SetActiveBuffer();
    Refresh();
  }
}

void TVizuDataset::CheckMasterRange() {
  TVizuDatasetLock lock(*this);
  if (!FMasterLink->Active() || FMasterLink->Fields().empty()) return;
  FMasterLink->DataSet()->Refresh();
  ChangeMasterCondition(FMasterLink->Fields());
  CreateVisibleRecordsList();
  if (Active()) {
    SetActiveBuffer();
    Refresh();
  }
}

void TVizuDataset::ChangeMasterCondition(const std::vector<TField*>& fields) {
  TVizuDatasetLock lock(*this);
  const bool connectHere = FTable == nullptr;
  if (connectHere) OpenTable();
  try {
    if (GetIndexFieldCount() > 0) {
      platform::AnsiString condition;
      for (size_t i = 0; i < fields.size(); ++i) {
        const TField* master = fields[i];
        const TField* detail = GetIndexField(static_cast<int32_t>(i));
        const platform::AnsiString name = detail->FieldName();
        const platform::AnsiString value =
            master->IsNull() ? platform::AnsiString() : master->AsString();
        if (i > 0) condition += " and ";
        if (value.empty() || value == "''") {
          // The first term has always been written with a blank before its
          // parenthesis.
          condition += "([" + name + (i == 0 ? "] IS NULL )" : "] IS NULL)");
        } else if (IsTextField(detail->DataType()) || !IsPlainToken(value)) {
          condition += "([" + name + "] = " + FilterQuotedText(value) + ")";
        } else {
          condition += "([" + name + "] = " + value + ")";
        }
      }
      // The list builds ask again after every change notice: the same
      // values need no new parse.
      if (condition != FMasterCondition) {
        FMasterCondition = condition;
        FMasterParsed = false;
      }
      MasterParser();
    }
  } catch (...) {
    if (connectHere) CloseTable();
    throw;
  }
  if (connectHere) CloseTable();
}

TSearchParser& TVizuDataset::MasterParser() {
  if (!FFilterSource) FFilterSource = std::make_unique<TVizuFilterConditions>(*FTable);
  if (!FMasterParser) {
    FMasterParser = std::make_unique<TSearchParser>(*FFilterSource);
    FMasterParsed = false;
  }
  if (!FMasterParsed) {
    // A master value is compared as it is: no prefix match for a text
    // ending in "*", no null test for an empty one.
    FMasterParser->PreParse(FMasterCondition, foNoPartialCompare);
    FMasterParsed = true;
  }
  return *FMasterParser;
}

bool TVizuDataset::IsMasterDetail() const {
  const std::vector<TField*>& master = FMasterLink->Fields();
  if (!FMasterLink->Active() || master.empty()) return false;
  if (FTable == nullptr || !FTableOpen || FieldCount() == 0) return false;
  if (GetIndexFieldCount() < static_cast<int32_t>(master.size())) return false;
  auto* self = const_cast<TVizuDataset*>(this);
  for (size_t i = 0; i < master.size(); ++i)
    if (PairingType(self->GetIndexField(static_cast<int32_t>(i))->DataType()) !=
        PairingType(master[i]->DataType()))
      return false;
  return true;
}

bool TVizuDataset::MasterConditionApplies() const {
  if (!IsMasterDetail()) return false;
  return platform::SameText(FTable->IndexHeader(FCurrentIndex).Name, FIndexName);
}

TBitsArray TVizuDataset::MasterConditionFlags() {
  ChangeMasterCondition(FMasterLink->Fields());
  return MasterParser().Parse();
}

bool TVizuDataset::MasterConditionMatches(const uint8_t* buffer) {
  if (FMasterCondition.empty()) ChangeMasterCondition(FMasterLink->Fields());
  return MasterParser().IsRecordMatches(buffer);
}

}  // namespace dbengine
