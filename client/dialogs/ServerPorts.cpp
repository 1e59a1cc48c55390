/*
 * Reads each server port from the form-settings section of the config file and falls back to the
 * protocol's port when the value is missing or unusable.
 */
#include "client/dialogs/ServerPorts.h"

#include <charconv>

#include "foundation/ConfigFile.h"
#include "foundation/ProtocolWords.h"

namespace client {
namespace {

int PortSetting(const char* key, int fallback) {
  const auto text = foundation::ReadConfig(foundation::CFGFORMSETING, key, "");
  int value = 0;
  const auto end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Only a whole number from 1 to 65535 with nothing after it counts, so "80x", "0" or "70000"
  // give the fallback.
  if (text.empty() || ec != std::errc() || ptr != end || value <= 0 || value > 65535)
    return fallback;
  return value;
}

}  // namespace

int RequestPort() {
  return PortSetting("RequestPort", kDefaultRequestPort);
}

int HeartbeatPort() {
  return PortSetting("HeartbeatPort", kDefaultHeartbeatPort);
}

}  // namespace client
