// The image writers as the programs call them: they print what the library
// reports and, for the LZW writer, end the process on failure.
#pragma once

#include <cstdint>

// Writes the slice file through libtiff (WriteTiffFile). Returns 0 on
// success; on failure prints the messages (ending "<name> : file not
// stored.") and returns 1. No partial file is left.
int StoreTiffFile(const char* name, int16_t width, int16_t height, int16_t bits,
                  const uint16_t* plane16, const uint8_t* plane8, const char* comment);

// Writes an LZW TIFF file (WriteLzwTiffFile). On failure prints the message
// on standard error and ends the process with status 1.
void StoreImageFile(const char* name, int width, int height, int bits, uint16_t** rows,
                    const char* description);
