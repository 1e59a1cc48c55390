#pragma once
// Starting programs and opening documents: posix_spawn with an argument
// vector, never a shell command line, so no argument is ever re-parsed.
//
// Thread-safe. A started process is owned by the caller, who waits for it
// (WaitProcess or TryWaitProcess until it answers true) so that no zombie
// remains.

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Starts argv[0] (looked up in PATH when it holds no '/') with the given
// arguments; workingFolder "" keeps the caller's. Answers the process id,
// or -1 when it could not be started.
pid_t SpawnProcess(const std::vector<std::string>& argv, const std::string& workingFolder = "");
// Waits for the end; answers the exit status, or -1 when killed or unknown.
int WaitProcess(pid_t pid);
// True once the process has ended (exitStatus then holds its status).
bool TryWaitProcess(pid_t pid, int& exitStatus);
// Opens a document or URL with the desktop's default program (xdg-open),
// without waiting for that program.
bool OpenDocument(const std::string& pathOrUrl);
// The full path of a program found in PATH (or the name when it holds a '/'
// and names an executable file); "" when not found.
std::string FindProgram(const std::string& name);

}  // namespace platform
