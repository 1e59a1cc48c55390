#pragma once
// The animated picture object without its pixels: which picture it holds,
// where it came from, how it animates and how it is kept in a storage. The
// module (Zintra.so) wraps one of these per object and adds the decoder that
// turns the selected frame into pixels.
//
// The picture's bytes are kept whole, as the file held them, so saving writes
// the very file back. Failures answer ZHRESULT codes of ZintraApi.h and leave
// the object empty; nothing is shown to the user from here.
//
// Not thread-safe: an object lives on its host's user-interface thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "picture_object/FrameTicker.h"
#include "picture_object/PictureExtent.h"
#include "picture_object/PictureProbe.h"
#include "picture_object/ZintraApi.h"

namespace picture_object {

class GifAnimator {
 public:
  // Milliseconds of a steady clock, wrapping at 2^32.
  using TickSource = std::function<std::uint32_t()>;

  explicit GifAnimator(TickSource tickCount, int dpiX = 96, int dpiY = 96);

  // Reads the whole file; takes BMP, JPEG and GIF files only (see
  // IsAcceptedPictureFile). Leaves text mode and forgets the storage the
  // object was loaded from, since the picture no longer is that storage's.
  ZHRESULT LoadFromFile(const std::string& fileName);
  // One step of the animation by the clock; false in text mode.
  bool TriggerFrameChange();
  // ZINTRA_E_FAIL in text mode.
  ZHRESULT GetFilePath(std::string* filePath) const;
  void ShowText() { textMode_ = true; }
  bool TextMode() const { return textMode_; }

  // The picture from the storage's "Contents" stream. The storage is
  // remembered (by address only) so that saving back into it can be skipped.
  ZHRESULT Load(ZintraStorage* storage);
  // See IGifAnimatorVtbl::Save in ZintraApi.h.
  ZHRESULT Save(ZintraStorage* storage, bool sameAsLoad);

  bool HasPicture() const { return picture_.has_value(); }
  const PictureInfo* Picture() const { return picture_ ? &*picture_ : nullptr; }
  // The picture file's bytes; null without a picture.
  const std::shared_ptr<const std::string>& Bytes() const { return bytes_; }
  // Counts the pictures taken, so a decoder can tell a new picture from an old one.
  std::uint64_t PictureSerial() const { return serial_; }
  int SelectedFrame() const { return ticker_.SelectedFrame(); }
  bool TooLargeToDraw() const;
  Extent GetExtent() const;
  void SetScreenDpi(int dpiX, int dpiY);

 private:
  ZHRESULT TakePicture(std::string bytes);
  void DropPicture();
  bool StorageHoldsPicture(ZintraStorage* storage) const;

  TickSource tickCount_;
  int dpiX_, dpiY_;
  std::string filePath_;
  bool textMode_ = false;
  std::shared_ptr<const std::string> bytes_;
  std::optional<PictureInfo> picture_;
  std::uint64_t serial_ = 0;
  FrameTicker ticker_;
  // The storage of the last Load while the picture is still the one read
  // from it; never dereferenced except inside Save with that same storage.
  ZintraStorage* loadStorage_ = nullptr;
};

}  // namespace picture_object
