// Self-contained writer of single-channel TIFF files with LZW-compressed
// strips, any depth from 1 to 32 bits.
#pragma once

#include <cstdint>
#include <string>

#include "status.h"

// Writes height rows of width elements (the low `bits` bits of each) as a
// little-endian TIFF file with LZW strips of at most 8192 uncompressed bytes
// (one row when a row is longer), with description as its ImageDescription
// when it is not null.
//
// The file appears under its name only once it is complete and synced (see
// output_file.h); a failure leaves neither a temporary nor a partial file.
// Failures have code 1 and one message on standard error:
//   "<name> : cannot store <w> x <h> pixels of <b> bits.\n"  sizes it cannot write
//   "<name> : no allocatable memory.\n"                      no memory, no file created
//   "<name> : file not stored.\n"                           the file could not be written
// Prints nothing; every call keeps its encoder to itself, so several files
// may be written at once from different threads.
Status WriteLzwTiffFile(const std::string& name, int width, int height, int bits,
                        const uint16_t* const* rows, const char* description);
