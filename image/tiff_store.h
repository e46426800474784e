// Uncompressed greyscale TIFF output through libtiff, one row per strip.
#pragma once

#include <cstdint>

// Writes width x height samples of 16 bits (from plane16) or 8 bits (from
// plane8) as a TIFF file with comment as its ImageDescription. For any other
// bits the file holds the tags alone. Returns 0 on success; on failure writes
// a message to standard error and returns 1. A file that was created stays.
int StoreTiffFile(const char* name, int16_t width, int16_t height, int16_t bits,
                  const uint16_t* plane16, const uint8_t* plane8, const char* comment);
