#pragma once
// Helpers for the tests of every folder: private temporary folders, small
// file reads and writes, and running fixture tools (zip, python3) without a
// shell.

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace platform::testing {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the object goes, even when a test took away its write permission.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quilltest.XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    if (!made) {
      pattern = "/tmp/quilltest.XXXXXX";
      made = ::mkdtemp(pattern.data());
    }
    path_ = made ? made : "/nonexistent";
  }
  ~TempDir() {
    if (path_ == "/nonexistent") return;
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// The message of the exception fn raises; empty when it raises none.
template <typename Fn>
std::string MessageOf(Fn fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs a program found on PATH with arguments, in folder when one is given,
// and answers its exit status (-1 when it could not start or did not exit).
// With output, its standard output is collected there.
inline int RunTool(const std::vector<std::string>& argv, const std::string& folder = "",
                   std::string* output = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  if (output && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
  if (output) posix_spawn_file_actions_adddup2(&fa, pipeFds[1], STDOUT_FILENO);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (output) {
    ::close(pipeFds[1]);
    output->clear();
    char buf[4096];
    ssize_t n;
    while (rc == 0 && (n = ::read(pipeFds[0], buf, sizeof buf)) != 0) {
      if (n > 0)
        output->append(buf, static_cast<std::size_t>(n));
      else if (errno != EINTR)
        break;
    }
    ::close(pipeFds[0]);
  }
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace platform::testing
