/*
 * Makes the library file type known to the desktop by writing a shared-MIME-info XML package under
 * the user's data folder. RegisterLibraryFileType builds the text with LibraryMimePackage and
 * compares it with the file already there. It returns at once when they match. Otherwise it writes
 * the package atomically and, if update-mime-database can be found, runs it on the mime folder and
 * waits for it.
 */
#include "server/core/LibraryFileType.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Spawn.h"

namespace server {

std::string LibraryMimePackage() {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
             "  <mime-type type=\"") +
         kLibraryMimeType +
         "\">\n"
         "    <comment>《Quillary》网络数据库文件</comment>\n"
         "    <generic-icon name=\"x-office-document\"/>\n"
         "    <glob pattern=\"*.QLRY\"/>\n"
         "  </mime-type>\n"
         "</mime-info>\n";
}

bool RegisterLibraryFileType(const std::string& dataHome) {
  namespace fs = std::filesystem;
  const fs::path home = dataHome.empty() ? fs::path(platform::ToSysPath(platform::AppDataFolder()))
                                         : fs::path(dataHome);
  const fs::path mime = home / "mime";
  const fs::path file = mime / "packages" / "quillary-library.xml";
  const std::string text = LibraryMimePackage();
  {
    std::ifstream in(file, std::ios::binary);
    const std::string old((std::istreambuf_iterator<char>(in)), {});
    // A missing file leaves the stream failed, so the write is skipped only when the file opened
    // and its bytes equal the text.
    if (in && old == text) return true;
  }
  std::error_code ec;
  // Errors are ignored here; a folder that could not be made shows up as the atomic save failing.
  fs::create_directories(file.parent_path(), ec);
  if (!platform::SaveFileAtomically(file.string(), text)) return false;
  const std::string update = platform::FindProgram("update-mime-database");
  if (!update.empty()) {
    const pid_t pid = platform::SpawnProcess({update, mime.string()});
    // The tool's exit status is not looked at, so the result is true once the package is saved.
    if (pid > 0) platform::WaitProcess(pid);
  }
  return true;
}

}  // namespace server
