// What the format-source harnesses check on every scan a source opens: the
// shape it states holds together, a layer reads the same whatever the block
// of rows it came in, a layer past the detector is refused, and every failure
// is a format result with a message for standard error.
#pragma once

#include <string>

#include "source.h"
#include "status.h"

// A failure of a standard-format source: one of formats/format_status.h's
// codes and a message that ends with a newline (naming `named` when given).
bool IsFormatFailure(const Status& status, const std::string& named);

// Reads the first and last layers of an opened source (when its frames are
// small enough for a harness) through `whole` and `narrow`, two openings of
// the same scan, the second with a block bound of one row, and checks them
// against each other.
void CheckOpenedSources(SinogramSource* whole, SinogramSource* narrow, const std::string& named);

// The most samples (projections x width x rows read) a harness reads.
const long kFuzzMaxSamples = 1L << 20;
