#pragma once
// The PPM coder's carry-less range coder (bytes most significant first).
//
// Carries never happen: when the range straddles a byte boundary that the next
// output byte would fix and has shrunk below BOT, it is cut to the part below
// the boundary ((-low) mod BOT), at the cost of a little coding space.
// One-symbol contexts code against a scale of 2^14 by a shift; the others
// divide by their scale.
//
// Thread-safety: none; one coder per run. The caller bounds the buffers.

#include <cstdint>

namespace dbengine {

inline constexpr uint32_t kPPMTop = 1u << 24;
inline constexpr uint32_t kPPMBot = 1u << 15;

class TPPMRangeEncoder {
 public:
  TPPMRangeEncoder(uint8_t* out, uint8_t* end) : pos_(out), end_(end) {}

  // False when the scale or the sub-range leaves no room (never for a sound
  // model).
  bool Encode(uint32_t lowCount, uint32_t highCount, uint32_t scale) {
    if (scale == 0 || highCount <= lowCount || (range_ /= scale) == 0) return false;
    low_ += range_ * lowCount;
    range_ *= highCount - lowCount;
    return true;
  }
  bool EncodeBinary(uint32_t lowCount, uint32_t highCount) {
    if (highCount <= lowCount) return false;
    range_ >>= 14;
    low_ += range_ * lowCount;
    range_ *= highCount - lowCount;
    return true;
  }
  void Normalise() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kPPMTop) {
        if (range_ >= kPPMBot) break;
        range_ = (0u - low_) & (kPPMBot - 1);
      }
      Put(static_cast<uint8_t>(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      Put(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }
  // True once a byte did not fit; nothing is written past the end.
  bool Full() const { return full_; }
  uint8_t* Position() const { return pos_; }

 private:
  void Put(uint8_t b) {
    if (pos_ != end_)
      *pos_++ = b;
    else
      full_ = true;
  }

  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFF;
  uint8_t* pos_;
  uint8_t* end_;
  bool full_ = false;
};

class TPPMRangeDecoder {
 public:
  // Bytes past `end` read as 0xFF.
  TPPMRangeDecoder(const uint8_t* in, const uint8_t* end) : pos_(in), end_(end) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Next();
  }

  // The count of a one-symbol context, against 2^14.
  uint32_t BinaryCount() {
    range_ >>= 14;
    return (code_ - low_) / range_;  // range_ >= BOT before, so >= 2 here
  }
  // The count against `scale`; false when the scale leaves no room.
  bool Count(uint32_t scale, uint32_t& count) {
    if (scale == 0 || (range_ /= scale) == 0) return false;
    count = (code_ - low_) / range_;
    return true;
  }
  // After BinaryCount or Count: narrows to the decoded sub-range; false for
  // an empty one (never for a sound model).
  bool Decode(uint32_t lowCount, uint32_t highCount) {
    if (highCount <= lowCount) return false;
    low_ += range_ * lowCount;
    range_ *= highCount - lowCount;
    return true;
  }
  void Normalise() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kPPMTop) {
        if (range_ >= kPPMBot) break;
        range_ = (0u - low_) & (kPPMBot - 1);
      }
      code_ = (code_ << 8) | Next();
      range_ <<= 8;
      low_ <<= 8;
    }
  }

 private:
  uint8_t Next() { return pos_ < end_ ? *pos_++ : 0xFF; }

  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFF;
  uint32_t code_ = 0;
  const uint8_t* pos_;
  const uint8_t* end_;
};

}  // namespace dbengine
