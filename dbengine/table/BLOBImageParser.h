#pragma once
// Reads a BLOB header image into the headers as a loaded table holds them.
//
// The image (laid out as TvzBLOBStorage writes it): the 24-byte file header,
// the 32-byte headers of every record and BLOB field, the runs they name,
// then the free runs. The parser takes it piece by piece while it is being
// decoded: each header goes straight into its place in the headers array, and
// only the runs after the headers are kept until the image is whole. A load
// of a million values therefore never holds the image (40 MB) beside the
// headers it builds.
//
// What is refused and what is repaired:
//  - the image is refused when its file header cannot describe it (block
//    size, negative counts, headers and free runs that do not fit the image)
//    or names another number of BLOB fields per record than the table's
//    while it holds records (the mismatch is then worth reporting);
//  - a value whose runs cannot all be placed (offset outside the run area,
//    a run outside the data file) keeps its sizes and no runs: reading it
//    fails its check instead of reading someone else's blocks;
//  - free runs outside the data file, or over blocks a value or an earlier
//    free run holds, are dropped; blocks two values claim are kept apart
//    (Shared) so that freeing one never hands out what the other reads.
//
// Thread-safety: none; one parser fills one state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbengine/table/BLOBHeaderFile.h"
#include "dbengine/table/BLOBHeaders.h"
#include "dbengine/table/BLOBParts.h"
#include "dbengine/table/IntArrays.h"

namespace dbengine {

// Whether a run lies whole among the blocks of a data file.
inline bool vzBLOBRunInFile(const TvzBLOBPart& run, int64_t blocksInFile) {
  return run.FirstBlock >= 0 && run.BlockCount > 0 &&
         int64_t(run.FirstBlock) + run.BlockCount <= blocksInFile;
}

// The in-memory headers of a table's BLOB storage.
struct TvzBLOBImageState {
  TvzBLOBFileHeader FileHeader;
  TvzBLOBHeadersArray Headers;
  // Record -> index of its first header.
  TvzIntArray Map{0, kvzRecordArrayStep, kvzRecordArrayMaxStep};
  TvzBLOBPartsArray Free;
  // Blocks that more than one value claims.
  TvzBlockRanges Shared;
};

class TvzBLOBImageParser : public TvzBLOBImageSink {
 public:
  // expectedFields: the table's BLOB fields per record (0 or less: any);
  // dataFileSize: the bytes of the .bdf; state: empty, filled by the parse
  // (to be dropped unless Finish answers true).
  TvzBLOBImageParser(int32_t expectedFields, int64_t dataFileSize, TvzBLOBImageState& state);

  bool Begin(int64_t imageSize) override;
  // False refuses an image that cannot be a BLOB state. A mismatch worth
  // reporting does not stop the taking (the decoder still tells whether the
  // stream itself is whole); Finish then answers false with the problem.
  bool Take(const uint8_t* data, size_t size) override;
  // After the whole image was taken: places the runs and checks the free
  // runs. False when the image cannot be a BLOB state.
  bool Finish();
  // Names a mismatch worth reporting when Finish answered false; empty for
  // plain damage.
  const std::string& Problem() const { return FProblem; }

 private:
  enum class TStage { FileHeader, Headers, Runs, Refused };

  bool TakeFileHeader(const uint8_t* p);
  void TakeHeader(const uint8_t* p);
  void PlaceRuns();
  void CollectRanges(TvzBlockRanges& taken);
  const uint8_t* RunArea(int64_t offset) const { return FRuns.data() + (offset - FHeadersEnd); }

  int32_t FExpectedFields;
  int64_t FDataFileSize;
  TvzBLOBImageState& FState;
  std::string FProblem;
  TStage FStage = TStage::FileHeader;
  int64_t FImageSize = -1;
  int64_t FTaken = 0;
  // A file header or header split between two pieces.
  uint8_t FPartial[kBLOBHeaderSize] = {};
  size_t FPartialSize = 0;
  int32_t FHeaderCount = 0;
  int32_t FNextHeader = 0;
  int64_t FHeadersEnd = 0;
  int64_t FFreeStart = 0;
  int64_t FBlocksInFile = 0;
  // The image from the end of the headers on: runs, then free runs.
  std::vector<uint8_t> FRuns;
};

// Parses a whole image at once; problem as the parser's.
bool vzParseBLOBImage(const std::vector<uint8_t>& image, int32_t expectedFields,
                      int64_t dataFileSize, TvzBLOBImageState& state, std::string& problem);

}  // namespace dbengine
