/*
 * Binds the server to a dynamically loaded module. Each instance loads it once, and each operation
 * looks up its export by name, casts it to one of the C signatures declared below and calls it. A
 * missing module or export is reported as nullopt or a return code rather than a call. Progress
 * callbacks reach the library through a trampoline whose context is a pointer to the caller's
 * std::function.
 */
#include "server/core/QuillAPIBinding.h"

#include <cstring>
#include <vector>

#include "platform/Paths.h"

namespace server {
namespace {

using RecordProc = int (*)(tagUSERRECORD);
using RegisterProc = int (*)(tagUSERRECORD*);
using PathFlagProc = int (*)(const char*, int);
using PathProc = int (*)(const char*);
using ListProc = int (*)(tagUSERRECORD, char*, int);
using ConvertProc = int (*)(const char*, const char*, QuillProgressProc, void*);
using CompressProc = int (*)(const char*, QuillProgressProc, void*);
using BoxProc = int (*)(void*, const char*, const char*, unsigned);

// A list longer than this is taken for a faulty library, not allocated.
constexpr int kMaxListLength = 64 << 20;
// The list may change between the length call and the fill; after this many
// tries the caller gets nothing rather than waiting on a busy console.
constexpr int kListTries = 4;

// Guards modulePath, which SetQuillAPIPath writes and QuillAPIPath reads from any thread.
std::mutex pathLock;
std::string modulePath;

// The context is valid only for the duration of the convert or compress wrapper's call that passed
// it.
void ProgressTrampoline(void* context, int position, int max) {
  const auto* progress = static_cast<const TProgressProc*>(context);
  try {
    if (*progress) (*progress)(position, max);
  } catch (...) {
    // Nothing may unwind through the library's frames.
  }
}

}  // namespace

void SetQuillAPIPath(const std::string& absolutePath) {
  std::lock_guard<std::mutex> lock(pathLock);
  modulePath = absolutePath;
}

std::string QuillAPIPath() {
  {
    std::lock_guard<std::mutex> lock(pathLock);
    // A path set with SetQuillAPIPath wins. Otherwise the module is looked for in the program
    // folder.
    if (!modulePath.empty()) return modulePath;
  }
  return platform::ToSysPath(platform::ProgramFolder()) + "QuillAPI.so";
}

AnsiString DefaultSettingDBPath() {
  return platform::ProgramFolder() + "dbsetting.cfg";
}

const char* AccountExportName(TAccountExport which) {
  // In the order of TAccountExport.
  static constexpr const char* kNames[] = {"UserCheckPSW", "UserLogout", "ChangeUserPSW",
                                           "UserAdd",      "UserModfy",  "UserDelete",
                                           "DeptAdd",      "DeptModfy",  "DeptDelete"};
  const auto i = static_cast<std::size_t>(which);
  return i < std::size(kNames) ? kNames[i] : "";
}

TQuillAPI::TQuillAPI() : TQuillAPI(QuillAPIPath(), DefaultSettingDBPath()) {}

TQuillAPI::TQuillAPI(const std::string& path, const AnsiString& settingsPath)
    : module_(platform::LoadModule(path)) {
  // When the module or this export is missing, the settings path is skipped without notice.
  if (auto set = reinterpret_cast<PathProc>(Export("SetSettingDBPath"))) set(settingsPath.c_str());
}

TQuillAPI::~TQuillAPI() {
  platform::FreeModule(module_);
}

void* TQuillAPI::Export(const char* name) const {
  // A failed load leaves module_ null, so every lookup then gives null.
  return module_ ? platform::GetProcAddress(module_, name) : nullptr;
}

std::optional<int> TQuillAPI::CreateSettingDB(const AnsiString& path) const {
  auto proc = reinterpret_cast<PathFlagProc>(Export("CreateSettingDB"));
  if (!proc) return std::nullopt;
  return proc(path.c_str(), 1);
}

std::optional<int> TQuillAPI::CheckDBRegister(tagUSERRECORD& record) {
  // The lookup runs once per instance under call_once, and concurrent callers share the cached
  // pointer. A null result is cached as well.
  std::call_once(registerOnce_, [this] { checkDBRegister_ = Export("CheckDBRegister"); });
  if (!checkDBRegister_) return std::nullopt;
  return reinterpret_cast<RegisterProc>(checkDBRegister_)(&record);
}

std::optional<int> TQuillAPI::Call(TAccountExport which, const tagUSERRECORD& record) const {
  auto proc = reinterpret_cast<RecordProc>(Export(AccountExportName(which)));
  if (!proc) return std::nullopt;
  return proc(record);
}

int TQuillAPI::RebuildLibraryIndex(const AnsiString& libraryPath) const {
  // Returns 0 when there is no module and -1 when the module lacks the export; otherwise it passes
  // on the library's own result.
  if (!module_) return 0;
  auto proc = reinterpret_cast<PathProc>(Export("CreateQLRYXML"));
  return proc ? proc(libraryPath.c_str()) : -1;
}

int TQuillAPI::CreateLibraryFile(const AnsiString& libraryPath) const {
  if (!module_) return 0;
  auto create = reinterpret_cast<PathFlagProc>(Export("CreateQLRY"));
  if (!create) return -1;
  const int made = create(libraryPath.c_str(), 1);
  // The index is rebuilt only after a positive result. Zero or a negative result is passed back
  // unchanged.
  if (made <= 0) return made;
  return RebuildLibraryIndex(libraryPath);
}

int TQuillAPI::ConvertSingleUserLibrary(const AnsiString& source, const AnsiString& destination,
                                        const TProgressProc& progress) const {
  auto proc = reinterpret_cast<ConvertProc>(Export("ConvertTVRLtoQLRY"));
  if (!proc) return 0;
  return proc(source.c_str(), destination.c_str(), &ProgressTrampoline,
              const_cast<TProgressProc*>(&progress));
}

int TQuillAPI::CompressLibraryFile(const AnsiString& libraryPath,
                                   const TProgressProc& progress) const {
  auto proc = reinterpret_cast<CompressProc>(Export("CompressQLRY"));
  if (!proc) return 0;
  return proc(libraryPath.c_str(), &ProgressTrampoline, const_cast<TProgressProc*>(&progress));
}

std::optional<AnsiString> TQuillAPI::ListText(const char* exportName) const {
  auto proc = reinterpret_cast<ListProc>(Export(exportName));
  if (!proc) return std::nullopt;
  const tagUSERRECORD zero = quillapi::ZeroUserRecord();
  for (int attempt = 0; attempt < kListTries; ++attempt) {
    // The first call, with a null buffer, asks for the text's length; 0 means the list is empty.
    const int length = proc(zero, nullptr, 0);
    if (length == 0) return AnsiString();
    if (length < 0 || length > kMaxListLength) return std::nullopt;
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
    // If the fill reports more than length, the list grew since the first call, and the loop asks
    // again until kListTries rounds are used up. For example, a length of 10 gives an 11-byte
    // buffer: a fill of 10 is accepted, while a fill of 12 retries.
    const int filled = proc(zero, buffer.data(), length + 1);
    if (filled <= 0) return std::nullopt;
    if (filled > length) continue;  // grew in between: ask again
    buffer[static_cast<std::size_t>(length)] = '\0';
    // Forcing the last byte to NUL and stopping strnlen at length keeps the text inside the buffer
    // even if the library wrote no terminator.
    return AnsiString(buffer.data(), ::strnlen(buffer.data(), static_cast<std::size_t>(length)));
  }
  return std::nullopt;
}

AnsiString TQuillAPI::GetDepartmentList() const {
  // Both a failure and an empty list give an empty string here. ReadUserList keeps the two apart.
  return ListText("ListDeptFromDB").value_or(AnsiString());
}

AnsiString TQuillAPI::GetUserList() const {
  return ListText("ListUserFromDB").value_or(AnsiString());
}

std::optional<AnsiString> TQuillAPI::ReadUserList() const {
  return ListText("ListUserFromDB");
}

std::optional<int> TQuillAPI::MessageBox(platform::HWND owner, const AnsiString& text,
                                         const AnsiString& caption, unsigned type) const {
  auto proc = reinterpret_cast<BoxProc>(Export("ZMessageBox"));
  if (!proc) return std::nullopt;
  const int answer = proc(reinterpret_cast<void*>(owner), text.c_str(), caption.c_str(), type);
  // A zero answer is treated as no answer.
  if (answer == 0) return std::nullopt;
  return answer;
}

}  // namespace server
