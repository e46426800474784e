// The median of a sliding window along a row of samples.
#pragma once

#include <vector>

// out[i] = the median of in[i - size / 2] .. in[i + (size - 1) / 2], the
// samples beyond the ends mirrored about the ends (d c b a | a b c d | d c b
// a); for an even size the upper of the two middle samples. out may not be
// in. scratch is a buffer the caller keeps between calls.
void SlidingMedian(const double* in, int count, int size, double* out,
                   std::vector<double>* scratch);
