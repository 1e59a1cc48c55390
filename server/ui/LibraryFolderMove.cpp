/*
 * Moves the regular files of one folder into another as a unit. Both paths are made canonical and
 * compared, the destination is created, the file names are gathered and each is checked against
 * the destination before anything moves. Each file then goes through MoveOne; at the first failure
 * the files already moved are moved back the same way.
 */
#include "server/ui/LibraryFolderMove.h"

#include <filesystem>

namespace server {

namespace fs = std::filesystem;

namespace {

// A rename is tried first; only a cross-device error falls back to copy and remove. The copy
// refuses an existing destination, and when the source cannot be removed the copy is deleted so
// the file exists in one place only.
bool MoveOne(const fs::path& src, const fs::path& dst, std::error_code& ec) {
  fs::rename(src, dst, ec);
  if (!ec) return true;
  if (ec != std::errc::cross_device_link) return false;
  ec.clear();
  if (!fs::copy_file(src, dst, fs::copy_options::none, ec)) return false;
  if (!fs::remove(src, ec)) {
    std::error_code ignore;
    fs::remove(dst, ignore);
    return false;
  }
  return true;
}

}  // namespace

TFolderMoveResult MoveFolderFiles(const std::string& from, const std::string& to) {
  TFolderMoveResult r;
  std::error_code ec;
  const fs::path src = fs::weakly_canonical(fs::path(from), ec);
  const fs::path dst = fs::weakly_canonical(fs::path(to), ec);
  if (src == dst) {
    r.Ok = true;
    return r;
  }
  fs::create_directories(dst, ec);
  if (!fs::is_directory(dst)) {
    r.Error = "destination folder cannot be made";
    return r;
  }
  std::vector<fs::path> files;
  // Only regular files are gathered; subfolders and other entries stay where they are.
  for (const auto& e : fs::directory_iterator(src, ec))
    if (e.is_regular_file()) files.push_back(e.path().filename());
  if (ec) {
    r.Error = ec.message();
    return r;
  }
  for (const auto& name : files)
    if (fs::exists(dst / name)) {
      r.FailedFile = name.string();
      r.Error = "a file of that name exists in the destination";
      return r;
    }
  for (const auto& name : files) {
    if (MoveOne(src / name, dst / name, ec)) {
      r.Moved.push_back(name.string());
      continue;
    }
    r.FailedFile = name.string();
    r.Error = ec.message();
    // Errors while moving back are ignored; Moved is cleared, so a failure reports no files moved.
    for (const auto& back : r.Moved) {
      std::error_code ignore;
      MoveOne(dst / back, src / back, ignore);
    }
    r.Moved.clear();
    return r;
  }
  r.Ok = true;
  return r;
}

}  // namespace server
