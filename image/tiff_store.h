// Uncompressed greyscale TIFF output through libtiff, one row per strip:
// 8 or 16-bit unsigned samples, or 32-bit floating point.
#pragma once

#include <cstdint>
#include <string>

#include "status.h"

// Writes width x height samples of 16 bits (from plane16) or 8 bits (from
// plane8) as a TIFF file with comment as its ImageDescription (none when
// comment is null). For any other bits the file holds the tags alone.
//
// The file appears under its name only once it is complete and synced (see
// output_file.h); a failure leaves neither a temporary nor a partial file.
// Failures have code 1 and end with "<name> : file not stored.\n" on
// standard error, after what libtiff or the system said; sizes of 0 or less
// give "<name> : image size <w> x <h> cannot be stored.\n" and no file.
// Prints nothing; safe to call from several threads for different files or
// for the same name (the last to finish wins, whole).
//
// pixels_per_cm above 0 is recorded as the image's resolution (XResolution
// and YResolution in pixels per centimetre, ResolutionUnit centimetre), which
// image viewers read as the pixel size; 0 writes no resolution tags.
Status WriteTiffFile(const std::string& name, int width, int height, int bits,
                     const uint16_t* plane16, const uint8_t* plane8, const char* comment,
                     double pixels_per_cm = 0);

// The same for width x height single-precision samples (SampleFormat IEEE
// floating point, 32 bits), with the same failures.
Status WriteFloatTiffFile(const std::string& name, int width, int height, const float* plane,
                          const char* comment, double pixels_per_cm = 0);

// The resolution that records a pixel size in micrometres: 10000 / pixel_size
// pixels per centimetre, 0 (none) for a pixel size that is not above 0.
double PixelsPerCentimetre(double pixel_size);
