// Scaling of a reconstructed slice to per-centimetre values, its map onto
// 16 bits, the slice comment that records how to undo the map, and the name
// of the slice's TIFF file.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <string>

#include "status.h"

// The pixel sizes a slice can be stored with, in micrometres. The slice
// comment records the pixel size with six decimals: from 0.001 on that keeps
// it to within 0.05 % (below 0.0005 the error passes 0.1 %; below 5e-7 it
// reads 0). It is held in single precision, so it must be finite there.
const double kLeastPixelSize = 0.001;
inline bool PixelSizeStorable(double micrometres) {
  return micrometres >= kLeastPixelSize && micrometres <= FLT_MAX;
}

// The widest span of values the 16-bit map can hold and the slice comment
// restore to within 0.1 % of the span: the comment keeps the factor with six
// decimals, so the factor 65536 / span must be at least 0.0005.
const double kWidestSliceSpan = 65536.0 / 0.0005;

// Scales the N x N slice (row pointers) to per-centimetre values with the
// pixel size in micrometres: scaled[i * N + j] = slice[i][j] * 10000 / ps.
// The minimum and maximum start from 32000 and -32000 and take part in the
// comparison.
void ScaleSlice(const double* const* slice, int N, float pixel_size, double* scaled,
                double* minimum, double* maximum);

// The extremes of count per-centimetre values as ScaleSlice finds them.
void SliceRange(const double* values, long count, double* minimum, double* maximum);

// factor = 65536 / (maximum - minimum); low = the minimum in single precision.
void SliceMap(double minimum, double maximum, double* factor, double* low);

// Whether an image of per-centimetre values can be stored as a slice that
// reads back as it was meant: a size the slice reader takes (see
// SliceSizeReadable), every value a finite number, and a map from minimum to
// maximum (as SliceRange-style scaling finds them, seeds included) that the
// comment records and undoes to within 0.1 % of the span. Fails with code 1
// and one message (no newline at the end) saying what is wrong:
//   "image of <h> x <w> pixels cannot be stored (at most 65535 a side and
//    2^29 pixels in all)"
//   "image value at row <r>, column <c> is <v>, not a finite number"
//   "image values span <s> per cm (<min> to <max>): the 16-bit map holds a
//    span of at most 1.31e+08"
Status CheckSliceImage(const double* values, size_t width, size_t height);
Status CheckSliceMap(double minimum, double maximum);

// Maps count scaled values onto 16-bit samples: (value - low) * factor,
// truncated, 0 for negative or non-finite results, 65535 at most.
void MapSlice(const double* scaled, long count, double low, double factor, uint16_t* plane);

// The slice comment, eight tab-separated fields, then "filter=<name>" when
// filter is neither null nor empty (the programs give it only for a
// convolution filter other than the default), then stages when it is not
// empty: the records of the sinogram stages, tab-separated ("zingers=0.1\t
// rings=sorting:size=21"). Returns a buffer from malloc (at least 150 bytes,
// larger when the text needs it; the text is never cut) that the caller
// frees, or null when it cannot be allocated.
char* SliceComment(int M, float pixel_size, double factor, double low, float centre, double TAM,
                   double TASD, const char* filter = nullptr, const std::string& stages = "");

// "rec%04d.tif" with the layer number.
std::string SliceFileName(long layer);
