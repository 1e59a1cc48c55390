#include "server/core/EngineLibraryTable.h"

#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/VizuBlobStream.h"
#include "dbengine/dataset/VizuZidiz.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "server/core/ServerLog.h"

namespace server {

std::string LibraryTableRefusal(const std::string& libraryFile, const std::string& error,
                                const std::string& why) {
  std::string text = platform::Utf8ToAnsi("数据库“") + LogCut(libraryFile, kLogNameMaxBytes) +
                     platform::Utf8ToAnsi("”的表无法打开：") + error;
  if (!why.empty() && error.find(why) == std::string::npos)
    text += platform::Utf8ToAnsi("（") + why + platform::Utf8ToAnsi("）");
  return text;
}

namespace {

using namespace dbengine;

class TEngineLibraryTable : public TLibraryTable {
 public:
  explicit TEngineLibraryTable(const TLibraryTableParams& p) {
    session_ = std::make_unique<TVizuSession>();
    session_->SetAutoSessionName(false);
    session_->SetSessionName(p.SessionName);
    session_->SetKeepConnections(true);
    session_->SetActive(true);
    table_ = std::make_unique<TVizuZidiz>();
    table_->SetSessionName(p.SessionName);
    table_->SetDatabaseFileName(platform::FromSysPath(p.Path));
    table_->SetTableName(kDocumentTable);
    table_->SetPassword(p.Password);
    table_->SetExclusive(false);
    table_->SetReadOnly(false);
    libraryFile_ = platform::ExtractFileName(platform::FromSysPath(p.Path));
  }
  ~TEngineLibraryTable() override {
    try {
      table_->Close();
      table_.reset();
      session_->Close();
      session_->DropConnections();
    } catch (...) {
    }
  }

  // Every library's table has the same name: a refusal says which library
  // file it is of, and what the engine met (the file of the table and why),
  // where the dataset's own refusal does not say so.
  void Open() override {
    if (table_->Active()) return;
    try {
      table_->Open();
    } catch (const std::exception& e) {
      throw platform::Exception(LibraryTableRefusal(libraryFile_, e.what(), table_->OpenRefusal()));
    }
  }
  void Close() override { table_->Close(); }
  bool Active() const override { return table_->Active(); }
  // The dataset keeps its index and filter over Close and Open, and only this
  // wrapper sets them: a request that asks for what is set already (every
  // node lookup asks for index TID, unfiltered) is spared the dataset's
  // session lock and the rebuild of its visible records.
  void SetIndex(TTableIndex index) override {
    if (index_ == index) return;
    index_.reset();
    table_->SetIndexName(index == TTableIndex::TID ? "Index_TID" : "Index_ModifyUser");
    index_ = index;
  }
  void SetFilter(const std::optional<TTableFilter>& filter) override {
    if (filterKnown_ && SameFilter(filter_, filter)) return;
    filterKnown_ = false;
    if (!filter) {
      table_->SetFiltered(false);
      filter_.reset();
      filterKnown_ = true;
      return;
    }
    // The value is an integer formatted here: no text of a request reaches
    // the filter.
    std::string text = filter->Field == TTableFilter::TField::ParentID ? "ParentID=" : "ModifyUser=";
    text += std::to_string(filter->Value);
    if (filter->NotDeleted) text += " and Deleted<>1";
    table_->SetFiltered(false);
    table_->SetFilter(text);
    table_->SetFiltered(true);
    filter_ = filter;
    filterKnown_ = true;
  }
  void First() override { table_->First(); }
  void Last() override { table_->Last(); }
  void Next() override { table_->Next(); }
  bool Eof() override { return table_->Eof(); }
  std::int64_t RecordCount() override { return table_->RecordCount(); }
  bool FindKey(std::int64_t tid) override {
    return table_->FindKey({TVariant(static_cast<std::int32_t>(tid))});
  }
  std::int64_t GetInt(std::string_view name) override {
    return Field(name)->AsLargeInt();
  }
  std::string GetText(std::string_view name) override {
    return Field(name)->AsString();
  }
  // The copy a read's CopyBlob takes, made plain at once, into a value kept
  // for the next: no stream, no slot of the dataset, no buffer allocated.
  // While the dataset edits (or shows no stored record) the field's text
  // comes from its stream, as GetText's does.
  std::string GetMemo(std::string_view name) override {
    TField* field = Field(name);
    if (!field->IsBlob() || !table_->CopyStoredBlob(field, memo_)) return field->AsString();
    return TvzBLOBStorage::DecodeStoredBLOBValue(memo_, cipher_);
  }
  std::string GetBlob(std::string_view name) override {
    TVizuBlobStream s(Field(name), bmRead);
    std::string bytes(static_cast<std::size_t>(s.Size()), '\0');
    s.SetPosition(0);
    if (!bytes.empty()) s.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return bytes;
  }
  // The stored bytes only: the value is deciphered, unpacked and checked by
  // Plain, after the turn, with this table's cipher (the one request thread
  // that holds the session uses it).
  std::unique_ptr<TBlobCopy> CopyBlob(std::string_view name) override {
    TField* field = Field(name);
    auto copy = std::make_unique<TStoredCopy>(cipher_, spare_);
    if (!table_->CopyStoredBlob(field, copy->Value)) return TLibraryTable::CopyBlob(name);
    return copy;
  }
  // From the value's header: an attachment of many MiB is not read and
  // deciphered to tell its size.
  std::int64_t BlobSize(std::string_view name) override {
    TField* field = Field(name);
    if (const auto stored = table_->StoredBlob(field)) return stored->Size;
    TVizuBlobStream s(field, bmRead);
    return s.Size();
  }
  std::uint64_t BlobStamp(std::string_view name) override {
    const auto stored = table_->StoredBlob(Field(name));
    return stored ? stored->Stamp : 0;
  }
  void Edit() override { table_->Edit(); }
  void Append() override { table_->Append(); }
  void SetInt(std::string_view name, std::int64_t value) override {
    Field(name)->SetAsLargeInt(value);
  }
  void SetText(std::string_view name, const std::string& value) override {
    Field(name)->SetAsString(value);
  }
  void SetBlob(std::string_view name, std::string_view bytes) override {
    TVizuBlobStream s(Field(name), bmWrite);
    if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  }
  // Encoded for the settings the field's values had at this table's last
  // save of it (none before the first: that one is encoded in the post).
  std::unique_ptr<TPreparedBlob> PrepareBlob(std::string_view name,
                                             std::string_view bytes) override {
    if (bytes.empty()) return nullptr;
    const TKnownSettings* known = nullptr;
    for (const auto& k : settings_)
      if (k.Name == name) known = &k;
    if (!known) return nullptr;
    try {
      auto prepared = std::make_unique<TEncoded>();
      prepared->Value = std::make_shared<TvzBLOBStorage::TEncodedValue>();
      TvzBLOBStorage::EncodeBLOBValue(bytes.data(), static_cast<std::int64_t>(bytes.size()),
                                      known->Settings, cipher_, *prepared->Value);
      return prepared;
    } catch (const std::exception&) {
      // The post encodes it again and says what fails.
      return nullptr;
    }
  }
  void SetPreparedBlob(std::string_view name, std::string_view bytes,
                       std::unique_ptr<TPreparedBlob> prepared) override {
    TField* field = Field(name);
    {
      TVizuBlobStream s(field, bmWrite);
      if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }
    if (auto* encoded = dynamic_cast<TEncoded*>(prepared.get()))
      table_->SetEncodedBlob(field, std::move(encoded->Value));
    // What the next save of the field is encoded for.
    if (auto settings = table_->BlobSettings(field)) {
      for (auto& k : settings_)
        if (k.Name == name) {
          k.Settings = std::move(*settings);
          return;
        }
      settings_.push_back({std::string(name), std::move(*settings)});
    }
  }
  void Post() override { table_->Post(); }
  void Cancel() override { table_->Cancel(); }
  void Delete() override { table_->Delete(); }
  std::int64_t LastAutoIncValue() override { return table_->GetLastAutoIncValue(); }
  void FlushBuffers() override { table_->FlushBuffers(); }
  // The session's lock: its first take enters FCSect, and every call of the
  // dataset within the turn only counts on it.
  void BeginTurn() override { session_->LockSession(); }
  void EndTurn() override { session_->UnlockSession(); }
  bool TryBeginTurn() override { return session_->TryLockSession(); }
  bool HandToTheTurn(platform::TCountedLock::TDelegated& work) override {
    return session_->DelegateTurn(work);
  }
  // Every session's first lock enters the engine-wide FCSect.
  bool TurnKeepsOthersOut() const override { return true; }

 private:
  static bool SameFilter(const std::optional<TTableFilter>& a, const std::optional<TTableFilter>& b) {
    if (!a || !b) return !a && !b;
    return a->Field == b->Field && a->Value == b->Value && a->NotDeleted == b->NotDeleted;
  }

  // The field of a name, as FieldByName finds it. A scan of the tree reads
  // four numbers of each of 10 000 records, and FieldByName compares the
  // name with every field's without regard to case: each name (by where its
  // text lies, the callers' names being constants) remembers the position
  // its field was found at, which is checked against the name before use,
  // since the dataset makes its fields anew at every open.
  TField* Field(std::string_view name) {
    for (auto& known : positions_) {
      if (known.Text != name.data() || known.Size != name.size()) continue;
      if (known.Index >= 0 && known.Index < table_->FieldCount()) {
        TField* field = table_->Fields(known.Index);
        if (field->FieldName() == name) return field;
      }
      TField* field = table_->FieldByName(std::string(name));
      known.Index = field->Index();
      return field;
    }
    TField* field = table_->FieldByName(std::string(name));
    if (positions_.size() < kKnownPositions)
      positions_.push_back({name.data(), name.size(), field->Index()});
    return field;
  }

  class TEncoded final : public TPreparedBlob {
   public:
    std::shared_ptr<TvzBLOBStorage::TEncodedValue> Value;
  };
  struct TKnownSettings {
    std::string Name;
    TvzBLOBStorage::TValueSettings Settings;
  };

  // The stored bytes' buffer of the table's last copy, taken by the next:
  // a copy is made within the turn, and a fresh buffer there cost an
  // allocation of the value's size, zero-filled, on every read.
  struct TSpareBuffer {
    std::vector<std::uint8_t> Bytes;
  };
  // A buffer grown for a large attachment is not kept for a session's life.
  static constexpr std::size_t kSpareBytesMax = std::size_t{256} << 10;

  class TStoredCopy final : public TBlobCopy {
   public:
    TStoredCopy(TvzBLOBStorage::TValueCipher& cipher, std::shared_ptr<TSpareBuffer> spare)
        : cipher_(cipher), spare_(std::move(spare)) {
      Value.Stored = std::move(spare_->Bytes);
      spare_->Bytes = {};
    }
    ~TStoredCopy() override {
      if (spare_->Bytes.capacity() == 0 && Value.Stored.capacity() <= kSpareBytesMax)
        spare_->Bytes = std::move(Value.Stored);
    }
    std::string Plain() override { return TvzBLOBStorage::DecodeStoredBLOBValue(Value, cipher_); }
    TvzBLOBStorage::TStoredValue Value;

   private:
    TvzBLOBStorage::TValueCipher& cipher_;
    // Shared, so that a copy dropped after its table gives the buffer back
    // to nobody rather than to freed memory.
    std::shared_ptr<TSpareBuffer> spare_;
  };

  struct TKnownPosition {
    const char* Text;
    std::size_t Size;
    int Index;
  };
  static constexpr std::size_t kKnownPositions = 16;
  std::vector<TKnownPosition> positions_;
  // Deciphers the values copied by CopyBlob and enciphers the ones
  // PrepareBlob makes, outside the turn (the thread using the table only).
  TvzBLOBStorage::TValueCipher cipher_;
  // Used by the thread that uses the table only, as cipher_.
  std::shared_ptr<TSpareBuffer> spare_ = std::make_shared<TSpareBuffer>();
  // GetMemo's copy, its buffer kept from text to text (the thread that uses
  // the table only).
  TvzBLOBStorage::TStoredValue memo_;
  // How each field's values were stored at this table's last save of it.
  std::vector<TKnownSettings> settings_;
  std::unique_ptr<TVizuSession> session_;
  std::unique_ptr<TVizuZidiz> table_;
  // The library file, as refusals name it.
  std::string libraryFile_;
  // What was last set on the dataset; unknown (reset) while a change fails
  // half-way, so that the next request sets it afresh.
  std::optional<TTableIndex> index_;
  std::optional<TTableFilter> filter_;
  bool filterKnown_ = false;
};

}  // namespace

TLibraryTableFactory EngineLibraryTables() {
  return [](const TLibraryTableParams& p) -> std::unique_ptr<TLibraryTable> {
    return std::make_unique<TEngineLibraryTable>(p);
  };
}

}  // namespace server
