// Self-contained writer of single-channel TIFF files with LZW-compressed
// strips, any depth from 1 to 32 bits.
#pragma once

#include <cstdint>

// Writes height rows of width elements (the low `bits` bits of each) as a
// little-endian TIFF file with LZW strips of at most 8192 uncompressed bytes
// (one row when a row is longer), with description as its ImageDescription
// when it is not null. Not reentrant: one file at a time. On failure writes
// a message to standard error and ends the process with status 1.
void StoreImageFile(const char* name, int width, int height, int bits, uint16_t** rows,
                    const char* description);
