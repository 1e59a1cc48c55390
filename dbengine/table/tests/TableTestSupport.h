#pragma once
// Helpers of the table manager tests: a dataset stand-in, and a record
// writer doing what the record change layer does when it appends (cache,
// log, counters).

#include <cstdint>
#include <cstring>
#include <vector>

#include "dbengine/table/BufferLog.h"
#include "dbengine/table/DataManager.h"
#include "dbengine/table/tests/SimStore.h"

namespace dbengine::testing {

class TTestDataset : public TVizuDatasetLink {
 public:
  explicit TTestDataset(platform::AnsiString password = {}, bool encrypted = false)
      : FPassword(std::move(password)), FEncrypted(encrypted) {}
  bool InMemory() const override { return FInMemory; }
  bool Temporary() const override { return FTemporary; }
  platform::AnsiString Password() const override { return FPassword; }
  bool GetEncrypted() const override { return FEncrypted; }
  bool ReadOnly() const override { return FReadOnly; }
  void SetReadOnly(bool v) override { FReadOnly = v; }
  bool CacheEnabled() const override { return FCacheEnabled; }
  bool SalvageIndexes() const override { return FSalvage; }

  platform::AnsiString FPassword;
  bool FEncrypted;
  bool FInMemory = false;
  bool FTemporary = false;
  bool FReadOnly = false;
  bool FCacheEnabled = true;
  bool FSalvage = false;
};

// A record image with field data filled from a seed and the id set.
inline std::vector<uint8_t> MakeRecord(const TVizuDataManager& m, int32_t id, uint8_t seed) {
  const TRecordGeometry& g = m.Geometry();
  std::vector<uint8_t> rec(static_cast<size_t>(g.RecordSize), 0);
  for (int32_t i = 0; i < g.DataSize; ++i) rec[static_cast<size_t>(i)] = uint8_t(seed + i);
  std::memcpy(rec.data() + g.IdOffset, &id, 4);
  return rec;
}

// Appends a record as the record change layer does: cache, count, counter,
// log (an enciphered copy for an encrypted table), overflow check.
inline void AppendRecord(TVizuDataManager& m, std::vector<uint8_t> rec) {
  TEngineGuard guard(m.Section());
  TTableHeader& h = m.MutableHeader();
  h.ChangeCounter++;
  const int32_t n = h.RecordCount;
  m.RecordCache()->Append(rec.data());
  h.RecordCount++;
  int32_t id;
  std::memcpy(&id, rec.data() + m.Geometry().IdOffset, 4);
  if (id > h.AutoIncValue) h.AutoIncValue = id;
  if (h.Encrypted) m.ChangeBufferEncryption(rec.data(), 1);
  m.BufferLog()->Append(n, rec.data(), static_cast<int32_t>(rec.size()));
  m.CheckBuffersOverflow();
}

// The field data of record r as the cache gives it.
inline std::vector<uint8_t> RecordData(TVizuDataManager& m, int32_t r) {
  const uint8_t* p = m.RecordCache()->GetRecordDataPtr(r);
  return std::vector<uint8_t>(p, p + m.Geometry().DataSize + 4);
}

}  // namespace dbengine::testing
