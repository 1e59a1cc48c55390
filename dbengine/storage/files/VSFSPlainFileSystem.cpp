#include "dbengine/storage/files/VSFSPlainFileSystem.h"

#include <string>

#include "dbengine/storage/container/DirectoryElement.h"
#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/PasswordHeader.h"
#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/files/VSFSFile.h"
#include "platform/Paths.h"

namespace dbengine {

namespace {

constexpr uint16_t kReadShared = 0x40;          // read, deny none
constexpr uint16_t kReadWriteDenyWrite = 0x22;  // read-write, deny write
constexpr int32_t kAnyFile = 0x3F;

TDatabaseFileGeometry GeometryOf(TDatabaseFileMode fileMode) {
  TDatabaseFileGeometry geometry{};
  if (!GetDatabaseFileGeometry(fileMode, geometry))
    throw platform::Exception("TVSFSPlainFileSystem.Create - Unknown database file mode " +
                              std::to_string(fileMode) + ".");
  return geometry;
}

// Compares in a time that does not tell how much of a guess was right.
bool SameBytes(const platform::AnsiString& a, const platform::AnsiString& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

TVSFSPlainFileSystem::TVSFSPlainFileSystem(const platform::AnsiString& name,
                                           const platform::AnsiString& password,
                                           TvzFileStoreMode storeMode, TDatabaseFileMode fileMode,
                                           bool readOnly, bool inMemory, bool create)
    : TAbstractPlainFileSystem(name, storeMode), FReadOnly(readOnly), FInMemory(inMemory) {
  const uint16_t mode = create ? fmCreate : readOnly ? kReadShared : kReadWriteDenyWrite;
  // The extent size reaches only the new container's header; the container's
  // own minimum run of uniform pages is a constant and is left alone.
  const TDatabaseFileGeometry geometry = GeometryOf(fileMode);
  FContainer =
      std::make_unique<TVSContainer>(platform::ToSysPath(name), mode, inMemory, password, "", "",
                                     vsfsNone, geometry.PageSize, geometry.PagesPerExtent, -1);
}

TVSFSPlainFileSystem::~TVSFSPlainFileSystem() {
  FreeAllFiles();
}

TAbstractFile* TVSFSPlainFileSystem::OpenFile(const platform::AnsiString& fileName, bool create,
                                              bool exclusive, bool readOnly) {
  if (GetOpenFile(fileName))
    throw platform::Exception("TVSFSPlainFileSystem.OpenFile - File \"" + fileName +
                              "\" is already open.");
  auto file = std::make_unique<TVSFSFile>(FContainer.get(), this, fileName, readOnly, exclusive);
  file->Open(create);
  return AddFile(std::move(file));
}

void TVSFSPlainFileSystem::CloseFile(TAbstractFile* file) {
  FreeFile(file);
}

bool TVSFSPlainFileSystem::DeleteFile(const platform::AnsiString& fileName) {
  return FContainer->DeleteFile(fileName);
}

bool TVSFSPlainFileSystem::RenameFile(const platform::AnsiString& oldName,
                                      const platform::AnsiString& newName) {
  return FContainer->RenameFile(oldName, newName);
}

bool TVSFSPlainFileSystem::FileExists(const platform::AnsiString& fileName) {
  return FContainer->FileExists(fileName);
}

void TVSFSPlainFileSystem::GetFilesListByExt(const platform::AnsiString& extension,
                                             platform::TStringList& list) {
  list.Clear();
  TSearchRec record;
  int32_t found = FContainer->FindFirst("\\*" + extension, kAnyFile, record);
  for (; found == 0; found = FContainer->FindNext(record)) {
    if (record.Attr & faDirectory) continue;
    const platform::AnsiString name = platform::ChangeFileExt(record.Name, "");
    if (list.IndexOf(name) < 0) list.Add(name);
  }
  FContainer->FindClose(record);
}

void TVSFSPlainFileSystem::SetInMemory(bool value) {
  FContainer->SetInMemory(value);
  FInMemory = value;
}

bool TVSFSPlainFileSystem::IsPasswordValid(const platform::AnsiString& password) const {
  TPageFileManager& pages = FContainer->PageFile();
  if (!pages.Header().Encrypted) return true;
  // The password the container was opened with answers at once, so that
  // every database opening on a registered container does not pay the check
  // delay; any other takes the full, deliberately slow check.
  if (SameBytes(password, FContainer->Password())) return true;
  // The key the password unlocks must be the very key the open container's
  // pages are coded with; the header's short check values only narrow it down.
  platform::AnsiString key;
  return CheckPassword(pages.Header().PasswordHeader, password, key) && key == pages.PageKey();
}

}  // namespace dbengine
