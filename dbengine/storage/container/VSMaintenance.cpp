// Compaction, repair and change of password: the container is never changed
// in place. Every live folder and file is copied into a new container built
// beside it ("<name>_new"), which then takes the original's name.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "dbengine/storage/container/FileMapManager.h"
#include "dbengine/storage/container/FreeSpaceManager.h"
#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/container/VSDirectory.h"
#include "dbengine/storage/container/VSFSHugeFile.h"

namespace dbengine {

using platform::AnsiString;

namespace {

constexpr const char* kCrLf = "\r\n";
// The backup is "<container><number>": the first free number. The journal
// names it, so a repair never depends on which numbers older copies hold;
// the bound only keeps a file system that says every name exists from
// holding the repair for ever.
constexpr int64_t kBackupNumberLimit = 1000000000;
constexpr std::size_t kBackupDigitsMax = 9;

AnsiString Quoted(const AnsiString& s) {
  return "\"" + s + "\"";
}

std::mutex gSwapHookMutex;
std::function<void(TRepairSwapStep)> gSwapHook;

void RepairSwapPoint(TRepairSwapStep step) {
  std::function<void(TRepairSwapStep)> hook;
  {
    std::lock_guard<std::mutex> lock(gSwapHookMutex);
    hook = gSwapHook;
  }
  if (hook) hook(step);
}

constexpr char kSwapJournalHeader[] = "VSFS swap journal 1";

std::string WithoutFolder(const std::string& path) {
  const auto at = path.find_last_of('/');
  return at == std::string::npos ? path : path.substr(at + 1);
}

// Writes the record under a second name, brings it to the medium, then lets
// it take the journal's name in one step: a crash leaves the last whole
// record or none, never a cut one.
bool WriteSwapJournal(TVSFSEnv* env, const std::string& fileName, const std::string& backup,
                      const char* phase) {
  const std::string journal = fileName + kSwapJournalSuffix, temporary = journal + "_new";
  const std::string text = std::string(kSwapJournalHeader) + kCrLf + "container=" +
                           WithoutFolder(fileName) + kCrLf + "backup=" + WithoutFolder(backup) +
                           kCrLf + "phase=" + phase + kCrLf + "end" + kCrLf;
  {
    auto f = env->Open(temporary, true, false, true);
    if (!f) return false;
    const auto size = static_cast<int64_t>(text.size());
    if (f->WriteAt(text.data(), size, 0) != size || !f->Flush()) {
      f.reset();
      env->DeleteFile(temporary);
      return false;
    }
  }
  if (!env->ReplaceFile(temporary, journal)) {
    env->DeleteFile(temporary);
    return false;
  }
  return env->SyncFolder(journal);
}

// Nobody else has the chain open (an exclusive open of it succeeds).
bool IsIdleVSFS(const std::string& fileName, TVSFSEnv* env) {
  TVSFSHugeFile f(fileName, false, true, false, -1, env);
  if (!f.Open(false, true)) return false;
  f.Close();
  return true;
}

}  // namespace

void SetRepairSwapHook(std::function<void(TRepairSwapStep)> hook) {
  std::lock_guard<std::mutex> lock(gSwapHookMutex);
  gSwapHook = std::move(hook);
}

TSwapJournalFault ReadSwapJournalOrFault(const std::string& journalName, TSwapRecord& record,
                                         TVSFSEnv* env) {
  using F = TSwapJournalFault;
  if (!env) env = TVSFSEnv::Default();
  const std::size_t suffix = std::strlen(kSwapJournalSuffix);
  if (journalName.size() <= suffix ||
      journalName.compare(journalName.size() - suffix, suffix, kSwapJournalSuffix) != 0)
    return F::NotAJournal;
  auto f = env->Open(journalName, false, true, false);
  if (!f) return F::Unopened;
  const int64_t size = f->GetSize();
  if (size < 0) return F::Unopened;
  if (size == 0) return F::Empty;
  if (size > 4096) return F::TooLong;
  std::string text(static_cast<std::size_t>(size), '\0');
  if (f->ReadAt(text.data(), size, 0) != size) return F::Unopened;
  // A line end of another kind anywhere (a copy that changed them) is told
  // apart from a record cut short.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return F::LineEnds;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] != '\n') return F::LineEnds;
  }
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find(kCrLf, at);
    if (end == std::string::npos) return F::CutShort;  // a record ends with a whole line
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  auto value = [&](std::size_t i, const char* key) -> std::optional<std::string> {
    const std::string prefix = std::string(key) + "=";
    if (i >= lines.size() || lines[i].compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return lines[i].substr(prefix.size());
  };
  if (lines[0] != kSwapJournalHeader) return F::NotAJournal;
  const auto container = value(1, "container"), backup = value(2, "backup"), phase = value(3, "phase");
  // Every line there so far is the record's own, and its end is missing (an
  // "end" in place of one of them is not the record's).
  if (lines.size() < 5 && (lines.size() < 2 || container) && (lines.size() < 3 || backup) &&
      (lines.size() < 4 || phase))
    return F::Incomplete;
  if (lines.size() != 5 || lines[4] != "end" || !container || !backup || !phase) return F::Malformed;
  // The record speaks only of its own container and of a backup name the
  // swap gives it, both in the journal's folder.
  const std::string own = WithoutFolder(journalName.substr(0, journalName.size() - suffix));
  if (*container != own) return F::OtherContainer;
  const std::string digits = backup->size() > container->size() ? backup->substr(container->size()) : "";
  if (backup->compare(0, container->size(), *container) != 0 || digits.empty() ||
      digits.size() > kBackupDigitsMax || digits.find_first_not_of("0123456789") != std::string::npos)
    return F::BadBackupName;
  const bool keeps = *phase == kSwapMakingKeptBackup || *phase == kSwapNewInPlaceKeptBackup;
  const bool making = *phase == kSwapMakingBackup || *phase == kSwapMakingKeptBackup;
  if (!keeps && *phase != kSwapMakingBackup && *phase != kSwapNewInPlace) return F::UnknownPhase;
  record = {*container, *backup, making ? kSwapMakingBackup : kSwapNewInPlace, keeps};
  return F::None;
}

bool ReadSwapJournal(const std::string& journalName, TSwapRecord& record, TVSFSEnv* env) {
  return ReadSwapJournalOrFault(journalName, record, env) == TSwapJournalFault::None;
}

bool ClearSwapJournal(const std::string& fileName, TVSFSEnv* env) {
  if (!env) env = TVSFSEnv::Default();
  const std::string journal = fileName + kSwapJournalSuffix;
  if (!env->FileExists(journal)) return true;
  return env->DeleteFile(journal) && env->SyncFolder(journal);
}

bool TVSContainer::CheckPages(AnsiString& log) {
  log.clear();
  if (FInMemory) return true;
  const TSFHeader& header = FPageFile->Header();
  std::vector<uint8_t> buffer(static_cast<size_t>(FPageFile->GetPageDataSize()));
  bool whole = true;
  const int32_t count = FDirectory->ItemCount();
  for (int32_t i = 0; i < count; ++i) {
    const TDirectoryElement e = FDirectory->Item(i);
    if (e.Deleted || e.IsFolder) continue;
    const AnsiString path = FDirectory->GetFullFilePath(i);
    std::vector<int32_t> pages;
    if (e.FirstMapPageNo >= 0 && e.FileSize > 0) {
      try {
        pages = FMaps->GetMaps(e)->DataPages;
      } catch (const std::exception&) {
        log += "File " + Quoted(path) + ": its page map could not be read. " + kCrLf;
        whole = false;
        continue;
      }
    }
    const int32_t cover = FMaps->GetCoverPageCount(e.FileSize);
    if (static_cast<int32_t>(pages.size()) < cover) {
      log += "File " + Quoted(path) + " lacks " +
             std::to_string(cover - static_cast<int32_t>(pages.size())) + " page(s). " + kCrLf;
      whole = false;
    }
    const TPageRole role{ptData, static_cast<uint8_t>(e.HasPassword ? 1 : header.Encrypted)};
    for (std::size_t k = 0; k < pages.size() && static_cast<int32_t>(k) < cover; ++k) {
      TFFPage page;
      page.Data = buffer.data();
      if (!FPageFile->ReadPage(page, pages[k], -1, role, {}, true)) {
        log += "File " + Quoted(path) + " page " + std::to_string(k) + " could not be read (" +
               std::to_string(FPageFile->LastError()) + "). " + kCrLf;
        whole = false;
      }
    }
  }
  return whole;
}

std::vector<std::string> VSFSPartNames(const std::string& fileName, TVSFSEnv* env) {
  TVSFSHugeFile f(fileName, true, false, false, -1, env);
  std::vector<std::string> names;
  if (!f.Open(false, false)) return names;
  for (int i = 0; i < f.PartCount(); ++i) names.push_back(f.PartFileName(i));
  return names;
}

bool CheckVSFSPages(const std::string& fileName, AnsiString& log, TVSFSEnv* env) {
  log.clear();
  try {
    TVSContainer c(fileName, 64, false, {}, {}, {}, vsfsNone, 4096, 8, -1, env);
    return c.CheckPages(log);
  } catch (const std::exception& e) {
    log = e.what();
    return false;
  }
}

bool TVSContainer::Repair(AnsiString& log, bool strict) {
  if (FReadOnly) return false;
  return InternalRepair(log, strict, false, {}, {}, {});
}

bool TVSContainer::Compact(AnsiString& log) {
  if (FReadOnly) return false;
  return InternalRepair(log, false, false, {}, {}, {}, false);
}

bool TVSContainer::ChangeEncryption(const AnsiString& newPassword, const AnsiString& question,
                                    const AnsiString& answer) {
  if (FReadOnly) return false;
  if (newPassword != FPassword) {
    AnsiString log;
    return InternalRepair(log, false, true, newPassword, question, answer);
  }
  // A container without password has no header to carry a question.
  if (FPassword.empty()) return false;
  DoOnProgress(0);
  // Same password: only the question and answer change, and the header must
  // keep unlocking the key the pages are stored under.
  CreatePasswordHeaderForKey(FPageFile->Header().PasswordHeader, FPassword, question, answer,
                             FPageFile->PageKey());
  FPageFile->SaveSFHeader();
  DoOnProgress(100);
  return true;
}

// The rebuilt container takes the original's place: a self-extracting copy
// keeps the program in front of it, and the file keeps the original's mode
// bits (a copy that ran still runs). The new container is still a few pages,
// so the stub goes in front of it here, before the records are copied.
void TVSContainer::TakeOverStubAndMode(std::unique_ptr<TVSContainer>& nc,
                                       const std::string& newName, const AnsiString& password) {
  std::error_code ec;
  const auto mode = std::filesystem::status(FFileName, ec).permissions();
  if (!ec)
    std::filesystem::permissions(newName,
                                 (mode & std::filesystem::perms::all) |
                                     std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_write,
                                 ec);
  const std::string stub = FPageFile->PhysicalFile().ReadStub();
  if (stub.empty()) return;
  const TSFHeader header = nc->FPageFile->Header();
  nc.reset();
  TVSFSEnv* env = FEnv ? FEnv : TVSFSEnv::Default();
  {
    auto file = env->Open(newName, false, false, true);
    const int64_t size = file ? file->GetSize() : -1;
    std::string bytes(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    if (size < 0 || file->ReadAt(bytes.data(), size, 0) != size)
      throw platform::EStreamError("Cannot read " + newName);
    bytes.insert(0, stub);
    const auto total = static_cast<int64_t>(bytes.size());
    if (file->WriteAt(bytes.data(), total, 0) != total || !file->Flush())
      throw platform::EStreamError("Cannot write " + newName);
  }
  nc = std::make_unique<TVSContainer>(newName, 0x12, false, password, AnsiString(), AnsiString(),
                                      vsfsNone, header.PageSize, header.PagesPerExtent, -1, FEnv);
  if (nc->FPageFile->PhysicalFile().StubSize() != static_cast<int64_t>(stub.size()))
    throw platform::EStreamError("Cannot keep the program in front of " + FFileName);
}

bool TVSContainer::InternalRepair(AnsiString& log, bool strict, bool changePassword,
                                  const AnsiString& newPassword, const AnsiString& question,
                                  const AnsiString& answer, bool salvage) {
  log.clear();
  if (!FReadOnly && !SettleTailPage()) {
    log = "Cannot write the last page of a file.";
    return false;
  }
  FCancel = false;
  FKeptBackup.clear();
  if (FInMemory) return false;
  TVSFSEnv* env = FEnv ? FEnv : TVSFSEnv::Default();
  const int64_t free = FPageFile->DiskFree();
  if (free >= 0 && free < DiskSize()) {
    log = "Not enough space.";
    try {
      DoOnDiskFull();
    } catch (...) {
    }
    return false;
  }
  FLastError = 0;
  const TSFHeader oldHeader = FPageFile->Header();
  const std::string newName = FFileName + "_new";
  std::unique_ptr<TVSContainer> nc;
  bool pageFailed = false;
  // The copy is dropped and the original stays as it was.
  auto abandonCopy = [&](const std::string& why) {
    nc.reset();
    DeleteVSFS(newName, FEnv);
    log += why;
    return false;
  };
  try {
    nc = std::make_unique<TVSContainer>(
        newName, fmCreate, false, changePassword ? newPassword : AnsiString(),
        changePassword ? question : AnsiString(), changePassword ? answer : AnsiString(), vsfsNone,
        oldHeader.PageSize, oldHeader.PagesPerExtent, -1, FEnv);
    if (!changePassword && oldHeader.Encrypted) {
      // Both containers share the page key, so stored pages copy unchanged.
      TSFHeader& nh = nc->FPageFile->Header();
      nh.PasswordHeader = oldHeader.PasswordHeader;
      nh.Encrypted = oldHeader.Encrypted;
      nc->FPageFile->SetPageKey(FPageFile->PageKey());
    }
    nc->FPageFile->SaveSFHeader();
    TakeOverStubAndMode(nc, newName, changePassword ? newPassword : FPassword);
  } catch (const std::exception& ex) {
    return abandonCopy(std::string("Critical error occured. Original file restored.") + kCrLf +
                       ex.what());
  }

  const int32_t D = FPageFile->GetPageDataSize();
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(static_cast<size_t>(D));
  } catch (const std::bad_alloc&) {
    FLastError = errRepairNoBuffer;
    return false;
  }

  try {
    const int32_t count = FDirectory->ItemCount();
    for (int32_t i = 0; i < count; ++i) {
      DoOnProgress(static_cast<int32_t>(static_cast<double>(i) / count * 100));
      if (FCancel)
        return abandonCopy(std::string("RepairFile cancelled. Original file restored.") + kCrLf);
      const TDirectoryElement e = FDirectory->Item(i);
      if (e.Deleted) continue;
      const AnsiString path = FDirectory->GetFullFilePath(i);
      if (e.IsFolder) {
        nc->ForceDirectories(path);
        if (!nc->DirectoryExists(path)) log += "Directory " + Quoted(path) + " deleted. " + kCrLf;
        continue;
      }
      const AnsiString parentPath = FDirectory->GetFullFilePath(e.ParentID);
      if (parentPath != "\\") nc->ForceDirectories(parentPath);
      if (!nc->DirectoryExists(parentPath)) {
        log += "Directory " + Quoted(parentPath) + " deleted. " + kCrLf;
        continue;
      }
      const int32_t nh = nc->FileOpen(path, fmCreate);
      if (nh < 0) {
        log += "File " + Quoted(path) + " deleted. " + kCrLf;
        continue;
      }
      const int32_t newNo = nc->FHandles.at(nh).ItemNo;
      TDirectoryElement ne = nc->FDirectory->Item(newNo);
      std::memcpy(ne.PasswordHeader, e.PasswordHeader, sizeof ne.PasswordHeader);
      ne.HasPassword = e.HasPassword;
      ne.Attributes = e.Attributes;
      ne.CreationTime = e.CreationTime;
      ne.LastWriteTime = e.LastWriteTime;
      ne.LastAccessTime = e.LastAccessTime;
      nc->FDirectory->WriteItem(newNo, ne);

      std::vector<int32_t> oldPages;
      if (e.FirstMapPageNo >= 0 && e.FileSize > 0) {
        try {
          oldPages = FMaps->GetMaps(e)->DataPages;
        } catch (const platform::Exception&) {
          if (strict) throw;
          log += "File " + Quoted(path) + " deleted. " + kCrLf;
          pageFailed = true;
          nc->FileClose(nh);
          nc->DeleteFile(path);
          continue;
        }
      }
      const int32_t pages = FMaps->GetCoverPageCount(e.FileSize);
      if (static_cast<int32_t>(oldPages.size()) < pages) {
        if (strict) {
          log += "File " + Quoted(path) + " deleted. " + kCrLf;
          throw platform::Exception("");
        }
        log += "File " + Quoted(path) + " lost " +
               std::to_string(pages - static_cast<int32_t>(oldPages.size())) + " page(s). " + kCrLf;
        pageFailed = true;
      }
      if (pages > 0 && !nc->FMaps->SetSize(ne, false, e.FileSize)) {
        try {
          nc->DoOnDiskFull();
        } catch (...) {
        }
        throw platform::Exception("Not enough space");
      }
      std::vector<int32_t> newPages;
      if (pages > 0) newPages = nc->FMaps->GetMaps(ne)->DataPages;
      // Pages of a file re-keyed by the password change are decrypted and
      // encrypted anew; all others are copied as stored, keeping each page's
      // own encryption byte (pages that were only zero-filled are stored plain
      // even in an encrypted container).
      const bool rekey = changePassword && !e.HasPassword;
      const uint8_t encodeAs = rekey && !newPassword.empty() ? 1 : 0;
      const TPageRole role{ptData, static_cast<uint8_t>(e.HasPassword ? 1 : oldHeader.Encrypted)};
      TFFPage page;
      for (int32_t k = 0; k < pages; ++k) {
        std::fill(buffer.begin(), buffer.end(), 0);
        page = TFFPage{};
        page.Data = buffer.data();
        const bool haveOld = k < static_cast<int32_t>(oldPages.size());
        uint8_t storedAs = 0;
        if (haveOld && FPageFile->ReadPage(page, oldPages[k], -1, role, {}, !rekey)) {
          storedAs = page.Encryption;
        } else {
          const int32_t failure = haveOld ? FPageFile->LastError() : 0;
          if (strict) {
            log += "File " + Quoted(path) + " deleted. " + kCrLf;
            throw platform::Exception("");
          }
          // The copy goes on with the page's bytes as far as they could be
          // read: a page that only failed its check value was read whole and
          // is copied as stored (a re-keyed one is decrypted anyway; cmCTS
          // keeps the damage to the blocks hit); a short read leaves zeros
          // for the missing part; an unreadable header gives a page of zeros.
          // The log names the page and the original is kept.
          if (haveOld)
            log += "File " + Quoted(path) + " page " + std::to_string(k) + " could not be read (" +
                   std::to_string(failure) + "). " + kCrLf;
          pageFailed = true;
          if (failure == errPageCheck || failure == errReadPageData) {
            // A damaged header may name any encryption; the bytes are stored
            // as the file's pages must be.
            storedAs = role.Encryption;
            if (rekey && storedAs != 0) {
              if (!FPageFile->DecodeBuffer(page.Data, D, FPageFile->PageKey(), storedAs))
                std::fill(buffer.begin(), buffer.end(), 0);
              storedAs = 0;
            }
          } else {
            storedAs = 0;
            std::fill(buffer.begin(), buffer.end(), 0);
          }
        }
        page.NextPage = -1;
        page.PageType = ptData;
        page.CheckKind = 0;
        page.Encryption = rekey ? encodeAs : 0;
        if (!nc->FPageFile->WritePage(page, newPages[k], -1)) {
          FLastError = nc->FPageFile->LastError();
          throw platform::Exception("Not enough space");
        }
        if (!rekey && storedAs != 0) {
          // The bytes went out as stored; the header names their encryption.
          page.Encryption = storedAs;
          if (!nc->FPageFile->WritePage(page, newPages[k], 0)) {
            FLastError = nc->FPageFile->LastError();
            throw platform::Exception("Not enough space");
          }
        }
      }
      ne.FileSize = e.FileSize;
      nc->FDirectory->WriteItem(newNo, ne);
      nc->FileClose(nh);
    }
  } catch (const std::exception& ex) {
    return abandonCopy(std::string("Critical error occured. Original file restored.") + kCrLf +
                       ex.what());
  }

  // Swap the containers.
  nc->FPageFile->FlushFileBuffers();
  const bool singleFiles =
      nc->FPageFile->PhysicalFile().PartCount() == 1 && FPageFile->PhysicalFile().PartCount() == 1;
  nc.reset();
  for (auto& [key, h] : FHandles) FDirectory->FileClose(h.ItemNo);
  FHandles.clear();
  FreeManagers();
  FPageFile.reset();
  // A chain moves to the backup's name part by part, and a rename never
  // replaces a file: every name its parts take there must be free, or the
  // move stops half-way (numbered copies left beside the container carry
  // such names).
  std::vector<std::string> parts;
  if (!singleFiles) parts = VSFSPartNames(FFileName, FEnv);
  if (parts.empty()) parts.push_back(FFileName);
  const auto takesOnlyFreeNames = [&](const std::string& candidate) {
    for (const std::string& part : parts) {
      const std::string target = RenamedPartName(part, FFileName, candidate);
      if (target != part && env->FileExists(target)) return false;
    }
    return true;
  };
  std::string backup;
  for (int64_t k = 0; k < kBackupNumberLimit && backup.empty(); ++k) {
    const std::string candidate = FFileName + std::to_string(k);
    if (takesOnlyFreeNames(candidate)) backup = candidate;
  }
  const uint16_t reopenMode = FMode == fmCreate ? 0x12 : FMode;
  auto reopen = [&](const AnsiString& password) {
    FPageFile =
        std::make_unique<TPageFileManager>(FFileName, reopenMode, password, "", "", FInMemory,
                                           oldHeader.PageSize, oldHeader.PagesPerExtent, -1, FEnv);
    InternalCreate();
  };
  // Nothing was swapped: the copy goes, the original stays as it was.
  auto keepOriginal = [&]() {
    DeleteVSFS(newName, FEnv);
    reopen(FPassword);
    FLastError = errRepairRename;
    log += std::string("Critical error occured. Original file restored.") + kCrLf;
    return false;
  };
  RepairSwapPoint(TRepairSwapStep::NewComplete);
  if (backup.empty()) return keepOriginal();
  if (pageFailed && !salvage) {
    // A compaction gives back space; it never puts a salvaged copy in the
    // place of a damaged original.
    DeleteVSFS(newName, FEnv);
    reopen(FPassword);
    log += std::string("Critical error occured. Original file restored.") + kCrLf;
    return false;
  }
  // Recorded before the backup exists, so that whatever a crash leaves under
  // the backup's name is known for this swap's.
  // A repair that salvaged pages keeps the original: a start-up after a
  // crash must not take it for a backup that may go.
  if (!WriteSwapJournal(env, FFileName, backup, pageFailed ? kSwapMakingKeptBackup : kSwapMakingBackup))
    return keepOriginal();
  auto dropJournal = [&] { ClearSwapJournal(FFileName, FEnv); };
  if (singleFiles) {
    // The original keeps its name throughout: the backup is a second name
    // of it (a copy where the file system has no links), and the new file
    // then takes the name over in one step. A crash at any point leaves a
    // complete container under the name, the old or the new one.
    if (!IsIdleVSFS(FFileName, FEnv)) {
      dropJournal();
      return keepOriginal();
    }
    bool made = env->LinkFile(FFileName, backup);
    if (!made && env->CopyFile(FFileName, backup)) {
      // A copy is new bytes: they must be on the medium before the name
      // goes to the new file, or a crash could leave a backup with holes.
      auto copy = env->Open(backup, false, true, false);
      made = copy && copy->Flush();
      if (!made) {
        copy.reset();
        env->DeleteFile(backup);
      }
    }
    if (!made || !env->SyncFolder(FFileName)) {
      if (made) env->DeleteFile(backup);
      dropJournal();
      return keepOriginal();
    }
    RepairSwapPoint(TRepairSwapStep::BackupMade);
    if (!env->ReplaceFile(newName, FFileName)) {
      env->DeleteFile(backup);
      dropJournal();
      return keepOriginal();
    }
    env->SyncFolder(FFileName);
  } else {
    // A chain of volume files cannot change names in one step: the
    // original moves to the backup name, the new chain takes its name.
    if (!RenameVSFS(FFileName, backup, FEnv)) {
      // Stopped part-way, the first parts are under the backup's name (the
      // chain still holds together across both names): they go back.
      if (!env->FileExists(FFileName) && env->FileExists(backup))
        RenameVSFS(backup, FFileName, FEnv);
      if (env->FileExists(FFileName) && IsVSFSFile(FFileName, FEnv)) {
        dropJournal();
        return keepOriginal();
      }
      // The original is not back under its name: the journal stays, so the
      // next start-up puts the backup back, and the new copy stays too.
      FLastError = errRepairRename;
      const std::string text = "Critical error occured. The original file could not be brought "
                               "back under its name; it is kept as " + Quoted(backup) +
                               " and the next start puts it back.";
      log += text + kCrLf;
      throw platform::Exception(text);
    }
    RepairSwapPoint(TRepairSwapStep::BackupMade);
    if (!RenameVSFS(newName, FFileName, FEnv)) {
      if (RenameVSFS(backup, FFileName, FEnv)) dropJournal();
      reopen(FPassword);
      FLastError = errRepairRename;
      return false;
    }
  }
  // Only informative: the record of the earlier phase leads a start-up to
  // the same steps.
  WriteSwapJournal(env, FFileName, backup, pageFailed ? kSwapNewInPlaceKeptBackup : kSwapNewInPlace);
  RepairSwapPoint(TRepairSwapStep::NewInPlace);
  if (pageFailed) {
    FKeptBackup = backup;
    log += "Original file kept as " + Quoted(backup) + ". " + kCrLf;
  } else if (singleFiles) {
    env->DeleteFile(backup);
    env->SyncFolder(FFileName);
  } else {
    DeleteVSFS(backup, FEnv);
  }
  dropJournal();
  RepairSwapPoint(TRepairSwapStep::BackupSettled);
  if (changePassword) FPassword = newPassword;
  reopen(FPassword);
  DoOnProgress(100);
  return !pageFailed;
}

namespace {

// Whether two names reach one file (both existing): the file system
// resolves both, through links, "." and ".." alike.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// A library found inside the stub would be taken for the copy's own
// container: the physical layer opens a copy at the first part header that a
// container header follows. Only a pair wholly inside the stub can come
// first: one running into the copy's own part header would need that
// header's size and zero bytes to spell a signature.
bool StubHoldsContainer(std::istream& stub, const std::string& stubName) {
  constexpr size_t kSpan = VSFSPartHeaderSize + sizeof ContainerSignature;
  std::vector<char> window;
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    stub.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto n = static_cast<size_t>(stub.gcount());
    if (n == 0) break;
    window.insert(window.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    size_t i = 0;
    for (; i + kSpan <= window.size(); ++i)
      if (std::memcmp(window.data() + i, HFSignature, sizeof HFSignature) == 0 &&
          std::memcmp(window.data() + i + VSFSPartHeaderSize, ContainerSignature,
                      sizeof ContainerSignature) == 0)
        return true;
    window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (stub.bad()) throw platform::Exception("MakeSFX - Cannot read file " + stubName);
  stub.clear();
  stub.seekg(0);
  return false;
}

// The stub's bytes, then what writeContainer puts out, into a new output
// file that takes the stub's mode bits (a stub that runs gives a copy that
// runs). The output may be neither the stub nor any part of the container:
// emptying it first would destroy what is about to be copied. A copy that
// could not be written whole is removed, so no cut copy is left that looks
// like a container.
void WriteSFX(const std::vector<std::string>& containerParts, const std::string& stubName,
              const std::string& outputName,
              const std::function<void(std::ostream&)>& writeContainer) {
  std::ifstream stub(stubName, std::ios::binary);
  if (!stub) throw platform::Exception("MakeSFX - Cannot open file " + stubName);
  bool isSource = SameFile(outputName, stubName);
  for (const std::string& part : containerParts) isSource = isSource || SameFile(outputName, part);
  if (isSource) throw platform::Exception("MakeSFX - Cannot open file " + outputName);
  if (StubHoldsContainer(stub, stubName))
    throw platform::Exception("MakeSFX - The stub file already holds a library: " + stubName);
  std::error_code modeError;
  const auto mode = std::filesystem::status(stubName, modeError).permissions();
  std::ofstream out(outputName, std::ios::binary | std::ios::trunc);
  if (!out) throw platform::Exception("MakeSFX - Cannot open file " + outputName);
  try {
    // Streaming an empty buffer marks the output failed, so bytes are copied
    // only as far as the stub has them.
    std::vector<char> chunk(64 * 1024);
    while (stub.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) ||
           stub.gcount() > 0) {
      out.write(chunk.data(), stub.gcount());
      if (!out) throw platform::EStreamError("MakeSFX - Cannot write file " + outputName);
    }
    if (stub.bad()) throw platform::Exception("MakeSFX - Cannot read file " + stubName);
    writeContainer(out);
    out.flush();
    if (!out) throw platform::EStreamError("MakeSFX - Cannot write file " + outputName);
    out.close();
    if (!out) throw platform::EStreamError("MakeSFX - Cannot write file " + outputName);
    if (!modeError) {
      std::error_code ec;
      std::filesystem::permissions(outputName, mode & std::filesystem::perms::all, ec);
      if (ec) throw platform::EStreamError("MakeSFX - Cannot write file " + outputName);
    }
  } catch (...) {
    out.close();
    std::error_code ec;
    std::filesystem::remove(outputName, ec);
    throw;
  }
}

void CheckStubName(const std::string& stubName) {
  if (stubName.empty()) throw platform::Exception("MakeSFX - SFXStub file name is blank");
}

}  // namespace

void MakeSFX(const std::string& containerName, const std::string& stubName,
             const std::string& outputName, TVSFSEnv* env) {
  CheckStubName(stubName);
  if (!std::ifstream(stubName, std::ios::binary))
    throw platform::Exception("MakeSFX - Cannot open file " + stubName);
  TVSFSHugeFile container(containerName, true, false, false, -1, env);
  if (!container.Open(false, false))
    throw platform::Exception("MakeSFX - Cannot open file " + containerName);
  WriteSFX(container.PartNames(), stubName, outputName,
           [&](std::ostream& out) { container.SaveToStream(out); });
}

void MakeSFX(TVSContainer& container, const std::string& stubName,
             const std::string& outputName) {
  CheckStubName(stubName);
  std::vector<std::string> parts;
  if (!container.InMemory()) parts = container.PageFile().PhysicalFile().PartNames();
  WriteSFX(parts, stubName, outputName, [&](std::ostream& out) { container.SaveToStream(out); });
}

}  // namespace dbengine
