/*
 * Starts processes with posix_spawnp and collects them with waitpid. OpenDocument starts xdg-open
 * and keeps its process id in openers, under openersMutex. Each later call first reaps the openers
 * that have ended, so finished ones do not stay behind as zombies. FindProgram searches PATH on
 * its own.
 */
#include "platform/Spawn.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

extern char** environ;

namespace platform {

pid_t SpawnProcess(const std::vector<std::string>& argv, const std::string& workingFolder) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<char*> args;
  // posix_spawnp takes char* const*; the strings are not changed, and argv outlives the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The chdir runs in the child, so the caller's folder is untouched.
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&fa, workingFolder.c_str());
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

int WaitProcess(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  // Interrupted waits are retried; a process ended by a signal answers -1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool TryWaitProcess(pid_t pid, int& exitStatus) {
  if (pid <= 0) {
    exitStatus = -1;
    return true;
  }
  int status = 0;
  pid_t r = ::waitpid(pid, &status, WNOHANG);
  if (r == 0) return false;
  if (r < 0) {
    exitStatus = -1;
    // EINTR answers false so the caller polls again; any other error counts as ended with status
    // -1.
    return errno != EINTR;
  }
  exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

namespace {
// Openers that have not been reaped yet; xdg-open hands the document over
// and ends soon, so each later call collects the finished ones.
std::mutex openersMutex;
std::vector<pid_t> openers;

void ReapOpeners() {
  for (auto it = openers.begin(); it != openers.end();) {
    int status;
    if (TryWaitProcess(*it, status))
      it = openers.erase(it);
    else
      ++it;
  }
}
}  // namespace

bool OpenDocument(const std::string& pathOrUrl) {
  if (pathOrUrl.empty()) return false;
  std::lock_guard<std::mutex> lock(openersMutex);
  ReapOpeners();
  pid_t pid = SpawnProcess({"xdg-open", pathOrUrl});
  if (pid < 0) return false;
  openers.push_back(pid);
  return true;
}

std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  auto executable = [](const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The <= visits an empty last entry after a trailing ':'. Empty entries are skipped, so
  // /bin::/usr/bin tries /bin and then /usr/bin.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (executable(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

}  // namespace platform
