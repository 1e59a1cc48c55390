/*
 * Decodes frames of one picture on demand, keyed by the shared bytes pointer and a serial. A
 * change of either clears everything and opens a new reader over the same bytes without copying
 * them.
 */
#include "picture_object/module/FrameDecoder.h"

namespace picture_object {

void FrameDecoder::Clear() {
  reader_.reset();
  if (buffer_.isOpen()) buffer_.close();
  buffer_.setData(QByteArray());
  data_.clear();
  bytes_.reset();
  serial_ = 0;
  decoded_ = -1;
  exhausted_ = false;
  image_ = QImage();
}

void FrameDecoder::Restart() {
  reader_.reset();
  if (buffer_.isOpen()) buffer_.close();
  buffer_.setBuffer(&data_);
  buffer_.open(QIODevice::ReadOnly);
  reader_ = std::make_unique<QImageReader>(&buffer_);
  decoded_ = -1;
  exhausted_ = false;
}

const QImage* FrameDecoder::Frame(const std::shared_ptr<const std::string>& bytes,
                                  std::uint64_t serial, int index) {
  if (!bytes) {
    Clear();
    return nullptr;
  }
  if (bytes != bytes_ || serial != serial_) {
    Clear();
    bytes_ = bytes;
    serial_ = serial;
    // The bytes stay alive in bytes_, so Qt reads them in place.
    data_ = QByteArray::fromRawData(bytes_->data(), static_cast<qsizetype>(bytes_->size()));
    Restart();
    image_ = QImage();
  }
  // Going back, for example from frame 5 to frame 2, reopens the reader and reads frames 0 through
  // 2 again.
  if (index < decoded_) Restart();
  while (decoded_ < index && !exhausted_) {
    QImage next;
    // A read error or the end of the data stops here and keeps image_ as it was.
    if (!reader_->read(&next)) {
      exhausted_ = true;
      break;
    }
    image_ = next.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ++decoded_;
  }
  return image_.isNull() ? nullptr : &image_;
}

}  // namespace picture_object
