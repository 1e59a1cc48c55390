#pragma once
// Helpers of the session and database tests: a started engine over a
// temporary folder, a probe that asks from another thread whether FCSect is
// free, and the native code of an engine error.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "dbengine/dataset/Database.h"
#include "dbengine/dataset/DatabaseManager.h"
#include "dbengine/dataset/EngineRegistry.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/table/TblException.h"
#include "platform/tests/TestSupport.h"

namespace dbengine::testing {

// True when another thread could take FCSect right now (it takes and gives
// it back at once).
inline bool EngineLockFreeForOthers() {
  bool free = false;
  std::thread probe([&] {
    const void* me = EngineThreadToken();
    free = FCSect().TryEnter(me);
    if (free) FCSect().Leave(me);
  });
  probe.join();
  return free;
}

// The native code of the ETblException fn raises; 0 when it raises none
// (-1 for another exception).
inline int NativeCodeOf(const std::function<void()>& fn, std::string* text = nullptr) {
  try {
    fn();
  } catch (const ETblException& e) {
    if (text) *text = e.what();
    return e.NativeErrorCode();
  } catch (const std::exception& e) {
    if (text) *text = e.what();
    return -1;
  }
  return 0;
}

// The text of the exception fn raises; empty when none.
inline std::string ErrorTextOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

class EngineTest : public ::testing::Test {
 protected:
  TVizuEngineScope engine;
  platform::testing::TempDir dir;
};

}  // namespace dbengine::testing
