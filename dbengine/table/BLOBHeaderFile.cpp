#include "dbengine/table/BLOBHeaderFile.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dbengine/storage/cipher/Crc.h"
#include "dbengine/storage/compression/Etblcompress.h"
#include "platform/Adler32.h"
#include "dbengine/table/BLOBHeaders.h"

namespace dbengine {
namespace {

// Deflate restores at most 1032 bytes per stored byte; an image size beyond
// that cannot come from the compressed bytes that follow it.
constexpr int64_t kMaxDeflateRatio = 1032;

void PutInt32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(v) >> (8 * i));
}

int32_t GetInt32(const uint8_t* p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= uint32_t(p[i]) << (8 * i);
  return int32_t(u);
}

// The log reach after the image: magic, int64 log size, the check value the
// log ends with, CRC-32 of what comes before it; earlier builds' record has
// no check value of the log.
constexpr char kReachMagic[4] = {'Q', 'B', 'L', 'S'};
constexpr char kOldReachMagic[4] = {'Q', 'B', 'L', 'R'};
constexpr size_t kReachSize = kBLOBLogReachSize;
constexpr size_t kReachCheckedBytes = 16;
constexpr size_t kOldReachCheckedBytes = 12;

int64_t GetInt64(const uint8_t* p) {
  return int64_t(uint32_t(GetInt32(p))) | int64_t(uint64_t(uint32_t(GetInt32(p + 4))) << 32);
}

// The reach a record of its kind holds at p; Size -1 when the bytes are none.
TvzBLOBLogReach ParseReach(const uint8_t* p, const char (&magic)[4], size_t checked) {
  TvzBLOBLogReach reach;
  if (std::memcmp(p, magic, sizeof magic) != 0) return reach;
  if (uint32_t(GetInt32(p + checked)) != CRC32Of(p, checked)) return reach;
  const int64_t size = GetInt64(p + 4);
  if (size < 0) return reach;
  reach.Size = size;
  reach.Bytes = checked + 4;
  reach.Checked = checked == kReachCheckedBytes;
  if (reach.Checked) reach.LastCheck = uint32_t(GetInt32(p + 12));
  return reach;
}

// A .bif followed by a log reach says so in the header of its compressed
// stream: the FLEVEL bits of the zlib header's second byte (RFC 1950: the
// level the stream was made at, for information only; inflate ignores them)
// are 1, where every stream made at clFastest has 0. The reach can thus not
// be cut off whole unseen: a marked .bif without a reach is damaged.
constexpr int32_t kStreamFlagsAt = 5;  // after the image size and the zlib CMF
constexpr unsigned kReachFollowsLevel = 1;

unsigned StreamLevel(uint8_t flags) {
  return flags >> 6;
}

// The zlib header's second byte for the method byte cmf and level bits
// level, without a preset dictionary: its check makes cmf * 256 + it a
// multiple of 31.
uint8_t StreamFlags(uint8_t cmf, unsigned level) {
  const unsigned flags = level << 6;
  const unsigned rest = (cmf * 256u + flags) % 31u;
  return uint8_t(flags + (rest == 0 ? 0 : 31 - rest));
}

}  // namespace

TvzBLOBLogReach BLOBLogReachEndingAt(const uint8_t* end, size_t available) {
  if (available >= kReachSize) {
    const TvzBLOBLogReach reach = ParseReach(end - kReachSize, kReachMagic, kReachCheckedBytes);
    if (reach.Size >= 0) return reach;
  }
  if (available >= kBLOBOldLogReachSize)
    return ParseReach(end - kBLOBOldLogReachSize, kOldReachMagic, kOldReachCheckedBytes);
  return {};
}

uint32_t BLOBHeaderLogLastCheck(const uint8_t* log, size_t size) {
  return size < 4 ? 0 : uint32_t(GetInt32(log + size - 4));
}

platform::AnsiString BLOBHeaderShadowName(const platform::AnsiString& tableName) {
  return tableName + ".bij";
}

std::vector<uint8_t> EncodeBLOBHeaderFile(const std::vector<uint8_t>& image) {
  char* packed = nullptr;
  int packedSize = 0;
  if (!vzCompressBuffer(reinterpret_cast<const char*>(image.data()), int(image.size()), packed,
                        packedSize, clFastest))
    throw platform::Exception(
        "Error in TVizuDataManager.SaveBLOBHeadersToDisk - compressing error, size = " +
        std::to_string(image.size()));
  std::vector<uint8_t> bytes(size_t(packedSize) + 4);
  PutInt32(bytes.data(), int32_t(image.size()));
  std::memcpy(bytes.data() + 4, packed, size_t(packedSize));
  std::free(packed);
  return bytes;
}

namespace {

// The pieces in which a .bif is read and its image handed on: large enough
// that a read or an inflate call costs little per byte, small enough to stay
// in the processor's cache beside what the image is parsed into.
constexpr size_t kReadPiece = size_t{256} << 10;
constexpr size_t kImagePiece = size_t{256} << 10;

// A zlib stream: a two-byte header, the deflate data, the Adler-32 of what
// it restores (most significant byte first).
constexpr size_t kZlibHeaderSize = 2;
constexpr size_t kZlibTrailerSize = 4;

// Whether a zlib header is one inflate takes without a preset dictionary:
// deflate with a window of at most 32 KiB and a header check that holds.
bool UsableZlibHeader(const uint8_t* h) {
  const unsigned cmf = h[0], flg = h[1];
  const bool presetDictionary = (flg & 0x20) != 0;
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0 && !presetDictionary;
}

// Inflates the zlib stream (the clFastest form) that follows the image size.
// Whole when the stream ends, checks out and gives exactly imageSize bytes;
// bytes after its end are not read. The deflate data is inflated raw and
// its check taken by platform::Adler32, as zlib would take it.
bool InflateImage(int64_t packedSize, const TvzBLOBFileReader& read, int64_t imageSize,
                  TvzBLOBImageSink& sink, int64_t& after) {
  if (packedSize < int64_t(kZlibHeaderSize)) return false;
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  struct TEnd {
    z_stream& Stream;
    ~TEnd() { inflateEnd(&Stream); }
  } end{z};
  std::unique_ptr<uint8_t[]> in(new uint8_t[kReadPiece]);
  std::unique_ptr<uint8_t[]> out(new uint8_t[kImagePiece]);
  int64_t unread = packedSize;
  int64_t produced = 0;
  uint32_t adler = 1;
  {
    const size_t piece = size_t(std::min<int64_t>(unread, int64_t(kReadPiece)));
    read(in.get(), piece);
    unread -= int64_t(piece);
    if (!UsableZlibHeader(in.get())) return false;
    z.next_in = in.get() + kZlibHeaderSize;
    z.avail_in = uInt(piece - kZlibHeaderSize);
  }
  for (;;) {
    if (z.avail_in == 0 && unread > 0) {
      const size_t piece = size_t(std::min<int64_t>(unread, int64_t(kReadPiece)));
      read(in.get(), piece);
      unread -= int64_t(piece);
      z.next_in = in.get();
      z.avail_in = uInt(piece);
    }
    z.next_out = out.get();
    z.avail_out = uInt(kImagePiece);
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
    const size_t got = kImagePiece - z.avail_out;
    // An image that restores to more than its size is damaged; its surplus
    // is never handed on.
    if (int64_t(got) > imageSize - produced) return false;
    produced += int64_t(got);
    adler = platform::Adler32(adler, out.get(), got);
    if (got > 0 && !sink.Take(out.get(), got)) return false;
    if (rc == Z_STREAM_END) {
      // The check follows the data: what input is left, then the file.
      uint8_t trailer[kZlibTrailerSize];
      const size_t held = std::min<size_t>(z.avail_in, kZlibTrailerSize);
      std::memcpy(trailer, z.next_in, held);
      const size_t missing = kZlibTrailerSize - held;
      if (int64_t(missing) > unread) return false;
      if (missing > 0) read(trailer + held, missing);
      after = int64_t(z.avail_in - held) + (unread - int64_t(missing));
      const uint32_t stored = uint32_t(trailer[0]) << 24 | uint32_t(trailer[1]) << 16 |
                              uint32_t(trailer[2]) << 8 | uint32_t(trailer[3]);
      return stored == adler && produced == imageSize;
    }
    // No progress although there is room: the stream needs input, and there
    // is none left - it is cut short.
    if (rc == Z_BUF_ERROR && (z.avail_in > 0 || unread == 0)) return false;
  }
}

}  // namespace

bool DecodeBLOBHeaderFile(int64_t fileSize, const TvzBLOBFileReader& read, bool raw,
                          TvzBLOBImageSink& sink, int64_t* after) {
  int64_t ignored = 0;
  int64_t& rest = after ? *after : ignored;
  rest = 0;
  if (raw) {
    if (fileSize < kBLOBFileHeaderSize || !sink.Begin(fileSize)) return false;
    std::unique_ptr<uint8_t[]> piece(new uint8_t[kReadPiece]);
    for (int64_t left = fileSize; left > 0;) {
      const size_t n = size_t(std::min<int64_t>(left, int64_t(kReadPiece)));
      read(piece.get(), n);
      left -= int64_t(n);
      if (!sink.Take(piece.get(), n)) return false;
    }
    return true;
  }
  if (fileSize < 5) return false;
  uint8_t size[4];
  read(size, 4);
  const int32_t imageSize = GetInt32(size);
  const int64_t packedSize = fileSize - 4;
  if (imageSize < kBLOBFileHeaderSize || imageSize > packedSize * kMaxDeflateRatio + 64)
    return false;
  if (!sink.Begin(imageSize)) return false;
  return InflateImage(packedSize, read, imageSize, sink, rest);
}

bool DecodeBLOBHeaderFile(const std::vector<uint8_t>& bytes, bool raw, TvzBLOBImageSink& sink) {
  size_t at = 0;
  const TvzBLOBFileReader read = [&](uint8_t* into, size_t size) {
    if (size > bytes.size() - at)
      throw platform::Exception("DecodeBLOBHeaderFile - read past the bytes");
    std::memcpy(into, bytes.data() + at, size);
    at += size;
  };
  return DecodeBLOBHeaderFile(int64_t(bytes.size()), read, raw, sink);
}

void TvzBLOBHeaderFile::SetShadow(TAbstractPlainFileSystem* store,
                                  const platform::AnsiString& shadowName) {
  FStore = store;
  FShadowName = shadowName;
}

bool TvzBLOBHeaderFile::HasShadow() const {
  return FStore && FStore->FileExists(FShadowName);
}

void TvzBLOBHeaderFile::WriteWhole(TAbstractFile& file, const std::vector<uint8_t>& bytes) {
  file.SetPosition(0);
  file.WriteBuffer(bytes.data(), int32_t(bytes.size()));
  // Cut after writing: a shorter new image never leaves a cut old one behind.
  if (file.GetSize() != int32_t(bytes.size())) file.SetSize(int32_t(bytes.size()));
  file.FlushBuffers();
}

std::vector<uint8_t> TvzBLOBHeaderFile::ReadWhole(TAbstractFile& file) {
  std::vector<uint8_t> bytes(size_t(file.GetSize()));
  file.SetPosition(0);
  if (!bytes.empty()) file.ReadBuffer(bytes.data(), int32_t(bytes.size()));
  return bytes;
}

void TvzBLOBHeaderFile::Write(const std::vector<uint8_t>& bytes) {
  if (FStore) {
    TAbstractFile* shadow = FStore->OpenFile(FShadowName, true, false, false);
    try {
      WriteWhole(*shadow, bytes);
    } catch (...) {
      FStore->CloseFile(shadow);
      throw;
    }
    FStore->CloseFile(shadow);
  }
  WriteWhole(*FFile, bytes);
  if (FStore) FStore->DeleteFile(FShadowName);
}

int64_t TvzBLOBHeaderFile::RecordsFrom(int64_t end, int64_t floor, TvzBLOBLogReach& last) {
  TAbstractFile& file = *FFile;
  last = {};
  while (end > floor) {
    const size_t tail = size_t(std::min<int64_t>(end - floor, int64_t(kReachSize)));
    uint8_t bytes[kReachSize];
    file.SetPosition(int32_t(end - int64_t(tail)));
    file.ReadBuffer(bytes, int32_t(tail));
    const TvzBLOBLogReach reach = BLOBLogReachEndingAt(bytes + tail, tail);
    if (reach.Size < 0) break;
    if (last.Size < 0) last = reach;
    end -= int64_t(reach.Bytes);
  }
  return end;
}

int64_t TvzBLOBHeaderFile::ImageBytes(TvzBLOBLogReach& reach) {
  return RecordsFrom(FFile->GetSize(), 0, reach);
}

TvzBLOBLogReach TvzBLOBHeaderFile::LastLogReach() {
  TvzBLOBLogReach reach;
  ImageBytes(reach);
  return reach;
}

void TvzBLOBHeaderFile::WriteLogReach(int64_t logSize, uint32_t check, bool mark) {
  TvzBLOBLogReach reach;
  const int64_t at = ImageBytes(reach);
  if (mark && at > kStreamFlagsAt) {
    uint8_t header[2];
    FFile->SetPosition(kStreamFlagsAt - 1);
    FFile->ReadBuffer(header, 2);
    // Only a stream whose header marks nothing yet, as clFastest made it.
    if (StreamLevel(header[1]) == 0 && header[1] == StreamFlags(header[0], 0)) {
      const uint8_t marked = StreamFlags(header[0], kReachFollowsLevel);
      FFile->SetPosition(kStreamFlagsAt);
      FFile->WriteBuffer(&marked, 1);
    }
  }
  uint8_t bytes[kReachSize];
  std::memcpy(bytes, kReachMagic, sizeof kReachMagic);
  PutInt32(bytes + 4, int32_t(uint32_t(uint64_t(logSize))));
  PutInt32(bytes + 8, int32_t(uint32_t(uint64_t(logSize) >> 32)));
  PutInt32(bytes + 12, int32_t(check));
  PutInt32(bytes + kReachCheckedBytes, int32_t(CRC32Of(bytes, kReachCheckedBytes)));
  // An earlier build's shorter record is written over and outgrown, and
  // records left over before it go.
  FFile->SetPosition(int32_t(at));
  FFile->WriteBuffer(bytes, int32_t(kReachSize));
  if (FFile->GetSize() > at + int64_t(kReachSize))
    FFile->SetSize(int32_t(at + int64_t(kReachSize)));
}

bool TvzBLOBHeaderFile::DecodeFile(bool raw, TvzBLOBImageSink& sink) {
  TAbstractFile& file = *FFile;
  FReach = {};
  FReachProblem.clear();
  if (raw) {
    // A raw image has no end of its own: a reach, should one follow it,
    // is told by its record alone.
    TvzBLOBLogReach reach;
    const int64_t size = ImageBytes(reach);
    file.SetPosition(0);
    const TvzBLOBFileReader read = [&](uint8_t* into, size_t n) {
      file.ReadBuffer(into, int32_t(n));
    };
    if (!DecodeBLOBHeaderFile(size, read, true, sink)) return false;
    FReach = reach;
    return true;
  }
  const int64_t size = file.GetSize();
  file.SetPosition(0);
  const TvzBLOBFileReader read = [&](uint8_t* into, size_t n) {
    file.ReadBuffer(into, int32_t(n));
  };
  int64_t after = 0;
  if (!DecodeBLOBHeaderFile(size, read, false, sink, &after)) return false;
  // What follows the image is nothing, or a whole reach record of either
  // kind; anything else is a damaged or cut record, and without it the log
  // would be taken as it is, however much of it is lost.
  if (after == 0) {
    // Unless the stream's header says a reach follows: then it was cut off
    // whole, and the log would be taken as it is.
    uint8_t flags = 0;
    file.SetPosition(kStreamFlagsAt);
    file.ReadBuffer(&flags, 1);
    if (StreamLevel(flags) == kReachFollowsLevel)
      FReachProblem =
          "its image is marked as followed by a record of the header log's reach, but nothing "
          "follows it";
    return true;
  }
  const std::string said = "its last " + std::to_string(after) + " bytes, after its image, ";
  TvzBLOBLogReach reach;
  if (RecordsFrom(size, size - after, reach) == size - after)
    FReach = reach;
  else if (after == int64_t(kReachSize) || after == int64_t(kBLOBOldLogReachSize))
    FReachProblem = said + "are a damaged record of the header log's reach";
  else
    FReachProblem = said + "are no record of the header log's reach";
  return true;
}

std::vector<uint8_t> TvzBLOBHeaderFile::ReadShadow() {
  if (!HasShadow()) return {};
  TAbstractFile* shadow = FStore->OpenFile(FShadowName, false, false, true);
  std::vector<uint8_t> bytes;
  try {
    bytes = ReadWhole(*shadow);
  } catch (...) {
    FStore->CloseFile(shadow);
    throw;
  }
  FStore->CloseFile(shadow);
  return bytes;
}

void TvzBLOBHeaderFile::DeleteShadow() {
  if (HasShadow()) FStore->DeleteFile(FShadowName);
}

}  // namespace dbengine
