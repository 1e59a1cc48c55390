#pragma once
// Turns the selected frame of a picture into pixels, lazily: nothing is
// decoded until a frame is asked for, and only the last decoded frame is
// kept, so a long animation costs one frame of memory. Frames of an animation
// are read in order (as GIF requires); asking for an earlier frame starts the
// reading over. Qt's readers compose each GIF frame onto the whole screen,
// with its disposal, so every frame comes out complete.
//
// Not thread-safe; one per object.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <cstdint>
#include <memory>
#include <string>

namespace picture_object {

class FrameDecoder {
 public:
  // Frame index of the picture whose bytes and serial are given; null when
  // not even the first frame decodes. A frame that fails after others did
  // leaves the last good one in place.
  const QImage* Frame(const std::shared_ptr<const std::string>& bytes, std::uint64_t serial,
                      int index);
  void Clear();

 private:
  void Restart();

  std::shared_ptr<const std::string> bytes_;
  std::uint64_t serial_ = 0;
  QByteArray data_;
  QBuffer buffer_;
  std::unique_ptr<QImageReader> reader_;
  int decoded_ = -1;  // index of the frame in image_, -1 when none
  bool exhausted_ = false;
  QImage image_;
};

}  // namespace picture_object
