#pragma once
// A file-system environment whose files are byte vectors in memory: nothing
// touches the disk. Meant for tests and fuzz targets that open many
// containers from bytes they made up (a damaged image opened thousands of
// times costs no file-system work). Sharing and locks are not modelled:
// every open succeeds.
//
// Ownership: owns the bytes of its files; files opened through it must not
// outlive it. Thread-safety: none.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/storage/container/VSFSEnv.h"

namespace dbengine {

class TMemoryEnv : public TVSFSEnv {
 public:
  // The bytes of `name`, created or replaced.
  void Put(const std::string& name, std::vector<uint8_t> bytes);
  // The bytes of `name`; empty when there is no such file.
  std::vector<uint8_t> Get(const std::string& name) const;

  std::unique_ptr<IVSFSRawFile> Open(const std::string& name, bool create, bool readOnly,
                                     bool exclusive) override;
  bool FileExists(const std::string& name) override { return FFiles.count(name) != 0; }
  bool DeleteFile(const std::string& name) override { return FFiles.erase(name) != 0; }
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  bool CopyFile(const std::string& source, const std::string& target) override;
  bool LinkFile(const std::string& name, const std::string& linkName) override;
  bool ReplaceFile(const std::string& oldName, const std::string& newName) override;
  int64_t DiskFree(const std::string&) override { return int64_t{1} << 40; }
  int64_t MaxFileSize(const std::string&) override { return int64_t{1} << 40; }

 private:
  std::map<std::string, std::shared_ptr<std::vector<uint8_t>>> FFiles;
};

}  // namespace dbengine
