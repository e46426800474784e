// 8-bit RGB PNG pictures through libpng, written as every output file is
// (output_file.h: a temporary renamed into place only when whole).
#pragma once

#include <string>
#include <vector>

#include "status.h"

// Code of a picture that could not be written (the message names the file).
const int kPngNotWritten = 1;

// Writes width x height pixels of 3 bytes each (red, green, blue; rows top
// first) to path. Refuses a size of 0 or above 65535 either way, or rgb of
// another size.
Status WritePngFile(const std::string& path, int width, int height,
                    const std::vector<unsigned char>& rgb);
