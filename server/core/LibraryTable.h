#pragma once
// The document table QuillBookDoc of one library file, as the server's
// library commands use it: a cursor over the records in the order of one
// index, optionally narrowed by a filter, with field access by name (names
// compared without regard to case) and record changes.
//
// This is the whole of what the server needs of the engine's table dataset;
// the engine's implementation (EngineLibraryTable.h) wraps a table dataset in
// a session of its own, and the tests also use an in-memory one.
//
// Records are edited as in the dataset: Edit or Append starts a change of the
// current (or a new) record, the setters change the buffer, Post stores it,
// Cancel drops it. Every failure raises an exception (std::exception); a
// failed Post leaves the stored record as it was.
//
// Thread-safety: one thread uses a table at a time (the owning library
// session serialises its requests). Tables of one file opened by different
// sessions may be used at once; each operation is atomic against the others.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Threads.h"

namespace server {

// Field names of QuillBookDoc that the server uses.
namespace field {
inline constexpr char TID[] = "TID";
inline constexpr char ParentID[] = "ParentID";
inline constexpr char Title[] = "Title";
inline constexpr char Style[] = "Style";
inline constexpr char OpenRights[] = "OpenRights";
inline constexpr char ModifyUser[] = "ModifyUser";
inline constexpr char Deleted[] = "Deleted";
inline constexpr char PassWord[] = "PassWord";
inline constexpr char NodeIcon[] = "NodeIcon";
inline constexpr char Tag[] = "Tag";
inline constexpr char BookMarks[] = "BookMarks";
inline constexpr char SortId[] = "SortId";
inline constexpr char Doc[] = "Doc";
inline constexpr char Adjunct[] = "Adjunct";
inline constexpr const char* KeepField[4] = {"KeepField1", "KeepField2", "KeepField3",
                                             "KeepField4"};
// The library's properties in the first record.
inline constexpr char ID[] = "ID";
inline constexpr char MainTitle[] = "MainTitle";
inline constexpr char Author[] = "author";
inline constexpr char Manager[] = "Manager";
inline constexpr char Unit[] = "Unit";
inline constexpr char Type[] = "Type";
inline constexpr char KeyWord[] = "KeyWord";
inline constexpr char Memo[] = "Memo";
}  // namespace field

inline constexpr char kDocumentTable[] = "QuillBookDoc";
// The table password's default; the setting kTablePasswordKey of config.cfg
// (section CFGFORMSETING) replaces it.
inline constexpr char kDefaultTablePassword[] = "pomartqsnu";
inline constexpr char kTablePasswordKey[] = "TablePassword";

enum class TTableIndex {
  TID,         // Index_TID
  ModifyUser,  // Index_ModifyUser
};

// The filters the server sets: an integer field equal to a value, optionally
// also "Deleted<>1". Values are integers, never texts pasted into a filter.
struct TTableFilter {
  enum class TField { ParentID, ModifyUser } Field;
  std::int64_t Value = 0;
  bool NotDeleted = false;
};

class TLibraryTable {
 public:
  virtual ~TLibraryTable() = default;

  virtual void Open() = 0;  // no effect on an open table
  virtual void Close() = 0;
  virtual bool Active() const = 0;
  // Kept over Close and Open.
  virtual void SetIndex(TTableIndex index) = 0;
  virtual void SetFilter(const std::optional<TTableFilter>& filter) = 0;

  virtual void First() = 0;
  virtual void Last() = 0;
  virtual void Next() = 0;
  virtual bool Eof() = 0;
  // Records in the current, possibly filtered, view.
  virtual std::int64_t RecordCount() = 0;
  // Positions on the record of that TID (index TID); false when missing.
  virtual bool FindKey(std::int64_t tid) = 0;

  virtual std::int64_t GetInt(std::string_view name) = 0;
  virtual std::string GetText(std::string_view name) = 0;
  // A text field's value as GetText gives it, the same failure included, by
  // the shortest way the table has: a memo's stored bytes are copied and
  // made plain at once rather than read through a value stream.
  virtual std::string GetMemo(std::string_view name) { return GetText(name); }
  virtual std::string GetBlob(std::string_view name) = 0;
  // A BLOB's value copied within the turn as the table stores it, made plain
  // (Plain) after the turn: deciphering, unpacking and checking a value then
  // hold no other session up. The copy shares nothing with other sessions;
  // it may use this table's own scratch state, so Plain runs on the thread
  // that uses the table, before anything else does. By default the copy is
  // the plain value (GetBlob).
  class TBlobCopy {
   public:
    virtual ~TBlobCopy() = default;
    // The value's bytes; raises as GetBlob does for a damaged value.
    virtual std::string Plain() = 0;
  };
  virtual std::unique_ptr<TBlobCopy> CopyBlob(std::string_view name);
  virtual std::int64_t BlobSize(std::string_view name) = 0;
  // A number naming the BLOB's stored bytes in the current record: the same
  // nonzero stamp later means the same bytes, so what was made of them may
  // be used again without reading them. 0 where the table names none (it
  // then always answers 0).
  virtual std::uint64_t BlobStamp(std::string_view /*name*/) { return 0; }

  virtual void Edit() = 0;
  virtual void Append() = 0;
  virtual void SetInt(std::string_view name, std::int64_t value) = 0;
  virtual void SetText(std::string_view name, const std::string& value) = 0;
  // Replaces the BLOB's bytes (in the record buffer: stored by Post).
  virtual void SetBlob(std::string_view name, std::string_view bytes) = 0;
  // A value's bytes made ready before the turn as far as the table can
  // (checked, packed and enciphered for how it stored the field's values
  // when last seen), so that SetPreparedBlob within the turn has less to do;
  // nothing where it cannot. Runs on the thread that uses the table, with
  // no turn held; raises nothing.
  class TPreparedBlob {
   public:
    virtual ~TPreparedBlob() = default;
  };
  virtual std::unique_ptr<TPreparedBlob> PrepareBlob(std::string_view /*name*/,
                                                     std::string_view /*bytes*/) {
    return nullptr;
  }
  // SetBlob, with what PrepareBlob made of the same bytes (or nothing): the
  // post stores it when the table still stores the field's values as it was
  // made for, and encodes the bytes itself otherwise.
  virtual void SetPreparedBlob(std::string_view name, std::string_view bytes,
                               std::unique_ptr<TPreparedBlob> /*prepared*/) {
    SetBlob(name, bytes);
  }
  virtual void Post() = 0;
  virtual void Cancel() = 0;
  virtual void Delete() = 0;

  // The table's last auto-increment value.
  virtual std::int64_t LastAutoIncValue() = 0;
  // Writes the table's buffered changes to the file.
  virtual void FlushBuffers() = 0;

  // Holds the engine for this table across several calls (as many EndTurn as
  // BeginTurn; nested turns only count). Each call takes the engine's lock on
  // its own otherwise, and under load every such take waits its turn again
  // behind every other session: a request that makes a dozen calls waits a
  // dozen times. While a turn is held the caller must not wait for a lock
  // that a thread may hold while it calls the engine (a library's change
  // lock is taken before the turn, the tree index's lock after it ends).
  virtual void BeginTurn() {}
  virtual void EndTurn() {}
  // Whether a turn on this table keeps every other table's turn out, as the
  // engine's tables do (their turns are one engine-wide lock). Where it does,
  // whatever a caller checks and changes within one turn is a single step for
  // every other session.
  virtual bool TurnKeepsOthersOut() const { return false; }
  // BeginTurn where it needs no wait; false, with nothing held, where it
  // would wait or where the table cannot tell.
  virtual bool TryBeginTurn() { return false; }
  // Hands work to the thread that holds the engine now, done in its turn
  // before it gives the engine back (platform::TCountedLock::Delegate), and
  // waits for it: true when it was done; false when it was not (the engine
  // was free, the work came back, or the table hands nothing on), and the
  // caller does it itself. The work's Run takes a turn of its own
  // (TryBeginTurn, never waiting); the caller holds no turn.
  virtual bool HandToTheTurn(platform::TCountedLock::TDelegated& /*work*/) { return false; }
};

inline std::unique_ptr<TLibraryTable::TBlobCopy> TLibraryTable::CopyBlob(std::string_view name) {
  class TPlainCopy final : public TBlobCopy {
   public:
    explicit TPlainCopy(std::string bytes) : bytes_(std::move(bytes)) {}
    std::string Plain() override { return std::move(bytes_); }

   private:
    std::string bytes_;
  };
  return std::make_unique<TPlainCopy>(GetBlob(name));
}

// A turn for a scope; End gives it back early.
class TTableTurn {
 public:
  explicit TTableTurn(TLibraryTable& table) : table_(&table) { table_->BeginTurn(); }
  ~TTableTurn() { End(); }
  TTableTurn(const TTableTurn&) = delete;
  TTableTurn& operator=(const TTableTurn&) = delete;
  void End() {
    if (table_) std::exchange(table_, nullptr)->EndTurn();
  }

 private:
  TLibraryTable* table_;
};

struct TLibraryTableParams {
  std::string Path;         // the library file, file-system path
  std::string Password;     // the table password
  std::string SessionName;  // the engine session's name (unique per use)
};

// Makes a table on a library file (not yet open). Raises when it cannot.
using TLibraryTableFactory =
    std::function<std::unique_ptr<TLibraryTable>(const TLibraryTableParams&)>;

}  // namespace server
