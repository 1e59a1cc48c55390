/*
 * Implements the base hash behaviour shared by every digest class. The class-level Calc helpers
 * create a hash from its THashClass, run Init, Calc and Done, and format the digest. Init and Done
 * end in hooks: the start hook hands the fresh starting state to a chained TMAC, and the finish
 * hook lets a TMAC finish the digest or has any other chained coder scramble it. As a TProtection,
 * a hash also codes buffers. It XORs data with a key stream of repeated digests, or replaces the
 * data with digests when scrambling or wiping.
 */
#include "dbengine/storage/cipher/Hash.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dbengine/storage/cipher/Mac.h"
#include "dbengine/storage/cipher/StringFormat.h"

namespace dbengine {

namespace {

// The base class entry reports a digest size of 0.
const THashClassInfo kHashClass = {"THash", CreateHash<THash>, [] { return int32_t(0); },
                                   [] { return GetTestVector(); }};

}  // namespace

THashClass THash::ClassType() {
  return &kHashClass;
}

THash::~THash() = default;

void THash::Wipe(void* Data, size_t Size) {
  explicit_bzero(Data, Size);
}

void THash::Init() {
  ProtectionInit();
}
void THash::Calc(const void*, int32_t) {}
void THash::Done() {
  ProtectionDone();
}
const uint8_t* THash::DigestKey() const {
  return GetTestVector();
}

void THash::ProtectionInit() {
  // Only a TMAC gets the start hook; any other chained coder acts only at Done.
  if (auto* mac = dynamic_cast<TMAC*>(GetProtection().get())) mac->Init(*this);
}

void THash::ProtectionDone() {
  const auto& protection = GetProtection();
  if (!protection) return;
  // A TMAC finishes the digest itself; any other chained coder scrambles the DigestKeySize digest
  // bytes in place.
  if (auto* mac = dynamic_cast<TMAC*>(protection.get()))
    mac->Done(*this);
  else
    protection->CodeBuffer(MutableDigest(), DigestKeySize(), paScramble);
}

AnsiString THash::DigestStr(int32_t Format) const {
  return StrToFormat(reinterpret_cast<const char*>(DigestKey()), DigestKeySize(), Format);
}

AnsiString THash::CalcBuffer(THashClass Class, const void* Buffer, int32_t BufferSize,
                             std::shared_ptr<TProtection> AProtection, int32_t Format) {
  // The shared_ptr owns the hash and frees it when the function returns, after the digest has been
  // formatted.
  std::shared_ptr<THash> hash = Class->Create(std::move(AProtection));
  hash->Init();
  hash->Calc(Buffer, BufferSize);
  hash->Done();
  return hash->DigestStr(Format);
}

AnsiString THash::CalcString(THashClass Class, const AnsiString& Data,
                             std::shared_ptr<TProtection> AProtection, int32_t Format) {
  return CalcBuffer(Class, Data.data(), int32_t(Data.size()), std::move(AProtection), Format);
}

AnsiString THash::CalcStream(THashClass Class, platform::TStream* Stream, int64_t StreamSize,
                             std::shared_ptr<TProtection> AProtection, int32_t Format) {
  std::shared_ptr<THash> hash = Class->Create(std::move(AProtection));
  hash->Init();
  // A null stream hashes nothing, so the result is the digest of the empty message. Dest is null,
  // so pieces are only read and never written back.
  if (Stream)
    CodeStreamPieces(hash.get(), Stream, nullptr, StreamSize,
                     [&](uint8_t* piece, int32_t size) { hash->Calc(piece, size); });
  hash->Done();
  return hash->DigestStr(Format);
}

AnsiString THash::CalcFile(THashClass Class, const AnsiString& FileName,
                           std::shared_ptr<TProtection> AProtection, int32_t Format) {
  platform::TFileStream stream(FileName, platform::fmOpenRead | platform::fmShareDenyNone);
  // A size of -1 makes CodeStreamPieces rewind the stream and hash all of it.
  return CalcStream(Class, &stream, -1, std::move(AProtection), Format);
}

bool THash::SelfTest(THashClass Class) {
  // Hashes 32 raw bytes from GetTestVector and compares them byte for byte with the class's stored
  // vector. The size check comes first, so memcmp never reads past either buffer.
  AnsiString digest = CalcBuffer(Class, GetTestVector(), 32, nullptr, fmtCOPY);
  int32_t size = Class->DigestKeySize();
  return InitTestIsOk() && digest.size() == size_t(size) &&
         std::memcmp(digest.data(), Class->TestVector(), size_t(size)) == 0;
}

void THash::CodeInit(TPAction Action) {
  // Init resets the state, so encode and decode that start alike produce the same key stream. For
  // paWipe the starting digest is also XORed with random bytes from RndTimeSeed.
  Init();
  if (Action == paWipe) RndXORBuffer(RndTimeSeed(), MutableDigest(), DigestKeySize());
  TProtection::CodeInit(Action);
}

void THash::CodeDone(TPAction Action) {
  TProtection::CodeDone(Action);
  // Only paCalc finishes the digest for reading; every other action re-Inits, so the digest keeps
  // no key stream state.
  if (Action == paCalc)
    Done();
  else
    Init();
}

void THash::CodeBuf(void* Buffer, int32_t BufferSize, TPAction Action) {
  // The chained coder runs before this hash for every action but paDecode, and after it for
  // paDecode, so decoding undoes the chain in reverse order.
  if (Action != paDecode) TProtection::CodeBuf(Buffer, BufferSize, Action);
  const int32_t digestSize = DigestKeySize();
  if (Actions.Contains(Action) && Buffer) {
    auto data = static_cast<uint8_t*>(Buffer);
    if (Action == paCalc) {
      Calc(Buffer, BufferSize);
    } else if (digestSize > 0) {
      // Sized from the digest: a class may have a digest of any length.
      std::vector<uint8_t> own(static_cast<size_t>(digestSize));
      // Blocks are digestSize bytes long, and the last block may be shorter and use only its first
      // n bytes. For example, digestSize 16 and BufferSize 40 give blocks at 0, 16 and 32 of 16,
      // 16 and 8 bytes.
      for (int32_t pos = 0; pos < BufferSize; pos += digestSize) {
        int32_t n = std::min(digestSize, BufferSize - pos);
        // Scramble and wipe overwrite each block with a digest of all data fed so far, since Done
        // does not reset the state.
        if (Action == paScramble || Action == paWipe) {
          Calc(data + pos, n);
          Done();
          std::memcpy(data + pos, DigestKey(), size_t(n));
        } else {
          // The hash digests its own digest; a copy keeps the input apart
          // from the state it changes.
          std::memcpy(own.data(), DigestKey(), own.size());
          // Encode and decode both take this branch. Each block is XORed with the next digest in a
          // chain of digests of digests, so the same starting state decodes what it encoded.
          Calc(own.data(), digestSize);
          Done();
          const uint8_t* key = DigestKey();
          for (int32_t i = 0; i < n; ++i) data[pos + i] ^= key[i];
        }
      }
      // own held key stream bytes and is cleared before the vector frees it.
      Wipe(own.data(), own.size());
    }
  }
  if (Action == paDecode) TProtection::CodeBuf(Buffer, BufferSize, Action);
}

}  // namespace dbengine
