#pragma once
// The config.cfg of a QuillSvr that a test starts as a program of its own:
// its library folder and its two ports, on the loopback address only.

#include <string>

#include "platform/tests/TestSupport.h"

namespace server::testing {

inline void WriteLoopbackConfig(const std::string& path, const std::string& libraryFolder,
                                int requestPort, int heartbeatPort) {
  platform::testing::WriteFile(
      path,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CFGROOT>\r\n  <CFGFORMSETING>\r\n"
      "    <QLRY_PATH>" + libraryFolder + "</QLRY_PATH>\r\n"
      "    <RequestPort>" + std::to_string(requestPort) + "</RequestPort>\r\n"
      "    <HeartbeatPort>" + std::to_string(heartbeatPort) + "</HeartbeatPort>\r\n"
      "    <BindAddress>127.0.0.1</BindAddress>\r\n"
      "  </CFGFORMSETING>\r\n</CFGROOT>\r\n");
}

}  // namespace server::testing
