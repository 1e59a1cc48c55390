#pragma once
// Helpers of the write-behind log and BLOB storage tests: an in-memory
// engine file that counts seeks, records where each write landed and can be
// made to fail, a store of such files, and a test fixture over them.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/storage/cipher/Crc.h"
#include "dbengine/storage/files/AbstractPlainFileSystem.h"
#include "dbengine/storage/files/MemoryFile.h"
#include "dbengine/storage/files/tests/FilesTestUtil.h"
#include "dbengine/table/BLOBHeaderFile.h"
#include "platform/tests/FakeSystemSeam.h"

namespace dbengine::blobtest {

// Where and how much one write put, and into which file.
struct TWriteRecord {
  std::string File;
  int32_t Position;
  int32_t Count;
  friend bool operator==(const TWriteRecord&, const TWriteRecord&) = default;
};

// Shared by the files of one test: a budget of bytes that writes may still
// move (-1 = no limit) and the writes in the order they were made.
struct TWriteJournal {
  int64_t Budget = -1;
  // What a write beyond the budget does: move what the budget allows and
  // answer the short count, or raise as if the process stopped there.
  bool Crash = false;
  std::vector<TWriteRecord> Writes;
};

class TCrashed : public std::runtime_error {
 public:
  TCrashed() : std::runtime_error("crashed") {}
};

class TFakeFile : public TMemoryFile {
 public:
  TFakeFile(TAbstractPlainFileSystem* store, const std::string& name,
            std::shared_ptr<TWriteJournal> journal)
      : TMemoryFile(store, name, false, false), FJournal(std::move(journal)) {
    TMemoryFile::Open(true);
  }

  int32_t Seek(int32_t offset, uint16_t origin) override {
    ++Seeks;
    return TMemoryFile::Seek(offset, origin);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    const int32_t position = TMemoryFile::Seek(0, soFromCurrent);
    int32_t allowed = count;
    if (FJournal->Budget >= 0 && FJournal->Budget < count) {
      allowed = int32_t(FJournal->Budget);
      if (FJournal->Crash) {
        TMemoryFile::Write(buffer, allowed);
        FJournal->Budget = 0;
        throw TCrashed();
      }
    }
    if (FJournal->Budget >= 0) FJournal->Budget -= allowed;
    const int32_t written = TMemoryFile::Write(buffer, allowed);
    FJournal->Writes.push_back({FileName(), position, written});
    return written;
  }
  void SetSize(int32_t newSize) override {
    if (FJournal->Crash && FJournal->Budget == 0) throw TCrashed();
    TMemoryFile::SetSize(newSize);
  }

  std::vector<uint8_t> Bytes() {
    const int32_t keep = TMemoryFile::Seek(0, soFromCurrent);
    std::vector<uint8_t> out(size_t(TMemoryFile::Seek(0, soFromEnd)));
    TMemoryFile::Seek(0, soFromBeginning);
    TMemoryFile::Read(out.data(), int32_t(out.size()));
    TMemoryFile::Seek(keep, soFromBeginning);
    return out;
  }
  void SetBytes(const std::vector<uint8_t>& bytes) {
    TMemoryFile::SetSize(0);
    TMemoryFile::Seek(0, soFromBeginning);
    TMemoryFile::Write(bytes.data(), int32_t(bytes.size()));
  }

  int Seeks = 0;

 private:
  std::shared_ptr<TWriteJournal> FJournal;
};

// A store of fake files that live until deleted (closing keeps them), all
// sharing one write journal.
class TFakeStore : public TAbstractPlainFileSystem {
 public:
  TFakeStore() : TAbstractPlainFileSystem("fake", fsmInMemory) {}

  TAbstractFile* OpenFile(const platform::AnsiString& fileName, bool create, bool, bool) override {
    if (TAbstractFile* open = GetOpenFile(fileName)) {
      if (create) open->SetSize(0);
      open->SetPosition(0);
      return open;
    }
    if (!create) throw platform::Exception("TFakeStore.OpenFile - no file " + fileName);
    return AddFile(std::make_unique<TFakeFile>(this, fileName, Journal));
  }
  void CloseFile(TAbstractFile*) override {}
  bool DeleteFile(const platform::AnsiString& fileName) override {
    TAbstractFile* f = GetOpenFile(fileName);
    if (!f) return false;
    FreeFile(f);
    return true;
  }
  bool RenameFile(const platform::AnsiString&, const platform::AnsiString&) override {
    return false;
  }
  bool FileExists(const platform::AnsiString& fileName) override {
    return GetOpenFile(fileName) != nullptr;
  }
  void GetFilesListByExt(const platform::AnsiString&, platform::TStringList&) override {}

  TFakeFile& File(const std::string& name) {
    return static_cast<TFakeFile&>(*OpenFile(name, !FileExists(name), false, false));
  }

  std::shared_ptr<TWriteJournal> Journal = std::make_shared<TWriteJournal>();
};

using filestest::MessageOf;

// The files of one table, kept by a fake store, under a fixed system seam.
class TFakeTableFiles : public ::testing::Test {
 protected:
  platform::testing::TFakeSystemSeam seam;
  platform::TScopedSystemSeam useSeam{seam};
  TFakeStore store;
  TFakeFile& dat = store.File("t.dat");
  TFakeFile& bdf = store.File("t.bdf");
};

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The .bif bytes as a build that recorded no log reach wrote them: without
// the record after the image, and the stream's zlib header as clFastest
// makes it (a flush that records a reach marks its level bits).
inline void AsBeforeTheReach(std::vector<uint8_t>& bif) {
  bif.resize(bif.size() - BLOBLogReachEndingAt(bif.data() + bif.size(), bif.size()).Bytes);
  bif[5] = 0x01;
}

// The 16-byte log reach record ("QBLR") that builds before the 20-byte one
// wrote after the image, for a log of logSize bytes.
inline std::vector<uint8_t> OldReachRecord(uint64_t logSize) {
  std::vector<uint8_t> r = {'Q', 'B', 'L', 'R'};
  for (int i = 0; i < 8; ++i) r.push_back(uint8_t(logSize >> (8 * i)));
  const uint32_t crc = CRC32Of(r.data(), r.size());
  for (int i = 0; i < 4; ++i) r.push_back(uint8_t(crc >> (8 * i)));
  return r;
}

// The whole image held in .bif bytes; false when they are damaged.
inline bool DecodeImage(const std::vector<uint8_t>& bytes, bool raw, std::vector<uint8_t>& image) {
  class TCollect : public TvzBLOBImageSink {
   public:
    explicit TCollect(std::vector<uint8_t>& into) : FInto(into) {}
    bool Begin(int64_t imageSize) override {
      FInto.reserve(size_t(imageSize));
      return true;
    }
    bool Take(const uint8_t* data, size_t size) override {
      FInto.insert(FInto.end(), data, data + size);
      return true;
    }

   private:
    std::vector<uint8_t>& FInto;
  };
  std::vector<uint8_t> decoded;
  TCollect collect(decoded);
  if (!DecodeBLOBHeaderFile(bytes, raw, collect)) return false;
  image.swap(decoded);
  return true;
}

}  // namespace dbengine::blobtest
