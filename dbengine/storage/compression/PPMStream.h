#pragma once
// The PPM coder's coding loop: one stream body (the range coder's bytes after
// the header word) through a model that has been started (TPPMModel::Start).
//
// Each symbol is coded first in MinContext (the one-symbol or the first-context
// rules); every escape steps down the suffix chain, skipping contexts whose
// symbols are all excluded, and codes against the symbols not yet excluded.
// The end of the data is a symbol no context holds (-1): it escapes below the
// root, after which the encoder flushes and the decoder stops.
//
// Thread-safety: none beyond the model's; the caller owns both buffers.

#include <cstddef>
#include <cstdint>

#include "dbengine/storage/compression/PPMModel.h"

namespace dbengine {

// Answers the body's length, PPM_OUTPUT_FULL when it would pass outCapacity,
// or PPM_CORRUPT when the model reached a state it cannot code (never for a
// sound model).
int PPMEncodeStream(TPPMModel& model, const uint8_t* in, size_t n, uint8_t* out,
                    size_t outCapacity);

// Answers the number of bytes decoded from the body, PPM_OUTPUT_FULL when the
// stream holds more than outCapacity bytes, or PPM_CORRUPT when a count falls
// outside its context's scale. Bytes past the end of `in` read as 0xFF.
int PPMDecodeStream(TPPMModel& model, const uint8_t* in, size_t n, uint8_t* out,
                    size_t outCapacity);

}  // namespace dbengine
