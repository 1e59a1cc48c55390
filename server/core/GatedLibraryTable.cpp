/*
 * Wraps a library table so that a token of the library's gate lives exactly as long as the table.
 * Every method is passed straight to the wrapped table with its arguments and result unchanged,
 * and only destruction differs. The wrapped table is destroyed first, closing it, and the token
 * afterward, so the gate never counts a library as closed while its table still exists.
 */
#include "server/core/GatedLibraryTable.h"

namespace server {

namespace {

// Adds no state of its own beyond the token, so turns, filters and blob copies behave exactly as
// the inner table's do, including its rules on which thread may use it.
class TGatedLibraryTable final : public TLibraryTable {
 public:
  // Members are initialized in declaration order, token first, which mirrors the reverse order in
  // which they are destroyed.
  TGatedLibraryTable(std::unique_ptr<TLibraryTable> t, TLibraryGate::TToken token)
      : token_(std::move(token)), t_(std::move(t)) {}

  void Open() override { t_->Open(); }
  void Close() override { t_->Close(); }
  bool Active() const override { return t_->Active(); }
  void SetIndex(TTableIndex index) override { t_->SetIndex(index); }
  void SetFilter(const std::optional<TTableFilter>& filter) override { t_->SetFilter(filter); }
  void First() override { t_->First(); }
  void Last() override { t_->Last(); }
  void Next() override { t_->Next(); }
  bool Eof() override { return t_->Eof(); }
  std::int64_t RecordCount() override { return t_->RecordCount(); }
  bool FindKey(std::int64_t tid) override { return t_->FindKey(tid); }
  std::int64_t GetInt(std::string_view name) override { return t_->GetInt(name); }
  std::string GetText(std::string_view name) override { return t_->GetText(name); }
  std::string GetMemo(std::string_view name) override { return t_->GetMemo(name); }
  std::string GetBlob(std::string_view name) override { return t_->GetBlob(name); }
  std::unique_ptr<TBlobCopy> CopyBlob(std::string_view name) override { return t_->CopyBlob(name); }
  std::int64_t BlobSize(std::string_view name) override { return t_->BlobSize(name); }
  std::uint64_t BlobStamp(std::string_view name) override { return t_->BlobStamp(name); }
  void Edit() override { t_->Edit(); }
  void Append() override { t_->Append(); }
  void SetInt(std::string_view name, std::int64_t value) override { t_->SetInt(name, value); }
  void SetText(std::string_view name, const std::string& value) override {
    t_->SetText(name, value);
  }
  void SetBlob(std::string_view name, std::string_view bytes) override { t_->SetBlob(name, bytes); }
  std::unique_ptr<TPreparedBlob> PrepareBlob(std::string_view name, std::string_view bytes) override {
    return t_->PrepareBlob(name, bytes);
  }
  void SetPreparedBlob(std::string_view name, std::string_view bytes,
                       std::unique_ptr<TPreparedBlob> prepared) override {
    t_->SetPreparedBlob(name, bytes, std::move(prepared));
  }
  void Post() override { t_->Post(); }
  void Cancel() override { t_->Cancel(); }
  void Delete() override { t_->Delete(); }
  std::int64_t LastAutoIncValue() override { return t_->LastAutoIncValue(); }
  void FlushBuffers() override { t_->FlushBuffers(); }
  void BeginTurn() override { t_->BeginTurn(); }
  void EndTurn() override { t_->EndTurn(); }
  // The wrapper's turn is the inner table's lock, so whether that turn keeps other sessions out is
  // the inner table's answer, not this wrapper's.
  bool TurnKeepsOthersOut() const override { return t_->TurnKeepsOthersOut(); }
  bool TryBeginTurn() override { return t_->TryBeginTurn(); }
  bool HandToTheTurn(platform::TCountedLock::TDelegated& work) override {
    return t_->HandToTheTurn(work);
  }

 private:
  // Declared first, so it is released after the table has closed.
  TLibraryGate::TToken token_;
  std::unique_ptr<TLibraryTable> t_;
};

}  // namespace

// The table must be non-null, since every forwarded call dereferences it unchecked; ownership of
// both the table and the token passes to the wrapper.
std::unique_ptr<TLibraryTable> GateLibraryTable(std::unique_ptr<TLibraryTable> table,
                                                TLibraryGate::TToken token) {
  return std::make_unique<TGatedLibraryTable>(std::move(table), std::move(token));
}

}  // namespace server
