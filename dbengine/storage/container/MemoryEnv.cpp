/*
 * Serves files from an in-memory map of names to shared byte vectors. Each handle from Open holds
 * the same vector as the map entry, so writes through a handle show at once in Get, and a handle
 * opened before a delete, rename or replace keeps working on the bytes it had. LinkFile makes two
 * names hold one vector; CopyFile gives the target its own copy.
 */
#include "dbengine/storage/container/MemoryEnv.h"

#include <algorithm>
#include <cstring>

namespace dbengine {
namespace {

class TMemoryRawFile final : public IVSFSRawFile {
 public:
  TMemoryRawFile(std::shared_ptr<std::vector<uint8_t>> bytes, bool readOnly)
      : FBytes(std::move(bytes)), FReadOnly(readOnly) {}

  int64_t ReadAt(void* buffer, int64_t count, int64_t offset) override {
    if (count < 0 || offset < 0) return -1;
    const auto size = static_cast<int64_t>(FBytes->size());
    // Short read at the end: with 10 bytes, offset 8 and count 5 copy 2 bytes; an offset at or
    // past the end returns 0.
    const int64_t n = offset >= size ? 0 : std::min(count, size - offset);
    if (n > 0) std::memcpy(buffer, FBytes->data() + offset, static_cast<size_t>(n));
    return n;
  }

  int64_t WriteAt(const void* buffer, int64_t count, int64_t offset) override {
    if (FReadOnly || count < 0 || offset < 0) return -1;
    // A write past the end grows the vector, and resize fills the gap with zeros: offset 10 and
    // count 4 on 6 bytes leave 14, with bytes 6 to 9 zero.
    if (static_cast<uint64_t>(offset + count) > FBytes->size())
      FBytes->resize(static_cast<size_t>(offset + count));
    if (count > 0) std::memcpy(FBytes->data() + offset, buffer, static_cast<size_t>(count));
    return count;
  }

  int64_t GetSize() override { return static_cast<int64_t>(FBytes->size()); }

  bool SetSize(int64_t size) override {
    if (FReadOnly || size < 0) return false;
    // Shrinks or zero-extends the shared bytes, for every handle of the file at once.
    FBytes->resize(static_cast<size_t>(size));
    return true;
  }

  bool Flush() override { return true; }

 private:
  std::shared_ptr<std::vector<uint8_t>> FBytes;
  bool FReadOnly;
};

}  // namespace

void TMemoryEnv::Put(const std::string& name, std::vector<uint8_t> bytes) {
  FFiles[name] = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
}

std::vector<uint8_t> TMemoryEnv::Get(const std::string& name) const {
  auto it = FFiles.find(name);
  return it == FFiles.end() ? std::vector<uint8_t>{} : *it->second;
}

std::unique_ptr<IVSFSRawFile> TMemoryEnv::Open(const std::string& name, bool create,
                                               bool readOnly, bool /*exclusive*/) {
  auto it = FFiles.find(name);
  if (create) {
    if (readOnly) return nullptr;
    if (it == FFiles.end())
      it = FFiles.emplace(name, std::make_shared<std::vector<uint8_t>>()).first;
    else
      it->second->clear();
  } else if (it == FFiles.end()) {
    return nullptr;
  }
  return std::make_unique<TMemoryRawFile>(it->second, readOnly);
}

bool TMemoryEnv::RenameFile(const std::string& oldName, const std::string& newName) {
  auto it = FFiles.find(oldName);
  // Refuses an existing target; ReplaceFile below overwrites it instead.
  if (it == FFiles.end() || FFiles.count(newName)) return false;
  auto bytes = it->second;
  FFiles.erase(it);
  FFiles.emplace(newName, std::move(bytes));
  return true;
}

bool TMemoryEnv::LinkFile(const std::string& name, const std::string& linkName) {
  auto it = FFiles.find(name);
  if (it == FFiles.end() || FFiles.count(linkName)) return false;
  // Both names share the one byte vector, as two links share a file.
  FFiles.emplace(linkName, it->second);
  return true;
}

bool TMemoryEnv::ReplaceFile(const std::string& oldName, const std::string& newName) {
  auto it = FFiles.find(oldName);
  if (it == FFiles.end()) return false;
  auto bytes = it->second;
  FFiles.erase(it);
  FFiles[newName] = std::move(bytes);
  return true;
}

bool TMemoryEnv::CopyFile(const std::string& source, const std::string& target) {
  auto it = FFiles.find(source);
  if (it == FFiles.end()) return false;
  FFiles[target] = std::make_shared<std::vector<uint8_t>>(*it->second);
  return true;
}

}  // namespace dbengine
