/*
 * Reads and writes the stored layout of an embedded object, and uses it to move an animated
 * picture object in and out of that layout. Cursor walks the input and refuses any read past the
 * end. ReadEmbeddedObjectData keeps only the class name and the native data, while
 * WriteEmbeddedObjectData writes empty topic and item names. Loading runs from the bytes through
 * the class check and CompoundStorage::Parse to the object's Load. Saving runs the object's Save
 * into a new CompoundStorage, whose serialized bytes become the native data.
 */
#include "picture_object/EmbeddedObjectData.h"

#include <cstdint>

#include "picture_object/ByteOrder.h"
#include "picture_object/CompoundStorage.h"
#include "picture_object/GuidText.h"
#include "picture_object/ZintraApi.h"

namespace picture_object {

namespace {

constexpr std::uint32_t kOleVersion = 0x00000501;
constexpr std::uint32_t kFormatEmbedded = 2;

class Cursor {
 public:
  explicit Cursor(std::string_view d) : d_(d) {}
  bool U32(std::uint32_t* v) {
    // pos_ only advances after a passing check, so it never exceeds the size and the subtraction
    // cannot wrap; comparing the remainder also avoids computing pos_ + 4.
    if (d_.size() - pos_ < 4) return false;
    *v = GetLe32(d_, pos_);
    pos_ += 4;
    return true;
  }
  bool Bytes(std::uint32_t n, std::string* out) {
    if (d_.size() - pos_ < n) return false;
    out->assign(d_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  // A length (with the terminating zero) and the text; "" for length 0.
  bool AnsiText(std::string* out) {
    std::uint32_t n = 0;
    if (!U32(&n) || !Bytes(n, out)) return false;
    // A stored length of 3 with the bytes 'a', 'b', 0 gives "ab"; a non-zero length whose last
    // byte is not zero is refused.
    if (!out->empty()) {
      if (out->back() != '\0') return false;
      out->pop_back();
    }
    return true;
  }

 private:
  std::string_view d_;
  std::size_t pos_ = 0;
};

void PutAnsiText(std::string& out, const std::string& text) {
  if (text.empty()) {
    AppendLe32(out, 0);
    return;
  }
  // The stored length counts the terminator: "Zintrax.GifAnimator.1" (21 characters) is written as
  // 22, then those 22 bytes.
  AppendLe32(out, static_cast<std::uint32_t>(text.size() + 1));
  out += text;
  out += '\0';
}

bool SameText(std::string_view a, std::string_view b) {
  // ProgIDs are ASCII and compare without regard to case, like GUID texts.
  return SameGuid(a, b);
}

}  // namespace

std::optional<EmbeddedObjectData> ReadEmbeddedObjectData(std::string_view data) {
  Cursor c(data);
  std::uint32_t version = 0, format = 0, nativeSize = 0;
  EmbeddedObjectData out;
  std::string topic, item;
  // Any version is accepted; a format other than 2, such as a linked object's, is refused. Topic
  // and item are read below only to step past them, and bytes after the native data are not
  // examined.
  if (!c.U32(&version) || !c.U32(&format) || format != kFormatEmbedded) return std::nullopt;
  if (!c.AnsiText(&out.className) || !c.AnsiText(&topic) || !c.AnsiText(&item)) return std::nullopt;
  if (!c.U32(&nativeSize) || !c.Bytes(nativeSize, &out.nativeData)) return std::nullopt;
  return out;
}

std::string WriteEmbeddedObjectData(const EmbeddedObjectData& object) {
  std::string out;
  AppendLe32(out, kOleVersion);
  AppendLe32(out, kFormatEmbedded);
  PutAnsiText(out, object.className);
  PutAnsiText(out, "");
  PutAnsiText(out, "");
  AppendLe32(out, static_cast<std::uint32_t>(object.nativeData.size()));
  out += object.nativeData;
  // No presentation: version and a zero format.
  AppendLe32(out, kOleVersion);
  AppendLe32(out, 0);
  return out;
}

bool IsGifAnimatorClass(std::string_view className) {
  return SameText(className, ZINTRA_PROGID) ||
         SameText(className, ZINTRA_VERSION_INDEPENDENT_PROGID);
}

ZHRESULT LoadGifAnimatorFromData(IGifAnimator* object, std::string_view data) {
  if (!object) return ZINTRA_E_POINTER;
  std::optional<EmbeddedObjectData> embedded = ReadEmbeddedObjectData(data);
  // Class names compare without regard to case, so "zintrax.gifanimator" passes too.
  if (!embedded || !IsGifAnimatorClass(embedded->className)) return ZINTRA_E_FAIL;
  std::optional<CompoundStorage> storage = CompoundStorage::Parse(embedded->nativeData);
  if (!storage) return ZINTRA_E_FAIL;
  return object->lpVtbl->Load(object, storage->storage());
}

std::optional<std::string> SaveGifAnimatorToData(IGifAnimator* object, ZHRESULT* hr) {
  ZHRESULT result = ZINTRA_E_POINTER;
  std::optional<std::string> out;
  if (object) {
    CompoundStorage storage;
    storage.classId = *GuidToBytes(ZINTRA_CLSID_GIFANIMATOR);
    result = object->lpVtbl->Save(object, storage.storage(), 0);
    // An object without a picture answers S_FALSE and writes nothing: there
    // is no object to store then.
    if (result == ZINTRA_S_OK)
      out = WriteEmbeddedObjectData({ZINTRA_PROGID, storage.Serialize()});
    else if (ZINTRA_SUCCEEDED(result))
      result = ZINTRA_E_FAIL;
  }
  // *hr gets ZINTRA_E_POINTER for a null object, ZINTRA_E_FAIL for any success other than S_OK,
  // and otherwise Save's own answer.
  if (hr) *hr = result;
  return out;
}

}  // namespace picture_object
