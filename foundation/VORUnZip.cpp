#include "foundation/VORUnZip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <new>

#include "foundation/AnsiText.h"
#include "foundation/GetDravikHinstace.h"
#include "foundation/LinkSettings.h"
#include "foundation/MessageEnvelope.h"
#include "foundation/PathRoutines.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/Resources.h"

namespace VORLIB {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr int kMaxNameBytes = 255;

unzFile Zip(void* h) {
  return static_cast<unzFile>(h);
}

AnsiString Format(const AnsiString& pattern, int value) {
  char buf[512];
  std::snprintf(buf, sizeof buf, pattern.c_str(), value);
  return buf;
}

AnsiString Format(const AnsiString& pattern, const AnsiString& value) {
  std::string out;
  std::size_t p = pattern.find("%s");
  if (p == std::string::npos) return pattern;
  out = pattern.substr(0, p) + value + pattern.substr(p + 2);
  return out;
}

const AnsiString& Text(const char* utf8) {
  // A small per-literal cache: the texts are few and fixed. A deque keeps the
  // texts handed out in place when more are added, so several may be used in
  // one call.
  thread_local std::deque<std::pair<const char*, AnsiString>> cache;
  for (auto& [k, v] : cache)
    if (k == utf8) return v;
  cache.emplace_back(utf8, foundation::Ansi(utf8));
  return cache.back().second;
}

// Paths inside the program are code page 936 texts; the file system's
// names are UTF-8.
std::string Sys(const AnsiString& path) {
  return platform::ToSysPath(path);
}

bool Exists(const AnsiString& path) {
  struct stat st;
  return ::lstat(Sys(path).c_str(), &st) == 0;
}

// Entry names are stored in the archive's code page unless the entry says
// they are UTF-8.
AnsiString EntryName(const char* raw, const unz_file_info64& info) {
  return (info.flag & 0x800) ? platform::Utf8ToAnsi(raw) : AnsiString(raw);
}

std::string JoinPath(const AnsiString& folder, const AnsiString& rel) {
  return folder.empty() ? rel : platform::IncludeTrailingPathDelimiter(folder) + rel;
}

const char* MethodText(const unz_file_info64& info) {
  if (info.compression_method == 0) return "Stored";
  if (info.compression_method == Z_DEFLATED) {
    switch ((info.flag >> 1) & 3) {
      case 0:
        return "Defl:N";
      case 1:
        return "Defl:X";
      default:
        return "Defl:F";
    }
  }
  return "Unkn. ";
}

bool SetSysFileDosTime(const std::string& sysPath, std::uint32_t dos) {
  std::tm t{};
  const unsigned date = dos >> 16, time = dos & 0xFFFF;
  t.tm_year = static_cast<int>(((date >> 9) & 0x7F) + 80);
  t.tm_mon = static_cast<int>(((date >> 5) & 0x0F)) - 1;
  t.tm_mday = static_cast<int>(date & 0x1F);
  t.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  t.tm_min = static_cast<int>((time >> 5) & 0x3F);
  t.tm_sec = static_cast<int>((time & 0x1F) * 2);
  t.tm_isdst = -1;
  std::time_t when = std::mktime(&t);
  if (when == static_cast<std::time_t>(-1)) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = when;
  times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, sysPath.c_str(), times, 0) == 0;
}

// Reads the current entry. Debian's minizip is built without decryption, so
// encrypted entries are read raw and decrypted here (traditional PKWARE
// encryption), then inflated; the CRC and size are checked at the end in
// both cases, so a wrong password or damaged data is always an error.
class EntryReader {
 public:
  static constexpr int kBadPassword = -121;

  explicit EntryReader(unzFile z) : z_(z) {}
  // The entry's stated sizes; valid after Open.
  const unz_file_info64& Info() const { return info_; }
  ~EntryReader() {
    if (inflating_) inflateEnd(&strm_);
  }

  int Open(const char* password) {
    int err = unzGetCurrentFileInfo64(z_, &info_, nullptr, 0, nullptr, 0, nullptr, 0);
    if (err != UNZ_OK) return err;
    encrypted_ = (info_.flag & 1) != 0;
    if (!encrypted_) return unzOpenCurrentFilePassword(z_, nullptr);
    if (!password || !*password) return kBadPassword;
    if (info_.compression_method != 0 && info_.compression_method != Z_DEFLATED)
      return UNZ_BADZIPFILE;
    int method = 0, level = 0;
    err = unzOpenCurrentFile2(z_, &method, &level, 1);
    if (err != UNZ_OK) return err;
    keys_[0] = 0x12345678u;
    keys_[1] = 0x23456789u;
    keys_[2] = 0x34567890u;
    for (const char* p = password; *p; ++p) UpdateKeys(static_cast<unsigned char>(*p));
    unsigned char header[12];
    if (unzReadCurrentFile(z_, header, sizeof header) != static_cast<int>(sizeof header))
      return UNZ_BADZIPFILE;
    Decrypt(header, sizeof header);
    // The last header byte repeats the high byte of the CRC (or of the time
    // when the CRC follows the data): a quick test of the password.
    const unsigned char check = (info_.flag & 8) ? static_cast<unsigned char>(info_.dosDate >> 8)
                                                 : static_cast<unsigned char>(info_.crc >> 24);
    if (header[11] != check) return kBadPassword;
    if (info_.compression_method == Z_DEFLATED) {
      std::memset(&strm_, 0, sizeof strm_);
      if (inflateInit2(&strm_, -MAX_WBITS) != Z_OK) return UNZ_INTERNALERROR;
      inflating_ = true;
    }
    return UNZ_OK;
  }

  // > 0 bytes read, 0 at the end (after the checks), < 0 an error.
  int Read(char* out, unsigned cap) {
    if (!encrypted_) return unzReadCurrentFile(z_, out, cap);
    if (done_) return 0;
    if (!inflating_) {
      int n = unzReadCurrentFile(z_, out, cap);
      if (n < 0) return n;
      if (n == 0) return Finish();
      Decrypt(reinterpret_cast<unsigned char*>(out), static_cast<unsigned>(n));
      return Count(out, static_cast<unsigned>(n));
    }
    strm_.next_out = reinterpret_cast<Bytef*>(out);
    strm_.avail_out = cap;
    while (strm_.avail_out == cap && !streamEnd_) {
      if (strm_.avail_in == 0 && !inputEnd_) {
        int n = unzReadCurrentFile(z_, in_, sizeof in_);
        if (n < 0) return n;
        if (n == 0) {
          inputEnd_ = true;
        } else {
          Decrypt(in_, static_cast<unsigned>(n));
          strm_.next_in = in_;
          strm_.avail_in = static_cast<uInt>(n);
        }
      }
      int r = inflate(&strm_, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        streamEnd_ = true;
      } else if (r == Z_BUF_ERROR && inputEnd_) {
        return Z_DATA_ERROR;  // the data ends before the stream does
      } else if (r != Z_OK && r != Z_BUF_ERROR) {
        return Z_DATA_ERROR;
      }
    }
    unsigned produced = cap - strm_.avail_out;
    if (produced == 0) return Finish();
    return Count(out, produced);
  }

  int Close() {
    int err = unzCloseCurrentFile(z_);
    if (encrypted_ && done_ && finishResult_ != UNZ_OK) return finishResult_;
    return err;
  }

 private:
  int Count(const char* p, unsigned n) {
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(p), n);
    total_ += n;
    return static_cast<int>(n);
  }
  int Finish() {
    done_ = true;
    finishResult_ =
        (crc_ == info_.crc && total_ == info_.uncompressed_size) ? UNZ_OK : UNZ_CRCERROR;
    return finishResult_ == UNZ_OK ? 0 : finishResult_;
  }
  void UpdateKeys(unsigned char c) {
    const z_crc_t* t = get_crc_table();
    keys_[0] = t[(keys_[0] ^ c) & 0xff] ^ (keys_[0] >> 8);
    keys_[1] = (keys_[1] + (keys_[0] & 0xff)) * 134775813u + 1u;
    keys_[2] = t[(keys_[2] ^ (keys_[1] >> 24)) & 0xff] ^ (keys_[2] >> 8);
  }
  void Decrypt(unsigned char* p, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      unsigned temp = (keys_[2] | 2u) & 0xffffu;
      p[i] = static_cast<unsigned char>(p[i] ^ (((temp * (temp ^ 1u)) >> 8) & 0xffu));
      UpdateKeys(p[i]);
    }
  }

  unzFile z_;
  unz_file_info64 info_{};
  bool encrypted_ = false, inflating_ = false, streamEnd_ = false, inputEnd_ = false, done_ = false;
  int finishResult_ = UNZ_OK;
  std::uint32_t keys_[3] = {0, 0, 0};
  z_stream strm_{};
  unsigned char in_[16384];
  uLong crc_ = 0;
  ZPOS64_T total_ = 0;
};

// Records and shows a failed minizip call; true when err is UNZ_OK.
bool Succeeded(TVORUnZip& zip, int err, const char* pattern) {
  if (err == UNZ_OK) return true;
  zip.LastError = err;
  zip.ShowError(Format(Text(pattern), err));
  return false;
}

// Opens the current entry; a refusal (most often a wrong password) is
// recorded and shown, and the entry closed again.
bool OpenEntry(TVORUnZip& zip, EntryReader& entry, unzFile z, const char* password) {
  int err = entry.Open(password);
  if (err == UNZ_OK) return true;
  zip.LastError = err;
  zip.ShowError(Text("密码不对！"));
  ::unzCloseCurrentFile(z);
  return false;
}

void RefuseTooLarge(TVORUnZip& zip) {
  zip.LastError = TVORUnZip::kTooLarge;
  zip.ShowError(Text("解压后的文件超出大小限制！"));
}

std::uint64_t EntryLimit() {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, foundation::ZipMaxEntrySize()));
}

// Reads the opened entry to its end, handing each piece to store, and closes
// it. store answers false when it could not keep a piece, having recorded and
// shown why in zip. The close checks the CRC: a wrong password or damaged
// data shows up there at the latest. The entry may bring at most what it
// states, what one entry may expand to and what is left of the extraction's
// allowance (`left`, reduced by what came out). Answers zip.LastError.
int CopyEntry(TVORUnZip& zip, EntryReader& entry, unzFile z, std::uint64_t& left,
              const std::function<bool(const char*, std::size_t)>& store) {
  const std::uint64_t stated = entry.Info().uncompressed_size;
  const std::uint64_t allowed = std::min({stated, EntryLimit(), left});
  if (stated > allowed) RefuseTooLarge(zip);
  std::unique_ptr<char[]> buf(new (std::nothrow) char[kBufferSize]);
  if (!buf && zip.LastError == 0) {
    zip.LastError = TVORUnZip::kOutOfMemory;
    zip.ShowError(Text("无法申请到内存！"));
  }
  std::uint64_t produced = 0;
  while (zip.LastError == 0) {
    int n = entry.Read(buf.get(), kBufferSize);
    if (n == 0) break;
    if (n < 0) {
      Succeeded(zip, n, "unzReadCurrentFile发生错误：%d！");
    } else if ((produced += static_cast<std::uint64_t>(n)) > allowed) {
      RefuseTooLarge(zip);  // more than the entry said it holds
    } else if (!store(buf.get(), static_cast<std::size_t>(n))) {
      break;
    }
  }
  left -= std::min(left, produced);
  if (zip.LastError == 0) {
    Succeeded(zip, entry.Close(), "unzCloseCurrentFile发生错误：%d");
  } else {
    ::unzCloseCurrentFile(z);
  }
  return zip.LastError;
}

}  // namespace

TVORUnZip::TVORUnZip() {
  SetSignatureMode(0);
}

TVORUnZip::~TVORUnZip() {
  CloseZip();
  if (!tempFileName_.empty()) ::unlink(Sys(tempFileName_).c_str());
}

void TVORUnZip::SetZipFileName(const AnsiString& path) {
  if (path == zipFileName_) return;
  CloseZip();
  fileList_.Clear();
  sizeList_.Clear();
  zipFileName_ = path;
}

void TVORUnZip::SetSignatureMode(int mode) {
  if (!IsValidSignatureMode(mode)) return;
  // Stock minizip reads only the standard signatures; mode 1 is never used
  // for archives, so the value is only kept.
  signatureMode_ = mode;
}

void TVORUnZip::ShowError(const AnsiString& text) {
  if (ShowErrors) {
    foundation::ShowMessageBox(foundation::MainWindow(), text, Text("错误"),
                               platform::MB_ICONERROR);
  }
}

namespace {

// The end record's count must describe the central directory: walking that
// many entries has to succeed and no further entry may follow the last.
bool EntryCountAgrees(unzFile z) {
  unz_global_info64 gi;
  if (::unzGetGlobalInfo64(z, &gi) != UNZ_OK) return false;
  const int first = ::unzGoToFirstFile(z);
  if (gi.number_entry == 0) return first != UNZ_OK;
  if (first != UNZ_OK) return false;
  for (ZPOS64_T i = 1; i < gi.number_entry; ++i)
    if (::unzGoToNextFile(z) != UNZ_OK) return false;
  unz_file_info64 info;
  if (::unzGetCurrentFileInfo64(z, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return false;
  constexpr ZPOS64_T kCentralHeaderSize = 46;
  const ZPOS64_T next = ::unzGetOffset64(z) + kCentralHeaderSize + info.size_filename +
                        info.size_file_extra + info.size_file_comment;
  const bool another = ::unzSetOffset64(z, next) == UNZ_OK;
  ::unzGoToFirstFile(z);
  return !another;
}

// The archive ends in a whole end record (22 bytes and the comment it
// announces), as python3's zipfile requires too. minizip takes an end record
// cut short (an archive cut inside its central directory) for one with no
// entries, or reads its missing fields as it finds them.
bool EndRecordIsWhole(const std::string& sysPath) {
  constexpr std::int64_t kEndRecordSize = 22;
  constexpr std::int64_t kLongestComment = 0xFFFF;
  const int fd = ::open(sysPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0;
  const std::int64_t size = sized ? st.st_size : 0;
  const std::int64_t from = std::max<std::int64_t>(0, size - kEndRecordSize - kLongestComment);
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  const bool read =
      sized && !tail.empty() &&
      ::pread(fd, tail.data(), tail.size(), static_cast<off_t>(from)) ==
          static_cast<ssize_t>(tail.size());
  ::close(fd);
  if (!read) return false;
  // The last signature starts the end record: it and its comment must be
  // there whole.
  const std::size_t p = tail.rfind("PK\x05\x06");
  if (p == std::string::npos ||
      static_cast<std::int64_t>(p) + kEndRecordSize > static_cast<std::int64_t>(tail.size()))
    return false;
  const auto comment = static_cast<std::int64_t>(static_cast<unsigned char>(tail[p + 20]) |
                                                 static_cast<unsigned char>(tail[p + 21]) << 8);
  return static_cast<std::int64_t>(p) + kEndRecordSize + comment <=
         static_cast<std::int64_t>(tail.size());
}

}  // namespace

void TVORUnZip::StartExtraction() {
  if (!inExtraction_)
    extractionLeft_ =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, foundation::ZipMaxExtractSize()));
}

bool TVORUnZip::OpenZip() {
  if (!handle_) {
    if (zipFileName_.empty()) {
      ShowError(Format(Text("无法打开：%s|OpenZip。"), zipFileName_));
      return false;
    }
    if (!EndRecordIsWhole(Sys(zipFileName_))) {
      LastError = kBadDirectory;
      ShowError(Format(Text("无法打开：%s|OpenZip。"), zipFileName_));
      return false;
    }
    handle_ = ::unzOpen64(Sys(zipFileName_).c_str());
    if (!handle_) {
      ShowError(Format(Text("无法打开：%s|OpenZip。"), zipFileName_));
      return false;
    }
    if (!EntryCountAgrees(Zip(handle_))) {
      ::unzClose(Zip(handle_));
      handle_ = nullptr;
      LastError = kBadDirectory;
      ShowError(Format(Text("无法打开：%s|OpenZip。"), zipFileName_));
      return false;
    }
  }
  ::unzGoToFirstFile(Zip(handle_));
  return true;
}

bool TVORUnZip::CloseZip() {
  if (!handle_) return true;
  if (::unzClose(Zip(handle_)) != UNZ_OK) {
    ShowError(Text("关闭ZIP文件句柄出错！"));
    return false;
  }
  handle_ = nullptr;
  return true;
}

AnsiString TVORUnZip::GetFileListText() {
  if (zipFileName_.empty()) return {};
  if (handle_) return {};
  if (!OpenZip()) return {};
  ListFiles();
  ::unzGoToFirstFile(Zip(handle_));
  return fileList_.CommaText();
}

void TVORUnZip::RefreshFileList() {
  GetFileListText();
}

int TVORUnZip::GetFileCount() {
  if (zipFileName_.empty()) return 0;
  if ((sizeList_.Count() == 0)) RefreshFileList();
  return sizeList_.Count();
}

void TVORUnZip::OpenZipFromResource(platform::ModuleHandle module, const AnsiString& resourceName,
                                    const AnsiString& resourceType, int signatureMode) {
  std::string pattern = Sys(JoinPath(foundation::GetSystemTempDir(), "^_^XXXXXX"));
  // mkstemp creates the file exclusively with mode 0600: nobody else can
  // read or swap the copy while it is in use.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return;
  if (!tempFileName_.empty()) ::unlink(Sys(tempFileName_).c_str());
  tempFileName_ = platform::FromSysPath(pattern);
  platform::ResourceData res = platform::FindResourceData(module, resourceName, resourceType);
  if (!res) {
    ::close(fd);
    return;
  }
  const std::size_t done = platform::WriteFully(fd, res.data, res.size);
  ::close(fd);
  if (done != res.size) return;
  SetSignatureMode(signatureMode);
  SetZipFileName(tempFileName_);
  GetFileListText();
}

int TVORUnZip::ListFiles() {
  sizeList_.Clear();
  fileList_.Clear();
  unz_global_info64 gi;
  if (!Succeeded(*this, ::unzGetGlobalInfo64(Zip(handle_), &gi), "unzGetGlobalInfo发生错误：%d！"))
    return 0;
  fileList_.Add(Text("文件名|原大小|压缩后大小|方法|压缩比率|日期|时间|CRC-32"));
  ::unzGoToFirstFile(Zip(handle_));
  for (ZPOS64_T i = 0; i < gi.number_entry; ++i) {
    unz_file_info64 info;
    char name[kMaxNameBytes + 1] = {0};
    const int err = ::unzGetCurrentFileInfo64(Zip(handle_), &info, name, sizeof name - 1, nullptr,
                                              0, nullptr, 0);
    if (!Succeeded(*this, err, "unzGetCurrentFileInfo发生错误：%d！")) return 0;
    // 64-bit arithmetic: the ratio of a large entry must not wrap.
    unsigned long ratio = 0;
    if (info.uncompressed_size > 0)
      ratio = static_cast<unsigned long>(info.compressed_size * 100 / info.uncompressed_size);
    const AnsiString shown = EntryName(name, info).substr(0, kMaxNameBytes);
    char row[kMaxNameBytes + 128];
    std::snprintf(
        row, sizeof row, "%s|%7lu|%7lu|%6s%c|%3lu%%|%2.2lu-%2.2lu-%2.2lu|%2.2lu:%2.2lu|%8.8lx",
        shown.c_str(), static_cast<unsigned long>(info.uncompressed_size),
        static_cast<unsigned long>(info.compressed_size), MethodText(info),
        (info.flag & 1) ? '*' : ' ', ratio, static_cast<unsigned long>(info.tmu_date.tm_mon + 1),
        static_cast<unsigned long>(info.tmu_date.tm_mday),
        static_cast<unsigned long>(info.tmu_date.tm_year % 100),
        static_cast<unsigned long>(info.tmu_date.tm_hour),
        static_cast<unsigned long>(info.tmu_date.tm_min), static_cast<unsigned long>(info.crc));
    fileList_.Add(row);
    sizeList_.Add(std::to_string(static_cast<unsigned long long>(info.uncompressed_size)));
    ::unzCloseCurrentFile(Zip(handle_));
    if (i + 1 < gi.number_entry &&
        !Succeeded(*this, ::unzGoToNextFile(Zip(handle_)), "unzGoToNextFile发生错误：%d！"))
      return 0;
  }
  return 0;
}

bool TVORUnZip::ExtractFileToStream(std::string& out, int index) {
  out.clear();
  if ((sizeList_.Count() == 0) || index < 0 || !handle_) return false;
  ::unzGoToFirstFile(Zip(handle_));
  for (int i = 0; i < sizeList_.Count(); ++i) {
    if (i == index) return ExtractCurrentFileToStream(out) == 0;
    if (i + 1 < sizeList_.Count() &&
        !Succeeded(*this, ::unzGoToNextFile(Zip(handle_)), "unzGoToNextFile发生错误：%d"))
      return false;
  }
  return false;
}

bool TVORUnZip::ExtractFileToStream(platform::TMemoryStream* s, int index) {
  if (!s) return false;
  std::string bytes;
  bool ok = ExtractFileToStream(bytes, index);
  s->Clear();
  if (ok) s->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  s->SetPosition(0);
  return ok;
}

int TVORUnZip::ExtractCurrentFileToStream(platform::TMemoryStream* s) {
  if (!s) return 0;
  std::string bytes;
  int r = ExtractCurrentFileToStream(bytes);
  s->Clear();
  s->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  s->SetPosition(0);
  return r;
}

int TVORUnZip::ExtractCurrentFileToStream(std::string& out) {
  out.clear();
  LastError = 0;
  if (!handle_) {
    LastError = UNZ_PARAMERROR;
    return LastError;
  }
  StartExtraction();
  EntryReader entry(Zip(handle_));
  if (!OpenEntry(*this, entry, Zip(handle_), PasswordOrNull())) return LastError;
  CopyEntry(*this, entry, Zip(handle_), extractionLeft_, [&out](const char* p, std::size_t n) {
    out.append(p, n);
    return true;
  });
  if (LastError != 0) out.clear();
  return LastError;
}

AnsiString TVORUnZip::SafeEntryPath(const AnsiString& entryName) {
  const std::string name = platform::ToForwardSlashes(entryName);
  if (name.empty() || name.front() == '/') return {};
  if (name.size() >= 2 && name[1] == ':') return {};
  std::string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part == "..") return {};
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  // Keep the trailing separator that marks a folder entry.
  if (!out.empty() && name.back() == '/') out += '/';
  return out;
}

int TVORUnZip::ExtractSingleFileToFile(const AnsiString& folder) {
  LastError = 0;
  if (!handle_) {
    LastError = UNZ_PARAMERROR;
    return LastError;
  }
  unz_file_info64 info;
  char rawName[kMaxNameBytes + 1] = {0};
  const int err = ::unzGetCurrentFileInfo64(Zip(handle_), &info, rawName, sizeof rawName - 1,
                                            nullptr, 0, nullptr, 0);
  if (!Succeeded(*this, err, "unzGetCurrentFileInfo发生错误：%d！")) return err;
  std::string rel = SafeEntryPath(EntryName(rawName, info));
  if (rel.empty()) {
    LastError = kUnsafeName;
    ShowError(Format(Text("无法打开文件%s！|ExtractSingleFileToFile"), AnsiString(rawName)));
    return LastError;
  }
  const std::string bare = platform::ExtractFileName(rel);
  if (bare.empty()) {
    if (UsePaths) {
      std::string dir = JoinPath(folder, rel);
      if (!platform::DirectoryExists(dir) && MakeDirectory(dir.c_str()) != 1)
        LastError = kWriteError;
    }
    return LastError;
  }
  std::string target = JoinPath(folder, UsePaths ? rel : bare);

  StartExtraction();
  EntryReader entry(Zip(handle_));
  if (!OpenEntry(*this, entry, Zip(handle_), PasswordOrNull())) return LastError;
  if (!Overwrite && Exists(target)) {
    ::unzCloseCurrentFile(Zip(handle_));
    return LastError;
  }
  // Once the target is attempted, OnProgress hears of it whether it was
  // written or not, so a progress display never stops one entry short.
  auto refuse = [&] {
    LastError = kWriteError;
    ShowError(Format(Text("无法打开文件%s！|ExtractSingleFileToFile"), target));
    ::unzCloseCurrentFile(Zip(handle_));
    if (OnProgress) OnProgress(-1, -1, target);
    return LastError;
  };
  if (platform::DirectoryExists(target)) return refuse();
  // The temporary file lies beside the target, so the rename never crosses
  // file systems.
  const std::string targetFolder = platform::ExtractFilePath(target);  // "" or ends with '/'
  std::string temp = Sys(targetFolder + ".~unzip.XXXXXX");
  int fd = ::mkstemp(temp.data());
  if (fd < 0 && UsePaths && !targetFolder.empty()) {
    MakeDirectory(targetFolder.c_str());
    temp = Sys(targetFolder + ".~unzip.XXXXXX");
    fd = ::mkstemp(temp.data());
  }
  if (fd < 0) return refuse();
  CopyEntry(*this, entry, Zip(handle_), extractionLeft_, [&](const char* p, std::size_t n) {
    if (platform::WriteFully(fd, p, n) == n) return true;
    LastError = kWriteError;
    ShowError(Text("在写入文件时发生错误！"));
    return false;
  });
  if (::fchmod(fd, 0644) != 0 && LastError == 0) LastError = kWriteError;
  if (::close(fd) != 0 && LastError == 0) {
    LastError = kWriteError;
    ShowError(Text("在写入文件时发生错误！"));
  }
  if (LastError == 0) {
    SetSysFileDosTime(temp, static_cast<std::uint32_t>(info.dosDate));
    if (::rename(temp.c_str(), Sys(target).c_str()) != 0) {
      LastError = kWriteError;
      ShowError(Format(Text("无法打开文件%s！|ExtractSingleFileToFile"), target));
    }
  }
  if (LastError != 0) ::unlink(temp.c_str());
  if (OnProgress) OnProgress(-1, -1, target);
  return LastError;
}

bool TVORUnZip::VORUnZipToDir(const AnsiString& folder) {
  if (zipFileName_.empty()) return false;
  if (!OpenZip()) {
    ShowError(Format(Text("无法打开：%s|VORUnZipToDir。"), zipFileName_));
    return false;
  }
  const std::string dir = platform::ToForwardSlashes(folder);
  if (!dir.empty() && !platform::DirectoryExists(dir)) ::mkdir(Sys(dir).c_str(), 0755);
  unz_global_info64 gi;
  if (!Succeeded(*this, ::unzGetGlobalInfo64(Zip(handle_), &gi), "unzGetGlobalInfo发生错误：%d"))
    return false;
  // What the entries state they expand to is known before anything is
  // written; the bytes that really come out are held to it while inflating.
  std::uint64_t stated = 0;
  for (ZPOS64_T i = 0; i < gi.number_entry; ++i) {
    unz_file_info64 info;
    if (!Succeeded(*this, ::unzGetCurrentFileInfo64(Zip(handle_), &info, nullptr, 0, nullptr, 0,
                                                    nullptr, 0),
                   "unzGetCurrentFileInfo发生错误：%d！"))
      return false;
    stated += info.uncompressed_size;
    if (info.uncompressed_size > EntryLimit() ||
        stated > static_cast<std::uint64_t>(foundation::ZipMaxExtractSize())) {
      RefuseTooLarge(*this);
      ::unzGoToFirstFile(Zip(handle_));
      return false;
    }
    if (i + 1 < gi.number_entry &&
        !Succeeded(*this, ::unzGoToNextFile(Zip(handle_)), "unzGoToNextFile发生错误：%d"))
      return false;
  }
  ::unzGoToFirstFile(Zip(handle_));
  inExtraction_ = false;
  StartExtraction();
  inExtraction_ = true;
  if (OnProgress) OnProgress(static_cast<int>(gi.number_entry), 0, AnsiString());
  bool ok = true;
  for (ZPOS64_T i = 0; i < gi.number_entry; ++i) {
    if (ExtractSingleFileToFile(dir) != 0) {
      ok = false;
      break;
    }
    if (i + 1 < gi.number_entry &&
        !Succeeded(*this, ::unzGoToNextFile(Zip(handle_)), "unzGoToNextFile发生错误：%d")) {
      ok = false;
      break;
    }
  }
  inExtraction_ = false;
  ::unzCloseCurrentFile(Zip(handle_));
  return ok;
}

bool TVORUnZip::InflateEnvelope(platform::TMemoryStream* source, platform::TMemoryStream* dest) {
  return ::VORLIB::InflateEnvelope(source, dest);
}

int TVORUnZip::MakeDirectory(const char* path) {
  if (!path || !*path) return 0;
  std::string p = platform::ToForwardSlashes(path);
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  if (::mkdir(Sys(p).c_str(), 0755) == 0 || platform::DirectoryExists(p)) return 1;
  for (std::size_t i = 1; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') {
      std::string prefix = p.substr(0, i);
      if (::mkdir(Sys(prefix).c_str(), 0755) != 0 && !platform::DirectoryExists(prefix)) {
        ShowError(Format(Text("无法建立目录：%s！"), prefix));
        return 0;
      }
    }
  }
  return 1;
}

bool SetFileDosTime(const char* fileName, std::uint32_t dosDateTime) {
  return fileName && SetSysFileDosTime(Sys(fileName), dosDateTime);
}

}  // namespace VORLIB
