#include "dbengine/storage/container/VSContainer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <mutex>

#include "dbengine/storage/container/FileMapManager.h"
#include "dbengine/storage/container/FreeSpaceManager.h"
#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/VSDirectory.h"
#include "dbengine/storage/container/VSFSAbstractFile.h"
#include "dbengine/storage/container/VSFSHugeFile.h"

namespace dbengine {

using platform::AnsiString;

namespace {

// The page key's first 32 bytes are the decoded random block: the password
// fits exactly when their CRC16 is the stored one. This spares a second run
// of the deliberately slow password check.
bool PageKeyFits(const TPasswordHeader& header, const AnsiString& pageKey) {
  return pageKey.size() >= 32 && CountCRC(pageKey.data(), 32, 1) == header.RandomCRC;
}

AnsiString UpToZero(const AnsiString& s) {
  return s.substr(0, std::min(s.find('\0'), s.size()));
}

TVSFSEnv* EnvOrDefault(TVSFSEnv* env) {
  return env ? env : TVSFSEnv::Default();
}

// An output stream over a raw file, written in 64 KiB pieces.
class TRawFileStreamBuf final : public std::streambuf {
 public:
  explicit TRawFileStreamBuf(IVSFSRawFile& file) : FFile(file) {
    setp(FBuffer, FBuffer + sizeof(FBuffer));
  }

 protected:
  int_type overflow(int_type ch) override {
    if (!Drain()) return traits_type::eof();
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    return ch;
  }
  int sync() override { return Drain() ? 0 : -1; }
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                   std::ios_base::openmode) override {
    if (!Drain()) return pos_type(off_type(-1));
    const int64_t base = dir == std::ios_base::beg   ? 0
                         : dir == std::ios_base::cur ? FOffset
                                                     : FFile.GetSize();
    if (base < 0 || base + offset < 0) return pos_type(off_type(-1));
    FOffset = base + offset;
    return pos_type(FOffset);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
    return seekoff(off_type(position), std::ios_base::beg, which);
  }

 private:
  bool Drain() {
    const int64_t count = pptr() - pbase();
    if (count > 0 && FFile.WriteAt(pbase(), count, FOffset) != count) return false;
    FOffset += count;
    setp(FBuffer, FBuffer + sizeof(FBuffer));
    return true;
  }

  IVSFSRawFile& FFile;
  int64_t FOffset = 0;
  char FBuffer[65536];
};

}  // namespace

TVSContainer::TVSContainer(const std::string& fileName, uint16_t mode, bool inMemory,
                           const AnsiString& password, const AnsiString& question,
                           const AnsiString& answer, TVSFSCompressionLevel /*compression*/,
                           int32_t pageSize, int32_t pagesPerExtent, int64_t maxPartSize,
                           TVSFSEnv* env)
    : FFileName(fileName), FInMemory(inMemory), FEnv(env) {
  // An in-memory container named after an existing file loads that file.
  if (inMemory && mode == fmCreate && EnvOrDefault(env)->FileExists(fileName)) mode = 2;
  FMode = mode;
  FPageFile =
      std::make_unique<TPageFileManager>(fileName, mode, password, question, answer, inMemory,
                                         pageSize, pagesPerExtent, maxPartSize, env);
  if (mode != fmCreate && FPageFile->Header().Encrypted &&
      !PageKeyFits(FPageFile->Header().PasswordHeader, FPageFile->PageKey())) {
    FPageFile.reset();
    throw platform::Exception("TVSContainer.Create - invalid password specified, file name = \"" +
                              fileName + "\"");
  }
  FPassword = password;
  InternalCreate();
}

TVSContainer::TVSContainer(const std::string& fileName, uint16_t mode, const AnsiString& password,
                           const AnsiString& question, const AnsiString& answer,
                           TVSFSCompressionLevel compression)
    : TVSContainer(fileName, mode, false, password, question, answer, compression, 4096, 8, -1) {}

void TVSContainer::InternalCreate() {
  FTailPage.Dirty = false;
  FTailPage.PageNo = -1;
  FFreeSpace = std::make_unique<TFreeSpaceManager>(*FPageFile);
  FDirectory = std::make_unique<TDIRManager>(*FPageFile, *FFreeSpace);
  FMaps = std::make_unique<TUserFilePageMapManager>(*FPageFile, *FFreeSpace);
  TDIRManager* dir = FDirectory.get();
  FMaps->SetReservedPageTest([dir](int32_t page) { return dir->IsDirectoryPage(page); });
  TUserFilePageMapManager* maps = FMaps.get();
  FFreeSpace->SetInUseTest(
      [dir, maps](int32_t page) { return dir->IsDirectoryPage(page) || maps->Holds(page); });
  FReadOnly = FPageFile->ReadOnly();
  if (!FPageFile->Header().Encrypted) FPassword.clear();
  if (!FReadOnly) MendLyingFreeSpace();
}

void TVSContainer::MendLyingFreeSpace() {
  // Sound maps never call a map page or a directory page free.
  bool lies = false;
  for (int32_t i = 0; i < FFreeSpace->PFSPages().ItemCount() && !lies; ++i)
    lies = FFreeSpace->IsPageFree(FFreeSpace->PFSPages()[i]);
  for (int32_t j = 0; j < FFreeSpace->GAMPages().ItemCount() && !lies; ++j)
    lies = FFreeSpace->IsPageFree(FFreeSpace->GAMPages()[j]) ||
           FFreeSpace->IsPageFree(FFreeSpace->GAMPages()[j] + 1);
  for (int32_t p : FDirectory->PageList())
    if (!lies) lies = FFreeSpace->IsPageFree(p);
  if (!lies) return;
  // What is in use follows from the structures: the directory and every
  // file's chain. A chain that cannot be read keeps the pages the maps gave it.
  std::vector<bool> used(static_cast<size_t>(FPageFile->Header().TotalPages), false);
  auto mark = [&](int32_t p) {
    if (p >= 0 && static_cast<size_t>(p) < used.size()) used[static_cast<size_t>(p)] = true;
  };
  for (int32_t p : FDirectory->PageList()) mark(p);
  for (int32_t n = 0; n < FDirectory->ItemCount(); ++n) {
    const TDirectoryElement& e = FDirectory->Item(n);
    if (e.Deleted || e.IsFolder || e.FirstMapPageNo < 0) continue;
    try {
      const auto maps = FMaps->GetMaps(e);
      for (int32_t p : maps->MapPages) mark(p);
      for (int32_t p : maps->DataPages) mark(p);
    } catch (const platform::Exception&) {
    }
  }
  // Written through when it can be; the maps in memory are right either way.
  WriteFailureOf(*FPageFile, [&] { FFreeSpace->Rebuild([&](int32_t p) { return used[static_cast<size_t>(p)]; }); });
}

void TVSContainer::FreeManagers() {
  // Whatever was held back belongs to the structures that go.
  FTailPage.Dirty = false;
  FTailPage.PageNo = -1;
  FMaps.reset();
  FDirectory.reset();
  FFreeSpace.reset();
}

TVSContainer::~TVSContainer() {
  if (FDirectory)
    for (auto& [key, h] : FHandles) FDirectory->FileClose(h.ItemNo);
  FHandles.clear();
  try {
    if (FPageFile && !FReadOnly) {
      if (FDirectory) WriteTailPage();
      FPageFile->FlushFileBuffers();
    }
  } catch (...) {
    // A destructor cannot report; the data was written through already.
  }
  FreeManagers();
}

TUserFileHandle* TVSContainer::FindHandle(int32_t handle) {
  auto it = FHandles.find(handle);
  return it == FHandles.end() ? nullptr : &it->second;
}

const TUserFileHandle* TVSContainer::FindHandle(int32_t handle) const {
  auto it = FHandles.find(handle);
  return it == FHandles.end() ? nullptr : &it->second;
}

const AnsiString& TVSContainer::KeyPhrase(const TUserFileHandle& h,
                                          const TDirectoryElement& e) const {
  // The container's page key is empty unless the container is encrypted.
  return e.HasPassword && !h.PageKey.empty() ? h.PageKey : FPageFile->PageKey();
}

TPageRole TVSContainer::DataRole(const TDirectoryElement& e) const {
  return TPageRole{ptData, static_cast<uint8_t>(e.HasPassword ? 1 : FPageFile->Header().Encrypted)};
}

bool TVSContainer::RefuseIfReadOnly() {
  if (!FReadOnly) return false;
  FLastError = errReadOnly;
  return true;
}

void TVSContainer::DoOnProgress(int32_t percent) {
  if (OnProgress) OnProgress(this, percent, FCancel);
}

void TVSContainer::DoOnDiskFull() {
  if (OnDiskFull) OnDiskFull(this);
}

namespace {

std::mutex& PasswordPromptLock() {
  static std::mutex lock;
  return lock;
}

TVSFSPasswordPrompt& DefaultPasswordPrompt() {
  static TVSFSPasswordPrompt prompt;
  return prompt;
}

}  // namespace

void TVSContainer::SetDefaultPasswordPrompt(TVSFSPasswordPrompt prompt) {
  std::lock_guard<std::mutex> guard(PasswordPromptLock());
  DefaultPasswordPrompt() = std::move(prompt);
}

void TVSContainer::DoOnPassword(const AnsiString& path, AnsiString& password, bool& skip) {
  if (OnPassword) {
    OnPassword(this, path, password, skip);
    return;
  }
  TVSFSPasswordPrompt prompt;
  {
    std::lock_guard<std::mutex> guard(PasswordPromptLock());
    prompt = DefaultPasswordPrompt();
  }
  // Without a prompt (the server) nobody is asked and skip stays as it is.
  if (!prompt) return;
  AnsiString answer = password;
  if (prompt("Password for \"" + path + "\"", "Enter password: ", answer)) {
    password = answer;
    skip = false;
  } else {
    skip = true;
  }
}

int32_t TVSContainer::FileCreate(const AnsiString& path, const AnsiString& password,
                                 const AnsiString& question, const AnsiString& answer) {
  ForgetTailPage();
  if (RefuseIfReadOnly()) return -1;
  if (FDirectory->FindByName(path) >= 0 && !DeleteFile(path)) return errCannotReplace;
  FDirectory->SetLastError(0);
  int32_t n = -1;
  if (const int32_t failure = WriteFailureOf(
          *FPageFile, [&] { n = FDirectory->FileCreate(path, password, question, answer); })) {
    FLastError = failure;
    FDirectory->ReleaseAbandonedPage();
    return -1;
  }
  if (n < 0) {
    FLastError = FDirectory->LastError() == errNoFreePages ? errDiskFull : 0;
    if (FLastError == errDiskFull) DoOnDiskFull();
  }
  return n;
}

int32_t TVSContainer::FileOpen(const AnsiString& path, int32_t mode, const AnsiString& password,
                               const AnsiString& question, const AnsiString& answer) {
  AnsiString pw = password;
  AnsiString pageKey;
  int32_t n;
  if (static_cast<uint16_t>(mode) == fmCreate || mode == -1) {
    // A create that did not happen must not hand back the old file.
    n = FileCreate(path, password, question, answer);
    if (n < 0) return -1;
  } else {
    n = FDirectory->FindByName(path);
    if (n < 0 || FDirectory->Item(n).IsFolder) return -1;
  }
  const TDirectoryElement& e = FDirectory->Item(n);
  if (e.HasPassword) {
    const TPasswordHeader ph = ElementPasswordHeader(e);
    bool fits = CheckPassword(ph, pw, pageKey) && PageKeyFits(ph, pageKey);
    for (int tries = 0; !fits && tries < kMaxPasswordPrompts; ++tries) {
      bool skip = true;
      const AnsiString before = pw;
      DoOnPassword(path, pw, skip);
      // An answer that gives up but brings a new password still gets its test.
      if (!skip || pw != before) {
        pageKey.clear();
        fits = CheckPassword(ph, pw, pageKey) && PageKeyFits(ph, pageKey);
      }
      if (skip) break;
    }
    if (!fits) return -1;
  }
  if (!GuardedDirectoryWrite([&] {
        FDirectory->OpenItem(n);
        return true;
      }))
    return -1;
  const int32_t handle = ++FLastHandle;
  FHandles[handle] = TUserFileHandle{n, 0, mode, pageKey};
  return handle;
}

void TVSContainer::FileClose(int32_t handle) {
  auto it = FHandles.find(handle);
  if (it == FHandles.end()) return;
  // A page held back goes out with the close (LastError tells a failure;
  // the page then stays held back for the next flush).
  if (!FReadOnly) SettleTailPage();
  FDirectory->FileClose(it->second.ItemNo);
  FHandles.erase(it);
}

// Pages that follow each other on disk move in one transfer of up to this
// many pages. Writes go in runs as long as one system call takes (two slices
// a page): the kernel keeps a file written in large pieces in large folios,
// which every later read of it crosses faster (measured: small random reads
// of a file written 32 pages at a time took 1.2x the time).
constexpr size_t kMaxReadRunPages = 32;
constexpr size_t kMaxWriteRunPages = 512;

// Length of the run of consecutive page numbers at the start of
// pages[0..count), at most `most`.
static size_t RunLength(const int32_t* pages, size_t count, size_t most) {
  size_t n = 1;
  while (n < count && n < most && pages[n] == pages[n - 1] + 1) ++n;
  return n;
}

namespace {

// Where one page of a read lands. A page the caller wants whole goes in two
// pieces: its header to a slot of its own, its data straight into the
// caller's buffer. The first and the last page of a read may be wanted in
// part; they come whole into a scratch page image and the wanted bytes are
// copied from there.
struct PagePlacement {
  uint8_t* Header;
  uint8_t* Data;    // where the page's data lands
  uint8_t* Wanted;  // in the caller's buffer
  int32_t Offset;   // first wanted byte within the page's data
  int32_t Bytes;    // wanted bytes

  bool InPlace() const { return Data == Wanted; }
};

}  // namespace

int32_t TVSContainer::FileRead(int32_t handle, void* buffer, int32_t count) {
  FLastError = 0;
  TUserFileHandle* h = FindHandle(handle);
  if (!h) return 0;
  if (count < 0 || h->Position < 0) {
    FLastError = errInvalidArgument;
    return 0;
  }
  const TDirectoryElement& e = FDirectory->Item(h->ItemNo);
  const int64_t want = std::min<int64_t>(count, e.FileSize - h->Position);
  if (want <= 0) return 0;
  const int32_t D = FPageFile->GetPageDataSize();
  const int32_t P = FPageFile->Header().PageSize;
  const int64_t firstIdx = h->Position / D;
  const int64_t lastIdx = (h->Position + want - 1) / D;
  // A page of this file held back goes out before the file is read.
  if (FTailPage.Dirty && FTailPage.ItemNo == h->ItemNo && FTailPage.Index >= firstIdx &&
      FTailPage.Index <= lastIdx && !WriteTailPage())
    return 0;
  // Nothing below loads or drops page lists while the read goes on.
  const TFileMaps* maps = e.FirstMapPageNo >= 0 ? &FMaps->ReadMaps(e) : nullptr;
  const int64_t have = maps ? static_cast<int64_t>(maps->DataPages.size()) : 0;
  if (firstIdx >= have)
    throw platform::Exception("TVSContainer.FileRead - no pages were found by UFM.");
  const int32_t* pages = maps->DataPages.data() + firstIdx;
  const size_t pageCount = static_cast<size_t>(std::min(lastIdx + 1, have) - firstIdx);
  const AnsiString& key = KeyPhrase(*h, e);
  const TPageRole role = DataRole(e);
  FScratch.resize(2 * static_cast<size_t>(P));
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  bool failed = false;
  size_t i = 0;
  auto& file = FPageFile->PhysicalFile();
  TReadTail& tail = FReadTail;
  if (tail.PageNo == pages[0] && tail.ItemNo == h->ItemNo && tail.Changes == file.Changes() &&
      tail.Key == key && FPageFile->SoleWriter()) {
    const auto offset = static_cast<int32_t>(h->Position % D);
    const auto bytes = static_cast<int32_t>(std::min<int64_t>(D - offset, want));
    std::memcpy(out, FScratch.data() + tail.Offset + PageHeaderSize + offset,
                static_cast<size_t>(bytes));
    done = bytes;
    i = 1;
  }
  // The scratch images change below; the read's own last page is kept anew.
  if (i < pageCount) tail.PageNo = -1;
  const uint8_t* kept = nullptr;  // the image of the last page read, when it lies in FScratch
  for (; i < pageCount && !failed;) {
    const size_t run = RunLength(pages + i, pageCount - i, kMaxReadRunPages);
    // One scatter transfer for the whole run.
    PagePlacement placed[kMaxReadRunPages];
    uint8_t headers[kMaxReadRunPages][PageHeaderSize];
    FSlices.clear();
    int64_t planned = done;
    for (size_t k = 0; k < run; ++k) {
      const int32_t offset = (i + k) == 0 ? static_cast<int32_t>(h->Position % D) : 0;
      const auto bytes = static_cast<int32_t>(std::min<int64_t>(D - offset, want - planned));
      PagePlacement& p = placed[k];
      p = {headers[k], out + planned, out + planned, offset, bytes};
      if (offset == 0 && bytes == D) {
        FSlices.push_back({p.Header, PageHeaderSize});
        FSlices.push_back({p.Data, static_cast<size_t>(D)});
      } else {
        p.Header = FScratch.data() + ((i + k) == 0 ? 0 : P);
        p.Data = p.Header + PageHeaderSize;
        // A first and a last page in part, one after the other, lie side
        // by side in the scratch image: one slice takes both.
        if (!FSlices.empty() && static_cast<uint8_t*>(FSlices.back().iov_base) +
                                        FSlices.back().iov_len == p.Header)
          FSlices.back().iov_len += static_cast<size_t>(P);
        else
          FSlices.push_back({p.Header, static_cast<size_t>(P)});
      }
      planned += bytes;
    }
    file.SetPosition(FPageFile->PageNoToOffset(pages[i]));
    const bool whole = file.ReadV(FSlices.data(), static_cast<int>(FSlices.size())) ==
                       static_cast<int64_t>(run) * P;
    for (size_t k = 0; k < run; ++k) {
      PagePlacement& p = placed[k];
      TFFPage header;
      if (whole) {
        std::memcpy(static_cast<void*>(&header), p.Header, PageHeaderSize);
        header.Data = p.Data;
        // A page wanted in part hands its bytes over as it is checked.
        const int32_t failure =
            p.InPlace() ? FPageFile->UnsealPage(header, D, key, true, &role)
                        : FPageFile->UnsealPageInto(header, D, key, &role, p.Offset, p.Bytes,
                                                    p.Wanted);
        if (failure) {
          FLastError = failure;
          failed = true;
          break;
        }
        kept = p.InPlace() ? nullptr : p.Header;
      } else {
        // A short transfer: page by page, so the error names the page's fault.
        p.Data = FScratch.data() + PageHeaderSize;
        header.Data = p.Data;
        if (!FPageFile->ReadPage(header, pages[i + k], -1, role, key)) {
          FLastError = FPageFile->LastError();
          failed = true;
          break;
        }
        std::memcpy(p.Wanted, p.Data + p.Offset, static_cast<size_t>(p.Bytes));
        kept = nullptr;
      }
      done += p.Bytes;
    }
    i += run;
  }
  if (!failed && kept) {
    tail.PageNo = pages[pageCount - 1];
    tail.ItemNo = h->ItemNo;
    tail.Changes = file.Changes();
    tail.Offset = static_cast<size_t>(kept - FScratch.data());
    if (tail.Key != key) tail.Key = key;  // the same key phrase read after read: no copy
  }
  h->Position += done;
  return static_cast<int32_t>(done);
}

bool TVSContainer::CompleteTailPage() {
  TTailPage& t = FTailPage;
  if (t.Known >= t.StoredEnd) {
    t.Known = static_cast<int32_t>(t.Data.size());
    return true;
  }
  std::vector<uint8_t> stored(t.Data.size());
  TFFPage page;
  page.Data = stored.data();
  if (!FPageFile->ReadPage(page, t.PageNo, -1, TPageRole{ptData, t.Encryption}, t.Key)) {
    FLastError = FPageFile->LastError() ? FPageFile->LastError() : errReadPageData;
    return false;
  }
  std::memcpy(t.Data.data() + t.Known, stored.data() + t.Known,
              static_cast<size_t>(t.StoredEnd - t.Known));
  if (!t.HasCommitted) {
    // Bytes past the old end read as zeros; that is the page as committed.
    std::memset(stored.data() + t.StoredEnd, 0, stored.size() - static_cast<size_t>(t.StoredEnd));
    t.Committed.swap(stored);
    t.HasCommitted = true;
  }
  t.Known = static_cast<int32_t>(t.Data.size());
  return true;
}

bool TVSContainer::WriteTailPage() {
  TTailPage& t = FTailPage;
  if (!t.Dirty) return true;
  if (!CompleteTailPage()) return false;
  // Sealing encrypts in place; the plain image stays for the next write.
  FTransfer.assign(t.Data.begin(), t.Data.end());
  TFFPage page;
  page.PageType = ptData;
  page.Encryption = t.Encryption;
  page.Data = FTransfer.data();
  if (!FPageFile->WritePage(page, t.PageNo, -1, t.Key)) {
    FLastError = FPageFile->LastError() ? FPageFile->LastError() : errWritePageData;
    if (t.HasCommitted) {
      // A torn page would lose the bytes committed before: they go back.
      FTransfer.assign(t.Committed.begin(), t.Committed.end());
      page.Data = FTransfer.data();
      FPageFile->WritePage(page, t.PageNo, -1, t.Key);  // best effort
    }
    return false;
  }
  t.Dirty = false;
  t.HasCommitted = false;
  return true;
}

bool TVSContainer::SettleTailPage() {
  if (!WriteTailPage()) return false;
  ForgetTailPage();
  return true;
}

void TVSContainer::SettleTailPageOrRaise(const char* operation) {
  if (!SettleTailPage())
    throw platform::EStreamError(std::string("TVSContainer.") + operation +
                                 " - cannot write the last page of a file (error " +
                                 std::to_string(FLastError) + ").");
}

int32_t TVSContainer::FileWrite(int32_t handle, const void* buffer, int32_t count) {
  FLastError = 0;
  TUserFileHandle* h = FindHandle(handle);
  if (!h || count == 0) return 0;
  if (count < 0 || h->Position < 0) {
    FLastError = errInvalidArgument;
    return 0;
  }
  if (RefuseIfReadOnly()) return 0;
  const int32_t D = FPageFile->GetPageDataSize();
  const int32_t P = FPageFile->Header().PageSize;
  const int64_t firstIdx = h->Position / D;
  // A held-back page this write does not start inside goes out first.
  if (FTailPage.Dirty && (FTailPage.ItemNo != h->ItemNo || FTailPage.Index != firstIdx) &&
      !WriteTailPage())
    return 0;
  TDirectoryElement e = FDirectory->Item(h->ItemNo);
  std::vector<int32_t> pages;
  if (!GuardedGrowth([&] { return FMaps->GetPages(e, h->Position, count, true, pages); })) {
    if (FMaps->LastError() == errNoFreePages) DoOnDiskFull();
    FLastError = FMaps->LastError();
    return 0;
  }
  if (pages.empty()) return 0;
  const uint8_t encryption = e.HasPassword ? 1 : FPageFile->Header().Encrypted;
  const AnsiString& key = KeyPhrase(*h, e);
  // Bytes past the old end inside the old last page read as zeros once the
  // file grows over them (a shrink may have left old bytes there).
  const int64_t tailIdx = e.FileSize / D;
  const int32_t tailOffset = static_cast<int32_t>(e.FileSize % D);
  if (tailOffset != 0 && firstIdx > tailIdx) ClearTail(*h, e, e.FileSize);
  // The page the write starts in is the clean or held-back image kept.
  const bool startsInTail = FTailPage.PageNo == pages[0] && FTailPage.ItemNo == h->ItemNo &&
                            FTailPage.Index == firstIdx;
  if (FTailPage.Dirty && !startsInTail && !WriteTailPage()) {
    GuardedGrowth([&] { return FMaps->SetSize(e, true, e.FileSize); });
    return 0;
  }
  // A clean image of a page this write covers without starting inside it
  // is the page's old content once the write is out; a later write starting
  // inside that page would take its other bytes from it and store them
  // over the new ones. Only a write that ends inside a page replaces the
  // image, and one ending on a page end does not, so it goes now.
  if (!startsInTail && !FTailPage.Dirty && FTailPage.ItemNo == h->ItemNo &&
      FTailPage.Index >= firstIdx && FTailPage.Index <= (h->Position + count - 1) / D)
    ForgetTailPage();
  const auto* in = static_cast<const uint8_t*>(buffer);
  // A write that ends inside a page holds that page back; the others go out.
  // Only a page that already holds stored bytes of the file is held back:
  // the element names the new size at once, and a kill before a new page
  // went out would leave the file covering whatever that page held before
  // (a page map, another file's page), which every read refuses.
  const int64_t lastIdx = (h->Position + count - 1) / D;
  const bool holdLast = (h->Position + count) % D != 0 && lastIdx * D < e.FileSize;
  const size_t sent = pages.size() - (holdLast ? 1 : 0);
  auto offsetOf = [&](size_t j) { return j == 0 ? static_cast<int32_t>(h->Position % D) : 0; };
  // Puts into `data` what page j holds besides the write's bytes
  // [offset, offset + bytes): its stored bytes where they are needed, zeros
  // past the file's old end. Sets how much of it is known (see TTailPage)
  // and, when known, the committed image (`committed`, D bytes). False, with
  // LastError, when the page cannot be read.
  auto prepare = [&](size_t j, uint8_t* data, int32_t offset, int32_t bytes, int32_t& known,
                     int32_t& storedEnd, uint8_t* committed, bool& hasCommitted) {
    const int64_t idx = firstIdx + static_cast<int64_t>(j);
    storedEnd = static_cast<int32_t>(std::clamp<int64_t>(e.FileSize - idx * D, 0, D));
    known = D;
    hasCommitted = false;
    if (j == 0 && startsInTail) {
      TTailPage& t = FTailPage;
      if (t.Dirty && t.Known < offset && !CompleteTailPage()) return false;
      std::memcpy(data, t.Data.data(), static_cast<size_t>(D));
      if (t.Dirty) {
        known = t.Known;
        storedEnd = t.StoredEnd;
        if ((hasCommitted = t.HasCommitted))
          std::memcpy(committed, t.Committed.data(), static_cast<size_t>(D));
      } else {
        // The image as stored; bytes past the file's end read as zeros.
        std::memset(data + storedEnd, 0, static_cast<size_t>(D - storedEnd));
        std::memcpy(committed, data, static_cast<size_t>(D));
        hasCommitted = true;
      }
      return true;
    }
    if (storedEnd == 0 || (offset == 0 && storedEnd <= bytes)) {
      // Nothing stored survives the write: zeros around its bytes.
      std::memset(data, 0, static_cast<size_t>(D));
      return true;
    }
    if (offset == 0) {
      // Written from its start: the stored rest is read only when the page
      // goes out before a later write covers it.
      known = 0;
      std::memset(data + storedEnd, 0, static_cast<size_t>(D - storedEnd));
      return true;
    }
    TFFPage old;
    old.Data = data;
    if (!FPageFile->ReadPage(old, pages[j], -1, DataRole(e), key)) {
      FLastError = FPageFile->LastError();
      return false;
    }
    std::memset(data + storedEnd, 0, static_cast<size_t>(D - storedEnd));
    std::memcpy(committed, data, static_cast<size_t>(D));
    hasCommitted = true;
    return true;
  };
  int64_t done = 0;
  bool tailSent = false;
  FRestore.resize(static_cast<size_t>(D));
  for (size_t i = 0; i < sent && FLastError == 0;) {
    const size_t run = RunLength(pages.data() + i, sent - i, kMaxWriteRunPages);
    // One gather transfer for the whole run: each page's header from its own
    // slot, a whole plain page's data straight from the caller's buffer, any
    // other page's data from a page image built in FTransfer.
    FHeaderSlots.resize(run * PageHeaderSize);
    FTransfer.resize(run * static_cast<size_t>(D));
    FSlices.clear();
    int64_t runBytes = 0;
    // Only the first page of a write can hold bytes from before it.
    bool restore = false;
    for (size_t k = 0; k < run; ++k) {
      const int32_t offset = offsetOf(i + k);
      const int32_t bytes =
          static_cast<int32_t>(std::min<int64_t>(D - offset, count - done - runBytes));
      const uint8_t* source = in + done + runBytes;
      TFFPage header;
      header.NextPage = -1;
      header.PageType = ptData;
      header.Encryption = encryption;
      header.CheckKind = 0;
      const uint8_t* stored = source;
      if (offset == 0 && bytes == D && encryption == 0) {
        // A whole plain page goes out as the caller gave it.
        header.CheckValue = CountCRC(source, D, 0);
      } else {
        uint8_t* data = FTransfer.data() + k * static_cast<size_t>(D);
        if (offset > 0) {
          int32_t known, storedEnd;
          if (!prepare(i + k, data, offset, bytes, known, storedEnd, FRestore.data(), restore))
            break;
        }
        std::memcpy(data + offset, source, static_cast<size_t>(bytes));
        // A new last page sent at once: nothing of the file lies past the write.
        if (offset == 0 && bytes < D)
          std::memset(data + bytes, 0, static_cast<size_t>(D - bytes));
        header.Data = data;
        if (!FPageFile->SealPage(header, D, key)) {
          FLastError = errEncrypt;
          break;
        }
        stored = data;
      }
      uint8_t* slot = FHeaderSlots.data() + k * PageHeaderSize;
      std::memcpy(slot, static_cast<const void*>(&header), PageHeaderSize);
      FSlices.push_back({slot, PageHeaderSize});
      FSlices.push_back({const_cast<uint8_t*>(stored), static_cast<size_t>(D)});
      runBytes += bytes;
    }
    if (FLastError != 0) break;  // nothing of this run went out
    auto& file = FPageFile->PhysicalFile();
    file.SetPosition(FPageFile->PageNoToOffset(pages[i]));
    if (file.WriteV(FSlices.data(), static_cast<int>(FSlices.size())) !=
        static_cast<int64_t>(run) * P) {
      FLastError = errWritePageData;
      if (restore) {
        // The first page's other bytes are committed; this image goes back
        // in place of the torn page.
        TFFPage back;
        back.PageType = ptData;
        back.Encryption = encryption;
        back.Data = FRestore.data();
        FPageFile->WritePage(back, pages[0], -1, key);  // best effort
      }
      break;
    }
    if (i == 0 && startsInTail) tailSent = true;
    done += runBytes;
    i += run;
  }
  if (tailSent) {
    // The page kept went out with the write, its bytes with it.
    FTailPage.Dirty = false;
    FTailPage.PageNo = -1;
  }
  if (holdLast && FLastError == 0) {
    const size_t j = pages.size() - 1;
    const int32_t offset = offsetOf(j);
    const auto bytes = static_cast<int32_t>(count - done);
    TTailPage& t = FTailPage;
    if (j == 0 && startsInTail && t.Dirty) {
      // Inside the page held back: it takes the bytes and waits on.
      if (t.Known >= offset || CompleteTailPage()) {
        std::memcpy(t.Data.data() + offset, in + done, static_cast<size_t>(bytes));
        if (t.Known < D) t.Known = std::max(t.Known, offset + bytes);
        done = count;
      }
    } else {
      FTailNext.resize(static_cast<size_t>(D));
      int32_t known, storedEnd;
      bool hasCommitted;
      if (prepare(j, FTailNext.data(), offset, bytes, known, storedEnd, FRestore.data(),
                  hasCommitted)) {
        std::memcpy(FTailNext.data() + offset, in + done, static_cast<size_t>(bytes));
        t.ItemNo = h->ItemNo;
        t.Index = firstIdx + static_cast<int64_t>(j);
        t.PageNo = pages[j];
        t.Data.swap(FTailNext);
        t.Dirty = true;
        t.Known = known < D ? std::max(known, offset + bytes) : D;
        t.StoredEnd = storedEnd;
        t.HasCommitted = hasCommitted;
        if (hasCommitted) t.Committed.swap(FRestore);
        t.Encryption = encryption;
        t.Key = key;
        done = count;
      }
    }
  }
  const int64_t oldPosition = h->Position;
  const int64_t oldSize = e.FileSize;
  const int64_t newSize = std::max(oldSize, oldPosition + done);
  const int32_t failure = FLastError;
  if (done < count) {
    // Pages taken for bytes that never arrived would stay allocated beyond
    // the file's size; give them back.
    GuardedGrowth([&] { return FMaps->SetSize(e, true, newSize); });
  }
  e.FileSize = newSize;
  e.LastWriteTime = CurrentFileTime();
  // An element that reads as stored (a write inside the file within the
  // time stamp's two seconds) is not written again. When the size cannot be
  // recorded the bytes past the old end are not stored as far as the file
  // is concerned; those inside it are.
  const bool unchanged =
      std::memcmp(&e, &FDirectory->Item(h->ItemNo), sizeof(TDirectoryElement)) == 0;
  if (!unchanged && !WriteElement(h->ItemNo, e)) {
    // A page held back may hold bytes past the recorded size: it goes out
    // now, and the next write reads it from the file, where bytes past the
    // end count as zeros.
    const int32_t directoryFailure = FLastError;
    SettleTailPage();
    FLastError = directoryFailure;
    const int64_t kept = std::clamp<int64_t>(oldSize - oldPosition, 0, done);
    h->Position = oldPosition + kept;
    return static_cast<int32_t>(kept);
  }
  FLastError = failure;
  h->Position = oldPosition + done;
  return static_cast<int32_t>(done);
}

bool TVSContainer::GuardedDirectoryWrite(const std::function<bool()>& step) {
  bool ok = false;
  if (const int32_t failure = WriteFailureOf(*FPageFile, [&] { ok = step(); })) {
    FLastError = failure;
    FDirectory->ReleaseAbandonedPage();
    return false;
  }
  return ok;
}

bool TVSContainer::WriteElement(int32_t itemNo, const TDirectoryElement& element) {
  return GuardedDirectoryWrite([&] {
    FDirectory->WriteItem(itemNo, element);
    return true;
  });
}

bool TVSContainer::GuardedGrowth(const std::function<bool()>& step) {
  bool ok = false;
  if (const int32_t failure = WriteFailureOf(*FPageFile, [&] { ok = step(); })) {
    FMaps->SetLastError(failure);
    return false;
  }
  return ok;
}

bool TVSContainer::ClearTail(const TUserFileHandle& h, TDirectoryElement& e, int64_t newSize) {
  ForgetTailPage();
  const int32_t D = FPageFile->GetPageDataSize();
  const int32_t offset = static_cast<int32_t>(newSize % D);
  if (offset == 0) return true;
  std::vector<int32_t> pages;
  if (!FMaps->GetPages(e, newSize, 1, false, pages) || pages.empty()) return true;
  std::vector<uint8_t> scratch(static_cast<size_t>(D));
  TFFPage page;
  page.Data = scratch.data();
  const AnsiString& key = KeyPhrase(h, e);
  if (FPageFile->ReadPage(page, pages[0], -1, DataRole(e), key)) {
    // Usually the tail is clean already; then the live page is not rewritten.
    if (std::all_of(scratch.begin() + offset, scratch.end(), [](uint8_t b) { return b == 0; }))
      return true;
    std::vector<uint8_t> committed(scratch);
    std::memset(scratch.data() + offset, 0, static_cast<size_t>(D - offset));
    page.Encryption = DataRole(e).Encryption;
    if (FPageFile->WritePage(page, pages[0], -1, key)) return true;
    // A torn page would lose the bytes before the tail: they go back.
    FLastError = FPageFile->LastError() ? FPageFile->LastError() : errWritePageData;
    page.Data = committed.data();
    FPageFile->WritePage(page, pages[0], -1, key);
    return false;
  }
  FLastError = FPageFile->LastError() ? FPageFile->LastError() : errWritePageData;
  return false;
}

int64_t TVSContainer::FileSetSize(int32_t handle, int64_t newSize) {
  TUserFileHandle* h = FindHandle(handle);
  if (!h) return errUnknownHandle;
  if (newSize < 0) return FLastError = errInvalidArgument;
  if (RefuseIfReadOnly()) return errReadOnly;
  if (!SettleTailPage()) return FLastError;
  TDirectoryElement e = FDirectory->Item(h->ItemNo);
  if (newSize >= e.FileSize) {
    // Growing: the pages come first; entries beyond the recorded size mean
    // nothing to a reader until the element names the new size.
    TDirectoryElement grown = e;
    if (!GuardedGrowth([&] { return FMaps->SetSize(grown, true, newSize); })) {
      if (FMaps->LastError() == errNoFreePages) DoOnDiskFull();
      FLastError = FMaps->LastError();
      return FLastError;
    }
    // Bytes past the old end inside the old last page must read as zeros (a
    // shrink may have left old bytes there).
    if (newSize > e.FileSize && !ClearTail(*h, e, e.FileSize)) {
      GuardedGrowth([&] { return FMaps->SetSize(grown, true, e.FileSize); });
      return FLastError;
    }
    grown.FileSize = newSize;
    grown.LastWriteTime = CurrentFileTime();
    if (!WriteElement(h->ItemNo, grown)) return FLastError;
    h->Position = newSize;
    return newSize;
  }
  // Shrinking writes no data page: the element names the new size before any
  // page is given back, so a failure on the way can only leave pages taken,
  // never a file naming pages that someone else may receive.
  TDirectoryElement cut = e;
  cut.FileSize = newSize;
  cut.LastWriteTime = CurrentFileTime();
  if (newSize == 0) cut.FirstMapPageNo = -1;
  if (!WriteElement(h->ItemNo, cut)) return FLastError;
  h->Position = newSize;
  if (newSize == 0) {
    try {
      FMaps->ReleaseAll(e);
    } catch (const platform::Exception&) {
      // A damaged chain: its pages stay taken until the next compaction.
    }
    return newSize;
  }
  // The element names the new size: the file is cut. Pages that cannot be
  // given back now stay taken until the next compaction.
  TDirectoryElement shrunk = cut;
  if (!GuardedGrowth([&] { return FMaps->SetSize(shrunk, true, newSize); }))
    FLastError = FMaps->LastError();
  return newSize;
}

int64_t TVSContainer::FileSeek(int32_t handle, int64_t offset, int32_t origin) {
  TUserFileHandle* h = FindHandle(handle);
  if (!h) return 0;
  if (origin < 0 || origin > 2) return h->Position;
  const int64_t base = SeekTarget(h->Position, 0, static_cast<uint16_t>(origin),
                                  [&] { return FDirectory->Item(h->ItemNo).FileSize; });
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) {
    FLastError = errInvalidArgument;
    return -1;
  }
  h->Position = base + offset;
  return h->Position;
}

int64_t TVSContainer::FileGetSize(int32_t handle) const {
  const TUserFileHandle* h = FindHandle(handle);
  return h ? FDirectory->Item(h->ItemNo).FileSize : -1;
}

void TVSContainer::FlushFileBuffers(int32_t /*handle*/) {
  if (FReadOnly) return;
  SettleTailPageOrRaise("FlushFileBuffers");
  FPageFile->FlushFileBuffers();
}

void TVSContainer::WriteFileBuffers(int32_t /*handle*/) {
  if (FReadOnly) return;
  SettleTailPageOrRaise("WriteFileBuffers");
}

bool TVSContainer::DeleteFile(const AnsiString& path) {
  ForgetTailPage();
  if (RefuseIfReadOnly()) return false;
  const int32_t n = FDirectory->FindByName(path);
  if (n < 0 || FDirectory->GetOpenFiles(n) > 0) return false;
  // A page of this file still held back (its close could not send it) goes with the file.
  if (FTailPage.ItemNo == n) {
    FTailPage.Dirty = false;
    FTailPage.PageNo = -1;
  }
  const TDirectoryElement e = FDirectory->Item(n);
  // Folders go through RemoveDir; marking one deleted here would orphan its content.
  if (e.IsFolder) return false;
  TDirectoryElement dead = e;
  dead.Deleted = 1;
  dead.FirstMapPageNo = -1;
  dead.FileSize = 0;
  dead.LastWriteTime = CurrentFileTime();
  dead.LastAccessTime = dead.LastWriteTime;
  // The element stops naming its pages before they may be handed out again.
  if (!WriteElement(n, dead)) return false;
  try {
    FMaps->ReleaseAll(e);
  } catch (const platform::Exception&) {
    // A damaged chain: its pages stay taken until the next compaction.
  }
  return true;
}

bool TVSContainer::RenameFile(const AnsiString& oldPath, const AnsiString& newPath) {
  if (RefuseIfReadOnly()) return false;
  return GuardedDirectoryWrite([&] { return FDirectory->RenameFile(oldPath, newPath); });
}

bool TVSContainer::FileExists(const AnsiString& path) const {
  return FDirectory->FindByName(path) >= 0;
}

int32_t TVSContainer::FileGetAttr(const AnsiString& path) const {
  const int32_t n = FDirectory->FindByName(path);
  return n >= 0 ? FDirectory->Item(n).Attributes : 0;
}

int32_t TVSContainer::FileSetAttr(const AnsiString& path, int32_t attributes) {
  if (RefuseIfReadOnly()) return -1;
  const int32_t n = FDirectory->FindByName(path);
  if (n < 0) return -1;
  TDirectoryElement e = FDirectory->Item(n);
  e.Attributes = attributes;
  return WriteElement(n, e) ? 0 : -1;
}

int32_t TVSContainer::FileAge(const AnsiString& path) const {
  const int32_t n = FDirectory->FindByName(path);
  return n >= 0 ? FileTimeToLocalDosDateTime(FDirectory->Item(n).LastWriteTime) : -1;
}

int32_t TVSContainer::FileGetDate(int32_t handle) const {
  const TUserFileHandle* h = FindHandle(handle);
  return h ? FileTimeToLocalDosDateTime(FDirectory->Item(h->ItemNo).LastWriteTime) : -1;
}

int32_t TVSContainer::FileSetDate(int32_t handle, int32_t dosDateTime) {
  const TUserFileHandle* h = FindHandle(handle);
  if (!h || RefuseIfReadOnly()) return -1;
  TDirectoryElement e = FDirectory->Item(h->ItemNo);
  uint64_t written = 0;
  if (!LocalDosDateTimeToFileTime(dosDateTime, written)) return -1;
  e.LastWriteTime = written;
  return WriteElement(h->ItemNo, e) ? 0 : -1;
}

int32_t TVSContainer::FindFirst(const AnsiString& path, int32_t attributes, TSearchRec& record) {
  return FDirectory->FindFirst(path, attributes, record);
}
int32_t TVSContainer::FindNext(TSearchRec& record) {
  return FDirectory->FindNext(record);
}
void TVSContainer::FindClose(TSearchRec& record) {
  FDirectory->FindClose(record);
}

bool TVSContainer::ForceDirectories(const AnsiString& path) {
  if (RefuseIfReadOnly()) return false;
  FDirectory->SetLastError(0);
  bool ok;
  try {
    ok = FDirectory->ForceDirectories(path);
  } catch (const platform::Exception&) {
    // A folder part that could not be made for want of pages is a full disk,
    // reported like any other allocation failure.
    if (FDirectory->LastError() != errNoFreePages) throw;
    ok = false;
  }
  if (!ok) {
    FLastError = FDirectory->LastError() == errNoFreePages ? errDiskFull : 0;
    if (FLastError == errDiskFull) DoOnDiskFull();
  }
  return ok;
}

bool TVSContainer::DirectoryExists(const AnsiString& path) const {
  return FDirectory->DirectoryExists(path);
}

bool TVSContainer::CreateDir(const AnsiString& path) {
  if (RefuseIfReadOnly()) return false;
  FDirectory->SetLastError(0);
  const bool ok = GuardedDirectoryWrite([&] { return FDirectory->CreateDir(path); });
  if (!ok && FDirectory->LastError() == errNoFreePages) {
    FLastError = errDiskFull;
    DoOnDiskFull();
  }
  return ok;
}

bool TVSContainer::RemoveDir(const AnsiString& path) {
  if (RefuseIfReadOnly()) return false;
  return GuardedDirectoryWrite([&] { return FDirectory->RemoveDir(path); });
}

AnsiString TVSContainer::GetCurrentDir() const {
  return FDirectory->GetCurrentDir();
}
bool TVSContainer::SetCurrentDir(const AnsiString& path) {
  return FDirectory->SetCurrentDir(path);
}

bool TVSContainer::GetEncrypted() const {
  return FPageFile->Header().Encrypted != 0;
}

AnsiString TVSContainer::ControlQuestion() const {
  const TPasswordHeader& ph = FPageFile->Header().PasswordHeader;
  if (GetEncrypted()) {
    AnsiString q;
    DecryptQuestion(ph, q);
    return UpToZero(q);
  }
  return UpToZero(AnsiString(reinterpret_cast<const char*>(ph.Question), sizeof ph.Question));
}

int64_t TVSContainer::DiskSize() const {
  return FPageFile->PhysicalFile().GetSize();
}

void TVSContainer::SaveToStream(std::ostream& stream) {
  if (!FReadOnly) SettleTailPageOrRaise("SaveToStream");
  FPageFile->PhysicalFile().SaveToStream(stream);
}

void TVSContainer::SaveToFile(const std::string& fileName) {
  // The copy is written through the environment's exclusive open, whose lock
  // is taken before the file is emptied: saving onto a file that this or any
  // other container holds is refused instead of wiping it.
  TVSFSEnv* env = EnvOrDefault(FEnv);
  std::unique_ptr<IVSFSRawFile> file =
      env->Open(fileName, /*create=*/true, /*readOnly=*/false, /*exclusive=*/true);
  if (!file) throw platform::EStreamError("Cannot create file \"" + fileName + "\"");
  try {
    TRawFileStreamBuf buffer(*file);
    std::ostream out(&buffer);
    SaveToStream(out);
    out.flush();
    if (!out || !file->Flush())
      throw platform::EStreamError("Cannot write file \"" + fileName + "\"");
  } catch (...) {
    // A cut copy would open as a container and answer short files: remove it
    // while the lock still keeps everybody else out.
    file->SetSize(0);
    env->DeleteFile(fileName);
    throw;
  }
}

void TVSContainer::SetInMemory(bool value) {
  SettleTailPageOrRaise("SetInMemory");
  FPageFile->SetInMemory(value);
  FInMemory = value;
}

bool TVSContainer::IsPasswordValid(const AnsiString& path, const AnsiString& password) const {
  return FDirectory->IsPasswordValid(path, password);
}
AnsiString TVSContainer::GetControlQuestion(const AnsiString& path) const {
  return UpToZero(FDirectory->GetControlQuestion(path));
}
bool TVSContainer::RestorePasswordByControlAnswer(const AnsiString& path, const AnsiString& answer,
                                                  AnsiString& password) const {
  return FDirectory->RestorePasswordByControlAnswer(path, answer, password);
}
bool TVSContainer::GetPasswordHeader(const AnsiString& path, TPasswordHeader& header) const {
  return FDirectory->GetPasswordHeader(path, header);
}
bool TVSContainer::SetPasswordHeader(const AnsiString& path, const TPasswordHeader& header) {
  ForgetTailPage();
  if (RefuseIfReadOnly()) return false;
  return GuardedDirectoryWrite([&] { return FDirectory->SetPasswordHeader(path, header); });
}
bool TVSContainer::IsFileEncrypted(const AnsiString& path) const {
  return FDirectory->IsFileEncrypted(path);
}

// ---- functions by name ----

namespace {

// Runs `operation` on the closed chain of `fileName`, once an exclusive open
// has shown that nobody else holds it; false when it cannot be opened.
template <typename Operation>
bool OnIdleChain(const std::string& fileName, TVSFSEnv* env, Operation operation) {
  TVSFSHugeFile f(fileName, false, true, false, -1, env);
  if (!f.Open(false, true)) return false;
  f.Close();
  return operation(f);
}

}  // namespace

bool RenameVSFS(const std::string& fileName, const std::string& newName, TVSFSEnv* env) {
  return OnIdleChain(fileName, env, [&](TVSFSHugeFile& f) { return f.RenameFile(newName); });
}

bool CopyVSFS(const std::string& fileName, const std::string& newName, TVSFSEnv* env) {
  return OnIdleChain(fileName, env, [&](TVSFSHugeFile& f) { return f.CopyFile(newName); });
}

bool DeleteVSFS(const std::string& fileName, TVSFSEnv* env) {
  return OnIdleChain(fileName, env, [](TVSFSHugeFile& f) { return f.DeleteFile(); });
}

static int IdleChainParts(const std::string& fileName, TVSFSEnv* env) {
  TVSFSHugeFile f(fileName, false, true, false, -1, env);
  if (!f.Open(false, true)) return 0;
  const int parts = f.PartCount();
  f.Close();
  return parts;
}

bool ReplaceVSFS(const std::string& fileName, const std::string& target, TVSFSEnv* env) {
  env = EnvOrDefault(env);
  const int parts = IdleChainParts(fileName, env);
  if (parts == 0) return false;
  if (!env->FileExists(target)) return RenameVSFS(fileName, target, env);
  const int targetParts = IdleChainParts(target, env);
  if (targetParts == 0) return false;
  if (parts == 1 && targetParts == 1 && env->ReplaceFile(fileName, target)) {
    env->SyncFolder(target);
    return true;
  }
  return DeleteVSFS(target, env) && RenameVSFS(fileName, target, env);
}

bool IsVSFSFile(const std::string& fileName, TVSFSEnv* env) {
  TVSFSHugeFile f(fileName, true, false, false, -1, env);
  return f.Open(false, false);
}

bool IsSingleFileEncrypted(const std::string& fileName, TVSFSEnv* env) {
  TPageFileManager pf(fileName, 0, {}, {}, {}, false, MinPageSize, 1, -1, env);
  return pf.Header().Encrypted != 0;
}

bool IsPasswordValid(const std::string& fileName, const AnsiString& password, TVSFSEnv* env) {
  TPageFileManager pf(fileName, 0, password, {}, {}, false, MinPageSize, 1, -1, env);
  return !pf.Header().Encrypted || PageKeyFits(pf.Header().PasswordHeader, pf.PageKey());
}

AnsiString GetControlQuestion(const std::string& fileName, TVSFSEnv* env) {
  TPageFileManager pf(fileName, 0, {}, {}, {}, false, MinPageSize, 1, -1, env);
  const TPasswordHeader& ph = pf.Header().PasswordHeader;
  if (!pf.Header().Encrypted || ph.PasswordCRC == 0) return {};
  AnsiString q;
  DecryptQuestion(ph, q);
  return UpToZero(q);
}

bool RestorePasswordByControlAnswer(const std::string& fileName, const AnsiString& answer,
                                    AnsiString& password, TVSFSEnv* env) {
  TPageFileManager pf(fileName, 0, password, {}, {}, false, MinPageSize, 1, -1, env);
  if (!pf.Header().Encrypted) return true;
  return CheckAnswer(pf.Header().PasswordHeader, answer, password);
}

std::string GetTemporaryDirectory() {
  const char* t = std::getenv("TMPDIR");
  std::string dir = (t && *t) ? t : "/tmp";
  if (dir.size() > 255) dir.resize(255);
  return dir;
}

}  // namespace dbengine
