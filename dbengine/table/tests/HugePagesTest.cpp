// Advising huge pages never changes what memory holds or where it may be used.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/table/HugePages.h"

namespace dbengine {
namespace {

TEST(HugePagesTest, AdvisedMemoryHoldsWhatIsWrittenToIt) {
  const size_t size = size_t{9} << 20;
  std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
  // Bytes written before the advice stay (an advice that dropped pages
  // would give zeros back); so do bytes written after it.
  for (size_t i = 0; i < size; ++i) block[i] = uint8_t(i * 5);
  // Ranges with and without whole huge pages, unaligned at either end.
  vzAdviseHugePages(block.get() + 3, size - 5);
  vzAdviseHugePages(block.get(), 4096);
  vzAdviseHugePages(block.get() + 1, 0);
  vzAdviseHugePages(nullptr, size);
  for (size_t i = 0; i < size; i += 4093) ASSERT_EQ(block[i], uint8_t(i * 5));
  for (size_t i = 0; i < size; ++i) block[i] = uint8_t(i * 7);
  for (size_t i = 0; i < size; i += 4093) ASSERT_EQ(block[i], uint8_t(i * 7));
  std::vector<int64_t> reserved;
  reserved.reserve(size / 8);
  vzAdviseHugePages(reserved.data(), reserved.capacity() * 8);
  for (size_t i = 0; i < size / 8; ++i) reserved.push_back(int64_t(i));
  EXPECT_EQ(reserved[12345], 12345);
}

}  // namespace
}  // namespace dbengine
