/*
 * Implements the page layer of a single-file container: it creates or opens the physical file,
 * validates the 256-byte header, and moves whole pages between the file and TFFPage records.
 * Header and data go in one gather or scatter transfer. Writes are encrypted first and then
 * checked; reads are checked first and then decrypted through a per-phrase cipher cache. Page
 * transfers report failure through FLastError and a false or short result. Header, geometry and
 * size problems raise instead. SaveSFHeader and AppendPages keep FHeader and FStoredHeader in step
 * so that a failed header write can be rolled back.
 */
#include "dbengine/storage/container/PageFileManager.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "dbengine/storage/container/PageCipher.h"

namespace dbengine {
namespace {

// Geometry values beyond these cannot come from a sound container and would
// only lead to huge allocations.
constexpr int32_t kMaxPageSize = 1 << 24;

// The check starts at offset 12, past the 8-byte signature and the 4-byte CheckValue, so the
// stored value never covers itself.
int32_t HeaderCheckValue(const TSFHeader& header) {
  return CountCRC(reinterpret_cast<const uint8_t*>(&header) + 12, SFHeaderSize - 12, 0);
}

}  // namespace

TPageFileManager::TPageFileManager(const std::string& fileName, uint16_t mode,
                                   const platform::AnsiString& password,
                                   const platform::AnsiString& question,
                                   const platform::AnsiString& answer, bool inMemory,
                                   int32_t pageSize, int32_t pagesPerExtent, int64_t maxPartSize,
                                   TVSFSEnv* env)
    : FFileName(fileName), FInMemory(inMemory), FCiphers(std::make_unique<TPageCipherCache>()) {
  // Page size and extent count are checked even when opening an existing file, although only
  // creation uses them.
  if (pageSize < MinPageSize)
    throw platform::Exception("TPageFileManager.Create - page size should be >= " +
                              std::to_string(MinPageSize) + "bytes .");
  if (pagesPerExtent < 1)
    throw platform::Exception("TPageFileManager.Create - extent page count should be >= 1 Page.");
  // Example: fmCreate (0xFFFF) has both low bits and 0x10 set, so a new container is writable and
  // exclusive; mode 0x02 is writable and shared.
  FReadOnly = (mode & 3) == 0;
  FExclusive = (mode & 0x10) == 0x10;
  // Only an exclusive open locks everyone out; otherwise the file is shared
  // with readers, and the file layer keeps a second writer away.
  const bool lockOthersOut = FExclusive;
  if (!env) env = TVSFSEnv::Default();

  // A new container is the header page alone: TotalPages 1, FirstExtentPage 1, all counts zero.
  if (mode == fmCreate) {
    FFile = std::make_unique<TVSFSHugeFile>(fileName, FReadOnly, lockOthersOut, inMemory,
                                            maxPartSize, env);
    if (!FFile->Open(true, false))
      throw platform::Exception("TPageFileManager.Create - cannot create file " + fileName + ".");
    std::memset(&FHeader, 0, sizeof FHeader);
    std::memcpy(FHeader.Signature, ContainerSignature, sizeof FHeader.Signature);
    FHeader.Version = ContainerVersionBits;
    FHeader.PageSize = pageSize;
    FHeader.PagesPerExtent = pagesPerExtent;
    FHeader.FirstExtentPage = 1;
    FHeader.TotalPages = 1;
    // Only a non-empty password marks the container encrypted; CreatePasswordHeader also yields
    // the page key into FPageKey.
    if (!password.empty()) {
      FHeader.Encrypted = 1;
      CreatePasswordHeader(FHeader.PasswordHeader, password, question, answer, &FPageKey);
    }
    SaveSFHeader();
  } else {
    if (!env->FileExists(fileName)) throw platform::Exception("File '" + fileName + "' not found");
    // An existing file is opened with -1 as its part-size limit.
    FFile = std::make_unique<TVSFSHugeFile>(fileName, FReadOnly, lockOthersOut, inMemory, -1, env);
    if (!FFile->Open(false, true)) {
      FFile.reset();
      throw platform::Exception("File " + std::filesystem::path(fileName).filename().string() +
                                " has corrupted header.");
    }
    // LoadSFHeader raises for a bad signature, check value, geometry or size, so nothing below
    // runs on such a file.
    LoadSFHeader();
    // The container API tests the password before it gets here.
    if (FHeader.Encrypted) CheckPassword(FHeader.PasswordHeader, password, FPageKey);
  }
  // The password is kept so that AfterLoad can derive the page key again after the content is
  // replaced.
  FPassword = password;
  // Runs last because the cache bound depends on the PageSize that was just written or loaded.
  ConfigurePageCache();
}

// Example: with the default FPageCachePages of -1 and PageSize 4096, the bound is 16777216 / 4096
// = 4096 pages; a non-sole writer always gets 0, which turns the cache off.
void TPageFileManager::ConfigurePageCache() {
  const bool soleWriter = SoleWriter();
  const int32_t pages =
      FPageCachePages >= 0 ? FPageCachePages
                           : static_cast<int32_t>(DefaultPageCacheBytes / FHeader.PageSize);
  FFile->SetPageCache(FHeader.PageSize, soleWriter ? pages : 0);
}

void TPageFileManager::SetPageCachePages(int32_t pages) {
  // Negative values clamp to 0 (cache off), so this setter cannot bring back the -1 default.
  FPageCachePages = std::max(pages, 0);
  ConfigurePageCache();
}

TPageFileManager::~TPageFileManager() = default;

void TPageFileManager::CheckWritable(const char* operation) const {
  if (FReadOnly)
    throw platform::Exception(std::string("TPageFileManager.") + operation +
                              " - the container is opened read-only.");
}

void TPageFileManager::AllocPageBuffer(TFFPage& page) const {
  page.NextPage = -1;
  page.Encryption = 0;
  page.CheckKind = 0;
  // The trailing () value-initialises the buffer, so a new page's data is all zeros.
  page.Data = new uint8_t[static_cast<size_t>(GetPageDataSize())]();
}

void TPageFileManager::FreePageBuffer(TFFPage& page) {
  delete[] page.Data;
  page.Data = nullptr;
}

bool TPageFileManager::ReadPage(TFFPage& page, int32_t pageNo, int32_t dataSize,
                                const platform::AnsiString& password, bool noDecrypt) {
  // Forwards with a null role, which limits vetting to the check kind.
  return ReadPage(page, pageNo, dataSize, nullptr, password, noDecrypt);
}

bool TPageFileManager::ReadPage(TFFPage& page, int32_t pageNo, int32_t dataSize,
                                const TPageRole& role, const platform::AnsiString& password,
                                bool noDecrypt) {
  return ReadPage(page, pageNo, dataSize, &role, password, noDecrypt);
}

bool TPageFileManager::ReadPage(TFFPage& page, int32_t pageNo, int32_t dataSize,
                                const TPageRole* role, const platform::AnsiString& password,
                                bool noDecrypt) {
  // Error is cleared first so that a successful read leaves 0 behind.
  FLastError = 0;
  const platform::AnsiString& key = password.empty() ? FPageKey : password;
  if (dataSize < 0) dataSize = GetPageDataSize();
  if (dataSize > GetPageDataSize())
    throw platform::Exception("TPageFileManager.ReadPage - data size beyond the page.");
  // Page 0 holds the container header, so data pages start at 1.
  if (pageNo < 1) throw platform::Exception("TPageFileManager.ReadPage - invalid page number.");
  const int64_t offset = PageNoToOffset(pageNo);
  // A header lying past end of file is reported, not raised, with errReadPageHeader.
  if (offset + PageHeaderSize > FFile->GetSize()) {
    FLastError = errReadPageHeader;
    return false;
  }
  if (dataSize > 0 && !page.Data)
    throw platform::Exception("TPageFileManager.ReadPage - pData is nil.");
  // Header and data land where they belong in one transfer.
  uint8_t header[PageHeaderSize];
  // When dataSize is 0 only the first slice is passed, so the null or unused data slice is never
  // touched.
  const iovec slices[2] = {{header, PageHeaderSize}, {page.Data, static_cast<size_t>(dataSize)}};
  FFile->SetPosition(offset);
  const int64_t got = FFile->ReadV(slices, dataSize > 0 ? 2 : 1);
  if (got < PageHeaderSize) {
    FLastError = errReadPageHeader;
    return false;
  }
  // Only the 32 stored bytes are copied; Data sits at or after offset 32, so the caller's buffer
  // pointer survives.
  std::memcpy(static_cast<void*>(&page), header, PageHeaderSize);
  if (dataSize == 0) {
    // A header-only read is vetted with dataSize 0, so the zero-filled data-page exemption can
    // never apply.
    FLastError = VetHeader(page, 0, role);
    return FLastError == 0;
  }
  if (got < PageHeaderSize + dataSize) {
    FLastError = errReadPageData;
    return false;
  }
  // With noDecrypt the check value and header are still verified; only the decryption step is
  // skipped.
  FLastError = UnsealPage(page, dataSize, key, !noDecrypt, role);
  return FLastError == 0;
}

int32_t TPageFileManager::VetHeader(const TFFPage& page, int32_t dataSize,
                                    const TPageRole* role) const {
  // Kinds 0 and 1 are the only checks there are; a page naming another one
  // would otherwise pass unchecked whatever its bytes.
  if (page.CheckKind > 1) return errPageCheck;
  if (!role) return 0;
  if (page.PageType != role->Kind) return errPageCheck;
  if (page.Encryption != role->Encryption) {
    // Data[0] == 0 together with every byte equalling its successor means all bytes are zero. For
    // example, dataSize 4 compares bytes 0..2 against 1..3. The dataSize > 0 guard keeps dataSize
    // - 1 from wrapping as a size_t.
    const bool zeroFilled = role->Kind == ptData && page.Encryption == 0 && dataSize > 0 &&
                            page.Data[0] == 0 &&
                            std::memcmp(page.Data, page.Data + 1, static_cast<size_t>(dataSize - 1)) == 0;
    if (!zeroFilled) return errPageCheck;
  }
  // A chain link must be -1 or a real page in [1, TotalPages); page 0 and anything past the end
  // are refused.
  if ((role->Kind == ptDirectory || role->Kind == ptPageMap) && page.NextPage != -1 &&
      (page.NextPage < 1 || page.NextPage >= FHeader.TotalPages))
    return errPageCheck;
  return 0;
}

int32_t TPageFileManager::UnsealPage(TFFPage& page, int32_t dataSize,
                                     const platform::AnsiString& key, bool decrypt,
                                     const TPageRole* role) {
  // The check covers the bytes as stored (encrypted), so it must run before decryption changes
  // them.
  if (!CheckCRC(page.Data, dataSize, page.CheckKind, page.CheckValue)) return errPageCheck;
  if (const int32_t failure = VetHeader(page, dataSize, role)) return failure;
  if (decrypt && !DecodeBuffer(page.Data, dataSize, key, page.Encryption)) return errDecrypt;
  return 0;
}

int32_t TPageFileManager::UnsealPageInto(TFFPage& page, int32_t dataSize,
                                         const platform::AnsiString& key, const TPageRole* role,
                                         int32_t from, int32_t bytes, uint8_t* to) {
  // An encrypted page must be decrypted whole before any range of it is meaningful, so it takes
  // the full UnsealPage path.
  if (page.Encryption != 0) {
    if (const int32_t failure = UnsealPage(page, dataSize, key, true, role)) return failure;
    std::memcpy(to, page.Data + from, static_cast<size_t>(bytes));
    return 0;
  }
  // A plain page is checked and copied in a single pass over the data instead of a check followed
  // by a separate copy.
  const int32_t value = CountCRCCopying(page.Data, dataSize, page.CheckKind, from, bytes, to);
  // As CheckCRC: kinds without a check pass here (VetHeader refuses them).
  if ((page.CheckKind == 0 || page.CheckKind == 1) && value != page.CheckValue) return errPageCheck;
  return VetHeader(page, dataSize, role);
}

bool TPageFileManager::WritePage(TFFPage& page, int32_t pageNo, int32_t dataSize,
                                 const platform::AnsiString& password) {
  // Page transfers report, they do not raise: a read-only container writes
  // nothing and the caller sees a failed header write. The layers above turn
  // writes away with their own read-only error before they get here.
  if (FReadOnly) {
    FLastError = errWritePageHeader;
    return false;
  }
  FLastError = 0;
  // An empty password selects the container's page key, as in ReadPage.
  const platform::AnsiString& key = password.empty() ? FPageKey : password;
  if (dataSize < 0) dataSize = GetPageDataSize();
  if (dataSize > GetPageDataSize())
    throw platform::Exception("TPageFileManager.WritePage - data size beyond the page.");
  // Pages lie inside the file; only AppendPages grows it.
  if (pageNo < 1 || pageNo >= FHeader.TotalPages)
    throw platform::Exception("TPageFileManager.WritePage - page " + std::to_string(pageNo) +
                              " lies outside the container.");
  // Without data only the header is written, carrying whatever CheckValue the caller left in it.
  const bool withData = page.Data && dataSize > 0;
  if (withData && !SealPage(page, dataSize, key)) return false;
  // Header and data go out in one transfer, the data straight from the
  // caller's buffer.
  uint8_t header[PageHeaderSize];
  // The header is copied after SealPage so that the freshly computed CheckValue is the one stored.
  std::memcpy(header, &page, PageHeaderSize);
  const iovec slices[2] = {{header, PageHeaderSize},
                           {page.Data, static_cast<size_t>(withData ? dataSize : 0)}};
  FFile->SetPosition(PageNoToOffset(pageNo));
  const int64_t put = FFile->WriteV(slices, withData ? 2 : 1);
  // Example with PageSize 4096: a put of 20 bytes is a header failure, and a put of 100 bytes is a
  // data failure.
  if (put < PageHeaderSize) {
    FLastError = errWritePageHeader;
    return false;
  }
  if (put < PageHeaderSize + (withData ? dataSize : 0)) {
    FLastError = errWritePageData;
    return false;
  }
  return true;
}

bool TPageFileManager::SealPage(TFFPage& page, int32_t dataSize,
                                const platform::AnsiString& key) {
  // Encryption precedes the check so that the check value describes the stored ciphertext,
  // matching the order UnsealPage relies on.
  if (!EncodeBuffer(page.Data, dataSize, key, page.Encryption)) {
    FLastError = errEncrypt;
    return false;
  }
  page.CheckValue = CountCRC(page.Data, dataSize, page.CheckKind);
  return true;
}

int32_t TPageFileManager::WritePageRun(TFFPage* pages, int32_t count, int32_t firstPageNo,
                                       const platform::AnsiString& password) {
  // An empty run returns before the read-only test and leaves LastError as it was.
  if (count <= 0) return 0;
  if (FReadOnly) {
    FLastError = errWritePageHeader;
    return 0;
  }
  FLastError = 0;
  const platform::AnsiString& key = password.empty() ? FPageKey : password;
  const int32_t D = GetPageDataSize();
  // The sum is taken in 64 bits so that a large count cannot overflow. Example: TotalPages 10,
  // firstPageNo 8, count 5 gives 13 > 10, and the message names page 10.
  if (firstPageNo < 1 || int64_t{firstPageNo} + count > FHeader.TotalPages)
    throw platform::Exception("TPageFileManager.WritePage - page " +
                              std::to_string(firstPageNo < 1
                                                 ? firstPageNo
                                                 : std::max(firstPageNo, FHeader.TotalPages)) +
                              " lies outside the container.");
  std::vector<uint8_t> headers(static_cast<size_t>(count) * PageHeaderSize);
  std::vector<iovec> slices;
  slices.reserve(static_cast<size_t>(count) * 2);
  for (int32_t i = 0; i < count; ++i) {
    TFFPage& page = pages[i];
    if (!page.Data)
      throw platform::Exception("TPageFileManager.WritePageRun - page without data.");
    // A page that cannot be encrypted ends the run before it.
    if (!SealPage(page, D, key)) {
      // The run is cut to the pages already sealed, and SealPage has set errEncrypt; with i == 0
      // nothing is written.
      count = i;
      break;
    }
    uint8_t* header = headers.data() + static_cast<size_t>(i) * PageHeaderSize;
    std::memcpy(header, &page, PageHeaderSize);
    slices.push_back({header, PageHeaderSize});
    slices.push_back({page.Data, static_cast<size_t>(D)});
  }
  if (count == 0) return 0;
  // Saved so that a complete write of the shortened run still reports the encryption failure that
  // shortened it.
  const int32_t failure = FLastError;
  FFile->SetPosition(PageNoToOffset(firstPageNo));
  const int64_t put = FFile->WriteV(slices.data(), static_cast<int>(slices.size()));
  // Each page's two slices total PageHeaderSize + D = PageSize bytes, so whole pages written are
  // put / PageSize.
  const auto whole = static_cast<int32_t>(std::max<int64_t>(put, 0) / FHeader.PageSize);
  if (whole < count) {
    // Example: PageSize 4096 and put 9000 gives whole 2 and intoPage 808, a data failure; put 8200
    // gives intoPage 8 < 32, a header failure.
    const int64_t intoPage = std::max<int64_t>(put, 0) - int64_t{whole} * FHeader.PageSize;
    FLastError = intoPage < PageHeaderSize ? errWritePageHeader : errWritePageData;
    return whole;
  }
  FLastError = failure;
  return whole;
}

bool TPageFileManager::EncodeBuffer(void* buffer, int32_t length,
                                    const platform::AnsiString& keyPhrase, uint8_t encryption) {
  if (encryption == 0) return true;
  if (encryption != 1)
    throw platform::Exception("TPageFileManager.EncodeBuffer - Unknown encryption type");
  // Cipher exceptions, including the one for an empty phrase, become false; only an unknown
  // encryption kind raises.
  try {
    FCiphers->Encode(buffer, length, keyPhrase);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TPageFileManager::DecodeBuffer(void* buffer, int32_t length,
                                    const platform::AnsiString& keyPhrase, uint8_t encryption) {
  if (encryption == 0) return true;
  // On reading, an unknown kind is treated as a decryption failure rather than raised.
  if (encryption != 1) return false;
  try {
    FCiphers->Decode(buffer, length, keyPhrase);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TPageFileManager::InternalLoadHeader(int64_t offset) {
  // A header that does not lie wholly inside the file fails without reading.
  if (offset < 0 || offset + SFHeaderSize > FFile->GetSize()) return false;
  FFile->SetPosition(offset);
  TSFHeader header;
  if (FFile->Read(&header, SFHeaderSize) != SFHeaderSize) return false;
  // FHeader is overwritten even when the signature or check later fails; callers raise on false.
  FHeader = header;
  return std::memcmp(FHeader.Signature, ContainerSignature, sizeof FHeader.Signature) == 0 &&
         HeaderCheckValue(FHeader) == FHeader.CheckValue;
}

bool TPageFileManager::HeaderGeometryValid() const {
  const TSFHeader& h = FHeader;
  if (h.PageSize < MinPageSize || h.PageSize > kMaxPageSize || h.PagesPerExtent < 1) return false;
  // Each step keeps later arithmetic and allocations bounded by values already checked.
  if (h.FirstExtentPage != 1 || h.TotalPages < 1) return false;
  if (h.GAMPageCount < 0 || h.PFSPageCount < 0 || h.DirPageCount < 0) return false;
  if (h.DirPageCount > h.TotalPages || h.FirstDirPage < 0 || h.FirstDirPage >= h.TotalPages)
    return false;
  // A directory count and a first directory page are either both zero or both set.
  if ((h.DirPageCount == 0) != (h.FirstDirPage == 0)) return false;
  // Example: PageSize 4096 gives (4096 - 32) / 512 = 7, so DirElementCount may not exceed seven
  // times DirPageCount.
  const int64_t perPage = (h.PageSize - PageHeaderSize) / 512;
  if (h.DirElementCount < 0 || h.DirElementCount > int64_t{h.DirPageCount} * perPage) return false;
  return h.Encrypted <= 1;
}

bool TPageFileManager::SizeFitsHeader() {
  // Pages are found by position alone and the check values cannot tell a
  // page from its neighbour's bytes, so a file that gained or lost bytes
  // reads, from that place on, other pages where the structures expect
  // theirs. Its size gives it away: the file holds exactly the pages the
  // header counts (a new container only its header), or beyond them whole
  // pages of zeros that a growth cut short by a crash left unrecorded.
  const int64_t size = FFile->GetSize();
  const int64_t P = FHeader.PageSize;
  const int64_t pages = int64_t{FHeader.TotalPages} * P;
  // Example with P 4096 and TotalPages 3: 12288 bytes fits; 16384 bytes fits only if its last 4096
  // bytes are zero; 13000 bytes fails because 712 is not a whole page. With TotalPages 1, the 256
  // header bytes are enough.
  if (size < (FHeader.TotalPages == 1 ? int64_t{SFHeaderSize} : pages)) return false;
  if (size <= pages) return true;
  if ((size - pages) % P != 0) return false;
  // Reads the tail in chunks of at most 64 KiB, so a large tail does not need one large buffer.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(size - pages, 1 << 16)));
  for (int64_t at = pages; at < size;) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(size - at, static_cast<int64_t>(chunk.size())));
    FFile->SetPosition(at);
    if (FFile->Read(chunk.data(), n) != n) return false;
    if (std::any_of(chunk.begin(), chunk.begin() + n, [](uint8_t b) { return b != 0; }))
      return false;
    at += n;
  }
  return true;
}

void TPageFileManager::LoadSFHeader() {
  if (!InternalLoadHeader(0) || !HeaderGeometryValid())
    throw platform::Exception("TVSContainer.LoadHeader - Invalid VSFS file, header is corrupted.");
  if (!SizeFitsHeader())
    throw platform::Exception(
        "TVSContainer.LoadHeader - Invalid VSFS file, its size does not fit the header "
        "(bytes were cut out or inserted).");
  // Only a header that passed every check becomes the rollback image SaveSFHeader writes back.
  FStoredHeader = FHeader;
}

void TPageFileManager::SaveSFHeader() {
  // On a read-only container nothing is written, and no error is raised or recorded.
  if (FReadOnly) return;
  FHeader.CheckValue = HeaderCheckValue(FHeader);
  try {
    FFile->SetPosition(0);
    FFile->WriteBuffer(&FHeader, SFHeaderSize);
  } catch (const platform::Exception&) {
    FLastError = errWritePageHeader;
    // Failures of the restore are swallowed so that the original write exception is the one that
    // propagates.
    try {
      FFile->SetPosition(0);
      FFile->Write(&FStoredHeader, SFHeaderSize);
    } catch (const platform::Exception&) {
    }
    throw;
  }
  FStoredHeader = FHeader;
}

bool TPageFileManager::AppendPages(int32_t count) {
  CheckWritable("AppendPages");
  if (count < 0) throw platform::Exception("TPageFileManager.AppendPages - negative page count.");
  if (count == 0) return true;
  // The file is grown before the header records the pages, so the header never names pages that do
  // not exist.
  const int64_t newSize = (int64_t{FHeader.TotalPages} + count) * FHeader.PageSize;
  try {
    FFile->SetSize(newSize);
  } catch (const platform::Exception&) {
    return false;  // the physical file put itself back
  }
  // A size that silently came out different is treated as a failure too.
  if (FFile->GetSize() != newSize) return false;
  FHeader.TotalPages += count;
  try {
    SaveSFHeader();
  } catch (const platform::Exception&) {
    // The header in memory keeps naming only pages it could record.
    FHeader.TotalPages -= count;
    return false;
  }
  return true;
}

void TPageFileManager::DeletePagesFromEOF(int32_t count) {
  CheckWritable("DeletePagesFromEOF");
  if (count < 0)
    throw platform::Exception("TPageFileManager.DeletePagesFromEOF - negative page count.");
  const int64_t size = FFile->GetSize();
  // A partial trailing page counts as a page. Example: 3 * 4096 + 100 bytes is 4 pages, and
  // deleting 1 leaves 12288 bytes. The header's TotalPages is left unchanged.
  int64_t pages = size / FHeader.PageSize;
  if (size % FHeader.PageSize) ++pages;
  if (count > pages)
    throw platform::Exception(
        "TPageFileManager.DeletePagesFromEOF - attempt to delete more pages than exists.");
  FFile->SetSize((pages - count) * FHeader.PageSize);
}

bool TPageFileManager::RenameFile(const std::string& newName) {
  const bool ok = FFile->RenameFile(newName);
  // The name is taken back from the file object even when the rename fails, so it always matches
  // what the file reports.
  FFileName = FFile->FileName();
  return ok;
}

bool TPageFileManager::DeleteFile() {
  return FFile->DeleteFile();
}

void TPageFileManager::FlushFileBuffers() {
  FFile->FlushBuffers();
}

void TPageFileManager::LoadFromStream(std::istream& stream) {
  CheckWritable("LoadFromStream");
  FFile->LoadFromStream(stream);
  AfterLoad();
}

void TPageFileManager::LoadFromStream(platform::TStream& stream) {
  CheckWritable("LoadFromStream");
  FFile->LoadFromStream(stream);
  AfterLoad();
}

void TPageFileManager::AfterLoad() {
  LoadSFHeader();
  ConfigurePageCache();  // the page size may differ
  // Cached cipher schedules are keyed by phrase, and the new header's password data may yield
  // another page key.
  FCiphers->Clear();
  FPageKey.clear();
  // The key is re-derived from the password kept at open, since FPageKey was just cleared.
  if (FHeader.Encrypted) CheckPassword(FHeader.PasswordHeader, FPassword, FPageKey);
}

int64_t TPageFileManager::DiskFree() {
  // An in-memory container reports available memory instead of disk space.
  if (FInMemory) return AvailableMemory();
  return FFile->Env()->DiskFree(FFileName);
}

void TPageFileManager::SetInMemory(bool value) {
  // The file is switched first, so the flag changes only if SetInMemory returns normally.
  FFile->SetInMemory(value);
  FInMemory = value;
}

}  // namespace dbengine
