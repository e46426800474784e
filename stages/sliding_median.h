// The median of a sliding window along a row of samples.
#pragma once

#include <vector>

// out[i] = the median of in[i - size / 2] .. in[i + (size - 1) / 2], the
// samples beyond the ends mirrored about the ends (d c b a | a b c d | d c b
// a); for an even size the upper of the two middle samples. out may not be
// in. scratch is a buffer the caller keeps between calls.
void SlidingMedian(const double* in, int count, int size, double* out,
                   std::vector<double>* scratch);

// The same for each of rows rows of count samples (row-major, one after the
// other): out's row m is SlidingMedian of in's row m, to the bit. Several rows
// are smoothed at once, one to a vector lane, which is much faster than one
// row at a time; rows holding a NaN go one at a time. out may not be in.
void SlidingMedianRows(const double* in, long rows, int count, int size, double* out,
                       std::vector<double>* scratch);
