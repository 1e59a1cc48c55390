#include "dbengine/storage/container/PageFileManager.h"
namespace dbengine {
class TPageCipherCache {};
TPageFileManager::~TPageFileManager() = default;
}  // namespace dbengine
