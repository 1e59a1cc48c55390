#pragma once
// Shared helpers of the container tests: a private temporary folder, a
// container factory with the password check delay switched off, and whole
// inner files in and out.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/PasswordHeader.h"
#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/container/VSDirectory.h"
#include "dbengine/storage/container/VSFSEnv.h"
#include "dbengine/storage/container/tests/VSFSTestFolder.h"

namespace dbengine::containertest {

using ScratchFolder = testing::TempFolder;

// Password tests are deliberately slow; the tests check behaviour, not timing.
struct FastPasswords {
  FastPasswords() : saved(PasswordCheckDelay()) { SetPasswordCheckDelay(0); }
  ~FastPasswords() { SetPasswordCheckDelay(saved); }
  uint32_t saved;
};

// Every call goes to the default environment: a test's environment
// overrides only what it changes.
class TForwardingEnv : public TVSFSEnv {
 public:
  std::unique_ptr<IVSFSRawFile> Open(const std::string& name, bool create, bool readOnly,
                                     bool exclusive) override {
    return base_->Open(name, create, readOnly, exclusive);
  }
  bool FileExists(const std::string& name) override { return base_->FileExists(name); }
  bool DeleteFile(const std::string& name) override { return base_->DeleteFile(name); }
  bool RenameFile(const std::string& a, const std::string& b) override {
    return base_->RenameFile(a, b);
  }
  bool CopyFile(const std::string& a, const std::string& b) override { return base_->CopyFile(a, b); }
  bool LinkFile(const std::string& a, const std::string& b) override { return base_->LinkFile(a, b); }
  bool ReplaceFile(const std::string& a, const std::string& b) override {
    return base_->ReplaceFile(a, b);
  }
  bool SyncFolder(const std::string& path) override { return base_->SyncFolder(path); }
  int64_t DiskFree(const std::string& path) override { return base_->DiskFree(path); }
  int64_t MaxFileSize(const std::string& path) override { return base_->MaxFileSize(path); }

 protected:
  TVSFSEnv* const base_ = TVSFSEnv::Default();
};

inline std::unique_ptr<TVSContainer> MakeContainer(const std::string& name, uint16_t mode,
                                                   const std::string& password = {},
                                                   int32_t pageSize = 4096, int32_t extent = 8,
                                                   TVSFSEnv* env = nullptr) {
  return std::make_unique<TVSContainer>(name, mode, false, password, "", "", vsfsNone, pageSize,
                                        extent, -1, env);
}

// Creates `path` anew holding `data`; the test stops when that fails.
inline void PutFile(TVSContainer& c, const std::string& path, const std::vector<uint8_t>& data,
                    const std::string& password = {}) {
  const int32_t h = c.FileOpen(path, fmCreate, password);
  ASSERT_GE(h, 0);
  ASSERT_EQ(c.FileWrite(h, data.data(), static_cast<int32_t>(data.size())),
            static_cast<int32_t>(data.size()));
  c.FileClose(h);
}

// The whole inner file; the single byte EE when it cannot be opened, so that
// a missing file never passes for an empty one.
inline std::vector<uint8_t> GetFile(TVSContainer& c, const std::string& path,
                                    const std::string& password = {}) {
  const int32_t h = c.FileOpen(path, 0, password);
  if (h < 0) return {0xEE};
  std::vector<uint8_t> out(static_cast<size_t>(c.FileGetSize(h)));
  EXPECT_EQ(c.FileRead(h, out.data(), static_cast<int32_t>(out.size())),
            static_cast<int32_t>(out.size()));
  c.FileClose(h);
  return out;
}

// The data pages of `path` (at most one map page's worth), from its first map page.
inline std::vector<int32_t> DataPages(TVSContainer& c, const std::string& path) {
  const TDirectoryElement& e = c.Directory().Item(c.Directory().FindByName(path));
  TScopedPage sp(c.PageFile());
  EXPECT_TRUE(c.PageFile().ReadPage(sp.page, e.FirstMapPageNo, -1));
  const auto* entries = reinterpret_cast<const int32_t*>(sp.page.Data);
  const int32_t D = c.PageFile().PageDataSize();
  return {entries, entries + (e.FileSize + D - 1) / D};
}

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

}  // namespace dbengine::containertest
