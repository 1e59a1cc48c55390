/*
 * Keeps the single process-wide ObjectHooks in a static, which SetObjectHooks replaces and
 * CurrentObjectHooks reads.
 */
#include "richedit/ObjectHooks.h"

namespace richedit {
namespace {

ObjectHooks& Hooks() {
  static ObjectHooks hooks;
  return hooks;
}

}  // namespace

void SetObjectHooks(ObjectHooks hooks) {
  Hooks() = std::move(hooks);
}

const ObjectHooks& CurrentObjectHooks() {
  return Hooks();
}

}  // namespace richedit
