#include "dbengine/storage/container/VSContainer.h"

namespace dbengine {

bool TVSContainer::Repair(platform::AnsiString& log, bool strict) {
  if (FReadOnly) return false;
  return InternalRepair(log, strict, false, {}, {}, {});
}

bool TVSContainer::ChangeEncryption(const platform::AnsiString&, const platform::AnsiString&,
                                    const platform::AnsiString&) {
  return false;
}

bool TVSContainer::InternalRepair(platform::AnsiString& log, bool, bool, const platform::AnsiString&,
                                  const platform::AnsiString&, const platform::AnsiString&) {
  log.clear();
  return false;
}

}  // namespace dbengine
