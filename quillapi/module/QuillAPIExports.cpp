// The exports of QuillAPI.so: each takes the caller's record, turns it into
// a call of the settings operations (quillapi/SettingDB.h) and answers its
// result code. Nothing here may throw across the C boundary.
#include <dlfcn.h>
#include <string.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "platform/Module.h"
#include "platform/Paths.h"
#include "quillapi/LibraryFile.h"
#include "quillapi/QuillAPI.h"
#include "quillapi/SettingDB.h"

// Gives the exports C names and default visibility, so they can be found by name even when the
// rest of the library is built with hidden symbols.
#define QUILLAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using quillapi::AnsiString;

// The folder this library was loaded from, with its '/'.
AnsiString OwnFolder() {
  Dl_info info;
  // dladdr on a function of this library yields the path of the loaded file. On failure the folder
  // is empty, so the settings path becomes a bare "dbsetting.cfg", relative to the current
  // directory.
  if (::dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || !info.dli_fname) return {};
  return platform::ExtractFilePath(platform::FromSysPath(info.dli_fname));
}

struct TState {
  // Guards settingsPath only. The settings file itself is serialised by SettingDB's own lock.
  std::mutex m;
  AnsiString settingsPath;
};

TState& State() {
  static TState s;
  return s;
}

AnsiString SettingsPath() {
  std::lock_guard<std::mutex> lock(State().m);
  // The default is set on first need, and only while no path has been set.
  if (State().settingsPath.empty()) State().settingsPath = OwnFolder() + "dbsetting.cfg";
  // Returned by value, so the caller keeps its path after the lock is released, even if another
  // thread then changes it.
  return State().settingsPath;
}

void SetSettingsPath(const AnsiString& path) {
  std::lock_guard<std::mutex> lock(State().m);
  State().settingsPath = path;
}

template <typename F>
int Guard(F&& f) noexcept {
  // noexcept with a catch-all means no exception crosses the C boundary. Running out of memory is
  // answered as kSettingsUnwritable, and every other exception as kBadArgument.
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return quillapi::kSettingsUnwritable;
  } catch (...) {
    return quillapi::kBadArgument;
  }
}

int ListCall(int (*makeText)(const AnsiString&, std::string&), char* buffer, int size) {
  return Guard([&] {
    std::string text;
    if (int r = makeText(SettingsPath(), text); r != quillapi::kOk) return r;
    if (text.size() >= static_cast<std::size_t>(INT32_MAX)) return int{quillapi::kBadArgument};
    const int length = static_cast<int>(text.size());
    // Text and NUL are copied only when size exceeds the length. Otherwise, or with a null buffer,
    // only the length is answered, so a caller can ask first with a null buffer. A 10-byte text
    // needs a size of 11 or more.
    if (buffer && size > length) std::memcpy(buffer, text.c_str(), text.size() + 1);
    return length;
  });
}

}  // namespace

QUILLAPI_EXPORT int CreateSettingDB(const char* path, int) {
  return Guard([&] {
    if (!path || !*path) return int{quillapi::kBadArgument};
    const int r = quillapi::CreateSettings(path);
    // The new file's path becomes the process's settings path only when the file was made. The int
    // argument is ignored.
    if (r == quillapi::kOk) SetSettingsPath(path);
    return r;
  });
}

QUILLAPI_EXPORT int SetSettingDBPath(const char* path) {
  return Guard([&] {
    if (!path || !*path) return int{quillapi::kBadArgument};
    SetSettingsPath(path);
    return int{quillapi::kOk};
  });
}

QUILLAPI_EXPORT int CheckDBRegister(tagUSERRECORD* record) {
  return Guard([&] {
    if (!record) return int{quillapi::kBadArgument};
    // The only export taking a pointer: CheckRegister writes its answer into the caller's record.
    return quillapi::CheckRegister(SettingsPath(), *record);
  });
}

// Each record export works on its by-value copy and then wipes it with explicit_bzero, which the
// compiler may not drop, so passwords do not stay in that stack copy.
#define QUILLAPI_RECORD_EXPORT(name, operation)                                       \
  QUILLAPI_EXPORT int name(tagUSERRECORD record) {                                    \
    const int r = Guard([&] { return quillapi::operation(SettingsPath(), record); }); \
    ::explicit_bzero(&record, sizeof record);                                         \
    return r;                                                                         \
  }

QUILLAPI_RECORD_EXPORT(UserCheckPSW, CheckAdministrator)
QUILLAPI_RECORD_EXPORT(UserLogout, Logout)
QUILLAPI_RECORD_EXPORT(ChangeUserPSW, ChangePassword)
QUILLAPI_RECORD_EXPORT(UserAdd, AddUser)
QUILLAPI_RECORD_EXPORT(UserModfy, ModifyUser)
QUILLAPI_RECORD_EXPORT(UserDelete, DeleteUser)
QUILLAPI_RECORD_EXPORT(DeptAdd, AddDepartment)
QUILLAPI_RECORD_EXPORT(DeptModfy, ModifyDepartment)
QUILLAPI_RECORD_EXPORT(DeptDelete, DeleteDepartment)

QUILLAPI_EXPORT int ListDeptFromDB(tagUSERRECORD, char* buffer, int size) {
  // The record argument is ignored.
  return ListCall(&quillapi::DepartmentListText, buffer, size);
}

QUILLAPI_EXPORT int ListUserFromDB(tagUSERRECORD, char* buffer, int size) {
  return ListCall(&quillapi::UserListText, buffer, size);
}

// The library file named by path, once it passed the path rules.
template <typename F>
int LibraryCall(const char* path, F&& f) noexcept {
  return Guard([&] {
    if (!path || !*path) return int{quillapi::kBadArgument};
    // The library place is read from the settings file on every call, and the path must pass
    // CheckLibraryPath against its folder before f runs.
    const quillapi::TLibraryPlace place = quillapi::ReadLibraryPlace(SettingsPath());
    if (const int r = quillapi::CheckLibraryPath(path, place.Folder); r != quillapi::kOk) return r;
    return f(AnsiString(path), place);
  });
}

QUILLAPI_EXPORT int CreateQLRY(const char* path, int) {
  return LibraryCall(path, [](const AnsiString& library, const quillapi::TLibraryPlace& place) {
    return quillapi::CreateLibraryFile(library, place.TablePassword);
  });
}

QUILLAPI_EXPORT int CreateQLRYXML(const char* path) {
  return LibraryCall(path, [](const AnsiString& library, const quillapi::TLibraryPlace& place) {
    return quillapi::RebuildLibraryIndexFile(library, place.TablePassword);
  });
}

QUILLAPI_EXPORT int ConvertTVRLtoQLRY(const char*, const char*, QuillProgressProc, void*) {
  // Always answers kLibraryFilesNotAvailable and reads no argument.
  return quillapi::kLibraryFilesNotAvailable;
}

QUILLAPI_EXPORT int CompressQLRY(const char* path, QuillProgressProc progress, void* context) {
  return LibraryCall(path, [&](const AnsiString& library, const quillapi::TLibraryPlace&) {
    return quillapi::CompactLibraryFile(library, [&](int position, int max) {
      // A null progress callback is skipped. Otherwise context is passed back unchanged with each
      // position and maximum.
      if (progress) progress(context, position, max);
    });
  });
}

QUILLAPI_EXPORT int ZMessageBox(void* owner, const char* text, const char* caption, unsigned type) {
  using BoxProc = int (*)(void*, const char*, const char*, unsigned);
  try {
    // The helper library is loaded from this library's own folder on each call and freed
    // afterwards. A missing ZMessageBox symbol answers 0, null texts are passed as empty strings,
    // and any exception answers 0.
    platform::ModuleHandle utility =
        platform::LoadModule(platform::ToSysPath(OwnFolder()) + "Dravik.so");
    auto box = reinterpret_cast<BoxProc>(platform::GetProcAddress(utility, "ZMessageBox"));
    const int answer = box ? box(owner, text ? text : "", caption ? caption : "", type) : 0;
    platform::FreeModule(utility);
    return answer;
  } catch (...) {
    return 0;
  }
}
