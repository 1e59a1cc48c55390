#pragma once
// The envelope in which every message crosses the network, and in which the
// tree-index files and node icons are stored: the plain length as exactly ten
// ASCII digits (zero-padded), then one zlib stream of the plain bytes.
//
// The reader trusts nothing of what it reads: the header must be ten digits,
// the announced length may not exceed EnvelopeMaxSize() (LinkSettings.h), and
// the zlib stream must inflate completely into it. Bytes after the end of
// the zlib stream are ignored.
//
// Thread-safety: the routines keep no state; the streams belong to the caller.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/Streams.h"

namespace VORLIB {

using platform::TMemoryStream;
using platform::TStream;

// Length of the header in bytes.
inline constexpr int kEnvelopeHeaderSize = 10;
// Writes the header of a message of plainSize bytes at `at`.
void WriteEnvelopeHeader(char* at, std::uint32_t plainSize);

class TVORZip {
 public:
  TVORZip() = default;

  // Writes the envelope of the whole source (whatever its position) into
  // dest: the header at dest's position 0, the zlib stream at its end; the
  // caller passes an empty dest. Both positions are 0 afterwards. False, with
  // dest unchanged, for a null stream, a failed compression or a source of
  // 2^31 bytes or more (the header holds a 32-bit length).
  bool DeflateEnvelope(TMemoryStream* source, TStream* dest, int level);

  // 0 and 1 are kept; any other value shows an error box and changes nothing.
  // The envelope does not depend on it.
  void SetSignatureMode(int mode);
  int SignatureMode() const { return signatureMode_; }

 private:
  int signatureMode_ = 0;
};

// True for the signature modes 0 and 1; any other value shows the error box
// (the envelope writer and the zip reader accept the same two).
bool IsValidSignatureMode(int mode);

// How the buffer of the plain bytes is taken while an envelope inflates.
enum class TPlainBuffer {
  // Small at first, doubled as the stream really yields bytes, never beyond
  // the announced size: a header that announces much for a short stream
  // costs no memory.
  Growing,
  // Taken once at the announced size, so the bytes are never copied as they
  // grow (pages nothing fills are never touched): for a caller that has
  // already bounded what the header may announce (the server's inflate
  // budget).
  Announced,
};

// Writes the plain bytes of the envelope held in source into dest from its
// position 0; true on success. On refusal dest is left as it was. Both
// positions are 0 afterwards. Either buffer gives the same answer and bytes.
bool InflateEnvelope(TMemoryStream* source, TMemoryStream* dest,
                     TPlainBuffer buffer = TPlainBuffer::Growing);

}  // namespace VORLIB

namespace foundation {

// Replaces all bytes of s by their envelope at level 1; s is left empty when
// compression fails. The position is 0 afterwards.
void CompressStream(platform::TMemoryStream* s);
// The envelope at level 1 of the parts' bytes taken one after another as
// one message, written into out after `headroom` bytes that the caller fills
// (a frame's header): out holds exactly those and the envelope. The parts
// are read where they are, never copied together. False, with out empty,
// when the bytes come to 2^31 or more or compression fails.
bool EnvelopeOfParts(std::span<const std::string_view> parts, std::string& out,
                     std::size_t headroom = 0);
// A part of messages packed once for the many envelopes that carry it (a
// node's body that many replies send): its plain length (8 bytes) and
// Adler-32 (4 bytes), little-endian, then its raw deflate blocks at level 1,
// compressed from an empty window, not final, ending on a byte boundary.
// False, with packed empty, when compression fails or the part comes to
// 2^31 bytes or more.
bool PackPart(std::string_view plain, std::string& packed);
// The plain length of a part PackPart packed; 0 for a malformed one.
std::uint64_t PackedPlainSize(std::string_view packed);
// The envelope of head, the packed part's plain bytes and tail taken one
// after another as one message, written into out after `headroom` bytes
// (as EnvelopeOfParts): one zlib stream, as any reader inflates it, made of
// head and tail as stored blocks and the part's blocks as they are, so that
// nothing is compressed again. False, with out empty, for a malformed part
// or when the bytes come to 2^31 or more.
bool EnvelopeAroundPacked(std::string_view head, std::string_view packed, std::string_view tail,
                          std::string& out, std::size_t headroom = 0);
// Replaces the envelope held in s by its plain bytes; s is left empty when
// the envelope is refused. The position is 0 afterwards.
void DecompressStream(platform::TMemoryStream* s,
                      VORLIB::TPlainBuffer buffer = VORLIB::TPlainBuffer::Growing);

}  // namespace foundation
