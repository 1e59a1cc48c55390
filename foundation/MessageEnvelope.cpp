#include "foundation/MessageEnvelope.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "foundation/AnsiText.h"
#include "platform/Adler32.h"
#include "foundation/GetDravikHinstace.h"
#include "foundation/LinkSettings.h"

namespace VORLIB {

void WriteEnvelopeHeader(char* at, std::uint32_t plainSize) {
  // "%010ld" of the 32-bit length.
  for (int i = kEnvelopeHeaderSize - 1; i >= 0; --i, plainSize /= 10)
    at[i] = static_cast<char>('0' + plainSize % 10);
}

bool TVORZip::DeflateEnvelope(TMemoryStream* source, TStream* dest, int level) {
  if (!source || !dest) return false;
  source->SetPosition(0);
  dest->SetPosition(0);
  std::int64_t n = source->Size();
  if (n > std::numeric_limits<std::int32_t>::max()) return false;

  uLongf packedSize = compressBound(static_cast<uLong>(n));
  const auto* plain = reinterpret_cast<const Bytef*>(n ? source->Memory() : "");
  char header[kEnvelopeHeaderSize];
  WriteEnvelopeHeader(header, static_cast<std::uint32_t>(n));

  auto* memDest = dynamic_cast<TMemoryStream*>(dest);
  if (memDest && memDest->Size() == 0) {
    // Compress straight into the destination's memory.
    memDest->SetSize(kEnvelopeHeaderSize + static_cast<std::int64_t>(packedSize));
    int rc = compress2(reinterpret_cast<Bytef*>(memDest->Memory()) + kEnvelopeHeaderSize,
                       &packedSize, plain, static_cast<uLong>(n), level);
    if (rc != Z_OK) {
      memDest->SetSize(0);
      source->SetPosition(0);
      return false;
    }
    std::memcpy(memDest->Memory(), header, kEnvelopeHeaderSize);
    memDest->SetSize(kEnvelopeHeaderSize + static_cast<std::int64_t>(packedSize));
  } else {
    TMemoryStream packed;
    packed.SetSize(static_cast<std::int64_t>(packedSize));
    int rc = compress2(reinterpret_cast<Bytef*>(packed.Memory()), &packedSize, plain,
                       static_cast<uLong>(n), level);
    if (rc != Z_OK) {
      source->SetPosition(0);
      dest->SetPosition(0);
      return false;
    }
    dest->WriteBuffer(header, kEnvelopeHeaderSize);
    dest->Seek(0, platform::soEnd);
    dest->WriteBuffer(packed.Memory(), static_cast<std::int64_t>(packedSize));
  }
  source->SetPosition(0);
  dest->SetPosition(0);
  return true;
}

bool IsValidSignatureMode(int mode) {
  if (mode == 0 || mode == 1) return true;
  static const platform::AnsiString text = foundation::Ansi("标志只能为0或者1。");
  static const platform::AnsiString caption = foundation::Ansi("错误");
  foundation::ShowMessageBox(foundation::MainWindow(), text, caption, platform::MB_ICONERROR);
  return false;
}

void TVORZip::SetSignatureMode(int mode) {
  if (IsValidSignatureMode(mode)) signatureMode_ = mode;
}

namespace {

// Inflates one zlib stream of `inSize` bytes into out, which must come to
// exactly `expected` bytes; bytes after the end of the stream are ignored.
// The buffer has room for one byte more than `expected`, which tells a
// longer stream; it is taken at once or grown (TPlainBuffer).
bool InflateExactly(const Bytef* in, std::int64_t inSize, std::int64_t expected,
                    TPlainBuffer buffer, TMemoryStream& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  constexpr std::int64_t kFirstBuffer = 64 * 1024;
  std::int64_t room =
      (buffer == TPlainBuffer::Announced
           ? expected
           : std::min<std::int64_t>(expected, std::max(kFirstBuffer, inSize * 4))) +
      1;
  out.SetSize(room);
  std::int64_t produced = 0, consumed = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (produced == room) {
      if (room > expected) break;  // one byte more than announced
      room = std::min(expected, room * 2) + 1;
      out.SetSize(room);
    }
    const auto inChunk = static_cast<uInt>(std::min<std::int64_t>(inSize - consumed, 1 << 30));
    const auto outChunk = static_cast<uInt>(std::min<std::int64_t>(room - produced, 1 << 30));
    z.next_in = const_cast<Bytef*>(in + consumed);
    z.avail_in = inChunk;
    z.next_out = reinterpret_cast<Bytef*>(out.Memory()) + produced;
    z.avail_out = outChunk;
    rc = inflate(&z, Z_NO_FLUSH);
    consumed += inChunk - z.avail_in;
    produced += outChunk - z.avail_out;
    // No progress possible: the stream was cut short.
    if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_in == 0 && consumed == inSize && z.avail_out != 0))
      break;
  }
  inflateEnd(&z);
  out.SetSize(produced);
  return rc == Z_STREAM_END && produced == expected;
}

}  // namespace

bool InflateEnvelope(TMemoryStream* source, TMemoryStream* dest, TPlainBuffer buffer) {
  if (!source || !dest) return false;
  source->SetPosition(0);
  dest->SetPosition(0);
  std::int64_t size = source->Size();
  // The header comes from the peer: only ten decimal digits are a length,
  // and no length beyond the configured limit is believed.
  bool ok = size >= kEnvelopeHeaderSize;
  std::int64_t m = 0;
  for (int i = 0; ok && i < kEnvelopeHeaderSize; ++i) {
    char c = source->Memory()[i];
    ok = c >= '0' && c <= '9';
    m = m * 10 + (c - '0');
  }
  if (!ok || m > foundation::EnvelopeMaxSize()) {
    source->SetPosition(0);
    return false;
  }

  // The header only says what to expect: the plain bytes must be exactly
  // that many (the buffer grows with what the stream really yields, unless
  // the caller bounded the announced size already).
  TMemoryStream plain;
  const bool ok2 = InflateExactly(reinterpret_cast<const Bytef*>(source->Memory()) +
                                      kEnvelopeHeaderSize,
                                  size - kEnvelopeHeaderSize, m, buffer, plain);
  if (ok2) {
    if (dest->Size() <= plain.Size()) {
      dest->Swap(plain);  // dest is fully overwritten: hand over the buffer instead of copying
    } else {
      dest->SetPosition(0);
      dest->WriteBuffer(plain.Memory(), plain.Size());
    }
  }
  source->SetPosition(0);
  dest->SetPosition(0);
  return ok2;
}

}  // namespace VORLIB

namespace foundation {

void CompressStream(platform::TMemoryStream* s) {
  if (!s) return;
  platform::TMemoryStream plain;
  plain.Swap(*s);  // s is now empty, as the envelope's destination must be
  VORLIB::TVORZip zip;
  zip.SetSignatureMode(1);
  zip.DeflateEnvelope(&plain, s, 1);
  s->SetPosition(0);
}

bool EnvelopeOfParts(std::span<const std::string_view> parts, std::string& out,
                     std::size_t headroom) {
  out.clear();
  std::uint64_t total = 0;
  for (const std::string_view part : parts) total += part.size();
  if (total > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;
  z_stream z{};
  if (deflateInit(&z, 1) != Z_OK) return false;
  const std::size_t start = headroom + VORLIB::kEnvelopeHeaderSize;
  out.resize(start + deflateBound(&z, static_cast<uLong>(total)));
  VORLIB::WriteEnvelopeHeader(out.data() + headroom, static_cast<std::uint32_t>(total));
  z.next_out = reinterpret_cast<Bytef*>(out.data() + start);
  z.avail_out = static_cast<uInt>(out.size() - start);
  int rc = Z_OK;
  for (const std::string_view part : parts) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
    z.avail_in = static_cast<uInt>(part.size());
    // The bound leaves room for all: every part goes in whole in one call.
    while (rc == Z_OK && z.avail_in > 0) rc = deflate(&z, Z_NO_FLUSH);
  }
  if (rc == Z_OK) {
    z.next_in = nullptr;
    z.avail_in = 0;
    rc = deflate(&z, Z_FINISH);
  }
  const std::size_t produced = static_cast<std::size_t>(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) {
    out.clear();
    return false;
  }
  out.resize(start + produced);
  return true;
}

namespace {

constexpr std::size_t kPackedHeader = 12;  // plain length (8), Adler-32 (4)

void PutLittle(char* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i, value >>= 8) at[i] = static_cast<char>(value & 0xFF);
}

std::uint64_t GetLittle(const char* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

std::uint32_t AdlerOf(std::string_view bytes) { return platform::Adler32(1, bytes.data(), bytes.size()); }

// Appends bytes as stored deflate blocks (at most 65 535 bytes each); the
// last of them final when `final`. The output is on a byte boundary before
// and after. Nothing is appended for no bytes unless the block is final.
void AppendStored(std::string& out, std::string_view bytes, bool final) {
  constexpr std::size_t kMostStored = 65535;
  do {
    const std::size_t n = std::min(bytes.size(), kMostStored);
    const bool last = final && n == bytes.size();
    if (n == 0 && !last) return;
    out += static_cast<char>(last ? 1 : 0);  // BFINAL, BTYPE 00, padding
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out.append(bytes.data(), n);
    bytes.remove_prefix(n);
  } while (!bytes.empty());
}

}  // namespace

bool PackPart(std::string_view plain, std::string& packed) {
  packed.clear();
  if (plain.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
  z_stream z{};
  // Raw blocks: the envelope around them brings the zlib header and check.
  if (deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // The bound, and room for the flush's empty stored block.
  packed.resize(kPackedHeader + deflateBound(&z, static_cast<uLong>(plain.size())) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data() + kPackedHeader);
  z.avail_out = static_cast<uInt>(packed.size() - kPackedHeader);
  // A sync flush ends the blocks on a byte boundary without a final block.
  int rc = deflate(&z, Z_SYNC_FLUSH);
  const bool ok = rc == Z_OK && z.avail_in == 0 && z.avail_out > 0;
  const std::size_t produced = static_cast<std::size_t>(z.total_out);
  deflateEnd(&z);
  if (!ok) {
    packed.clear();
    return false;
  }
  packed.resize(kPackedHeader + produced);
  PutLittle(packed.data(), plain.size(), 8);
  PutLittle(packed.data() + 8, AdlerOf(plain), 4);
  return true;
}

std::uint64_t PackedPlainSize(std::string_view packed) {
  return packed.size() < kPackedHeader ? 0 : GetLittle(packed.data(), 8);
}

bool EnvelopeAroundPacked(std::string_view head, std::string_view packed, std::string_view tail,
                          std::string& out, std::size_t headroom) {
  out.clear();
  if (packed.size() < kPackedHeader) return false;
  const std::uint64_t partSize = GetLittle(packed.data(), 8);
  const std::uint64_t total = head.size() + partSize + tail.size();
  if (partSize > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) ||
      total > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    return false;
  const std::string_view blocks = packed.substr(kPackedHeader);
  // Five bytes of each stored block's header per 65 535 bytes, at least one.
  const auto storedCost = [](std::size_t n) { return n + 5 * (n / 65535 + 1); };
  out.reserve(headroom + VORLIB::kEnvelopeHeaderSize + 2 + storedCost(head.size()) +
              blocks.size() + storedCost(tail.size()) + 4);
  out.resize(headroom + VORLIB::kEnvelopeHeaderSize);
  VORLIB::WriteEnvelopeHeader(out.data() + headroom, static_cast<std::uint32_t>(total));
  // The zlib header of level 1 (as deflate writes it): deflate, 32 KiB window.
  out += '\x78';
  out += '\x01';
  AppendStored(out, head, false);
  out.append(blocks.data(), blocks.size());
  AppendStored(out, tail, true);
  uLong check = AdlerOf(head);
  check = adler32_combine(check, static_cast<uLong>(GetLittle(packed.data() + 8, 4)),
                          static_cast<z_off_t>(partSize));
  check = adler32_combine(check, AdlerOf(tail), static_cast<z_off_t>(tail.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((check >> shift) & 0xFF);
  return true;
}

void DecompressStream(platform::TMemoryStream* s, VORLIB::TPlainBuffer buffer) {
  if (!s) return;
  s->SetPosition(0);
  platform::TMemoryStream plain;
  bool ok = VORLIB::InflateEnvelope(s, &plain, buffer);
  s->Clear();
  if (ok) s->Swap(plain);
  s->SetPosition(0);
}

}  // namespace foundation
