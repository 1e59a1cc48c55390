#pragma once
// Binding to the server's outside library QuillAPI (QuillAPI.so in the program
// folder; its exports and result codes: quillapi/QuillAPI.h).
//
// The library is never linked: TQuillAPI loads it by absolute path and looks
// every export up by name when it is used (CheckDBRegister once, at its first
// use). Each call has a fixed answer for a missing module or export, so the
// server runs on without the library: the wrappers answer as documented
// below, and the account calls answer nothing (std::nullopt) so that each
// caller applies its own fall-back.
//
// Records are filled with quillapi::SetRecordText, which never cuts a text:
// a text too long for its field reaches the library marked as such and is
// refused there.
//
// Thread-safety: a TQuillAPI may be used from any number of threads at once;
// the library serialises its own changes. Loading the library also tells it
// which settings file to use; that choice is process-wide, so all TQuillAPI
// objects of a process should name the same file.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Exception.h"
#include "platform/Module.h"
#include "platform/UiHooks.h"
#include "quillapi/QuillAPI.h"

namespace server {

using platform::AnsiString;

// Where TQuillAPI looks for the library (an absolute file-system path); ""
// restores the default, program folder + "QuillAPI.so".
void SetQuillAPIPath(const std::string& absolutePath);
std::string QuillAPIPath();

// The settings file given to the library: program folder + "dbsetting.cfg".
AnsiString DefaultSettingDBPath();

// The account exports that take the record by value.
enum class TAccountExport {
  UserCheckPSW,
  UserLogout,
  ChangeUserPSW,
  UserAdd,
  UserModfy,
  UserDelete,
  DeptAdd,
  DeptModfy,
  DeptDelete,
};

// Progress of a long call: position out of max. Must not throw.
using TProgressProc = std::function<void(int position, int max)>;

class TQuillAPI {
 public:
  // Loads the library from QuillAPIPath() and names DefaultSettingDBPath().
  TQuillAPI();
  // Loads the library from modulePath (absolute; a bare name is refused) and
  // names settingsPath (ANSI) as its settings file.
  TQuillAPI(const std::string& modulePath, const AnsiString& settingsPath);
  ~TQuillAPI();
  TQuillAPI(const TQuillAPI&) = delete;
  TQuillAPI& operator=(const TQuillAPI&) = delete;

  bool Loaded() const { return module_ != nullptr; }
  platform::ModuleHandle Handle() const { return module_; }

  // CreateSettingDB(path, 1): 1 when made. Nothing when the module or the
  // export is missing.
  std::optional<int> CreateSettingDB(const AnsiString& path) const;
  // CheckDBRegister: > 0 accepted, and the record then holds UserType,
  // DeptID, UserID and DepartmentName. Nothing when the module or the export
  // is missing; the export is looked up once.
  std::optional<int> CheckDBRegister(tagUSERRECORD& record);
  // Any other account export. Nothing when the module or the export is
  // missing. UserCheckPSW answers < 0 for every refusal.
  std::optional<int> Call(TAccountExport which, const tagUSERRECORD& record) const;

  // CreateQLRYXML (rewrites the library's tree-index file): 0 without the
  // module, -1 without the export.
  int RebuildLibraryIndex(const AnsiString& libraryPath) const;
  // CreateQLRY, then, when that made the file (> 0), CreateQLRYXML, whose
  // answer is then the result: 0 without the module, -1 without an export.
  int CreateLibraryFile(const AnsiString& libraryPath) const;
  // ConvertTVRLtoQLRY and CompressQLRY: 0 without the module or the export.
  int ConvertSingleUserLibrary(const AnsiString& source, const AnsiString& destination,
                               const TProgressProc& progress) const;
  int CompressLibraryFile(const AnsiString& libraryPath, const TProgressProc& progress) const;
  // The department and user list texts ("id:name" and "id:type:deptid:name"
  // lines separated by LF); "" on any failure.
  AnsiString GetDepartmentList() const;
  AnsiString GetUserList() const;
  // The user list text, "" for a store without users; nothing when the list
  // could not be read (no module or export, an unreadable store).
  std::optional<AnsiString> ReadUserList() const;
  // ZMessageBox: the button pressed. Nothing when the module or the export is
  // missing or no box could be shown, so the caller shows its own box.
  std::optional<int> MessageBox(platform::HWND owner, const AnsiString& text,
                                const AnsiString& caption, unsigned type) const;

 private:
  void* Export(const char* name) const;
  std::optional<AnsiString> ListText(const char* exportName) const;

  platform::ModuleHandle module_ = nullptr;
  std::once_flag registerOnce_;
  void* checkDBRegister_ = nullptr;
};

// The export's name, as the library exports it.
const char* AccountExportName(TAccountExport which);

}  // namespace server
