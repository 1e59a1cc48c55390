#include "dbengine/storage/container/VSFSHugeFile.h"

#include "platform/Exception.h"

namespace dbengine {
TVSFSHugeFile::TVSFSHugeFile(const std::string& fileName, bool readOnly, bool exclusive,
                             bool inMemory, int64_t maxPartSize, TVSFSEnv* env)
    : FFileName(fileName), FReadOnly(readOnly), FExclusive(exclusive), FInMemory(inMemory),
      FMaxPartSize(maxPartSize), FPartDataSize(maxPartSize - VSFSPartHeaderSize),
      FEnv(env ? env : TVSFSEnv::Default()) {}
TVSFSHugeFile::~TVSFSHugeFile() = default;
}  // namespace dbengine
