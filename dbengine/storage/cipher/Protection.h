#pragma once
// The coder base: every cipher and hash is a TProtection that can encode,
// decode, scramble, checksum or wipe a buffer, stream, file or string, and
// hand the data on to a coder chained behind it.
//
// Ownership: a chained coder is held by a counted reference (shared_ptr), so
// it lives as long as the last coder holding it; a coder that is to be chained
// must therefore be owned by a shared_ptr. Coders that are not chained may
// live anywhere. A chain reference can never dangle, so no liveness probe is
// needed. Thread-safety: a coder is used by one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>

#include "dbengine/storage/cipher/CoderExceptions.h"
#include "dbengine/storage/cipher/CoderUtil.h"
#include "dbengine/storage/cipher/StringFormat.h"
#include "platform/Streams.h"

namespace dbengine {

enum TPAction : uint8_t { paEncode = 0, paDecode = 1, paScramble = 2, paCalc = 3, paWipe = 4 };

class TPActions {
 public:
  constexpr TPActions() = default;
  static constexpr TPActions All() { return TPActions(0x1F); }
  constexpr bool Contains(TPAction A) const { return (Bits_ >> A) & 1; }
  void Include(TPAction A) { Bits_ |= uint8_t(1u << A); }
  void Exclude(TPAction A) { Bits_ &= uint8_t(~(1u << A)); }
  constexpr bool operator==(const TPActions&) const = default;

 private:
  constexpr explicit TPActions(uint8_t Bits) : Bits_(Bits) {}
  uint8_t Bits_ = 0;
};

// Preset of the identity checksum of the coder classes.
extern uint16_t IdentityBase;

class TProtection {
 public:
  explicit TProtection(std::shared_ptr<TProtection> AProtection = nullptr);
  virtual ~TProtection();
  TProtection(const TProtection&) = delete;
  TProtection& operator=(const TProtection&) = delete;

  virtual const char* ClassName() const { return "TProtection"; }
  // The complement of CRC16(IdentityBase, class name).
  static uint16_t Identity(const char* ClassName);
  uint16_t Identity() const { return Identity(ClassName()); }

  const std::shared_ptr<TProtection>& GetProtection() const { return Protection_; }
  // Raises EProtection when the new chain leads back to this coder; the old
  // chain then stays.
  void SetProtection(std::shared_ptr<TProtection> Value);

  TPActions Actions = TPActions::All();

  virtual void CodeInit(TPAction Action);
  virtual void CodeDone(TPAction Action);
  virtual void CodeBuf(void* Buffer, int32_t BufferSize, TPAction Action);
  // Source may equal Dest (coded in place); a null Dest codes the source in
  // place; Size < 0 codes the whole source from position 0. A write that
  // Dest cannot complete raises EStreamError("Stream write error").
  virtual void CodeStream(platform::TStream* Source, platform::TStream* Dest, int64_t DataSize,
                          TPAction Action);
  // Codes file Source into file Dest, made or cut to size; in place when Dest
  // is blank (nothing above 0x20) or names the same file. paCalc opens
  // Source for reading only, whatever Dest names.
  virtual void CodeFile(const AnsiString& Source, const AnsiString& Dest, TPAction Action);
  virtual AnsiString CodeString(const AnsiString& Source, TPAction Action, int32_t Format);
  // CodeInit, CodeBuf, CodeDone; CodeDone runs also when CodeBuf raised.
  virtual void CodeBuffer(void* Buffer, int32_t BufferSize, TPAction Action);

 private:
  std::shared_ptr<TProtection> Protection_;
};

// The piece loop of every stream coder: codes DataSize bytes of Source from
// its position (all of it, from position 0, when DataSize < 0) in pieces of
// up to 4 KiB. Each piece goes through Code and, when Dest is set, out to
// Dest at Dest's position (Dest may be Source). Stops early when Source ends.
// Reports progress for Sender and wipes the piece buffer, also when Code or a
// stream raises. Source must not be null.
void CodeStreamPieces(const void* Sender, platform::TStream* Source, platform::TStream* Dest,
                      int64_t DataSize, const std::function<void(uint8_t*, int32_t)>& Code);

// The file handling of every file coder: runs Code over the streams of
// Source and Dest. With ReadOnly, only Source is opened, for reading, and
// passed as both. Else Source is coded into Dest, made or cut to what was
// written, or in place, opened for reading and writing, when Dest is blank
// (nothing above 0x20) or names the same file.
void CodeFiles(const AnsiString& Source, const AnsiString& Dest, bool ReadOnly,
               const std::function<void(platform::TStream*, platform::TStream*)>& Code);

// True when two file names lead to the same file: equal names, or names of
// one existing file. Names are ANSI texts, as the file streams take them.
// File names are case-sensitive here, so names that differ only in case are
// different files.
bool SameFileName(const AnsiString& A, const AnsiString& B);

}  // namespace dbengine
