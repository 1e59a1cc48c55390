// libFuzzer target for the container reader: images that may hold anything
// a damaged copy or a hostile sender gives, opened and read through the
// whole API as a library open does (header, free-space maps, directory,
// page maps, data pages), all in memory.
//
// Input: byte 0 picks the path.
//  - Low bit 0, a whole image: the rest of the input is the container file.
//    Bit 1 opens it with the password "pw" instead of none, bit 2 read-write
//    (which may mend the free-space maps) instead of read-only. Every file the
//    directory lists is opened and read (at most 1 MiB each); nothing may
//    crash, hang or trip a sanitizer.
//  - Low bit 1, a splice of a known image: bit 1 picks the encrypted image;
//    bytes 1-4 give the place (modulo the image size), byte 5 the count
//    (1-256 bytes, or a whole page when 0), bits 2-3 of byte 0 whether the
//    bytes are cut out, inserted as zeros, inserted as a copy of the bytes
//    before the place, or inserted from the rest of the input. Each file
//    must then read back exactly as stored, or the open or the read must
//    fail as damage; anything else aborts.
//
// With CONTAINER_FUZZ_SEEDS=<folder> set, the binary writes a seed corpus
// there (both images whole, and a splice of each kind) and exits
// (scripts/fuzz.sh does this before each run).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/storage/container/DirectoryElement.h"
#include "dbengine/storage/container/MemoryEnv.h"
#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/PasswordHeader.h"
#include "dbengine/storage/container/VSContainer.h"

using namespace dbengine;

namespace {

constexpr int32_t kPage = 544;
constexpr int32_t kReadLimit = 1 << 20;
const char* const kName = "f.QLRY";

struct StoredFile {
  const char* path;
  size_t size;
};
const StoredFile kFiles[] = {{"a", 1300}, {"b", 10}, {"dir/c", 600}, {"d", 0}, {"e", 1024},
                             {"f", 2000}};

std::vector<uint8_t> Content(size_t i) {
  std::vector<uint8_t> v(kFiles[i].size);
  uint32_t x = static_cast<uint32_t>(i + 1) * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

std::unique_ptr<TVSContainer> Open(TMemoryEnv& env, uint16_t mode, const std::string& password) {
  return std::make_unique<TVSContainer>(kName, mode, false, password, "", "", vsfsNone, kPage, 2,
                                        -1, &env);
}

std::vector<uint8_t> MakeImage(const std::string& password) {
  TMemoryEnv env;
  {
    auto c = Open(env, fmCreate, password);
    c->ForceDirectories("dir");
    for (size_t i = 0; i < std::size(kFiles); ++i) {
      const auto data = Content(i);
      const int32_t h = c->FileOpen(kFiles[i].path, fmCreate);
      if (h < 0 || c->FileWrite(h, data.data(), static_cast<int32_t>(data.size())) !=
                       static_cast<int32_t>(data.size())) {
        std::fprintf(stderr, "cannot build the image\n");
        std::abort();
      }
      c->FileClose(h);
    }
  }
  return env.Get(kName);
}

const std::vector<uint8_t>& Image(bool encrypted) {
  static const std::vector<uint8_t> plain = MakeImage("");
  static const std::vector<uint8_t> sealed = MakeImage("pw");
  return encrypted ? sealed : plain;
}

// Reads every file under `folder` (which ends in a separator), folders
// included, as far as the container lets it.
void ReadTree(TVSContainer& c, const std::string& folder, int depth) {
  if (depth > 8) return;
  TSearchRec rec;
  std::vector<std::string> files, folders;
  for (int32_t r = c.FindFirst(folder + "*", faDirectory, rec); r == 0; r = c.FindNext(rec)) {
    if (rec.Name == "." || rec.Name == "..") continue;
    ((rec.Attr & faDirectory) ? folders : files).push_back(rec.Name);
    if (files.size() + folders.size() > 64) break;
  }
  c.FindClose(rec);
  std::vector<uint8_t> buffer(64 * 1024);
  for (const auto& name : files) {
    try {
      const int32_t h = c.FileOpen(folder + name, 0);
      if (h < 0) continue;
      for (int32_t done = 0; done < kReadLimit;) {
        const int32_t got = c.FileRead(h, buffer.data(), static_cast<int32_t>(buffer.size()));
        if (got <= 0) break;
        done += got;
      }
      c.FileClose(h);
    } catch (const platform::Exception&) {
    }
  }
  for (const auto& name : folders) ReadTree(c, folder + name + "/", depth + 1);
}

void ReadWhole(const uint8_t* data, size_t size, uint8_t flags) {
  TMemoryEnv env;
  env.Put(kName, std::vector<uint8_t>(data, data + size));
  try {
    auto c = Open(env, (flags & 4) ? 34 : 64, (flags & 2) ? "pw" : "");
    ReadTree(*c, "/", 0);
  } catch (const platform::Exception&) {
  }
}

void Splice(const uint8_t* data, size_t size, uint8_t flags) {
  if (size < 6) return;
  const bool encrypted = flags & 2;
  const auto& good = Image(encrypted);
  const size_t at = (data[1] | data[2] << 8 | data[3] << 16 | size_t{data[4]} << 24) % (good.size() + 1);
  const size_t count = data[5] ? data[5] : kPage;
  std::vector<uint8_t> bytes = good;
  const auto pos = bytes.begin() + static_cast<long>(at);
  switch ((flags >> 2) & 3) {
    case 0:
      if (at + count > good.size()) return;
      bytes.erase(pos, pos + static_cast<long>(count));
      break;
    case 1:
      bytes.insert(pos, count, 0);
      break;
    case 2:
      if (at < count) return;
      bytes.insert(pos, good.begin() + static_cast<long>(at - count),
                   good.begin() + static_cast<long>(at));
      break;
    default:
      if (size == 6) return;
      bytes.insert(pos, data + 6, data + size);
      break;
  }
  TMemoryEnv env;
  env.Put(kName, std::move(bytes));
  std::unique_ptr<TVSContainer> c;
  try {
    c = Open(env, 64, encrypted ? "pw" : "");
  } catch (const platform::Exception&) {
    return;  // refused as damaged
  }
  for (size_t i = 0; i < std::size(kFiles); ++i) {
    const char* failure = nullptr;
    try {
      const int32_t h = c->FileOpen(kFiles[i].path, 0);
      if (h < 0) {
        failure = "is missing";
      } else {
        std::vector<uint8_t> out(static_cast<size_t>(std::min<int64_t>(c->FileGetSize(h), kReadLimit)));
        const int32_t got = c->FileRead(h, out.data(), static_cast<int32_t>(out.size()));
        c->FileClose(h);
        if (got != static_cast<int32_t>(out.size())) {
          if (c->LastError() >= 0) failure = "reads short without an error";
        } else if (out != Content(i)) {
          failure = "reads other bytes";
        }
      }
    } catch (const platform::Exception&) {
    }
    if (failure) {
      std::fprintf(stderr, "file %s %s (splice kind %d, %zu bytes at %zu)\n", kFiles[i].path,
                   failure, (flags >> 2) & 3, count, at);
      std::abort();
    }
  }
}

void WriteSeed(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream(folder + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteSeeds(const std::string& folder) {
  for (uint8_t encrypted : {0, 1}) {
    const auto& image = Image(encrypted);
    std::vector<uint8_t> whole{static_cast<uint8_t>(encrypted << 1)};
    whole.insert(whole.end(), image.begin(), image.end());
    WriteSeed(folder, std::string("whole-") + char('0' + encrypted), whole);
    for (uint8_t kind = 0; kind < 4; ++kind) {
      const uint32_t at = static_cast<uint32_t>(image.size() / 2 + kind * 37);
      std::vector<uint8_t> splice{static_cast<uint8_t>(1 | encrypted << 1 | kind << 2),
                                  static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8),
                                  static_cast<uint8_t>(at >> 16), static_cast<uint8_t>(at >> 24),
                                  4, 'x', 'y', 'z', 'w'};
      WriteSeed(folder, "splice-" + std::to_string(encrypted) + std::to_string(kind), splice);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetPasswordCheckDelay(0);
  if (const char* folder = std::getenv("CONTAINER_FUZZ_SEEDS")) {
    WriteSeeds(folder);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    Splice(data, size, data[0]);
  else
    ReadWhole(data + 1, size - 1, data[0]);
  return 0;
}
