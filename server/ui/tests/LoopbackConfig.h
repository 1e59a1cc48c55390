#pragma once
// The config.cfg of a QuillSvr that a test starts as a program of its own:
// its library folder and its two ports, on the loopback address only.

#include <QProcessEnvironment>
#include <string>

#include "platform/tests/TestSupport.h"

namespace server::testing {

// The environment of such a QuillSvr: no display, and its home, run-time,
// configuration, data and temporary folders inside `dir` (which holds "run",
// "home" and "tmp").
inline QProcessEnvironment IsolatedServerEnvironment(const std::string& dir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(v);
  const QString d = QString::fromStdString(dir);
  env.insert("XDG_RUNTIME_DIR", d + "/run");
  env.insert("HOME", d + "/home");
  env.insert("XDG_CONFIG_HOME", d + "/home/.config");
  env.insert("XDG_DATA_HOME", d + "/home/.local/share");
  env.insert("TMPDIR", d + "/tmp");
  return env;
}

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
