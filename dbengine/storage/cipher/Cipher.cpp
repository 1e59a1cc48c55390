/*
 * Implements the chaining layer that every block cipher shares. A key comes from a password hashed
 * by InitKey or a raw key through Init; InitBegin wipes the old state and bounds the key size, and
 * InitEnd sets the initial vector FVector and copies it to the running feedback FFeedback, which
 * carries the chain from one coding call to the next. Buffers split into whole blocks (CodeBlocks)
 * and a tail (CodeTail), or run byte by byte in CFB and OFB; streams, files and strings all end in
 * InternalCodeBuffer. Done restarts the chain and leaves its final state in FBuffer, which CalcMAC
 * reads. The TProtection hooks restart the chain per action.
 */
#include "dbengine/storage/cipher/Cipher.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dbengine/storage/cipher/CipherRegistry.h"
#include "dbengine/storage/cipher/CoderUtil.h"
#include "dbengine/storage/cipher/StringFormat.h"

namespace dbengine {

std::atomic<bool> CheckCipherKeySize{false};

namespace {

// The base class entry has all sizes zero, so a bare TCipher has no block or key room; Create keys
// it only for a non-empty password.
const TCipherClassInfo kCipherClass = {
    "TCipher",
    [](const AnsiString& password, std::shared_ptr<TProtection> p) -> std::unique_ptr<TCipher> {
      auto cipher = std::make_unique<TCipher>(TCipher::ClassType(), std::move(p));
      if (!password.empty()) cipher->InitKey(password, nullptr);
      return cipher;
    },
    [](int32_t& b, int32_t& k, int32_t& u) { b = k = u = 0; }, [] { return GetTestVector(); }};

bool IsMacMode(TCipherMode m) {
  return m == cmCTSMAC || m == cmCBCMAC || m == cmCFBMAC;
}

void XorInto(uint8_t* d, const uint8_t* s, size_t n) {
  for (size_t i = 0; i < n; ++i) d[i] ^= s[i];
}

}  // namespace

TCipherClass TCipher::ClassType() {
  return &kCipherClass;
}

// Reads the key size from the class context without building an object.
int32_t TCipher::MaxKeySize(TCipherClass Class) {
  int32_t b, k, u;
  Class->GetContext(b, k, u);
  return k;
}

TCipher::TCipher(TCipherClass Class, std::shared_ptr<TProtection> AProtection)
    : TProtection(std::move(AProtection)), FClass(Class) {
  FHashClass = DefaultHashClass();
  // GetContext fills the block, key and key-schedule sizes that size the four areas below; Protect
  // then fills both vectors with ones and clears the flags.
  Class->GetContext(FBufSize, FKeySize, FUserSize);
  FBuffer.resize(size_t(FBufSize));
  FVector.resize(size_t(FBufSize));
  FFeedback.resize(size_t(FBufSize));
  FUser.resize(size_t(FUserSize));
  TCipher::Protect();
}

TCipher::~TCipher() {
  TCipher::Protect();
  FHash.reset();
}

// Indices outside 0..31 are ignored instead of shifting past the 32-bit word.
void TCipher::SetFlag(int32_t Index, bool Value) {
  if (Index < 0 || Index > 31) return;
  if (Value)
    FFlags |= 1u << Index;
  else
    FFlags &= ~(1u << Index);
}

void TCipher::Protect() {
  SetFlag(0, false);
  SetFlag(1, false);
  // Not only a wipe: without a given vector, InitEnd encodes this all-ones
  // block into the initial feedback, which stored files depend on.
  std::fill(FVector.begin(), FVector.end(), uint8_t(0xFF));
  std::fill(FFeedback.begin(), FFeedback.end(), uint8_t(0xFF));
  // explicit_bzero: the key schedule must not survive as a dead store.
  if (!FBuffer.empty()) explicit_bzero(FBuffer.data(), FBuffer.size());
  if (!FUser.empty()) explicit_bzero(FUser.data(), FUser.size());
}

void TCipher::InitBegin(int32_t& Size) {
  SetFlag(1, false);
  Protect();
  // A negative size counts as 0. A size above FKeySize either raises errInvalidKeySize, when
  // CheckCipherKeySize is on, or is cut: a 40-byte key with FKeySize 32 uses 32 bytes.
  if (Size < 0) Size = 0;
  if (Size > FKeySize) {
    if (CheckCipherKeySize) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "Length from Encryptionkey is invalid.\nKeysize for %s must be to %d-%d bytes",
                    ClassName(), 0, int(FKeySize));
      throw ECipherException(ECipherException::errInvalidKeySize, text);
    }
    Size = FKeySize;
  }
}

// Without IVector, the all-ones FVector left by Protect in InitBegin is encoded under the new key,
// so the start of the chain depends on the key alone. Flag 1 is set only after the feedback is in
// place.
void TCipher::InitEnd(const void* IVector) {
  if (IVector)
    std::memcpy(FVector.data(), IVector, FVector.size());
  else
    Encode(FVector.data());
  FFeedback = FVector;
  SetFlag(1, true);
}

std::shared_ptr<THash> TCipher::GetHash() {
  // The hash is built on first use; a null class falls back to the default.
  if (!FHash) FHash = (FHashClass ? FHashClass : DefaultHashClass())->Create(nullptr);
  return FHash;
}

void TCipher::SetHashClass(THashClass Value) {
  // Dropping the cached hash makes the next GetHash build one of the new class.
  if (Value == FHashClass) return;
  FHash.reset();
  FHashClass = Value ? Value : DefaultHashClass();
}

void TCipher::InitKey(const AnsiString& Key, const void* IVector) {
  std::shared_ptr<THash> hash = GetHash();
  hash->Init();
  hash->Calc(Key.data(), int32_t(Key.size()));
  hash->Done();
  int32_t digestSize = hash->DigestKeySize();
  // Only as many digest bytes as the key holds are used: a 32-byte digest with a 16-byte key gives
  // the first 16.
  int32_t len = std::min(digestSize, FKeySize);
  uint8_t* digest = const_cast<uint8_t*>(hash->DigestKey());
  Init(digest, len, IVector);
  // Scrambles the digest left in the hash object.
  EncodeBuffer(digest, digest, digestSize);
  // Encoding the digest advanced the chain, so Done restarts it and the first coding call begins
  // at the initial feedback.
  Done();
  SetFlag(0, true);
}

void TCipher::Done() {
  // The final feedback becomes the work block, where CalcMAC finds it; when feedback still equals
  // the vector, nothing was coded and FBuffer is left alone.
  if (FFeedback != FVector) {
    FBuffer = FFeedback;
    FFeedback = FVector;
  }
}

void TCipher::CheckInitialized() const {
  if (!GetFlag(1)) {
    char text[200];
    std::snprintf(text, sizeof text, "%s is not initialized call Init() or InitKey() before.",
                  ClassName());
    throw ECipherException(ECipherException::errNotInitialized, text);
  }
}

void TCipher::CodeBlocks(TCipherMode AMode, bool AEncode, const uint8_t* Source, uint8_t* Dest,
                         size_t Blocks) {
  // ECB codes each block alone. Encoding in CBC XORs the block with the feedback, encodes it and
  // makes the output the new feedback; CTS XORs the output into the feedback instead of replacing
  // it. Decoding reverses this with the ciphertext as the feedback input.
  const size_t B = size_t(FBufSize);
  std::vector<uint8_t> t(B), c(B);
  uint8_t* F = FFeedback.data();
  for (size_t i = 0; i < Blocks; ++i, Source += B, Dest += B) {
    if (AMode == cmECB) {
      std::memcpy(t.data(), Source, B);
      AEncode ? Encode(t.data()) : Decode(t.data());
      std::memcpy(Dest, t.data(), B);
    } else if (AEncode) {
      for (size_t k = 0; k < B; ++k) t[k] = Source[k] ^ F[k];
      Encode(t.data());
      std::memcpy(Dest, t.data(), B);
      if (AMode == cmCTS)
        XorInto(F, t.data(), B);
      else
        std::memcpy(F, t.data(), B);
    } else {
      // Source may be Dest, so the ciphertext is saved before Dest is overwritten, because the
      // feedback needs it afterwards.
      std::memcpy(c.data(), Source, B);
      std::memcpy(t.data(), Source, B);
      Decode(t.data());
      for (size_t k = 0; k < B; ++k) Dest[k] = t[k] ^ F[k];
      if (AMode == cmCTS)
        XorInto(F, c.data(), B);
      else
        std::memcpy(F, c.data(), B);
    }
  }
}

// A last partial block (or, in the MAC modes, its feedback step only):
// K = E(F), out = in ^ K, F ^= K.
void TCipher::CodeTail(const uint8_t* Source, uint8_t* Dest, int32_t Size, bool UpdateOnly) {
  if (Size <= 0) return;
  // The tail is shorter than a block and is XORed with the first Size bytes of E(F), so the same
  // steps both encode and decode. With 20 bytes and B 16, one block goes through CodeBlocks and 4
  // bytes come here.
  std::memcpy(FBuffer.data(), FFeedback.data(), FBuffer.size());
  Encode(FBuffer.data());
  if (!UpdateOnly)
    for (int32_t i = 0; i < Size; ++i) Dest[i] = Source[i] ^ FBuffer[i];
  XorInto(FFeedback.data(), FBuffer.data(), FFeedback.size());
}

void TCipher::CodeBytesCFB(const uint8_t* Source, uint8_t* Dest, int32_t Size, bool AEncode,
                           bool Mac) {
  const size_t B = size_t(FBufSize);
  uint8_t* F = FFeedback.data();
  // Each byte encodes the whole feedback block and uses its first byte as keystream, then shifts
  // the feedback left by one and appends the ciphertext byte: out when encoding, in when decoding.
  // In MAC mode the data passes through unchanged while the feedback advances.
  for (int32_t i = 0; i < Size; ++i) {
    std::memcpy(FBuffer.data(), F, B);
    Encode(FBuffer.data());
    uint8_t in = Source[i];
    uint8_t out = in ^ FBuffer[0];
    std::memmove(F, F + 1, B - 1);
    F[B - 1] = (AEncode || Mac) ? out : in;
    Dest[i] = Mac ? in : out;
  }
}

// The keystream byte, not the data, is fed back, so encoding and decoding are the same operation.
void TCipher::CodeBytesOFB(const uint8_t* Source, uint8_t* Dest, int32_t Size) {
  const size_t B = size_t(FBufSize);
  uint8_t* F = FFeedback.data();
  for (int32_t i = 0; i < Size; ++i) {
    std::memcpy(FBuffer.data(), F, B);
    Encode(FBuffer.data());
    Dest[i] = Source[i] ^ FBuffer[0];
    std::memmove(F, F + 1, B - 1);
    F[B - 1] = FBuffer[0];
  }
}

void TCipher::EncodeBuffer(const void* Source, void* Dest, int32_t DataSize) {
  InternalCodeBuffer(Source, Dest, DataSize, true);
}

void TCipher::DecodeBuffer(const void* Source, void* Dest, int32_t DataSize) {
  InternalCodeBuffer(Source, Dest, DataSize, false);
}

void TCipher::InternalCodeBuffer(const void* Source, void* Dest, int32_t DataSize, bool AEncode) {
  CheckInitialized();
  // The key check comes before the size check, so even empty input raises without a key.
  if (DataSize <= 0) return;
  auto src = static_cast<const uint8_t*>(Source);
  auto dst = static_cast<uint8_t*>(Dest);
  const int32_t B = FBufSize;
  // DataSize 37 with B 16 gives 2 blocks, a tail of 5 and done 32.
  const size_t blocks = size_t(DataSize / B);
  const int32_t tail = DataSize % B;
  const size_t done = blocks * size_t(B);
  switch (FMode) {
    case cmCTS:
    case cmCBC:
    case cmECB:
      CodeBlocks(FMode, AEncode, src, dst, blocks);
      CodeTail(src + done, dst + done, tail, false);
      break;
    case cmCFB:
      CodeBytesCFB(src, dst, DataSize, AEncode, false);
      break;
    case cmOFB:
      CodeBytesOFB(src, dst, DataSize);
      break;
    // The MAC modes run the encoding steps either way: they advance the chain
    // and leave the data as it is.
    case cmCTSMAC:
    case cmCBCMAC: {
      // Block output goes to scratch and is thrown away, and the tail only advances the feedback;
      // the data itself is then copied to dst unchanged.
      std::vector<uint8_t> scratch(done);
      CodeBlocks(FMode == cmCTSMAC ? cmCTS : cmCBC, true, src, scratch.data(), blocks);
      CodeTail(nullptr, nullptr, tail, true);
      if (dst != src) std::memmove(dst, src, size_t(DataSize));
      break;
    }
    case cmCFBMAC:
      // Copying first lets the CFB step run in place on dst, keeping the bytes while the feedback
      // takes them in.
      if (dst != src) std::memmove(dst, src, size_t(DataSize));
      CodeBytesCFB(dst, dst, DataSize, true, true);
      break;
  }
}

void TCipher::InternalCodeStream(platform::TStream* Source, platform::TStream* Dest,
                                 int64_t DataSize, bool AEncode) {
  // A null Source does nothing.
  if (!Source) return;
  // A MAC mode leaves the data as it is: nothing to write back.
  if (IsMacMode(FMode))
    Dest = nullptr;
  else if (!Dest)
    Dest = Source;
  // Each piece is coded in place with no Done in between, so the chain runs across pieces as over
  // one buffer.
  CodeStreamPieces(this, Source, Dest, DataSize, [&](uint8_t* piece, int32_t size) {
    InternalCodeBuffer(piece, piece, size, AEncode);
  });
}

void TCipher::EncodeStream(platform::TStream* Source, platform::TStream* Dest, int64_t DataSize) {
  InternalCodeStream(Source, Dest, DataSize, true);
}

void TCipher::DecodeStream(platform::TStream* Source, platform::TStream* Dest, int64_t DataSize) {
  InternalCodeStream(Source, Dest, DataSize, false);
}

void TCipher::InternalCodeFile(const AnsiString& Source, const AnsiString& Dest, bool AEncode) {
  CodeFiles(Source, Dest, IsMacMode(FMode),
            [&](platform::TStream* source, platform::TStream* dest) {
              InternalCodeStream(source, dest, -1, AEncode);
            });
}

void TCipher::EncodeFile(const AnsiString& Source, const AnsiString& Dest) {
  InternalCodeFile(Source, Dest, true);
}

void TCipher::DecodeFile(const AnsiString& Source, const AnsiString& Dest) {
  InternalCodeFile(Source, Dest, false);
}

AnsiString TCipher::EncodeString(const AnsiString& Source) {
  AnsiString result = Source;
  EncodeBuffer(result.data(), result.data(), int32_t(result.size()));
  // In a MAC mode the call only advanced the chain, so the text is dropped.
  if (IsMacMode(FMode)) return AnsiString();
  return result;
}

AnsiString TCipher::DecodeString(const AnsiString& Source) {
  AnsiString result = Source;
  DecodeBuffer(result.data(), result.data(), int32_t(result.size()));
  if (IsMacMode(FMode)) return AnsiString();
  return result;
}

AnsiString TCipher::CalcMAC(int32_t Format) {
  // ECB never touches the feedback and OFB feeds back only keystream, so in neither mode does the
  // chain reflect the data.
  if (FMode == cmOFB || FMode == cmECB)
    throw ECipherException(ECipherException::errCantCalc,
                           "Invalid Ciphermode selected to produce a MAC.\n"
                           "Please use Modes cmCBC, cmCTS, cmCFB, cmCBCMAC, cmCFBMAC or cmCTSMAC "
                           "for CalcMAC.");
  // Done moves the final feedback into FBuffer and restarts the chain; encoding a copy of that
  // block then leaves FFeedback holding the MAC bytes, which are formatted or scrambled by the
  // chained protection.
  Done();
  std::vector<uint8_t> copy = FBuffer;
  AnsiString result;
  try {
    EncodeBuffer(copy.data(), copy.data(), int32_t(copy.size()));
    AnsiString mac(reinterpret_cast<const char*>(FFeedback.data()), FFeedback.size());
    if (const auto& protection = GetProtection())
      result = protection->CodeString(mac, paScramble, Format);
    else
      result = StrToFormat(mac, Format);
    explicit_bzero(mac.data(), mac.size());
  } catch (...) {
    explicit_bzero(copy.data(), copy.size());
    Done();
    throw;
  }
  explicit_bzero(copy.data(), copy.size());
  Done();
  return result;
}

// Each coder action runs on a chain of its own: restarted at the initial
// feedback, or for paWipe at a random one; paCalc leaves the chain running.
void TCipher::RestartChainFor(TPAction Action) {
  // paWipe XORs random bytes into the feedback so each wipe differs; paCalc keeps the chain
  // running so a MAC covers everything fed in; every other action restarts.
  if (Action == paWipe)
    RndXORBuffer(RndTimeSeed(), FFeedback.data(), int32_t(FFeedback.size()));
  else if (Action != paCalc)
    Done();
}

void TCipher::CodeInit(TPAction Action) {
  // The key check comes before the restart, so no action starts without a key; CodeDone runs the
  // base first and restarts afterwards.
  CheckInitialized();
  RestartChainFor(Action);
  TProtection::CodeInit(Action);
}

void TCipher::CodeDone(TPAction Action) {
  TProtection::CodeDone(Action);
  RestartChainFor(Action);
}

void TCipher::CodeBuf(void* Buffer, int32_t BufferSize, TPAction Action) {
  // Decoding runs this cipher first and then the base protection; encoding runs the base first and
  // this cipher last, so decoding undoes the layers in reverse order of encoding. This cipher only
  // codes actions listed in Actions.
  if (Action == paDecode) {
    if (Actions.Contains(paDecode)) DecodeBuffer(Buffer, Buffer, BufferSize);
    TProtection::CodeBuf(Buffer, BufferSize, Action);
  } else {
    TProtection::CodeBuf(Buffer, BufferSize, Action);
    if (Actions.Contains(Action)) EncodeBuffer(Buffer, Buffer, BufferSize);
  }
}

// Encodes the 32 test bytes and compares them with the class's expected bytes, then restarts the
// chain, decodes the result and compares it with the input. Any platform::Exception on the way, as
// from the abstract base, gives false.
bool TCipher::SelfTest(TCipherClass Class) try {
  std::unique_ptr<TCipher> cipher = Class->Create(AnsiString(), nullptr);
  cipher->SetMode(cmCTS);
  // The class name is the key. Cutting it to the key size here is what the
  // key-size check switched off would do, without touching that
  // process-wide switch while other ciphers may be running.
  AnsiString key = Class->ClassName;
  // A class name longer than the key size is cut to KeySize bytes.
  int32_t len = std::min<int32_t>(int32_t(key.size()), cipher->KeySize());
  cipher->Init(key.data(), len, nullptr);
  uint8_t result[32];
  cipher->EncodeBuffer(GetTestVector(), result, 32);
  bool ok = InitTestIsOk() && std::memcmp(result, Class->TestVector(), 32) == 0;
  cipher->Done();
  cipher->DecodeBuffer(result, result, 32);
  ok = ok && std::memcmp(result, GetTestVector(), 32) == 0;
  explicit_bzero(result, sizeof result);
  return ok;
} catch (const platform::Exception&) {
  // A class that cannot code (the abstract base) fails its test.
  return false;
}

}  // namespace dbengine
