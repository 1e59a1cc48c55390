#include "picture_object/GifAnimator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace picture_object {

namespace {

// The whole of a regular file, or nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& fileName) {
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> result;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    try {
      std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
      std::size_t got = 0;
      while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      // A file that shrank while being read is taken as far as it went.
      bytes.resize(got);
      result = std::move(bytes);
    } catch (const std::bad_alloc&) {
    }
  }
  ::close(fd);
  return result;
}

}  // namespace

GifAnimator::GifAnimator(TickSource tickCount, int dpiX, int dpiY)
    : tickCount_(std::move(tickCount)), dpiX_(dpiX), dpiY_(dpiY) {}

ZHRESULT GifAnimator::LoadFromFile(const std::string& fileName) {
  textMode_ = false;
  filePath_ = fileName;
  DropPicture();
  loadStorage_ = nullptr;
  std::optional<std::string> bytes = ReadWholeFile(fileName);
  if (!bytes || bytes->empty() || !IsAcceptedPictureFile(*bytes)) return ZINTRA_E_FAIL;
  return TakePicture(std::move(*bytes));
}

bool GifAnimator::TriggerFrameChange() {
  if (textMode_) return false;
  return ticker_.Advance(tickCount_ ? tickCount_() : 0);
}

ZHRESULT GifAnimator::GetFilePath(std::string* filePath) const {
  if (textMode_) return ZINTRA_E_FAIL;
  if (filePath) *filePath = filePath_;
  return ZINTRA_S_OK;
}

ZHRESULT GifAnimator::Load(ZintraStorage* storage) {
  if (!storage || !storage->OpenStream) return ZINTRA_E_INVALIDARG;
  loadStorage_ = storage;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  ZHRESULT hr = storage->OpenStream(storage, ZINTRA_CONTENTS_STREAM, &data, &size);
  if (ZINTRA_FAILED(hr)) return hr;
  if (!data && size > 0) return ZINTRA_E_POINTER;
  DropPicture();
  try {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    hr = TakePicture(std::move(bytes));
  } catch (const std::bad_alloc&) {
    hr = ZINTRA_E_OUTOFMEMORY;
  }
  // The storage is remembered even when its picture could not be read, as
  // saving back into it then has nothing to write anyway.
  loadStorage_ = storage;
  return hr;
}

ZHRESULT GifAnimator::Save(ZintraStorage* storage, bool sameAsLoad) {
  if (!storage || !storage->CreateStream) return ZINTRA_E_INVALIDARG;
  if (!bytes_ || bytes_->empty()) return ZINTRA_S_FALSE;
  // Saving back into the storage the picture came from need not write it
  // again, but only when that storage really still holds it: a storage freed
  // and another made at the same address must still receive the picture.
  if (sameAsLoad && storage == loadStorage_ && StorageHoldsPicture(storage)) return ZINTRA_S_OK;
  ZHRESULT hr =
      storage->CreateStream(storage, ZINTRA_CONTENTS_STREAM,
                            reinterpret_cast<const unsigned char*>(bytes_->data()), bytes_->size());
  if (ZINTRA_SUCCEEDED(hr) && sameAsLoad) loadStorage_ = storage;
  return hr;
}

bool GifAnimator::StorageHoldsPicture(ZintraStorage* storage) const {
  if (!storage->OpenStream) return false;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  if (ZINTRA_FAILED(storage->OpenStream(storage, ZINTRA_CONTENTS_STREAM, &data, &size)))
    return false;
  return size == bytes_->size() && data && std::memcmp(data, bytes_->data(), size) == 0;
}

bool GifAnimator::TooLargeToDraw() const {
  return picture_ && IsTooLargeToDraw(picture_->width, picture_->height);
}

Extent GifAnimator::GetExtent() const {
  if (!picture_) return kEmptyExtent;
  return PictureExtent(picture_->width, picture_->height, dpiX_, dpiY_);
}

void GifAnimator::SetScreenDpi(int dpiX, int dpiY) {
  dpiX_ = dpiX;
  dpiY_ = dpiY;
}

ZHRESULT GifAnimator::TakePicture(std::string bytes) {
  std::optional<PictureInfo> info = ProbePicture(bytes);
  if (!info) return ZINTRA_E_FAIL;
  ticker_.Reset(info->delays, IsTooLargeToDraw(info->width, info->height));
  picture_ = std::move(info);
  bytes_ = std::make_shared<const std::string>(std::move(bytes));
  ++serial_;
  return ZINTRA_S_OK;
}

void GifAnimator::DropPicture() {
  picture_.reset();
  bytes_.reset();
  ticker_.Clear();
  ++serial_;
}

}  // namespace picture_object
