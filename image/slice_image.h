// Scaling of a reconstructed slice to per-centimetre values, its map onto
// 16 bits, the slice comment that records how to undo the map, and the name
// of the slice's TIFF file.
#pragma once

#include <cstdint>
#include <string>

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
