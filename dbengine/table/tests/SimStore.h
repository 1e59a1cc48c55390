#pragma once
// A store of simulated files for the table tests: each file keeps what a
// reader sees and what is on the medium as of its last sync, and every
// change can be made to fail from a chosen point on, as after a crash.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbengine/storage/files/AbstractFile.h"
#include "dbengine/storage/files/AbstractPlainFileSystem.h"

namespace dbengine::testing {

// The bytes of one simulated file: what a reader sees now, and what is on
// the medium as of the last sync.
struct TSimBytes {
  std::vector<uint8_t> Current;
  std::vector<uint8_t> Durable;
};

// Counts every event that changes a medium (write, size change, sync); at
// the crash point and after it every such event fails, as after a power cut.
struct TSimClock {
  int64_t Events = 0;
  int64_t CrashAt = -1;  // -1: never
  int64_t Syncs = 0;     // syncs of any file
  bool Crashed() const { return CrashAt >= 0 && Events >= CrashAt; }
  void Tick() {
    if (CrashAt >= 0 && Events >= CrashAt) throw platform::EStreamError("simulated crash");
    ++Events;
  }
};

class TSimFile : public TAbstractFile {
 public:
  TSimFile(TAbstractPlainFileSystem* fs, const platform::AnsiString& name,
           std::shared_ptr<TSimBytes> bytes, TSimClock& clock, bool readOnly)
      : TAbstractFile(fs, name, readOnly, false), FBytes(std::move(bytes)), FClock(clock) {}
  void SetSize(int32_t n) override {
    if (FReadOnly) throw platform::EStreamError("read-only");
    FClock.Tick();
    FBytes->Current.resize(static_cast<size_t>(n));
  }
  void Close() override {}
  void FlushBuffers() override {
    FClock.Tick();
    ++FClock.Syncs;
    FBytes->Durable = FBytes->Current;
  }
  // Writes are in Current at once.
  void WriteBuffers() override {}
  void Open(bool create) override {
    if (create) FBytes->Current.clear();
    FPos = 0;
  }
  int32_t Read(void* buffer, int32_t count) override {
    const int64_t left = static_cast<int64_t>(FBytes->Current.size()) - FPos;
    const int32_t n = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(count, left)));
    if (n > 0) std::memcpy(buffer, FBytes->Current.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
  }
  int32_t Seek(int32_t offset, uint16_t origin) override {
    const int64_t base = origin == soFromBeginning ? 0
                         : origin == soFromEnd     ? static_cast<int64_t>(FBytes->Current.size())
                                                   : FPos;
    FPos = CheckedSeekTarget(base, offset, origin, "TSimFile.Seek");
    return static_cast<int32_t>(FPos);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    if (FReadOnly) return -1;
    FClock.Tick();
    int32_t n = count;
    if (ShortWrites > 0) {
      --ShortWrites;
      n = count / 2;
    }
    if (FBytes->Current.size() < static_cast<size_t>(FPos + n))
      FBytes->Current.resize(static_cast<size_t>(FPos + n));
    std::memcpy(FBytes->Current.data() + FPos, buffer, static_cast<size_t>(n));
    FPos += n;
    return n;
  }
  int32_t GetPosition() override { return static_cast<int32_t>(FPos); }
  int32_t GetSize() override { return static_cast<int32_t>(FBytes->Current.size()); }
  void SetPosition(int32_t p) override { FPos = p; }

  int ShortWrites = 0;

 private:
  std::shared_ptr<TSimBytes> FBytes;
  TSimClock& FClock;
  int64_t FPos = 0;
};

// A store of simulated files. Names fold as in every store.
class TSimStore : public TAbstractPlainFileSystem {
 public:
  TSimStore() : TAbstractPlainFileSystem("sim", fsmInMemory) {}
  TAbstractFile* OpenFile(const platform::AnsiString& name, bool create, bool exclusive,
                          bool readOnly) override {
    const auto key = FileNameKey(name);
    if (FailOpen.count(key)) throw platform::EStreamError("cannot open " + name);
    auto it = Files.find(key);
    if (it == Files.end()) {
      if (!create) throw platform::EStreamError("no file " + name);
      it = Files.emplace(key, std::make_shared<TSimBytes>()).first;
    }
    auto file =
        std::make_unique<TSimFile>(this, name, it->second, Clock, readOnly || ReadOnlyMedium);
    file->Open(create);
    (void)exclusive;
    return AddFile(std::move(file));
  }
  void CloseFile(TAbstractFile* file) override { FreeFile(file); }
  bool DeleteFile(const platform::AnsiString& name) override {
    Clock.Tick();
    return Files.erase(FileNameKey(name)) > 0;
  }
  bool RenameFile(const platform::AnsiString& from, const platform::AnsiString& to) override {
    Clock.Tick();
    auto it = Files.find(FileNameKey(from));
    if (it == Files.end()) return false;
    if (FileNameKey(to) != FileNameKey(from) && Files.count(FileNameKey(to))) return false;
    auto bytes = it->second;
    Files.erase(it);
    Files[FileNameKey(to)] = bytes;
    return true;
  }
  bool FileExists(const platform::AnsiString& name) override {
    return Files.count(FileNameKey(name)) > 0;
  }
  void GetFilesListByExt(const platform::AnsiString&, platform::TStringList& list) override {
    list.Clear();
  }

  // A new store holding, for each file, its durable bytes when `durable`
  // names it (by bit, in name order), its current bytes otherwise: one of
  // the states a crash may leave behind.
  std::unique_ptr<TSimStore> AfterCrash(uint32_t durableMask) const {
    auto copy = std::make_unique<TSimStore>();
    uint32_t bit = 1;
    for (const auto& [name, bytes] : Files) {
      auto b = std::make_shared<TSimBytes>();
      b->Current = (durableMask & bit) ? bytes->Durable : bytes->Current;
      b->Durable = b->Current;
      copy->Files[name] = b;
      bit <<= 1;
    }
    return copy;
  }
  std::vector<uint8_t>& Bytes(const platform::AnsiString& name) {
    return Files.at(FileNameKey(name))->Current;
  }

  std::map<platform::AnsiString, std::shared_ptr<TSimBytes>> Files;
  std::map<platform::AnsiString, int> FailOpen;
  TSimClock Clock;
  bool ReadOnlyMedium = false;
};

}  // namespace dbengine::testing
