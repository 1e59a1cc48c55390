#pragma once
// TVORUnZip: reads standard zip archives (from a file, or from a resource of a
// loaded module through a temporary copy), lists their entries and extracts
// them into memory or into a folder, with or without a password.
//
// Extraction to files is confined to the target folder: entry names with
// "..", an absolute path or a drive letter are refused, and '\' counts as a
// folder separator. A file is written under a temporary name and renamed when
// complete, so a failed extraction never leaves a half-written or garbled
// file, and an existing file is replaced only by a complete, checked one.
// The process's current folder is never changed.
//
// Errors are recorded in LastError and shown only when ShowErrors is set.
// Not thread-safe: one object per thread; objects are independent.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/Module.h"
#include "platform/Streams.h"
#include "platform/StringList.h"

namespace VORLIB {

using platform::AnsiString;

class TVORUnZip {
 public:
  using TProgress = std::function<void(int total, int index, const AnsiString& fileName)>;

  // Results beyond minizip's own codes.
  static constexpr int kOutOfMemory = -104;
  static constexpr int kWriteError = -1;
  static constexpr int kUnsafeName = -120;  // entry would land outside the target folder
  // An entry, or one extraction, would expand beyond ZipMaxEntrySize or
  // ZipMaxExtractSize (LinkSettings.h); checked against the sizes the
  // archive states before anything is written, and against the bytes that
  // really come out while inflating.
  static constexpr int kTooLarge = -122;
  // The archive's end record names a different number of entries than its
  // central directory holds.
  static constexpr int kBadDirectory = -123;

  TVORUnZip();
  ~TVORUnZip();
  TVORUnZip(const TVORUnZip&) = delete;
  TVORUnZip& operator=(const TVORUnZip&) = delete;

  int LastError = 0;
  bool Overwrite = true;
  bool UsePaths = true;
  bool ShowErrors = false;
  TProgress OnProgress;

  const AnsiString& Password() const { return password_; }
  const AnsiString& ZipFileName() const { return zipFileName_; }
  const AnsiString& TempFileName() const { return tempFileName_; }
  // The listing: a header row and one row per entry.
  const platform::TStringList& FileList() const { return fileList_; }
  // The uncompressed size of each entry as decimal text, in archive order.
  const platform::TStringList& SizeList() const { return sizeList_; }

  // Changing the path closes an archive opened under the old one, so that
  // the lists and the reads always belong to the same file.
  void SetZipFileName(const AnsiString& path);
  void SetPassword(const AnsiString& password) { password_ = password; }
  void SetSignatureMode(int mode);
  int SignatureMode() const { return signatureMode_; }

  // False also when the end record is not whole (the archive was cut inside
  // its central directory) or its entry count disagrees with the central
  // directory (LastError kBadDirectory): such an archive would otherwise
  // extract some entries, or none, and answer success.
  bool OpenZip();
  bool CloseZip();
  bool IsOpen() const { return handle_ != nullptr; }
  AnsiString GetFileListText();
  void RefreshFileList();
  int GetFileCount();

  // Copies a resource of a module (nullptr: the program itself) to a private
  // temporary file and opens it as the archive.
  void OpenZipFromResource(platform::ModuleHandle module, const AnsiString& resourceName,
                           const AnsiString& resourceType, int signatureMode);

  // Extracts the entry at a 0-based index into s (emptied first); on failure
  // s is left empty. Position 0 afterwards.
  bool ExtractFileToStream(platform::TMemoryStream* s, int index);
  int ExtractCurrentFileToStream(platform::TMemoryStream* s);
  // The same into a byte string.
  bool ExtractFileToStream(std::string& out, int index);
  int ExtractCurrentFileToStream(std::string& out);
  // Extracts the current entry below folder ("" = the current folder).
  int ExtractSingleFileToFile(const AnsiString& folder = AnsiString());
  bool VORUnZipToDir(const AnsiString& folder);
  int ListFiles();
  int MakeDirectory(const char* path);
  void ShowError(const AnsiString& text);

  // Reads a message envelope (MessageEnvelope.h); uses no state of a reader.
  static bool InflateEnvelope(platform::TMemoryStream* source, platform::TMemoryStream* dest);

  // Maps an entry name onto a relative path below the target folder: '\'
  // becomes '/'; "" when the name is absolute, has a drive letter or a ".."
  // part.
  static AnsiString SafeEntryPath(const AnsiString& entryName);

 private:
  void* handle_ = nullptr;  // minizip's unzFile
  AnsiString password_;
  AnsiString zipFileName_;
  AnsiString tempFileName_;
  platform::TStringList fileList_;
  platform::TStringList sizeList_;
  int signatureMode_ = 0;
  // Bytes the running extraction may still produce, and whether one of
  // several entries (VORUnZipToDir) is under way.
  std::uint64_t extractionLeft_ = 0;
  bool inExtraction_ = false;

  void StartExtraction();

  const char* PasswordOrNull() const { return password_.empty() ? nullptr : password_.c_str(); }
};

// Sets a file's last-write time from a DOS date (high 16 bits) and time (low
// 16 bits) read as local time; the last-access time is kept.
bool SetFileDosTime(const char* fileName, std::uint32_t dosDateTime);

}  // namespace VORLIB
