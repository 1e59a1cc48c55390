// What a crash leaves: the files as they are after a flush that stopped at
// any one change of the medium, each file either with everything written so
// far or only what its last sync made durable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "dbengine/table/BLOBHeaderLog.h"
#include "dbengine/table/BLOBStorage.h"
#include "dbengine/table/DataManager.h"
#include "dbengine/table/tests/BLOBTestSupport.h"
#include "dbengine/table/tests/TableTestSupport.h"
#include "platform/Streams.h"

namespace dbengine {
namespace {

using testing::AppendRecord;
using testing::MakeRecord;
using testing::RecordData;
using testing::TSimStore;
using testing::TTestDataset;

constexpr int kFlushed = 3;  // records flushed before the crash
constexpr int kPending = 4;  // records whose flush crashes

std::string BlobValue(int i) {
  return std::string(static_cast<size_t>(600 + 37 * i), char('a' + i));
}

void AppendWithBlob(TVizuDataManager& m, int i) {
  TEngineGuard guard(m.Section());
  AppendRecord(m, MakeRecord(m, i + 1, uint8_t(i * 3)));
  m.BLOBStorage()->vzAddBLOBRecord();
  platform::TMemoryStream s;
  const std::string v = BlobValue(i);
  s.Write(v.data(), static_cast<int64_t>(v.size()));
  m.BLOBStorage()->vzWriteBLOBValue(&s, 1, i);
  m.CheckBuffersOverflow();
}

std::string ReadBlob(TVizuDataManager& m, int r) {
  platform::TMemoryStream s;
  m.BLOBStorage()->vzReadBLOBValue(&s, 1, r);
  std::string v(static_cast<size_t>(s.Size()), '\0');
  s.Seek(0, platform::soBeginning);
  s.Read(v.data(), s.Size());
  return v;
}

// Builds a table with kFlushed records flushed and kPending more in the log.
TVizuDataManager* Prepare(TPlainTableStore& tables, TTestDataset& ds, bool blobs) {
  TFieldDefs defs{{"A", ftInteger, 0, false}, {"S", ftString, 8, false}};
  if (blobs) defs = {{"A", ftInteger, 0, false}, {"Body", ftBlob, 0, false}};
  vzWithTableManager(tables, "T",
                     [&](TVizuDataManager& m) { m.CreateTable(defs, {}, true, 1000); });
  TVizuDataManager* m = nullptr;
  EXPECT_EQ(vzConnectDataset(tables, "T", ds, m), 0);
  for (int i = 0; i < kFlushed + kPending; ++i) {
    if (blobs)
      AppendWithBlob(*m, i);
    else
      AppendRecord(*m, MakeRecord(*m, i + 1, uint8_t(i * 3)));
    if (i == kFlushed - 1) m->FlushBuffers();
  }
  return m;
}

// A prepared table on simulated files: m is its open manager.
struct TPrepared {
  explicit TPrepared(bool blobs) : m(Prepare(tables, ds, blobs)) {}
  TSimStore store;
  TPlainTableStore tables{store};
  TTestDataset ds;
  TVizuDataManager* m;
};

// Opens table "T" of the files again, runs the check on it and closes it.
template <class Check>
void Reopened(TSimStore& files, Check check, const char* name = "T", bool readOnly = false) {
  TPlainTableStore again(files);
  TTestDataset reader;
  reader.SetReadOnly(readOnly);
  TVizuDataManager* r = nullptr;
  ASSERT_EQ(vzConnectDataset(again, name, reader, r), 0);
  check(*r);
  vzDisconnectDataset(*r, reader);
}

// A crash at each change of the medium in turn (k = 0, 1, ...) during a
// step, until the step finishes before the armed change. For each k every
// state the files may be left in (each file with everything written so far
// or only what its last sync made durable) is checked. Answers the number of
// states checked.
struct TCrashSteps {
  bool Blobs = true;  // the table prepared with values
  // Prepares what the step is to write.
  std::function<void(TPrepared&)> SetUp;
  // The step the crash interrupts.
  std::function<void(TPrepared&)> Step;
  // Lets the manager go after the step, crashed or not.
  std::function<void(TPrepared&, bool crashed)> Release;
  // Checks the files of one state after the crash.
  std::function<void(TSimStore& files, bool crashed)> Check;
};

int CrashAtEveryChange(const TCrashSteps& steps) {
  SetEngineLogSink([](const std::string&) {});
  int states = 0;
  for (int64_t k = 0;; ++k) {
    TPrepared t(steps.Blobs);
    steps.SetUp(t);
    if (::testing::Test::HasFatalFailure()) {
      vzDisconnectDataset(*t.m, t.ds);
      break;
    }
    t.store.Clock.CrashAt = t.store.Clock.Events + k;
    bool crashed = false;
    try {
      steps.Step(t);
    } catch (const platform::Exception&) {
      crashed = true;
    }
    const uint32_t masks = 1u << t.store.Files.size();
    std::vector<std::unique_ptr<TSimStore>> after;
    for (uint32_t mask = 0; mask < masks; ++mask) after.push_back(t.store.AfterCrash(mask));
    t.store.Clock.CrashAt = -1;
    steps.Release(t, crashed);
    EXPECT_EQ(vzDataManagerCount(), 0);
    if (vzDataManagerCount() != 0) break;
    for (uint32_t mask = 0; mask < masks; ++mask) {
      SCOPED_TRACE("crash at change " + std::to_string(k) + ", durable mask " +
                   std::to_string(mask));
      ++states;
      steps.Check(*after[mask], crashed);
    }
    if (!crashed) break;  // the step finished before the armed change
  }
  SetEngineLogSink(nullptr);
  return states;
}

// A flush that a crash interrupts, of the table prepared with or without
// values. readFirst: a value still in the log is read before the flush,
// which puts the log in the files without a sync; the flush must still make
// all durable.
TCrashSteps CrashInTheFlush(bool blobs, bool readFirst) {
  TCrashSteps s;
  s.Blobs = blobs;
  s.SetUp = [readFirst](TPrepared& t) {
    if (readFirst) {
      EXPECT_EQ(ReadBlob(*t.m, kFlushed + 1), BlobValue(kFlushed + 1));
      // The read wrote the logged BLOB blocks; the records stay logged for
      // the flush.
      EXPECT_EQ(t.m->BufferLog()->Count(), kPending);
    }
  };
  s.Step = [](TPrepared& t) { t.m->FlushBuffers(); };
  s.Release = [](TPrepared& t, bool) { vzDisconnectDataset(*t.m, t.ds); };
  s.Check = [blobs](TSimStore& files, bool crashed) {
    Reopened(files, [&](TVizuDataManager& r) {
      const int32_t count = r.Header().RecordCount;
      EXPECT_GE(count, kFlushed);
      EXPECT_LE(count, kFlushed + kPending);
      // A finished flush leaves everything on the medium.
      if (!crashed) {
        EXPECT_EQ(count, kFlushed + kPending);
      }
      for (int32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> expected = MakeRecord(r, i + 1, uint8_t(i * 3));
        expected.resize(static_cast<size_t>(r.Geometry().DataSize) + 4);
        EXPECT_EQ(RecordData(r, i), expected) << "record " << i;
        if (blobs) {
          EXPECT_EQ(ReadBlob(r, i), BlobValue(i)) << "value " << i;
        }
      }
    });
  };
  return s;
}

TEST(DataManagerDurabilityTest, CrashDuringAFlushKeepsEveryFlushedRecord) {
  EXPECT_GT(CrashAtEveryChange(CrashInTheFlush(false, false)), 8);
}

TEST(DataManagerDurabilityTest, CrashDuringAFlushKeepsEveryFlushedBLOBValue) {
  EXPECT_GT(CrashAtEveryChange(CrashInTheFlush(true, false)), 8);
}

TEST(DataManagerDurabilityTest, CrashDuringAFlushAfterAReadOfALoggedValue) {
  EXPECT_GT(CrashAtEveryChange(CrashInTheFlush(true, true)), 8);
}

void WriteBlob(TVizuDataManager& m, int r, const std::string& v) {
  TEngineGuard guard(m.Section());
  platform::TMemoryStream s;
  s.Write(v.data(), static_cast<int64_t>(v.size()));
  m.BLOBStorage()->vzWriteBLOBValue(&s, 1, r);
}

// A read of a value still in the log sees it without syncing anything; the
// flush after it, though the log is empty then, writes the headers and
// syncs. Cases: appended records still logged, and a value changed alone
// (the record, hence the table's change counter, untouched).
TEST(DataManagerDurabilityTest, ReadOfALoggedValueSyncsNothingAndTheFlushStillSyncs) {
  for (const bool changeOnly : {false, true}) {
    SCOPED_TRACE(changeOnly ? "value changed alone" : "records appended");
    TPrepared t(true);
    std::vector<std::string> values;
    for (int i = 0; i < kFlushed + kPending; ++i) values.push_back(BlobValue(i));
    if (changeOnly) {
      t.m->FlushBuffers();
      values[1] = std::string(1500, 'z');
      WriteBlob(*t.m, 1, values[1]);
      ASSERT_GT(t.m->BufferLog()->Count(), 0);
    }
    const int64_t syncs = t.store.Clock.Syncs;
    for (int i = 0; i < kFlushed + kPending; ++i) EXPECT_EQ(ReadBlob(*t.m, i), values[i]) << i;
    EXPECT_EQ(t.store.Clock.Syncs, syncs);
    t.m->FlushBuffers();
    EXPECT_GT(t.store.Clock.Syncs, syncs);
    // Only what the syncs made durable survives a crash right now.
    const auto durable = t.store.AfterCrash(~0u);
    vzDisconnectDataset(*t.m, t.ds);
    Reopened(*durable, [&](TVizuDataManager& r) {
      ASSERT_EQ(r.Header().RecordCount, kFlushed + kPending);
      for (int i = 0; i < kFlushed + kPending; ++i) EXPECT_EQ(ReadBlob(r, i), values[i]) << i;
    });
  }
}

// What the table reads: record id -> field data and BLOB value.
using TTableState = std::map<int32_t, std::pair<std::vector<uint8_t>, std::string>>;

TTableState ReadState(TVizuDataManager& m) {
  TEngineGuard guard(m.Section());
  TTableState state;
  for (int32_t r = 0; r < m.Header().RecordCount; ++r) {
    const std::vector<uint8_t> data = RecordData(m, r);
    int32_t id;
    std::memcpy(&id, data.data() + m.Geometry().IdOffset, 4);
    state[id] = {data, ReadBlob(m, r)};
  }
  return state;
}

// A flush, which a crash interrupts, of what change does to the prepared
// table after a flush of its own; before and after: what the table reads
// without and with the change. The manager goes even when its close fails.
TCrashSteps CrashInAFlushOf(std::function<void(TVizuDataManager&)> change, TTableState& before,
                            TTableState& after) {
  TCrashSteps s;
  s.SetUp = [change = std::move(change), &before, &after](TPrepared& t) {
    t.m->FlushBuffers();
    before = ReadState(*t.m);
    change(*t.m);
    after = ReadState(*t.m);
    ASSERT_NE(before, after);
  };
  s.Step = [](TPrepared& t) { t.m->FlushBuffers(); };
  s.Release = [](TPrepared& t, bool) {
    try {
      vzDisconnectDataset(*t.m, t.ds);
    } catch (const platform::Exception&) {
    }
  };
  return s;
}

// A flush is atomic: after a crash at any change of the medium, with each
// file as its last sync left it or with everything written so far, the
// table reads exactly as before the flush or exactly as after it. The batch
// holds inserts, updates, deletes (the last record moving into the deleted
// one's slot) and BLOB changes of records that are otherwise unchanged.
TEST(DataManagerDurabilityTest, CrashDuringAFlushLeavesTheTableBeforeOrAfterIt) {
  TTableState before, after;
  TCrashSteps s = CrashInAFlushOf(
      [](TVizuDataManager& m) {
        TEngineGuard guard(m.Section());
        // Update record 1 and its value.
        std::vector<uint8_t> changed = MakeRecord(m, 2, 99);
        m.vzUpdateRecord(changed.data(), 0, 1);
        WriteBlob(m, 1, std::string(2000, 'u'));
        // Delete record 0: the last record takes its slot, with its value.
        m.vzDeleteRecord(0, 0);
        m.BLOBStorage()->vzDeleteBLOBRecord(0);
        // Insert a record with a value.
        const int32_t n = m.Header().RecordCount;
        m.vzAddRecord(MakeRecord(m, 100, 7).data(), 0);
        m.BLOBStorage()->vzAddBLOBRecord();
        WriteBlob(m, n, std::string(900, 'i'));
        // Change a value alone, once to something longer, once shorter.
        WriteBlob(m, 2, std::string(3000, 'l'));
        WriteBlob(m, 3, "s");
      },
      before, after);
  s.Check = [&](TSimStore& files, bool crashed) {
    TTableState found;
    Reopened(files, [&](TVizuDataManager& r) {
      found = ReadState(r);
      EXPECT_TRUE(found == before || found == after);
      if (!crashed) {
        EXPECT_TRUE(found == after);
      }
    });
    // Reopened, it reads the same (what the open finished stays).
    Reopened(files, [&](TVizuDataManager& r) { EXPECT_TRUE(ReadState(r) == found); });
  };
  EXPECT_GT(CrashAtEveryChange(s), 50);
}

// The BLOB header file and the table header may disagree after a crash
// between the two; opening follows the table header without destroying
// anything it cannot account for, and writes nothing.
TEST(DataManagerDurabilityTest, BLOBRecordCountRepairAtOpenBothWays) {
  for (int32_t delta : {-2, +2}) {
    TPrepared t(true);
    TVizuDataManager* m = t.m;
    m->FlushBuffers();
    vzDisconnectDataset(*m, t.ds);
    // Make the table header count fewer (BLOB count above) or more records
    // (BLOB count below) than the BLOB header file.
    auto& dat = t.store.Bytes("T.dat");
    int32_t count;
    std::memcpy(&count, &dat[264], 4);
    count += delta;
    if (delta > 0) dat.resize(dat.size() + 2 * 32 + 2 * 4, 0);  // two more (empty) records
    std::memcpy(&dat[264], &count, 4);
    const auto before = t.store.Bytes("T.bif");
    const auto dataBefore = t.store.Bytes("T.dat");
    ASSERT_EQ(vzConnectDataset(t.tables, "T", t.ds, m), 0) << delta;
    EXPECT_EQ(m->BLOBStorage()->RecordCount(), count);
    for (int32_t i = 0; i < std::min(count, kFlushed + kPending); ++i)
      EXPECT_EQ(ReadBlob(*m, i), BlobValue(i));
    if (delta > 0) {
      EXPECT_EQ(ReadBlob(*m, count - 1), "");
    }
    vzDisconnectDataset(*m, t.ds);
    // Opening and closing without changes wrote nothing to the table (only
    // the indexes, rebuilt for the other record count, are stored anew).
    EXPECT_EQ(t.store.Bytes("T.dat"), dataBefore);
    EXPECT_EQ(t.store.Bytes("T.bif"), before);
  }
}

// Every value of the prepared table, all of them flushed, reads back.
void ExpectEveryValue(TVizuDataManager& r) {
  ASSERT_EQ(r.Header().RecordCount, kFlushed + kPending);
  for (int i = 0; i < kFlushed + kPending; ++i) EXPECT_EQ(ReadBlob(r, i), BlobValue(i)) << i;
}

// A flush saves the BLOB header changes to the header log and leaves the
// .bif as it is; what it saved is on the medium (a crash right after it
// reads every value); closing writes the .bif whole and drops the log.
TEST(DataManagerDurabilityTest, FlushesAppendBLOBHeaderChangesAndTheCloseWritesTheHeaderFile) {
  TPrepared t(true);
  TSimStore& store = t.store;
  TVizuDataManager* m = t.m;
  ASSERT_TRUE(store.FileExists("T.bhl"));
  const std::vector<uint8_t> bif = store.Bytes("T.bif");
  const size_t logged = store.Bytes("T.bhl").size();
  m->FlushBuffers();
  // The image stays as it was; only the log's reach follows it.
  ASSERT_EQ(store.Bytes("T.bif").size(), bif.size());
  EXPECT_TRUE(std::equal(bif.begin(), bif.end() - kBLOBLogReachSize, store.Bytes("T.bif").begin()));
  EXPECT_GT(store.Bytes("T.bhl").size(), logged);
  // A flush without BLOB changes appends nothing.
  {
    TEngineGuard guard(m->Section());
    std::vector<uint8_t> changed = MakeRecord(*m, 1, 42);
    m->vzUpdateRecord(changed.data(), 0, 0);
  }
  const size_t afterValues = store.Bytes("T.bhl").size();
  m->FlushBuffers();
  EXPECT_EQ(store.Bytes("T.bhl").size(), afterValues);

  const auto crashed = store.AfterCrash(~0u);
  vzDisconnectDataset(*m, t.ds);
  EXPECT_FALSE(store.FileExists("T.bhl"));
  EXPECT_NE(store.Bytes("T.bif"), bif);
  // Written whole: the stream as clFastest makes it, no reach after it.
  const std::vector<uint8_t>& whole = store.Bytes("T.bif");
  EXPECT_EQ(BLOBLogReachEndingAt(whole.data() + whole.size(), whole.size()).Size, -1);
  EXPECT_EQ(whole[5], 0x01);
  for (TSimStore* s : {&store, crashed.get()}) {
    SCOPED_TRACE(s == &store ? "closed" : "crashed after the flush");
    Reopened(*s, ExpectEveryValue);
    EXPECT_FALSE(s->FileExists("T.bhl"));
  }
}

// The close that folds the header log into the .bif is a flush like any
// other: a crash at any change of it leaves the table reading as it did.
TEST(DataManagerDurabilityTest, CrashWhileTheCloseWritesTheHeaderFileWholeKeepsEveryValue) {
  TTableState before;
  TCrashSteps s;
  s.SetUp = [&](TPrepared& t) {
    t.m->FlushBuffers();
    before = ReadState(*t.m);
    ASSERT_TRUE(t.store.FileExists("T.bhl"));
  };
  s.Step = [](TPrepared& t) { vzDisconnectDataset(*t.m, t.ds); };
  s.Release = [](TPrepared& t, bool crashed) {
    if (crashed) {
      // The manager stays open with its changes; let it go.
      t.m->CloseTable();
      vzWithTableManager(t.tables, "T", [](TVizuDataManager&) {});
    }
  };
  s.Check = [&](TSimStore& files, bool) {
    Reopened(files, [&](TVizuDataManager& r) { EXPECT_TRUE(ReadState(r) == before); });
    EXPECT_FALSE(files.FileExists("T.bhl"));
  };
  EXPECT_GT(CrashAtEveryChange(s), 50);
}

// A flush leaves its journal until the next sync, so a crash after it may
// leave its changes in some files and not in others. A writer's open applies
// the journal again; a read-only open cannot, and reads the files as the
// journal makes them, without writing anything. With every file as its last
// sync left it or with everything written, each open reads the flushed table.
TEST(DataManagerDurabilityTest, ACrashAfterAFlushReadsAsTheFlushLeftTheTable) {
  TPrepared t(true);
  t.m->FlushBuffers();
  const uint32_t masks = 1u << t.store.Files.size();
  std::vector<std::unique_ptr<TSimStore>> after;
  for (uint32_t mask = 0; mask < masks; ++mask) after.push_back(t.store.AfterCrash(mask));
  vzDisconnectDataset(*t.m, t.ds);
  for (uint32_t mask = 0; mask < masks; ++mask) {
    SCOPED_TRACE("durable mask " + std::to_string(mask));
    TSimStore& files = *after[mask];
    ASSERT_TRUE(files.FileExists("T.jnl"));
    std::map<std::string, std::vector<uint8_t>> bytes;
    for (const auto& [name, file] : files.Files) bytes[name] = file->Current;
    Reopened(files, ExpectEveryValue, "T", true);
    for (const auto& [name, file] : files.Files) EXPECT_EQ(file->Current, bytes[name]) << name;
    Reopened(files, ExpectEveryValue);
    EXPECT_FALSE(files.FileExists("T.jnl"));
  }
}

// A damaged header log fails the open instead of leaving values unreadable.
TEST(DataManagerDurabilityTest, DamagedBLOBHeaderLogFailsTheOpen) {
  TPrepared t(true);
  t.m->FlushBuffers();
  const auto crashed = t.store.AfterCrash(~0u);
  vzDisconnectDataset(*t.m, t.ds);
  crashed->Bytes("T.bhl")[20] ^= 1;
  TPlainTableStore again(*crashed);
  TTestDataset reader;
  TVizuDataManager* r = nullptr;
  try {
    vzConnectDataset(again, "T", reader, r);
    ADD_FAILURE() << "the table opened";
  } catch (const platform::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("the BLOB header log of table \"T\" (T.bhl) is damaged"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(vzDataManagerCount(), 0);
}

// The log's reach a .bif records at its end, or -1 when it records none.
int64_t ReachOf(const std::vector<uint8_t>& bif) {
  return BLOBLogReachEndingAt(bif.data() + bif.size(), bif.size()).Size;
}

// The .bif as a table written before the reach was recorded has it.
void DropReach(TSimStore& files) {
  blobtest::AsBeforeTheReach(files.Bytes("T.bif"));
}

// The prepared table after three more flushes that each change some values
// through the header log (with letters from first on): its files once the
// last flush's journal is applied and gone (as after the next flush's first
// sync), the values it then holds, and where each segment of the log ends.
// Another first makes another copy of the table, whose files have the same
// sizes. journalPending: the files as a kill right after the last flush
// leaves them instead, that flush's changes only in its journal (the
// segment ends are then those of the log as the journal makes it).
struct TLoggedFlushes {
  std::unique_ptr<TSimStore> Files;
  std::vector<std::string> Values;
  std::vector<size_t> SegmentEnds;
};

TLoggedFlushes ThreeLoggedFlushes(char first = 'A', bool journalPending = false) {
  TPrepared t(true);
  t.m->FlushBuffers();
  for (int f = 0; f < 3; ++f) {
    for (int i = f; i < kFlushed + kPending; i += 3)
      WriteBlob(*t.m, i, std::string(size_t(300 + 450 * f + i), char(first + f)));
    t.m->FlushBuffers();
  }
  TLoggedFlushes out;
  for (int i = 0; i < kFlushed + kPending; ++i) out.Values.push_back(ReadBlob(*t.m, i));
  out.Files = t.store.AfterCrash(0);
  std::vector<TvzBLOBHeaderLogEntry> segments;
  std::string problem;
  EXPECT_TRUE(DecodeBLOBHeaderLog(t.store.Bytes("T.bhl"), segments, problem)) << problem;
  for (const TvzBLOBHeaderLogEntry& e : segments) out.SegmentEnds.push_back(e.End);
  vzDisconnectDataset(*t.m, t.ds);
  if (!journalPending) out.Files->DeleteFile("T.jnl");
  return out;
}

// The open's error, or empty when the table opened; check runs on it.
std::string OpenError(TSimStore& files,
                      const std::function<void(TVizuDataManager&)>& check = nullptr) {
  try {
    Reopened(files, [&](TVizuDataManager& r) {
      if (check) check(r);
    });
  } catch (const platform::Exception& e) {
    EXPECT_EQ(vzDataManagerCount(), 0);
    return e.what();
  }
  return {};
}

// The .bif records how far the header log must reach: a log lost or cut
// short, even at a segment's end where what is left still decodes, fails the
// open with an error naming the table instead of serving older values. A
// table whose .bif records no reach (written before it was recorded) opens
// with the log as it finds it.
TEST(DataManagerDurabilityTest, AHeaderLogMissingOrShorterThanTheLastFlushLeftItFailsTheOpen) {
  struct TCase {
    const char* Name;
    bool Reach;  // the .bif records the reach, as every flush now leaves it
    std::function<void(TSimStore&, const std::vector<size_t>&)> Damage;
    const char* Refusal;  // in the open's error; none: the table opens
    bool LatestValues;    // opened: every value as the last flush left it
  };
  const auto none = [](TSimStore&, const std::vector<size_t>&) {};
  const auto missing = [](TSimStore& f, const std::vector<size_t>&) { f.DeleteFile("T.bhl"); };
  const auto cutToZero = [](TSimStore& f, const std::vector<size_t>&) { f.Bytes("T.bhl").clear(); };
  const auto cutAtASegment = [](TSimStore& f, const std::vector<size_t>& ends) {
    f.Bytes("T.bhl").resize(ends[ends.size() - 2]);
  };
  const TCase cases[] = {
      {"log whole", true, none, nullptr, true},
      {"log missing", true, missing, "is missing", false},
      {"log cut to 0 bytes", true, cutToZero, "holds 0 bytes", false},
      {"log cut at a segment's end", true, cutAtASegment, "holds ", false},
      {"no reach recorded, log whole", false, none, nullptr, true},
      {"no reach recorded, log cut at a segment's end", false, cutAtASegment, nullptr, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLoggedFlushes t = ThreeLoggedFlushes();
    ASSERT_GE(t.SegmentEnds.size(), 4u);
    ASSERT_EQ(t.SegmentEnds.back(), t.Files->Bytes("T.bhl").size());
    EXPECT_EQ(ReachOf(t.Files->Bytes("T.bif")), int64_t(t.SegmentEnds.back()));
    if (!c.Reach) DropReach(*t.Files);
    c.Damage(*t.Files, t.SegmentEnds);
    const std::string error = OpenError(*t.Files, [&](TVizuDataManager& r) {
      if (!c.LatestValues) return;
      ASSERT_EQ(r.Header().RecordCount, kFlushed + kPending);
      for (int i = 0; i < kFlushed + kPending; ++i) EXPECT_EQ(ReadBlob(r, i), t.Values[i]) << i;
    });
    if (!c.Refusal) {
      EXPECT_EQ(error, "");
      continue;
    }
    EXPECT_NE(error.find("the BLOB header log of table \"T\""), std::string::npos) << error;
    EXPECT_NE(error.find(c.Refusal), std::string::npos) << error;
  }
}

// A kill after a flush leaves the flush's journal, which the next open
// applies: it rewrites the log's last segment and the reach. Beside the log
// of another copy of the table, of the same size, the open still refuses
// the log as it does with the journal applied, naming it, and leaves every
// file as it found it, journal and all; read-only too.
TEST(DataManagerDurabilityTest, TheLogOfAnotherCopyIsRefusedBeforeAPendingJournalIsApplied) {
  SetEngineLogSink([](const std::string&) {});
  const TLoggedFlushes other = ThreeLoggedFlushes('a');
  for (const bool journalPending : {true, false}) {
    for (const bool readOnly : {false, true}) {
      SCOPED_TRACE(std::string(journalPending ? "journal pending" : "journal applied") +
                   (readOnly ? ", read-only" : ", for writing"));
      TLoggedFlushes t = ThreeLoggedFlushes('A', journalPending);
      ASSERT_EQ(t.Files->FileExists("T.jnl"), journalPending);
      const std::vector<uint8_t>& otherLog = other.Files->Bytes("T.bhl");
      ASSERT_EQ(otherLog.size(), t.SegmentEnds.back());
      ASSERT_EQ(other.SegmentEnds, t.SegmentEnds);
      t.Files->Bytes("T.bhl") = otherLog;
      std::map<std::string, std::vector<uint8_t>> found;
      for (const auto& [name, file] : t.Files->Files) found[name] = file->Current;
      std::string error;
      try {
        Reopened(
            *t.Files, [](TVizuDataManager&) { ADD_FAILURE() << "the table opened"; }, "T",
            readOnly);
      } catch (const platform::Exception& e) {
        error = e.what();
      }
      EXPECT_EQ(vzDataManagerCount(), 0);
      EXPECT_EQ(error.rfind("Error in TVizuDataManager.LoadBLOBHeadersFromDisk - the BLOB header "
                            "log of table \"T\" (T.bhl) holds ",
                            0),
                0u)
          << error;
      EXPECT_NE(error.find("another's: a log of another copy of the table)."), std::string::npos)
          << error;
      for (const auto& [name, file] : t.Files->Files) EXPECT_EQ(file->Current, found[name]) << name;
      EXPECT_EQ(t.Files->Files.size(), found.size());
    }
  }
  SetEngineLogSink(nullptr);
}

// A table this build flushed, then flushed by a build before the 20-byte
// reach record: that build reads no such record, so its flush appends its
// segment (with no link) to the log and its 16-byte record after this
// build's. The open takes the last record and reads the table as that build
// left it, read-only and for writing; the next flush here leaves one record
// after the image again.
TEST(DataManagerDurabilityTest, ATableAnEarlierBuildFlushedOpensAsItLeftIt) {
  TLoggedFlushes t = ThreeLoggedFlushes();
  // That build's flush emptied record 0's value.
  std::vector<uint8_t>& log = t.Files->Bytes("T.bhl");
  TvzBLOBHeaderLogSegment segment(1, kFlushed + kPending, TvzBLOBPartsArray(), 1);
  segment.AddRecord(0);
  segment.AddHeader(TvzBLOBHeader(), {});
  const std::vector<uint8_t> appended = segment.Finish();
  log.insert(log.end(), appended.begin(), appended.end());
  std::vector<uint8_t>& bif = t.Files->Bytes("T.bif");
  const size_t imageEnd = bif.size() - kBLOBLogReachSize;
  const std::vector<uint8_t> record = blobtest::OldReachRecord(log.size());
  bif.insert(bif.end(), record.begin(), record.end());
  t.Values[0].clear();
  const auto expectValues = [&](TVizuDataManager& r) {
    ASSERT_EQ(r.Header().RecordCount, kFlushed + kPending);
    for (int i = 0; i < kFlushed + kPending; ++i) EXPECT_EQ(ReadBlob(r, i), t.Values[i]) << i;
  };
  Reopened(*t.Files, expectValues, "T", true);
  std::unique_ptr<TSimStore> flushed;
  Reopened(*t.Files, [&](TVizuDataManager& r) {
    expectValues(r);
    t.Values[1] = std::string(800, 'n');
    WriteBlob(r, 1, t.Values[1]);
    r.FlushBuffers();
    // Killed here: the files as written, the flush's journal beside them.
    flushed = t.Files->AfterCrash(0);
  });
  ASSERT_TRUE(flushed);
  const std::vector<uint8_t>& after = flushed->Bytes("T.bif");
  EXPECT_EQ(after.size(), imageEnd + kBLOBLogReachSize);
  EXPECT_EQ(ReachOf(after), int64_t(flushed->Bytes("T.bhl").size()));
  Reopened(*flushed, expectValues);
  Reopened(*t.Files, expectValues);
}

// Appends a segment to the log of the files; a .bif that records the log's
// reach is made to record its new size, as a flush would.
void AppendSegment(TSimStore& files, TvzBLOBHeaderLogSegment segment) {
  const std::vector<uint8_t> bytes = segment.Finish();
  std::vector<uint8_t>& log = files.Bytes("T.bhl");
  log.insert(log.end(), bytes.begin(), bytes.end());
  if (ReachOf(files.Bytes("T.bif")) < 0) return;
  TAbstractFile* file = files.OpenFile("T.bif", false, false, false);
  TvzBLOBHeaderFile bif;
  bif.SetFile(file);
  bif.WriteLogReach(int64_t(log.size()), BLOBHeaderLogLastCheck(log.data(), log.size()), true);
  files.CloseFile(file);
  ASSERT_EQ(ReachOf(files.Bytes("T.bif")), int64_t(log.size()));
}

// Whatever the open refuses the header log for, its error names the table
// and the log's file, as the refusals of the other table files do.
TEST(DataManagerDurabilityTest, EveryRefusalOfTheHeaderLogNamesTheTableAndItsFile) {
  using TEnds = std::vector<size_t>;
  struct TCase {
    const char* Name;
    bool Reach;  // the .bif records the reach
    std::function<void(TSimStore&, const TEnds&)> Damage;
    std::string Refusal;  // what follows the log's name in the error
  };
  const auto log = [](TSimStore& f) -> std::vector<uint8_t>& { return f.Bytes("T.bhl"); };
  const auto appendUnholdable = [](TSimStore& f, const TEnds&) {
    AppendSegment(f, TvzBLOBHeaderLogSegment(1, (int32_t{1} << 30) - 1, TvzBLOBPartsArray(), 0));
  };
  const std::string unholdable = " is damaged: a segment counts 1073741823 records";
  const TCase cases[] = {
      {"missing", true, [](TSimStore& f, const TEnds&) { f.DeleteFile("T.bhl"); }, " is missing"},
      {"shorter, cut at a segment's end", true,
       [&](TSimStore& f, const TEnds& ends) { log(f).resize(ends[0]); }, " holds "},
      {"longer than its reach", true,
       [&](TSimStore& f, const TEnds& ends) {
         std::vector<uint8_t>& b = log(f);
         b.insert(b.end(), b.begin(), b.begin() + ptrdiff_t(ends[0]));
       },
       " holds "},
      {"cut inside a segment", true,
       [&](TSimStore& f, const TEnds& ends) { log(f).resize((ends[0] + ends[1]) / 2); },
       " is damaged: the segment at byte "},
      {"cut inside a segment, no reach recorded", false,
       [&](TSimStore& f, const TEnds& ends) { log(f).resize((ends[0] + ends[1]) / 2); },
       " is damaged: the segment at byte "},
      {"a changed byte", true,
       [&](TSimStore& f, const TEnds& ends) { log(f)[(ends[0] + ends[1]) / 2] ^= 0x10; },
       " is damaged: the segment at byte "},
      {"a forged record count", true,
       [](TSimStore& f, const TEnds&) {
         AppendSegment(f, TvzBLOBHeaderLogSegment(1, 1 << 20, TvzBLOBPartsArray(), 0));
       },
       " is damaged: a segment counts 1048576 records"},
      // 2^30 - 1 records for a segment listing none: refused before
      // anything is sized from it, whether the reach covers the segment or
      // the .bif records none.
      {"a record count no file could hold", true, appendUnholdable, unholdable},
      {"a record count no file could hold, no reach recorded", false, appendUnholdable,
       unholdable},
      {"a segment of another BLOB field count", true,
       [](TSimStore& f, const TEnds&) {
         AppendSegment(f, TvzBLOBHeaderLogSegment(2, 1, TvzBLOBPartsArray(), 0));
       },
       " holds 2 BLOB fields per record, the table 1."},
  };
  SetEngineLogSink([](const std::string&) {});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLoggedFlushes t = ThreeLoggedFlushes();
    ASSERT_GE(t.SegmentEnds.size(), 2u);
    if (!c.Reach) DropReach(*t.Files);
    c.Damage(*t.Files, t.SegmentEnds);
    const std::string error = OpenError(*t.Files);
    EXPECT_EQ(error.rfind("Error in TVizuDataManager.LoadBLOBHeadersFromDisk - the BLOB header log "
                          "of table \"T\" (T.bhl)" + c.Refusal,
                          0),
              0u)
        << error;
  }
  SetEngineLogSink(nullptr);
}

// A flush of header changes writes the log's append and the .bif's reach in
// one journal. A crash at any change of it, between the two too (one of them
// in its file, the other not), leaves a table that opens, read-only and for
// writing, as before the flush or as after it: never refused.
TEST(DataManagerDurabilityTest, ACrashBetweenTheLogAppendAndTheReachNeverFailsTheOpen) {
  TTableState before, after;
  int apart = 0;  // states with the reach and the log's size apart
  TCrashSteps s = CrashInAFlushOf(
      [](TVizuDataManager& m) {
        WriteBlob(m, 1, std::string(2000, 'u'));
        WriteBlob(m, 4, std::string(700, 'v'));
      },
      before, after);
  s.Check = [&](TSimStore& files, bool crashed) {
    const int64_t reach = ReachOf(files.Bytes("T.bif"));
    if (reach >= 0 && reach != int64_t(files.Bytes("T.bhl").size())) ++apart;
    for (const bool readOnly : {true, false}) {
      SCOPED_TRACE(readOnly ? "read-only" : "for writing");
      Reopened(
          files,
          [&](TVizuDataManager& r) {
            const TTableState found = ReadState(r);
            EXPECT_TRUE(found == before || found == after);
            if (!crashed) {
              EXPECT_TRUE(found == after);
            }
          },
          "T", readOnly);
    }
  };
  EXPECT_GT(CrashAtEveryChange(s), 20);
  EXPECT_GT(apart, 0) << "no crash fell between the append and the reach";
}

// Emptying a table is as atomic as a flush: after a crash at any change of
// it, the table opens, read-only and for writing, either as it was or empty;
// never refused, never with values of the old header log over the empty
// headers or records without their values. Cases: the table as a crash
// after its flushes left it (header log and all), and a table closed before.
TEST(DataManagerDurabilityTest, ACrashWhileEmptyingATableLeavesItAsBeforeOrEmpty) {
  for (const bool logLeft : {true, false}) {
    SCOPED_TRACE(logLeft ? "header log left by a crash" : "table closed");
    TTableState before;
    TCrashSteps s;
    s.SetUp = [&](TPrepared& t) {
      t.m->FlushBuffers();
      WriteBlob(*t.m, 2, std::string(1200, 'w'));
      t.m->FlushBuffers();
      const auto left = t.store.AfterCrash(0);
      ASSERT_TRUE(left->FileExists("T.bhl"));
      vzDisconnectDataset(*t.m, t.ds);
      if (logLeft) t.store.Files = std::move(left->Files);
      Reopened(t.store, [&](TVizuDataManager& r) { before = ReadState(r); }, "T", true);
      EXPECT_EQ(before.size(), size_t(kFlushed + kPending));
    };
    s.Step = [](TPrepared& t) {
      vzWithTableManager(t.tables, "T", [](TVizuDataManager& m) { m.EmptyTable(); });
    };
    s.Release = [](TPrepared&, bool) {};
    s.Check = [&](TSimStore& files, bool crashed) {
      if (!crashed) {
        // Finished: nothing left to apply over the empty table.
        EXPECT_FALSE(files.FileExists("T.bhl"));
        EXPECT_FALSE(files.FileExists("T.jnl"));
      }
      for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "for writing");
        try {
          Reopened(
              files,
              [&](TVizuDataManager& r) {
                try {
                  const TTableState found = ReadState(r);
                  EXPECT_TRUE(found == before || found.empty()) << found.size() << " records";
                  if (!crashed) {
                    EXPECT_TRUE(found.empty());
                  }
                } catch (const platform::Exception& e) {
                  ADD_FAILURE() << "a value does not read: " << e.what();
                }
              },
              "T", readOnly);
        } catch (const platform::Exception& e) {
          ADD_FAILURE() << "the open refused the table: " << e.what();
          EXPECT_EQ(vzDataManagerCount(), 0);
        }
      }
    };
    EXPECT_GT(CrashAtEveryChange(s), 20);
  }
}

// Header changes a crash left in the log are part of the table: renaming,
// copying and deleting take the log with the other files.
TEST(DataManagerDurabilityTest, FileOperationsTakeTheBLOBHeaderLogAlong) {
  TPrepared t(true);
  t.m->FlushBuffers();
  const auto crashed = t.store.AfterCrash(~0u);
  vzDisconnectDataset(*t.m, t.ds);
  ASSERT_TRUE(crashed->FileExists("T.bhl"));
  TPlainTableStore again(*crashed);
  vzWithTableManager(again, "T", [](TVizuDataManager& m) { m.RenameTable("U"); });
  vzWithTableManager(again, "U", [](TVizuDataManager& m) { m.CopyTable("V", ""); });
  EXPECT_FALSE(crashed->FileExists("T.bhl"));
  for (const char* name : {"U", "V"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(crashed->FileExists(std::string(name) + ".bhl"));
    // Read-only: the log stays as it is.
    Reopened(*crashed, ExpectEveryValue, name, true);
  }
  vzWithTableManager(again, "U", [](TVizuDataManager& m) { m.DeleteTable(); });
  EXPECT_FALSE(crashed->FileExists("U.bhl"));
  EXPECT_TRUE(crashed->FileExists("V.bhl"));
}

}  // namespace
}  // namespace dbengine
