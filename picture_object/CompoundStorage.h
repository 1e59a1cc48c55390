#pragma once
// A storage of named streams kept in the structured-storage file format (the
// "compound file" of stored documents, version 3 with 512-byte sectors): what
// an embedded object's data holds in a stored rich-text body. Parse reads the
// streams directly below the root (every version-3 or version-4 file);
// Serialize writes them back as a file the system's own storage library reads,
// with streams under 4096 bytes in the mini stream as the format requires.
//
// Every sector number, chain and size read from a file is checked against the
// file itself, so a damaged or hostile file is refused instead of read past
// its end; nothing is allocated beyond the file's own size.
//
// storage() lends the object's ZintraStorage face to a picture object for
// the length of one Load or Save. Not thread-safe.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "picture_object/GuidText.h"
#include "picture_object/ZintraApi.h"

namespace picture_object {

class CompoundStorage {
 public:
  CompoundStorage();
  CompoundStorage(const CompoundStorage& other);
  CompoundStorage& operator=(const CompoundStorage& other);

  static std::optional<CompoundStorage> Parse(std::string_view file);
  std::string Serialize() const;

  // Stream names as UTF-8; the format allows 31 UTF-16 units per name.
  std::map<std::string, std::string> streams;
  // The class of the object whose storage this is (all zero when unknown).
  GuidBytes classId{};
  // Streams written through storage() since construction.
  int writes = 0;

  ZintraStorage* storage() { return &binding_.face; }

 private:
  struct Binding {
    ZintraStorage face;
    CompoundStorage* owner;
  };
  static ZHRESULT OpenStream(ZintraStorage* self, const char* name, const unsigned char** bytes,
                             size_t* size);
  static ZHRESULT CreateStream(ZintraStorage* self, const char* name, const unsigned char* bytes,
                               size_t size);

  Binding binding_;
};

}  // namespace picture_object
