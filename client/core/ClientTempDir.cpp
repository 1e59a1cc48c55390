/*
 * Manages the client's per-run working folder and its store of unsent files on disk.
 * TClientTempDir makes a random folder with mkdtemp, hands out unique files and per-node folders
 * inside it, and remembers each node folder in nodeDirs_. Every deletion goes through
 * RemoveTreeExcept, which spares the files recorded by Hold. Ensure is called before each handout,
 * so a folder that vanished is made again under a new random name. TUnsentStore reserves a unique
 * name in its own folder and moves a file onto it, copying when a rename is not possible.
 */
#include "client/core/ClientTempDir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "foundation/PathRoutines.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"

namespace client {

namespace fs = std::filesystem;

namespace {

// Deletes a folder tree without following links.
bool RemoveTree(const AnsiString& path) {
  std::error_code ec;
  fs::remove_all(fs::path(platform::ToSysPath(platform::ExcludeTrailingPathDelimiter(path))), ec);
  return !ec;
}

// Deletes the tree at path, without following links, except the kept files
// (system paths) and the folders on their way. True when nothing was kept.
bool RemoveTreeExcept(const fs::path& path, const std::set<std::string>& keep) {
  // A path is kept whole when it is a held file or an ancestor folder of one. The '/' test stops
  // "a/b" from counting as an ancestor of "a/bc".
  const std::string self = path.string();
  bool holds = keep.count(self) != 0;
  for (const std::string& k : keep)
    if (k.size() > self.size() && k.compare(0, self.size(), self) == 0 && k[self.size()] == '/')
      holds = true;
  std::error_code ec;
  if (!holds) {
    fs::remove_all(path, ec);
    return true;
  }
  // symlink_status keeps a link to a folder from being descended into. Only real folders on the
  // way to a held file are walked.
  if (!fs::is_directory(fs::symlink_status(path, ec))) return false;
  std::vector<fs::path> children;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    children.push_back(it->path());
  for (const fs::path& child : children) RemoveTreeExcept(child, keep);
  return false;
}

// A new file with a unique name "<stem>XXXX<ext>" in folder, created
// exclusively; "" on failure.
AnsiString CreateUniqueFile(const AnsiString& folder, const AnsiString& fileName) {
  // The counter starts at a random value so names differ between runs. The 0x10000 tries cover
  // each four-digit suffix once per call. O_EXCL makes the creation fail rather than reuse an
  // existing name, and O_NOFOLLOW refuses a link placed at that name. Any error other than EEXIST
  // ends the search at once.
  static std::atomic<unsigned> counter{std::random_device{}()};
  const AnsiString ext = platform::ExtractFileExt(fileName);
  const AnsiString stem = platform::ChangeFileExt(platform::ExtractFileName(fileName), "");
  for (int attempt = 0; attempt < 0x10000; ++attempt) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", counter.fetch_add(1) & 0xFFFF);
    const AnsiString path = folder + stem + hex + ext;
    const int fd = ::open(platform::ToSysPath(path).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return AnsiString();
  }
  return AnsiString();
}

}  // namespace

bool WriteFileBytes(const AnsiString& path, const std::string& bytes) {
  return !path.empty() && platform::SaveFileAtomically(platform::ToSysPath(path), bytes);
}

bool ReadFileBytes(const AnsiString& path, std::string& bytes) {
  return !path.empty() && platform::ReadWholeFile(platform::ToSysPath(path), bytes);
}

// The trailing delimiter lets "run-XXXXXX" be appended directly. A failed Ensure is not reported
// here: Path() then reads "".
TClientTempDir::TClientTempDir(const AnsiString& parent) : parent_(parent) {
  if (parent_.empty()) parent_ = foundation::GetTempDir(foundation::kProgramClient);
  parent_ = platform::IncludeTrailingPathDelimiter(parent_);
  Ensure();
}

TClientTempDir::~TClientTempDir() = default;

bool TClientTempDir::Ensure() {
  // When the folder is owned and still present it is kept. Otherwise a fresh random folder is
  // made, which mkdtemp creates with mode 0700.
  if (owned_ && platform::DirectoryExists(path_)) return true;
  std::string pattern = platform::ToSysPath(parent_ + "run-XXXXXX");
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) {
    path_.clear();
    owned_ = false;
    return false;
  }
  path_ = platform::IncludeTrailingPathDelimiter(platform::FromSysPath(buf.data()));
  owned_ = true;
  return true;
}

AnsiString TClientTempDir::UniqueFile(const AnsiString& fileName) {
  if (!Ensure()) return AnsiString();
  return CreateUniqueFile(path_, fileName);
}

std::set<std::string> TClientTempDir::HeldSysPaths() const {
  std::set<std::string> out;
  for (const AnsiString& f : held_) out.insert(platform::ToSysPath(f));
  return out;
}

bool TClientTempDir::Empty() {
  if (!owned_) return false;
  const fs::path root(platform::ToSysPath(platform::ExcludeTrailingPathDelimiter(path_)));
  // Held paths are matched by their exact system-path text. A held file therefore survives only
  // when it is named with the same spelling as the paths built from path_.
  if (!RemoveTreeExcept(root, HeldSysPaths())) {
    // The folder stays for a held file, and so does the node folder that
    // holds it, still the node's: entering the node again finds the file.
    for (auto it = nodeDirs_.begin(); it != nodeDirs_.end();)
      it = platform::DirectoryExists(it->second) ? std::next(it) : nodeDirs_.erase(it);
    return true;
  }
  // owned_ is cleared first so Ensure makes a fresh folder under a new name rather than returning
  // early. Node folders remembered from the old folder are forgotten.
  nodeDirs_.clear();
  owned_ = false;
  return Ensure();
}

bool TClientTempDir::Remove() {
  if (!owned_) return false;
  const bool ok = RemoveTree(path_);
  owned_ = false;
  path_.clear();
  nodeDirs_.clear();
  // Held files are forgotten here and get no protection from RemoveTree.
  held_.clear();
  return ok;
}

AnsiString TClientTempDir::NodeDir(const AnsiString& library, const AnsiString& tid) {
  if (!Ensure()) return AnsiString();
  const auto key = std::make_pair(library, tid);
  const auto it = nodeDirs_.find(key);
  // A cached folder is reused only while it still exists. Otherwise a new random folder replaces
  // the map entry, so a node never gets back a name that was deleted.
  if (it != nodeDirs_.end() && platform::DirectoryExists(it->second)) return it->second;
  const AnsiString nodes = path_ + "nodes/";
  if (!platform::ForceDirectories(nodes)) return AnsiString();
  std::string pattern = platform::ToSysPath(nodes + "n-XXXXXX");
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return AnsiString();
  const AnsiString dir = platform::IncludeTrailingPathDelimiter(platform::FromSysPath(buf.data()));
  nodeDirs_[key] = dir;
  return dir;
}

AnsiString TClientTempDir::PageDir(const AnsiString& library, const AnsiString& tid) {
  const AnsiString node = NodeDir(library, tid);
  if (node.empty()) return node;
  const AnsiString dir = node + "HtmlFiles/";
  return platform::ForceDirectories(dir) ? dir : AnsiString();
}

bool TClientTempDir::RemovePageDir(const AnsiString& library, const AnsiString& tid) {
  const auto it = nodeDirs_.find(std::make_pair(library, tid));
  // Returns true when there is nothing to delete. Otherwise it returns false when a held file kept
  // part of the page folder.
  if (!owned_ || it == nodeDirs_.end()) return true;
  return RemoveTreeExcept(fs::path(platform::ToSysPath(it->second + "HtmlFiles")), HeldSysPaths());
}

void TClientTempDir::RemoveNodeDirs() {
  if (!owned_) return;
  RemoveTreeExcept(fs::path(platform::ToSysPath(path_ + "nodes")), HeldSysPaths());
  // Entries are dropped only for folders that are really gone, so a node whose folder survived for
  // a held file gets the same folder again.
  for (auto it = nodeDirs_.begin(); it != nodeDirs_.end();)
    it = platform::DirectoryExists(it->second) ? std::next(it) : nodeDirs_.erase(it);
}

void TClientTempDir::Hold(const AnsiString& file) {
  if (!file.empty()) held_.insert(file);
}

void TClientTempDir::Release(const AnsiString& file) {
  held_.erase(file);
}

// ---- TUnsentStore ----

TUnsentStore::TUnsentStore(const AnsiString& folder) : folder_(folder) {
  // An empty folder argument falls back to the application-data path, and the trailing delimiter
  // lets file names be appended directly.
  if (folder_.empty()) folder_ = platform::AppDataFolder() + "3qux/Quillary/Unsent/";
  folder_ = platform::IncludeTrailingPathDelimiter(folder_);
}

AnsiString TUnsentStore::Keep(const AnsiString& file, const AnsiString& library,
                              const AnsiString& tid, const AnsiString& kind) {
  if (file.empty() || !platform::FileExists(file)) return AnsiString();
  if (!platform::ForceDirectories(folder_)) return AnsiString();
  ::chmod(platform::ToSysPath(folder_).c_str(), 0700);
  // Names from the server become a file name here: no separators.
  AnsiString lib = library;
  // The library name keeps every character except separators, ':' and control bytes. The node id
  // keeps only digits and '-'. For example, library "a/b", tid "12x" and kind "k" give the stem
  // "a_b_12__k".
  for (char& c : lib)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) c = '_';
  AnsiString t = tid;
  for (char& c : t)
    if (!(c >= '0' && c <= '9') && c != '-') c = '_';
  const AnsiString ext = platform::ExtractFileExt(file);
  // CreateUniqueFile reserves the target as an empty file, so the rename or copy below replaces
  // that reservation rather than another file.
  const AnsiString target = CreateUniqueFile(folder_, lib + "_" + t + "_" + kind + ext);
  if (target.empty()) return AnsiString();
  std::error_code ec;
  const fs::path from(platform::ToSysPath(file)), to(platform::ToSysPath(target));
  fs::rename(from, to, ec);
  if (ec) {
    ec.clear();
    // A rename fails across file systems, so the file is copied instead. overwrite_existing is
    // needed because the reserved empty target already exists. On a failed copy the reservation is
    // removed and the source stays where it was.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      fs::remove(to, ec);
      return AnsiString();
    }
    fs::remove(from, ec);
  }
  return target;
}

std::vector<AnsiString> TUnsentStore::List() const {
  std::vector<AnsiString> out;
  std::error_code ec;
  // A missing folder or a listing error yields only what was gathered so far. Only regular files
  // are listed, sorted by full path.
  for (fs::directory_iterator it(platform::ToSysPath(folder_), ec), end; !ec && it != end;
       it.increment(ec))
    if (it->is_regular_file()) out.push_back(platform::FromSysPath(it->path().string()));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace client
