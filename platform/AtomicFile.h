#pragma once
// Whole-file saves that a crash cannot tear: the bytes go to a new file beside
// the target, are flushed to the disk, and the new file then takes the
// target's name in one step (the folder is flushed too). After a crash at any
// point the target holds either its old or its new bytes, and a reader that
// opens it meanwhile sees one of them whole.
//
// Paths are file-system paths (UTF-8; ToSysPath converts program paths).
// Functions are safe from any thread; two savers of one target never share a
// temporary file, and the last rename wins.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Where a save stops, for tests that play a crash: the temporary file is
// left as a dying process would leave it and the target is not touched.
enum class TSaveCrash {
  kNone,
  kAfterPartialWrite,  // after the first partialBytes bytes were written
  kBeforeSync,         // everything written, nothing flushed
  kBeforeRename,       // flushed, not yet renamed
};

struct TSaveOptions {
  // Permission bits of the saved file.
  mode_t mode = 0600;
  // true: a target that exists keeps its own permission bits (mode serves
  // only a new file).
  bool keepMode = false;
  // false: never replace an existing target (the save then fails with
  // errno EEXIST).
  bool replace = true;
  TSaveCrash crash = TSaveCrash::kNone;
  std::size_t partialBytes = 0;
};

// Answers true when the target holds the bytes; on failure errno tells why,
// the target is unchanged and no temporary file is left.
bool SaveFileAtomically(const std::string& path, std::string_view bytes,
                        const TSaveOptions& options = {});

// Reads the whole file; false (errno set) when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& bytes);

}  // namespace platform
