// Steps of the PPM model on hand-made states: the fresh model's layout, the
// rescaling of a context, and the first update (the placeholder that becomes
// its own successor).

#include <gtest/gtest.h>

#include <vector>

#include "dbengine/storage/compression/PPMModel.h"
#include "dbengine/storage/compression/PPMStream.h"

namespace dbengine {
namespace {

using namespace ppm;

struct StateValue {
  uint8_t symbol, freq;
  bool operator==(const StateValue&) const = default;
};

std::vector<StateValue> StatesOf(TPPMModel& m, uint32_t ctx) {
  uint8_t* c = m.P(ctx);
  std::vector<StateValue> states;
  uint8_t* s = m.P(Stats(c));
  for (unsigned i = 0; i < NumStats(c); ++i, s += kStateSize) states.push_back({s[0], s[1]});
  return states;
}

TEST(PPMModelTest, FreshModelLayout) {
  TPPMModel m;
  ASSERT_TRUE(m.Start(5, 1));
  const uint32_t top = (1u << 20) / kPPMUnitSize;
  // The root is the first context unit, its states the first block.
  const uint32_t root = TPPMHeap::UnitRef(top - 1);
  uint8_t* r = m.P(root);
  EXPECT_EQ(NumStats(r), 256u);
  EXPECT_EQ(SummFreq(r), 257u);
  EXPECT_EQ(Suffix(r), 0u);
  EXPECT_EQ(Stats(r), TPPMHeap::UnitRef(kPPMReserveUnits));
  std::vector<StateValue> states = StatesOf(m, root);
  for (unsigned i = 0; i < 256; ++i) EXPECT_EQ(states[i], (StateValue{uint8_t(i), 1}));
  // The chain of symbol-0 contexts below it, each the successor of symbol 0
  // one order down; the last one is the placeholder TextContext.
  uint32_t prev = root;
  uint8_t* zero = m.P(Stats(r));
  for (uint32_t i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    const uint32_t ctx = TPPMHeap::UnitRef(top - 1 - i);
    EXPECT_EQ(Successor(zero), ctx);
    uint8_t* c = m.P(ctx);
    EXPECT_EQ(Suffix(c), prev);
    EXPECT_EQ(NumStats(c), i < 5 ? 1u : 0u);
    if (i < 5) {
      EXPECT_EQ((StateValue{c[2], c[3]}), (StateValue{0, 1}));
    }
    zero = OneState(c);
    prev = ctx;
  }
  EXPECT_EQ(m.TextContext, prev);
  EXPECT_EQ(m.MinContext, TPPMHeap::UnitRef(top - 5));
  EXPECT_EQ(m.MaxContext, m.MinContext);
  EXPECT_EQ(m.OrderFall, 1);
  for (unsigned i = 0; i < 256; ++i) EXPECT_EQ(m.CharMask[i], 0xFF) << i;  // nothing excluded
  EXPECT_EQ(m.BinSumm[0][0], 16384 - 15581 / 2);
  EXPECT_EQ(m.BinSumm[127][15], 16384 - 15024 / 129);
  EXPECT_EQ(m.See[0][0].Summ, 80);
  EXPECT_EQ(m.See[42][7].Summ, 32 * 42 + 80);
  EXPECT_EQ(m.See[42][7].Shift, 3);
  EXPECT_EQ(m.See[42][7].Count, 3);
  EXPECT_EQ(m.DummySee.Shift, 7);
}

TEST(PPMModelTest, TablesOfContextSizes) {
  const std::pair<unsigned, unsigned> ns2indx[] = {{0, 0},  {3, 3},   {4, 4},   {11, 7},
                                                   {12, 8}, {43, 15}, {44, 16}, {255, 42}};
  for (auto [n, v] : ns2indx) EXPECT_EQ(kPPMTables.NS2Indx[n], v) << n;
  const std::pair<unsigned, unsigned> ns2bs[] = {{0, 0}, {5, 10}, {6, 12}, {49, 12}, {50, 14}};
  for (auto [n, v] : ns2bs) EXPECT_EQ(kPPMTables.NS2BSIndx[n], v) << n;
}

// A restart reuses the model memory as it is: bytes left between the marks
// stay, so both sides read the same stale values.
TEST(PPMModelTest, ResetKeepsTheMemoryContents) {
  TPPMModel m;
  ASSERT_TRUE(m.Start(16, 1));
  const uint32_t unit = TPPMHeap::UnitRef(40000);
  m.P(unit)[5] = 0x5A;
  m.PPMResetModel();
  EXPECT_EQ(m.P(unit)[5], 0x5A);
}

// A context of several symbols built by hand in MinContext.
uint32_t MakeContext(TPPMModel& m, const std::vector<StateValue>& states, unsigned summFreq) {
  const uint32_t ctx = m.Heap.PPMTakeContextUnit();
  const uint32_t block = m.Heap.PPMTakeUnits(unsigned(states.size() + 1) / 2);
  uint8_t* c = m.P(ctx);
  SetNumStats(c, unsigned(states.size()));
  SetSummFreq(c, summFreq);
  SetStats(c, block);
  SetSuffix(c, 0);
  uint8_t* s = m.P(block);
  for (const StateValue& v : states) {
    s[0] = v.symbol;
    s[1] = v.freq;
    SetSuccessor(s, 0);
    s += kStateSize;
  }
  m.MinContext = ctx;
  return ctx;
}

TEST(PPMModelTest, RescaleHalvesSortsAndDropsZeroFrequencies) {
  struct Case {
    const char* name;
    std::vector<StateValue> states;
    unsigned summFreq, found;
    int orderFall;
    std::vector<StateValue> after;
    unsigned summAfter;
  } cases[] = {
      // Adder 0: D falls to 0 and leaves; its share goes to the escape.
      {"drop one",
       {{'A', 10}, {'B', 3}, {'C', 125}, {'D', 1}},
       144,
       2,
       0,
       {{'C', 64}, {'A', 5}, {'B', 1}},
       73},
      // Adder 1: C overtakes A after halving and moves up past it.
      {"resort",
       {{'A', 20}, {'B', 125}, {'C', 30}, {'D', 2}, {'E', 2}},
       185,
       1,
       1,
       {{'B', 65}, {'C', 15}, {'A', 10}, {'D', 1}, {'E', 1}},
       95},
      // Three leave: the block shrinks from 3 units to 1.
      {"shrink",
       {{'X', 125}, {'a', 3}, {'b', 1}, {'c', 1}, {'d', 1}},
       133,
       0,
       0,
       {{'X', 64}, {'a', 1}},
       68},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPPMModel m;
    ASSERT_TRUE(m.Start(5, 1));
    const uint32_t ctx = MakeContext(m, c.states, c.summFreq);
    m.FoundState = m.P(Stats(m.P(ctx))) + c.found * kStateSize;
    m.OrderFall = c.orderFall;
    m.PPMRescaleStatistics();
    EXPECT_EQ(StatesOf(m, ctx), c.after);
    EXPECT_EQ(SummFreq(m.P(ctx)), c.summAfter);
    EXPECT_EQ(m.FoundState, m.P(Stats(m.P(ctx))));
  }
}

TEST(PPMModelTest, RescaleToOneSymbolMakesItTheOneState) {
  TPPMModel m;
  ASSERT_TRUE(m.Start(5, 1));
  const uint32_t ctx = MakeContext(m, {{'A', 1}, {'B', 125}}, 128);
  const uint32_t block = Stats(m.P(ctx));
  m.FoundState = m.P(block) + kStateSize;
  m.OrderFall = 0;
  m.PPMRescaleStatistics();
  uint8_t* c = m.P(ctx);
  EXPECT_EQ(NumStats(c), 1u);
  // B: 129 halved to 64, then halved while the escape share (3, then 1) > 1.
  EXPECT_EQ((StateValue{c[2], c[3]}), (StateValue{'B', 32}));
  EXPECT_EQ(m.FoundState, OneState(c));
  EXPECT_EQ(m.Heap.FreeListHead(0), block);
}

// The first symbol of a fresh model is 0, the symbol of the chain: the
// placeholder on top becomes a real context whose only symbol leads back to
// itself, and the model sits at the highest order from then on.
TEST(PPMModelTest, FirstUpdateTurnsThePlaceholderIntoItsOwnSuccessor) {
  TPPMModel m;
  ASSERT_TRUE(m.Start(5, 20));
  const uint32_t top = m.TextContext;
  const uint32_t below = m.MinContext;
  std::vector<uint8_t> out(64);
  const uint8_t zero = 0;
  ASSERT_GT(PPMEncodeStream(m, &zero, 1, out.data(), out.size()), 0);
  uint8_t* t = m.P(top);
  EXPECT_EQ(NumStats(t), 1u);
  EXPECT_EQ(Suffix(t), below);
  EXPECT_EQ(t[2], 0);
  EXPECT_EQ(t[3], 2);  // inherited from the context below, whose 0 was just seen
  EXPECT_EQ(Successor(OneState(t)), top);
  EXPECT_EQ(m.P(below)[3], 2);
  EXPECT_EQ(m.P(Suffix(m.P(below)))[3], 2);  // step 1: one more in the suffix
  EXPECT_EQ(m.TextContext, top);
}

}  // namespace
}  // namespace dbengine
