#pragma once
// Bottom of the single-file container: the 256-byte header page, the 32-byte
// page header, page kinds, check values and per-page encryption, and
// TPageFileManager, which reads and writes whole pages of the logical file and
// grows it.
//
// Page n lies at logical offset n * PageSize. Pages from 1 on start with a
// TFFPage header followed by PageDataSize (PageSize - 32) data bytes. The check
// value covers the data as stored (after encryption): writing encrypts first,
// reading checks first.
//
// Ownership: owns its physical file (TVSFSHugeFile). Thread-safety: none; the
// container above serialises all access.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/storage/container/PasswordHeader.h"
#include "dbengine/storage/container/VSFSEnv.h"
#include "dbengine/storage/container/VSFSHugeFile.h"
#include "platform/Exception.h"

namespace dbengine {

static_assert(std::endian::native == std::endian::little,
              "stored structures are little-endian and mapped directly");

// File-open mode of a new container.
inline constexpr uint16_t fmCreate = 0xFFFF;

inline constexpr uint32_t ContainerVersionBits = 0x40070A3D;  // single-precision 2.11
inline constexpr int32_t MinPageSize = 544;
inline constexpr int32_t PageHeaderSize = 32;
inline constexpr int32_t SFHeaderSize = 256;
// Memory the page cache of one open container may hold (TPageCache).
inline constexpr int64_t DefaultPageCacheBytes = 16 << 20;

// Page kinds (page header offset 8).
inline constexpr uint8_t ptDirectory = 1;
inline constexpr uint8_t ptGAM = 2;
inline constexpr uint8_t ptSGAM = 3;
inline constexpr uint8_t ptPFS = 4;
inline constexpr uint8_t ptPageMap = 5;
inline constexpr uint8_t ptData = 6;

// Last error of the page layer.
inline constexpr int32_t errReadPageHeader = -7;
inline constexpr int32_t errWritePageHeader = -8;
inline constexpr int32_t errReadPageData = -9;
inline constexpr int32_t errWritePageData = -10;
inline constexpr int32_t errPageCheck = -11;
inline constexpr int32_t errDecrypt = -12;
inline constexpr int32_t errEncrypt = -13;

#pragma pack(push, 1)
// The container header: the first 256 bytes of page 0.
struct TSFHeader {
  char Signature[8];
  int32_t CheckValue;  // CountCRC kind 0 over offsets 12..255
  uint32_t Version;    // bits of the single-precision 2.11
  int32_t PageSize;
  int32_t PagesPerExtent;
  int32_t FirstExtentPage;  // always 1
  int32_t GAMPageCount;     // GAM/SGAM pairs
  int32_t PFSPageCount;
  int32_t DirPageCount;
  int32_t FirstDirPage;     // 0 while there is none
  int32_t DirElementCount;  // deleted ones included
  int32_t TotalPages;       // the header page included
  TPasswordHeader PasswordHeader;
  uint8_t Encrypted;
  uint8_t Reserved[31];
};
#pragma pack(pop)
static_assert(sizeof(TSFHeader) == SFHeaderSize);

// One page in memory: the stored 32-byte page header, then a pointer to a data
// buffer owned by whoever filled it (AllocPageBuffer / FreePageBuffer).
struct TFFPage {
  int32_t NextPage = -1;  // next page of a directory or page-map chain, -1 at the end
  int32_t CheckValue = 0;
  uint8_t PageType = 0;
  uint8_t Encryption = 0;  // 0 none, 1 Rijndael under a key phrase
  uint8_t CheckKind = 0;
  uint8_t Reserved[21] = {};
  uint8_t* Data = nullptr;
};
static_assert(offsetof(TFFPage, Data) >= PageHeaderSize);

class TPageCipherCache;

// What a reader knows of a page before it reads it: the kind the structure
// that led to it gives it, and the encryption byte its writer used. A page
// whose header disagrees is damaged, whatever its check value says (the check
// covers the data, not the header). A data page expected encrypted may still
// be stored plain when it holds only zeros: pages a file gains are zero-filled
// unencrypted and keep that form until their first write.
struct TPageRole {
  uint8_t Kind = 0;
  uint8_t Encryption = 0;
};

class TPageFileManager {
 public:
  // mode: 16-bit file-open mode; fmCreate creates a new container (any
  // existing chain of that name is replaced). Read-only = (mode & 3) == 0,
  // exclusive = (mode & 0x10) != 0 locks everyone else out; any other open
  // shares the file with readers, and two writers refuse each other.
  // pageSize and pagesPerExtent are checked always but used only on creation.
  // maxPartSize: volume size limit of a new container (-1: the volume's limit).
  // env: file-system seam (null: TVSFSEnv::Default()); not owned.
  TPageFileManager(const std::string& fileName, uint16_t mode, const platform::AnsiString& password,
                   const platform::AnsiString& question, const platform::AnsiString& answer,
                   bool inMemory, int32_t pageSize, int32_t pagesPerExtent, int64_t maxPartSize,
                   TVSFSEnv* env = nullptr);
  ~TPageFileManager();
  TPageFileManager(const TPageFileManager&) = delete;
  TPageFileManager& operator=(const TPageFileManager&) = delete;

  int64_t PageNoToOffset(int32_t page) const { return int64_t{page} * FHeader.PageSize; }
  int32_t GetPageDataSize() const { return FHeader.PageSize - PageHeaderSize; }
  int32_t PageDataSize() const { return GetPageDataSize(); }

  // next -1, encryption 0, check kind 0, a new zero-filled data buffer of
  // PageDataSize bytes; kind and reserved bytes are the caller's.
  void AllocPageBuffer(TFFPage& page) const;
  static void FreePageBuffer(TFFPage& page);

  // dataSize -1: PageDataSize; 0: the page header alone. An empty password
  // means the page key. False (with LastError) on a short read, a check
  // mismatch or a failed decryption; the data is decrypted in place unless
  // noDecrypt. Raises when data is wanted but page.Data is null.
  // Without a role only the check kind is vetted (0 or 1; any other value is
  // damage, not a page without check); with one, the kind, the encryption
  // byte and, on chain pages, the next-page number must fit too. A page that
  // does not fit gives false with errPageCheck.
  bool ReadPage(TFFPage& page, int32_t pageNo, int32_t dataSize,
                const platform::AnsiString& password = {}, bool noDecrypt = false);
  bool ReadPage(TFFPage& page, int32_t pageNo, int32_t dataSize, const TPageRole& role,
                const platform::AnsiString& password = {}, bool noDecrypt = false);
  // Encrypts page.Data IN PLACE by page.Encryption (the caller's buffer holds
  // the stored bytes afterwards), stores the check value and writes the page.
  // dataSize 0 writes the header alone with the check value it holds. False
  // (with LastError) on a failed encryption or a short write; on a read-only
  // container false with errWritePageHeader, nothing written. Raises for a
  // page number outside the file.
  bool WritePage(TFFPage& page, int32_t pageNo, int32_t dataSize,
                 const platform::AnsiString& password = {});

  // Writes `count` whole pages with consecutive numbers from firstPageNo,
  // each as WritePage(pages[i], firstPageNo + i, -1) would, in one gather
  // transfer. Returns how many pages were stored whole, in order; on a
  // failure LastError is as WritePage would report for the first page not
  // stored whole. Raises like WritePage.
  int32_t WritePageRun(TFFPage* pages, int32_t count, int32_t firstPageNo,
                       const platform::AnsiString& password = {});

  // What a page write does to page.Data before it goes out, and what a read
  // undoes, for callers that move the pages of a run themselves; neither
  // touches the file. SealPage encrypts in place under page.Encryption and
  // sets page.CheckValue over the stored bytes (false, with errEncrypt, when
  // the cipher fails). UnsealPage checks the stored bytes against the header
  // and, when decrypt is set, decrypts them in place: 0, errPageCheck or
  // errDecrypt.
  bool SealPage(TFFPage& page, int32_t dataSize, const platform::AnsiString& key);
  // With a role, the header is vetted as ReadPage does.
  int32_t UnsealPage(TFFPage& page, int32_t dataSize, const platform::AnsiString& key,
                     bool decrypt = true, const TPageRole* role = nullptr);
  // UnsealPage for a page of which the caller wants the bytes
  // [from, from + bytes) at `to`: 0 with them there (decrypted where the page
  // is stored encrypted), or the failure. A page stored plain is checked
  // while those bytes are copied, so on a failure `to` may hold bytes of the
  // page, as a page read straight into the caller's buffer leaves them.
  int32_t UnsealPageInto(TFFPage& page, int32_t dataSize, const platform::AnsiString& key,
                         const TPageRole* role, int32_t from, int32_t bytes, uint8_t* to);
  // 0 when the header fits the role (or, without one, names a known check
  // kind), else errPageCheck. dataSize bytes of page.Data are looked at only
  // for a plain zero-filled data page.
  int32_t VetHeader(const TFFPage& page, int32_t dataSize, const TPageRole* role) const;

  // encryption 0: nothing; 1: Rijndael (cmCTS) under the key phrase. Unknown
  // kinds: Encode raises, Decode gives false.
  bool EncodeBuffer(void* buffer, int32_t length, const platform::AnsiString& keyPhrase,
                    uint8_t encryption);
  bool DecodeBuffer(void* buffer, int32_t length, const platform::AnsiString& keyPhrase,
                    uint8_t encryption);

  // Raises "TVSContainer.LoadHeader - Invalid VSFS file, header is corrupted."
  // when the header's signature, check value or geometry is bad, and raises
  // as well when the file's size does not fit the page count of the header
  // (see SizeFitsHeader).
  void LoadSFHeader();
  // Recomputes the check value and writes the header; nothing on a read-only
  // container. When the write fails the header last stored is written back
  // (a torn header would lock the container for good), LastError becomes
  // errWritePageHeader and platform::EStreamError is raised; the image in
  // memory is the caller's to take back.
  void SaveSFHeader();
  bool InternalLoadHeader(int64_t offset);

  // The only place the container grows. False (header unchanged) when the
  // file cannot grow. Raises on a read-only container.
  bool AppendPages(int32_t count);
  void DeletePagesFromEOF(int32_t count);

  bool RenameFile(const std::string& newName);
  bool DeleteFile();
  void FlushFileBuffers();
  // Replaces the content with a single-part image, then loads and checks the
  // header and, for an encrypted container, derives the page key.
  void LoadFromStream(std::istream& stream);
  void LoadFromStream(platform::TStream& stream);
  // Free bytes of the drive that holds the container (of memory when in memory).
  int64_t DiskFree();

  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool value);

  // Small page reads are served from a cache of stored pages (TPageCache,
  // kept by the physical file) of at most `pages` pages; 0 turns it off. It
  // is on, at DefaultPageCacheBytes, only where no one else can write the
  // file while it is open: opened for writing (which keeps other writers
  // away) or exclusively. A shared read-only open may meet a writer
  // elsewhere, so it reads the file every time.
  void SetPageCachePages(int32_t pages);

  TSFHeader& Header() { return FHeader; }
  const TSFHeader& Header() const { return FHeader; }
  int32_t LastError() const { return FLastError; }
  void SetLastError(int32_t value) { FLastError = value; }
  const platform::AnsiString& PageKey() const { return FPageKey; }
  void SetPageKey(const platform::AnsiString& key) { FPageKey = key; }
  const platform::AnsiString& Password() const { return FPassword; }
  const std::string& FileName() const { return FFileName; }
  bool ReadOnly() const { return FReadOnly; }
  bool Exclusive() const { return FExclusive; }
  // No one else writes the file while it is open here: it is open for
  // writing (which no other opener shares) or read-only and exclusive.
  bool SoleWriter() const { return !FReadOnly || FExclusive; }
  TVSFSHugeFile& PhysicalFile() { return *FFile; }

 private:
  void CheckWritable(const char* operation) const;
  bool ReadPage(TFFPage& page, int32_t pageNo, int32_t dataSize, const TPageRole* role,
                const platform::AnsiString& password, bool noDecrypt);
  bool HeaderGeometryValid() const;
  // The file holds exactly the pages the header counts, or beyond them only
  // whole zero-filled pages; anything else means bytes were cut out of the
  // file or inserted into it, and every page after that place lies elsewhere.
  bool SizeFitsHeader();
  void AfterLoad();
  void ConfigurePageCache();
  int32_t FPageCachePages = -1;  // -1: the default bound
  std::unique_ptr<TVSFSHugeFile> FFile;
  std::string FFileName;
  bool FInMemory = false;
  // The stored layout is packed, but its words sit at multiples of 4; kept
  // aligned here so that they can be used (and bound to references) directly.
  alignas(8) TSFHeader FHeader{};
  TSFHeader FStoredHeader{};  // as last written or loaded
  bool FReadOnly = false;
  bool FExclusive = false;
  platform::AnsiString FPageKey;
  int32_t FLastError = 0;
  platform::AnsiString FPassword;
  std::unique_ptr<TPageCipherCache> FCiphers;
};

// A page record whose data buffer (AllocPageBuffer) is freed with it.
struct TScopedPage {
  explicit TScopedPage(const TPageFileManager& pf) { pf.AllocPageBuffer(page); }
  ~TScopedPage() { TPageFileManager::FreePageBuffer(page); }
  TScopedPage(const TScopedPage&) = delete;
  TScopedPage& operator=(const TScopedPage&) = delete;
  TFFPage page;
};

}  // namespace dbengine
