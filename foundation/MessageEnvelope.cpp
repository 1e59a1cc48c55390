#include "foundation/MessageEnvelope.h"

#include <zlib.h>

#include <cstring>
#include <limits>

#include "foundation/AnsiText.h"
#include "foundation/GetDravikHinstace.h"
#include "foundation/LinkSettings.h"

namespace VORLIB {

bool TVORZip::DeflateEnvelope(TMemoryStream* source, TStream* dest, int level) {
  if (!source || !dest) return false;
  source->SetPosition(0);
  dest->SetPosition(0);
  std::int64_t n = source->Size();
  if (n > std::numeric_limits<std::int32_t>::max()) return false;

  uLongf packedSize = compressBound(static_cast<uLong>(n));
  const auto* plain = reinterpret_cast<const Bytef*>(n ? source->Memory() : "");
  // "%010ld" of the 32-bit length.
  char header[kEnvelopeHeaderSize];
  std::uint32_t left = static_cast<std::uint32_t>(n);
  for (int i = kEnvelopeHeaderSize - 1; i >= 0; --i, left /= 10)
    header[i] = static_cast<char>('0' + left % 10);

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

bool InflateEnvelope(TMemoryStream* source, TMemoryStream* dest) {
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

  TMemoryStream plain;
  plain.SetSize(m);
  uLongf produced = static_cast<uLongf>(m);
  unsigned char spare = 0;
  int rc = uncompress(m ? reinterpret_cast<Bytef*>(plain.Memory()) : &spare, &produced,
                      reinterpret_cast<const Bytef*>(source->Memory()) + kEnvelopeHeaderSize,
                      static_cast<uLong>(size - kEnvelopeHeaderSize));
  if (rc == Z_OK) {
    plain.SetSize(static_cast<std::int64_t>(produced));
    if (dest->Size() <= plain.Size()) {
      dest->Swap(plain);  // dest is fully overwritten: hand over the buffer instead of copying
    } else {
      dest->SetPosition(0);
      dest->WriteBuffer(plain.Memory(), plain.Size());
    }
  }
  source->SetPosition(0);
  dest->SetPosition(0);
  return rc == Z_OK;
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

void DecompressStream(platform::TMemoryStream* s) {
  if (!s) return;
  s->SetPosition(0);
  platform::TMemoryStream plain;
  bool ok = VORLIB::InflateEnvelope(s, &plain);
  s->Clear();
  if (ok) s->Swap(plain);
  s->SetPosition(0);
}

}  // namespace foundation
