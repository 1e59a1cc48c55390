#pragma once
// The hash family: THash is the base of every digest and checksum class.
// A hash object's life is Init, any number of Calc, Done, then read the
// digest at DigestKey (DigestKeySize bytes); Init again for the next message.
// Done does not reset the state.
//
// Class methods (CalcBuffer, CalcString, CalcStream, CalcFile, SelfTest) are
// called with a class (THashClass) and create, use and free one object.
// Each concrete class also offers them as its own static members.
//
// Thread-safety: an object is used by one thread at a time; class methods are
// re-entrant.

#include <cstdint>
#include <memory>

#include "dbengine/storage/cipher/Protection.h"

namespace dbengine {

class THash;

// A hash class: what the framework's class reference carries.
struct THashClassInfo {
  const char* ClassName;
  std::shared_ptr<THash> (*Create)(std::shared_ptr<TProtection> AProtection);
  int32_t (*DigestKeySize)();
  const uint8_t* (*TestVector)();
};
using THashClass = const THashClassInfo*;

// The Create entry of concrete class T's THashClassInfo.
template <class T>
std::shared_ptr<THash> CreateHash(std::shared_ptr<TProtection> AProtection) {
  return std::make_shared<T>(std::move(AProtection));
}

class THash : public TProtection {
 public:
  using TProtection::TProtection;
  // Each class with a digest of its own wipes it in its destructor.
  ~THash() override;

  static THashClass ClassType();
  virtual THashClass HashClass() const { return ClassType(); }
  const char* ClassName() const override { return "THash"; }

  virtual void Init();
  virtual void Calc(const void* Data, int32_t DataSize);
  virtual void Done();
  virtual const uint8_t* DigestKey() const;
  virtual int32_t DigestKeySize() const { return 0; }

  // The digest as text in string format Format (1 raw bytes, -1 default).
  AnsiString DigestStr(int32_t Format) const;

  static AnsiString CalcBuffer(THashClass Class, const void* Buffer, int32_t BufferSize,
                               std::shared_ptr<TProtection> AProtection, int32_t Format);
  static AnsiString CalcString(THashClass Class, const AnsiString& Data,
                               std::shared_ptr<TProtection> AProtection, int32_t Format);
  static AnsiString CalcStream(THashClass Class, platform::TStream* Stream, int64_t StreamSize,
                               std::shared_ptr<TProtection> AProtection, int32_t Format);
  static AnsiString CalcFile(THashClass Class, const AnsiString& FileName,
                             std::shared_ptr<TProtection> AProtection, int32_t Format);
  static bool SelfTest(THashClass Class);

  void CodeInit(TPAction Action) override;
  void CodeDone(TPAction Action) override;
  void CodeBuf(void* Buffer, int32_t BufferSize, TPAction Action) override;

 protected:
  // Start hook (end of Init) and finish hook (end of Done) of the chained
  // protection.
  void ProtectionInit();
  void ProtectionDone();
  uint8_t* MutableDigest() { return const_cast<uint8_t*>(DigestKey()); }
  static void Wipe(void* Data, size_t Size);
  friend class TMAC;
};

// Declares the class-level members of a concrete hash class.
#define QUILL_HASH_CLASS(Name)                                                                     \
 public:                                                                                           \
  static THashClass ClassType();                                                                   \
  THashClass HashClass() const override {                                                          \
    return ClassType();                                                                            \
  }                                                                                                \
  const char* ClassName() const override {                                                         \
    return #Name;                                                                                  \
  }                                                                                                \
  static AnsiString CalcBuffer(const void* Buffer, int32_t BufferSize,                             \
                               std::shared_ptr<TProtection> AProtection, int32_t Format) {         \
    return THash::CalcBuffer(ClassType(), Buffer, BufferSize, std::move(AProtection), Format);     \
  }                                                                                                \
  static AnsiString CalcString(const AnsiString& Data, std::shared_ptr<TProtection> AProtection,   \
                               int32_t Format) {                                                   \
    return THash::CalcString(ClassType(), Data, std::move(AProtection), Format);                   \
  }                                                                                                \
  static AnsiString CalcStream(platform::TStream* Stream, int64_t StreamSize,                      \
                               std::shared_ptr<TProtection> AProtection, int32_t Format) {         \
    return THash::CalcStream(ClassType(), Stream, StreamSize, std::move(AProtection), Format);     \
  }                                                                                                \
  static AnsiString CalcFile(const AnsiString& FileName, std::shared_ptr<TProtection> AProtection, \
                             int32_t Format) {                                                     \
    return THash::CalcFile(ClassType(), FileName, std::move(AProtection), Format);                 \
  }                                                                                                \
  static bool SelfTest() {                                                                         \
    return THash::SelfTest(ClassType());                                                           \
  }

}  // namespace dbengine
