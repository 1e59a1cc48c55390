/*
 * Implements the coder base. CodeBuffer, CodeStream, CodeFile and CodeString each wrap the
 * per-piece CodeBuf between CodeInit and CodeDone, and the base versions of those three steps pass
 * each call down the chained coder. Streams are coded in 4 KiB pieces by CodeStreamPieces;
 * CodeFiles opens files and hands them to CodeStream. Strings are copied into a memory stream and
 * converted to or from a text format.
 */
#include "dbengine/storage/cipher/Protection.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "dbengine/storage/cipher/Crc.h"
#include "dbengine/storage/cipher/StringFormat.h"
#include "platform/Paths.h"

namespace dbengine {

// The start value of every Identity checksum, so changing it changes the identity of every class.
uint16_t IdentityBase = 0x1234;

TProtection::TProtection(std::shared_ptr<TProtection> AProtection) {
  SetProtection(std::move(AProtection));
  // A new coder takes part in every action.
  Actions = TPActions::All();
}

TProtection::~TProtection() = default;

uint16_t TProtection::Identity(const char* ClassName) {
  AnsiString name(ClassName ? ClassName : "");
  // A null class name is checksummed as the empty name, and the CRC is inverted afterwards.
  return uint16_t(~CRC16(IdentityBase, name.data(), int32_t(name.size())));
}

void TProtection::SetProtection(std::shared_ptr<TProtection> Value) {
  // Setting the same chain again does nothing and skips the cycle walk.
  if (Value == Protection_) return;
  // Walks the new chain to its end. Finding this coder would make CodeBuf recurse without end, so
  // it throws before anything is stored.
  for (TProtection* p = Value.get(); p; p = p->Protection_.get())
    if (p == this) throw EProtection("Circular Protection detected, Protection Object is invalid.");
  Protection_ = std::move(Value);
}

void TProtection::CodeInit(TPAction Action) {
  if (Protection_) Protection_->CodeInit(Action);
}

void TProtection::CodeDone(TPAction Action) {
  if (Protection_) Protection_->CodeDone(Action);
}

void TProtection::CodeBuf(void* Buffer, int32_t BufferSize, TPAction Action) {
  if (Protection_) Protection_->CodeBuf(Buffer, BufferSize, Action);
}

void TProtection::CodeBuffer(void* Buffer, int32_t BufferSize, TPAction Action) {
  CodeInit(Action);
  try {
    CodeBuf(Buffer, BufferSize, Action);
  } catch (...) {
    // CodeDone runs on failure too, so the chain still gets its finishing step before the error
    // goes on.
    CodeDone(Action);
    throw;
  }
  CodeDone(Action);
}

void TProtection::CodeStream(platform::TStream* Source, platform::TStream* Dest, int64_t DataSize,
                             TPAction Action) {
  if (!Source) return;
  // A null Dest codes the source in place.
  if (!Dest) Dest = Source;
  CodeInit(Action);
  try {
    // paCalc passes no Dest, so its pieces are only read.
    CodeStreamPieces(this, Source, Action == paCalc ? nullptr : Dest, DataSize,
                     [&](uint8_t* piece, int32_t size) { CodeBuf(piece, size, Action); });
  } catch (...) {
    CodeDone(Action);
    throw;
  }
  CodeDone(Action);
}

void CodeStreamPieces(const void* Sender, platform::TStream* Source, platform::TStream* Dest,
                      int64_t DataSize, const std::function<void(uint8_t*, int32_t)>& Code) {
  // A negative size means the whole stream: rewind and take its full size.
  if (DataSize < 0) {
    Source->SetPosition(0);
    DataSize = Source->Size();
  }
  DoProgress(Sender, 0, DataSize);
  std::vector<uint8_t> buffer(4096);
  try {
    int64_t destPos = Dest ? Dest->Position() : 0;
    int64_t sourcePos = Source->Position();
    int64_t left = DataSize;
    while (left > 0) {
      // Pieces are at most the buffer size. For example, 10000 bytes run as 4096, 4096 and 1808.
      int64_t want = std::min<int64_t>(left, int64_t(buffer.size()));
      // Writing moves the position of a stream that is both source and
      // destination: each read starts where the last one ended.
      if (Dest) Source->SetPosition(sourcePos);
      int64_t got = Source->Read(buffer.data(), want);
      // A source that ends early stops the loop without error, leaving left above zero.
      if (got <= 0) break;
      sourcePos += got;
      Code(buffer.data(), int32_t(got));
      if (Dest) {
        // Dest is repositioned each time because the read may have moved a stream shared with
        // Source.
        Dest->SetPosition(destPos);
        Dest->WriteBuffer(buffer.data(), got);
        destPos += got;
      }
      left -= got;
      DoProgress(Sender, DataSize - left, DataSize);
    }
  } catch (...) {
    // Progress 0 of 0 marks the end, also on failure, and the buffer is wiped before the error
    // goes on.
    DoProgress(Sender, 0, 0);
    explicit_bzero(buffer.data(), buffer.size());
    throw;
  }
  DoProgress(Sender, 0, 0);
  explicit_bzero(buffer.data(), buffer.size());
}

bool SameFileName(const AnsiString& A, const AnsiString& B) {
  // Equal texts match without touching the file system. When either file is missing, equivalent
  // reports an error and the result is false.
  if (A == B) return true;
  std::error_code ec;
  bool same = std::filesystem::equivalent(platform::ToSysPath(A), platform::ToSysPath(B), ec);
  return !ec && same;
}

void CodeFiles(const AnsiString& Source, const AnsiString& Dest, bool ReadOnly,
               const std::function<void(platform::TStream*, platform::TStream*)>& Code) {
  // A coder that writes nothing opens nothing for writing: that would lock
  // the file against every other reader.
  if (ReadOnly) {
    // The read-only Source serves as both streams, so the coder must not write.
    platform::TFileStream source(Source, platform::fmOpenRead | platform::fmShareDenyNone);
    Code(&source, &source);
  } else if (!SameFileName(Source, Dest) && !Trim(Dest).empty()) {
    platform::TFileStream source(Source, platform::fmOpenRead | platform::fmShareDenyNone);
    platform::TFileStream dest(Dest, platform::fmCreate);
    Code(&source, &dest);
    // Sets Dest's length to the bytes written.
    dest.SetSize(dest.Position());
  } else {
    platform::TFileStream source(Source, platform::fmOpenReadWrite);
    Code(&source, &source);
  }
}

void TProtection::CodeFile(const AnsiString& Source, const AnsiString& Dest, TPAction Action) {
  CodeFiles(Source, Dest, Action == paCalc,
            [&](platform::TStream* source, platform::TStream* dest) {
              CodeStream(source, dest, -1, Action);
            });
}

AnsiString TProtection::CodeString(const AnsiString& Source, TPAction Action, int32_t Format) {
  // Empty input gives an empty result for every action, without running CodeInit or CodeDone.
  if (Source.empty()) return AnsiString();
  // Decode input arrives in text format Format and is turned back into bytes first; other actions
  // take Source as raw bytes.
  AnsiString bytes = Action == paDecode ? FormatToStr(Source, Format) : Source;
  platform::TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  stream.SetPosition(0);
  int64_t size = stream.Size();
  // Source and Dest are the same memory stream, so coded bytes replace the input.
  CodeStream(&stream, &stream, size, Action);
  AnsiString coded = size > 0 ? AnsiString(stream.Memory(), size_t(size)) : AnsiString();
  if (Action == paDecode) return coded;
  // Every action but paDecode returns its bytes in text format Format.
  return StrToFormat(coded, Format);
}

}  // namespace dbengine
