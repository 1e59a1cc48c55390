#pragma once
// TCipher: the block-cipher base of the cipher library. It turns a password
// into a key through a hash (RIPEMD-256 by default), keeps the chaining state
// and codes buffers, streams, files and strings in one of eight chaining
// modes; a derived class supplies the block function and key set-up.
//
// Every coding call continues the chain where the previous one stopped; Done
// restarts it at the initial feedback. So one object may code any number of
// independent buffers, calling Done before each, with exactly the result of a
// fresh object per buffer - which keeps the key schedule per key.
//
// The chain starts from a feedback that depends on the key only, and nothing
// authenticates the data: stored files rely on this form.
//
// Thread-safety: an object is used by one thread at a time. Objects in
// different threads need no lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/storage/cipher/Hash.h"

namespace dbengine {

enum TCipherMode : uint8_t {
  cmCTS = 0,  // the library's own block chaining (not ciphertext stealing)
  cmCBC = 1,
  cmCFB = 2,  // 8-bit CFB
  cmOFB = 3,  // 8-bit OFB
  cmECB = 4,
  cmCTSMAC = 5,
  cmCBCMAC = 6,
  cmCFBMAC = 7
};

class TCipher;

// A cipher class: what the framework's class reference carries.
struct TCipherClassInfo {
  const char* ClassName;
  std::unique_ptr<TCipher> (*Create)(const AnsiString& Password,
                                     std::shared_ptr<TProtection> AProtection);
  void (*GetContext)(int32_t& ABufSize, int32_t& AKeySize, int32_t& AUserSize);
  const uint8_t* (*TestVector)();
};
using TCipherClass = const TCipherClassInfo*;

// When set, a key longer than the class's key size raises instead of being
// cut. Process-wide, off at start-up.
extern std::atomic<bool> CheckCipherKeySize;

class TCipher : public TProtection {
 public:
  // Allocates the areas for Class's sizes and wipes them. A derived class's
  // constructor calls InitKey(Password, nullptr) itself when the password is
  // not empty, since its Init is not reachable from here.
  TCipher(TCipherClass Class, std::shared_ptr<TProtection> AProtection);
  ~TCipher() override;

  static TCipherClass ClassType();
  virtual TCipherClass CipherClass() const { return ClassType(); }
  const char* ClassName() const override { return "TCipher"; }
  static int32_t MaxKeySize(TCipherClass Class);
  // Known-answer test of Class: the key is the class name, no vector, cmCTS,
  // over the library's test vector. Touches no process-wide state, so it may
  // run beside other ciphers.
  static bool SelfTest(TCipherClass Class);

  TCipherMode Mode() const { return FMode; }
  void SetMode(TCipherMode Value) { FMode = Value; }
  int32_t BufSize() const { return FBufSize; }
  int32_t KeySize() const { return FKeySize; }
  int32_t UserSize() const { return FUserSize; }
  const uint8_t* InitVector() const { return FVector.data(); }
  const uint8_t* Feedback() const { return FFeedback.data(); }

  // Flag 0: the key was made from a password (InitKey); flag 1: a key is
  // set (Initialized). Protect clears both.
  bool GetFlag(int32_t Index) const { return (FFlags >> Index) & 1u; }
  virtual void SetFlag(int32_t Index, bool Value);
  bool Initialized() const { return GetFlag(1); }

  // The password's bytes (no terminator) through the hash give the key.
  // IVector, when given, is BufSize bytes of initial feedback; without it the
  // feedback is the key's encoding of an all-ones block.
  void InitKey(const AnsiString& Key, const void* IVector);
  // The hash object InitKey uses, made on first use. The caller shares it
  // with this cipher: it holds the digest of the last password, scrambled.
  std::shared_ptr<THash> GetHash();
  void SetHashClass(THashClass Value);
  THashClass HashClass() const { return FHashClass; }

  // One block of BufSize bytes, in place, under the key set; no chaining and
  // no check that a key is set (the coding calls below do check).
  virtual void Encode(void* Data) {}
  virtual void Decode(void* Data) {}
  // Sets a raw key of Size bytes (cut or refused above KeySize, see
  // CheckCipherKeySize) and the initial feedback as InitKey does.
  virtual void Init(const void* Key, int32_t Size, const void* IVector) {}
  // Restarts the chain at the initial feedback.
  virtual void Done();
  // Wipes the key schedule and chain; the object needs a key again.
  virtual void Protect();

  // Source and Dest may be the same buffer.
  void EncodeBuffer(const void* Source, void* Dest, int32_t DataSize);
  void DecodeBuffer(const void* Source, void* Dest, int32_t DataSize);
  // Streams and files are taken as TProtection::CodeStream and CodeFile take
  // them, but coded by this cipher alone (no chained protection, no
  // CodeInit/CodeDone). In a MAC mode nothing is written and the string
  // coders return an empty text.
  void EncodeStream(platform::TStream* Source, platform::TStream* Dest, int64_t DataSize);
  void DecodeStream(platform::TStream* Source, platform::TStream* Dest, int64_t DataSize);
  void EncodeFile(const AnsiString& Source, const AnsiString& Dest);
  void DecodeFile(const AnsiString& Source, const AnsiString& Dest);
  AnsiString EncodeString(const AnsiString& Source);
  AnsiString DecodeString(const AnsiString& Source);
  // Raises ECipherException (code 4) in cmOFB and cmECB.
  AnsiString CalcMAC(int32_t Format);

  void CodeInit(TPAction Action) override;
  void CodeDone(TPAction Action) override;
  void CodeBuf(void* Buffer, int32_t BufferSize, TPAction Action) override;

 protected:
  virtual void InitBegin(int32_t& Size);
  virtual void InitEnd(const void* IVector);

  // Codes Blocks whole blocks in cmCTS, cmCBC or cmECB and advances the
  // feedback. A derived class may replace it with faster code giving the
  // same result; the base runs Encode/Decode block by block.
  virtual void CodeBlocks(TCipherMode AMode, bool AEncode, const uint8_t* Source, uint8_t* Dest,
                          size_t Blocks);

  uint8_t* UserData() { return FUser.data(); }
  const uint8_t* UserData() const { return FUser.data(); }
  uint8_t* FeedbackData() { return FFeedback.data(); }

 private:
  void CheckInitialized() const;
  void InternalCodeBuffer(const void* Source, void* Dest, int32_t DataSize, bool AEncode);
  void InternalCodeStream(platform::TStream* Source, platform::TStream* Dest, int64_t DataSize,
                          bool AEncode);
  void InternalCodeFile(const AnsiString& Source, const AnsiString& Dest, bool AEncode);
  void CodeTail(const uint8_t* Source, uint8_t* Dest, int32_t Size, bool UpdateOnly);
  void CodeBytesCFB(const uint8_t* Source, uint8_t* Dest, int32_t Size, bool AEncode, bool Mac);
  void CodeBytesOFB(const uint8_t* Source, uint8_t* Dest, int32_t Size);
  void RestartChainFor(TPAction Action);

  TCipherClass FClass;
  TCipherMode FMode = cmCTS;
  std::shared_ptr<THash> FHash;
  THashClass FHashClass = nullptr;
  int32_t FKeySize = 0;
  int32_t FBufSize = 0;
  int32_t FUserSize = 0;
  std::vector<uint8_t> FBuffer;    // work block
  std::vector<uint8_t> FVector;    // initial feedback
  std::vector<uint8_t> FFeedback;  // current feedback
  std::vector<uint8_t> FUser;      // key schedule
  uint32_t FFlags = 0;
};

}  // namespace dbengine
