// The order in which the stripe filters sort and rank sinogram samples: the
// usual order of numbers, with every NaN after every number, so that a
// sinogram holding a NaN is still sorted consistently (std::sort and the
// median windows need a strict weak order).
#pragma once

#include <cmath>

inline bool SampleBefore(double a, double b) {
  return a < b || (std::isnan(b) && !std::isnan(a));
}

// The index of sample i of a row of count samples mirrored about its ends
// (d c b a | a b c d | d c b a), for any i.
inline long MirroredIndex(long i, long count) {
  const long period = 2 * count;
  long k = i % period;
  if (k < 0) k += period;
  return k < count ? k : period - 1 - k;
}
