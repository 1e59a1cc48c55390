// The PPM model memory's allocator: where every block comes from decides where
// a model restarts, so each rule is pinned down here in units.

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "dbengine/storage/compression/PPMHeap.h"

namespace dbengine {
namespace {

constexpr unsigned kSizes[kPPMClassCount] = {
    1,  2,  3,  4,  6,  8,  10, 12, 15, 18, 21, 24,  28,  32,  36,  40,  44,  48,  52,
    56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};

int ClassOfSize(unsigned size) {
  for (int c = 0; c < kPPMClassCount; ++c)
    if (kSizes[c] == size) return c;
  return -1;
}

uint32_t Unit(uint32_t u) {
  return TPPMHeap::UnitRef(u);
}

// Makes a 1 MB heap whose two marks have met: the next request that finds no
// free block gives out the reserve.
void FillToTheMarks(TPPMHeap& heap) {
  ASSERT_TRUE(heap.Reserve(1));
  while (heap.HighMark() > heap.LowMark()) heap.PPMTakeContextUnit();
}

class PPMHeapTest : public ::testing::Test {
 protected:
  void SetUp() override { FillToTheMarks(heap); }
  // The blocks on a class's free list, first to be taken first.
  std::vector<uint32_t> List(int cls) {
    std::vector<uint32_t> blocks;
    for (uint32_t b = heap.FreeListHead(cls); b && blocks.size() < 200;) {
      blocks.push_back(b);
      uint8_t* p = heap.P(b);
      b = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    return blocks;
  }
  TPPMHeap heap;
};

TEST(PPMHeapClassesTest, EveryRequestMapsToTheSmallestClassThatHoldsIt) {
  for (int c = 0; c < kPPMClassCount; ++c) EXPECT_EQ(kPPMClasses.Size[c], kSizes[c]) << c;
  for (unsigned n = 1; n <= 128; ++n) {
    int expected = 0;
    while (kSizes[expected] < n) ++expected;
    EXPECT_EQ(kPPMClasses.OfUnits[n], expected) << n;
  }
}

TEST(PPMHeapClassesTest, ResetPlacesTheMarksAroundTheReserve) {
  TPPMHeap heap;
  ASSERT_TRUE(heap.Reserve(1));
  EXPECT_EQ(heap.LowMark(), 0x4000u);
  EXPECT_EQ(heap.HighMark(), (1u << 20) / 12);
  EXPECT_TRUE(heap.ReserveHeld());
  // Blocks come from the low mark upward, context units from the high mark down.
  EXPECT_EQ(heap.PPMTakeUnits(5), Unit(0x4000));
  EXPECT_EQ(heap.PPMTakeUnits(1), Unit(0x4006));
  EXPECT_EQ(heap.PPMTakeContextUnit(), Unit((1u << 20) / 12 - 1));
  // A returned block is the next one of its class.
  heap.PPMReturnBlock(Unit(0x4000), 6);
  EXPECT_EQ(heap.PPMTakeUnits(5), Unit(0x4000));
  EXPECT_FALSE(heap.Reserve(0));
  EXPECT_FALSE(heap.Reserve(257));
}

// Memory placed for huge pages is the same memory: zero-filled, every byte of
// it writable, the marks in their places. A heap taken again starts zero-filled
// once more.
TEST(PPMHeapClassesTest, MemoryForALargeRunIsTheSameMemory) {
  for (bool large : {false, true}) {
    SCOPED_TRACE(large ? "large run" : "small run");
    TPPMHeap heap;
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(heap.Reserve(3, large));
      ASSERT_EQ(heap.Size(), 3u << 20);
      EXPECT_EQ(heap.LowMark(), 0x4000u);
      EXPECT_EQ(heap.HighMark(), (3u << 20) / 12);
      uint8_t* first = heap.P(1);
      const std::vector<uint8_t> zeros(heap.Size(), 0);
      EXPECT_EQ(std::memcmp(first, zeros.data(), zeros.size()), 0);
      std::memset(first, 0xA5, heap.Size());
    }
  }
}

// Every reference a model makes (below the memory's size) is its byte's
// offset from P(0); any other value, as a damaged model might read one, still
// lands inside what the heap mapped: room for the largest model (256 MB), the
// slack after it, whatever the model's size and placement. Nothing is written
// there: a sound model never does.
TEST(PPMHeapClassesTest, EveryReferenceLandsInsideTheMapping) {
  const uint32_t reach = 256u << 20;
  const uint32_t refs[] = {0,           1,           12 * 1000 + 1, (1u << 20) - 1, 1u << 20,
                           20u << 20,   reach - 1,   reach,         reach + 5,      0x7FFFFFFFu,
                           0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFFu};
  for (auto [megabytes, large] :
       {std::pair{1, false}, std::pair{20, true}, std::pair{256, false}}) {
    SCOPED_TRACE(megabytes);
    TPPMHeap heap;
    ASSERT_TRUE(heap.Reserve(megabytes, large));
    const uint8_t* origin = heap.P(0);
    for (uint32_t ref : refs) {
      SCOPED_TRACE(ref);
      const uint8_t* p = heap.P(ref);
      ASSERT_GE(p, origin);
      EXPECT_LT(size_t(p - origin), size_t(reach));
      if (ref < heap.Size()) {
        EXPECT_EQ(size_t(p - origin), ref);
      }
    }
  }
}

// Clearing what was used leaves the memory as Reserve gives it: every unit
// the marks passed, across model restarts and the reserve given out, is zero
// again, and the marks and lists are at their start.
TEST(PPMHeapClassesTest, ClearingWhatWasUsedLeavesFreshMemory) {
  TPPMHeap heap;
  ASSERT_TRUE(heap.Reserve(1, true));
  const uint32_t units = heap.Size() / kPPMUnitSize;
  auto fill = [&](uint32_t ref, unsigned n) { std::memset(heap.P(ref), 0x5A, n * kPPMUnitSize); };
  // A first model takes blocks and context units until the memory runs out.
  for (uint32_t block; (block = heap.PPMTakeUnits(7)) != 0;) fill(block, 8);
  EXPECT_FALSE(heap.ReserveHeld());
  // A second one, after a restart, uses a little at both ends.
  heap.PPMResetHeap();
  fill(heap.PPMTakeUnits(128), 128);
  for (int i = 0; i < 100; ++i) fill(heap.PPMTakeContextUnit(), 1);
  heap.PPMClearUsed();
  const std::vector<uint8_t> zeros(size_t(units) * kPPMUnitSize, 0);
  EXPECT_EQ(std::memcmp(heap.P(1), zeros.data(), zeros.size()), 0);
  EXPECT_EQ(heap.LowMark(), 0x4000u);
  EXPECT_EQ(heap.HighMark(), units);
  EXPECT_TRUE(heap.ReserveHeld());
  for (int cls = 0; cls < kPPMClassCount; ++cls) EXPECT_EQ(heap.FreeListHead(cls), 0u);

  // Only the ends used this time: the next clearing covers them.
  fill(heap.PPMTakeUnits(3), 3);
  fill(heap.PPMTakeContextUnit(), 1);
  heap.PPMClearUsed();
  EXPECT_EQ(std::memcmp(heap.P(1), zeros.data(), zeros.size()), 0);
}

TEST_F(PPMHeapTest, ReserveGoesOutHighestBlockFirst) {
  ASSERT_TRUE(heap.ReserveHeld());
  // The largest class: the reserve fills its list, but only larger classes are
  // searched, so the request fails and the model restarts.
  EXPECT_EQ(heap.PPMTakeUnits(128), 0u);
  EXPECT_FALSE(heap.ReserveHeld());
  std::vector<uint32_t> blocks = List(kPPMClassCount - 1);
  ASSERT_EQ(blocks.size(), 128u);
  for (uint32_t i = 0; i < 128; ++i) EXPECT_EQ(blocks[i], Unit((127 - i) * 128)) << i;
  // From now on the list serves the largest class directly.
  EXPECT_EQ(heap.PPMTakeUnits(125), Unit(127 * 128));
  EXPECT_EQ(heap.PPMTakeUnits(128), Unit(126 * 128));
}

// A request served from a larger block: the first whole block of the request's
// class is the answer; the units left over go back to their exact class, or
// to the class below plus 1-3 units onto their own class.
TEST(PPMHeapSplitTest, SplitsGiveTheLeftOverBackByClass) {
  struct Case {
    unsigned request;
    std::vector<unsigned> pieces;  // sizes pushed, in address order after the answer
  } cases[] = {{1, {124, 3}}, {2, {124, 2}},  {3, {124, 1}}, {4, {124}}, {5, {120, 2}},
               {12, {116}},   {13, {112, 1}}, {24, {104}},   {61, {64}}, {100, {28}},
               {101, {24}},   {113, {12}},    {120, {8}},    {121, {4}}, {124, {4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    TPPMHeap heap;
    FillToTheMarks(heap);
    const uint32_t block = heap.PPMTakeUnits(c.request);
    ASSERT_EQ(block, Unit(127 * 128));
    const unsigned answer = kSizes[kPPMClasses.OfUnits[c.request]];
    uint32_t at = 127 * 128 + answer;
    for (unsigned size : c.pieces) {
      const int cls = ClassOfSize(size);
      ASSERT_GE(cls, 0);
      EXPECT_EQ(heap.FreeListHead(cls), Unit(at)) << size;
      at += size;
    }
    EXPECT_EQ(at, 128u * 128u);
  }
}

TEST_F(PPMHeapTest, ContextUnitsFallBackToBlocksWhenTheMarksMeet) {
  heap.PPMReturnBlock(Unit(0x4000), 1);
  EXPECT_EQ(heap.PPMTakeContextUnit(), Unit(0x4000));
  EXPECT_TRUE(heap.ReserveHeld());
  // No free unit left: the reserve goes out and a 128-unit block is split.
  EXPECT_EQ(heap.PPMTakeContextUnit(), Unit(127 * 128));
  EXPECT_FALSE(heap.ReserveHeld());
  EXPECT_EQ(List(kPPMClassCount - 1).size(), 127u);
}

TEST(PPMHeapGrowTest, GrowsInPlaceWithinAClassAndMovesAcrossClasses) {
  struct Case {
    unsigned n;
    bool moves;
  } cases[] = {{1, true},   {2, true},    {3, true},   {4, true},   {5, false},  {6, true},
               {11, false}, {12, true},   {14, false}, {24, true},  {25, false}, {27, false},
               {28, true},  {123, false}, {124, true}, {127, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    TPPMHeap heap;
    ASSERT_TRUE(heap.Reserve(1));
    const uint32_t block = heap.PPMTakeUnits(c.n);
    const unsigned oldSize = kPPMClasses.Size[kPPMClasses.OfUnits[c.n]];
    for (unsigned i = 0; i < oldSize * kPPMUnitSize; ++i) heap.P(block)[i] = uint8_t(i + 1);
    const uint32_t grown = heap.PPMGrowBlock(block, c.n);
    if (!c.moves) {
      EXPECT_EQ(grown, block);
      continue;
    }
    EXPECT_EQ(grown, block + oldSize * kPPMUnitSize);  // cut from the low mark next
    for (unsigned i = 0; i < oldSize * kPPMUnitSize; ++i)
      ASSERT_EQ(heap.P(grown)[i], uint8_t(i + 1)) << i;
    EXPECT_EQ(heap.FreeListHead(kPPMClasses.OfUnits[c.n]), block);
  }
  TPPMHeap heap;
  ASSERT_TRUE(heap.Reserve(1));
  EXPECT_EQ(heap.PPMGrowBlock(heap.PPMTakeUnits(128), 128), 0u);  // no class beyond 128
}

TEST(PPMHeapShrinkTest, TakesAFreeBlockOfTheNewClassOrSplitsInPlace) {
  TPPMHeap heap;
  ASSERT_TRUE(heap.Reserve(1));
  const uint32_t big = heap.PPMTakeUnits(20);  // class 21
  for (unsigned i = 0; i < 21 * kPPMUnitSize; ++i) heap.P(big)[i] = uint8_t(i + 7);

  // Same class: nothing moves.
  EXPECT_EQ(heap.PPMShrinkBlock(big, 20, 19), big);

  // No free block of class 8: the block keeps its first 8 units, and the 13
  // beyond go back as 12 + 1.
  EXPECT_EQ(heap.PPMShrinkBlock(big, 20, 7), big);
  EXPECT_EQ(heap.FreeListHead(ClassOfSize(12)), big + 8 * kPPMUnitSize);
  EXPECT_EQ(heap.FreeListHead(ClassOfSize(1)), big + 20 * kPPMUnitSize);

  // A free block of the new class: the first units move there and the whole
  // old block goes back to its class.
  const uint32_t other = heap.PPMTakeUnits(10);
  for (unsigned i = 0; i < 10 * kPPMUnitSize; ++i) heap.P(other)[i] = uint8_t(i + 3);
  const uint32_t small = heap.PPMTakeUnits(4);
  heap.PPMReturnBlock(small, 4);
  EXPECT_EQ(heap.PPMShrinkBlock(other, 10, 4), small);
  for (unsigned i = 0; i < 4 * kPPMUnitSize; ++i) ASSERT_EQ(heap.P(small)[i], uint8_t(i + 3));
  EXPECT_EQ(heap.FreeListHead(ClassOfSize(10)), other);
}

}  // namespace
}  // namespace dbengine
