#pragma once
// A QuillSvr program folder of a test's own, for tests that start the real
// program: copies of QuillSvr and QuillAPI.so (the program folder is where
// the program file is, so copies, not links), a library folder, a config.cfg
// on two fixed loopback ports, and a dbsetting.cfg holding the given users.
// `dir` also gets the "run", "home" and "tmp" folders that
// IsolatedServerEnvironment points the program at.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quillapi/QuillAPI.h"
#include "server/core/QuillAPIBinding.h"
#include "server/ui/tests/LoopbackConfig.h"
#include "server/ui/tests/LoopbackPort.h"

namespace server::testing {

struct TServerProgram {
  std::string Program;  // the program folder, ending in '/'
  std::string Folder;   // its library folder, Program + "QLRY/"
  int RequestPort = 0;
  int HeartbeatPort = 0;
};

// Makes the folders and files; every user a plain user with `password`. The
// administrator's password is put in the environment (kAdminPasswordVariable)
// for the settings file made here and the programs started later: the
// caller unsets it when it is done.
inline ::testing::AssertionResult MakeServerProgram(const std::string& dir,
                                                    const char* adminPassword,
                                                    const std::vector<std::string>& users,
                                                    const std::string& password,
                                                    TServerProgram& made) {
  namespace fs = std::filesystem;
  made.Program = dir + "/program/";
  made.Folder = made.Program + "QLRY/";
  fs::create_directories(made.Folder);
  for (const char* d : {"run", "home", "tmp"}) fs::create_directories(dir + "/" + d);
  fs::copy_file(QUILLSVR_PROGRAM, made.Program + "QuillSvr");
  fs::copy_file(std::string(QUILL_BIN_DIR) + "/QuillAPI.so", made.Program + "QuillAPI.so");
  made.RequestPort = FixedPort();
  do {
    made.HeartbeatPort = FixedPort();
  } while (made.HeartbeatPort == made.RequestPort && made.RequestPort != 0);
  if (made.RequestPort == 0 || made.HeartbeatPort == 0)
    return ::testing::AssertionFailure() << "no free loopback port";
  WriteLoopbackConfig(made.Program + "config.cfg", made.Folder, made.RequestPort,
                      made.HeartbeatPort);
  ::setenv(quillapi::kAdminPasswordVariable, adminPassword, 1);
  server::TQuillAPI api(made.Program + "QuillAPI.so", made.Program + "dbsetting.cfg");
  if (!api.Loaded()) return ::testing::AssertionFailure() << "QuillAPI.so not loaded";
  if (api.CreateSettingDB(made.Program + "dbsetting.cfg").value_or(0) != 1)
    return ::testing::AssertionFailure() << "dbsetting.cfg not made";
  for (const std::string& user : users) {
    tagUSERRECORD r = quillapi::ZeroUserRecord();
    r.UserType = 2;
    quillapi::SetRecordText(r.Name, user);
    quillapi::SetRecordText(r.Password, password);
    if (api.Call(server::TAccountExport::UserAdd, r).value_or(0) != 1)
      return ::testing::AssertionFailure() << "user " << user << " not added";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace server::testing
