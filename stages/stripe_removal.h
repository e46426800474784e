// Stripe (ring) removal on a sinogram of projections x width samples
// (row-major, one row a projection), after Vo, Atwood and Drakopoulos,
// "Superior techniques for eliminating ring artifacts in X-ray
// micro-tomography", Optics Express 26 (2018) 28396. Each works in place and
// in parallel over columns (OpenMP).
#pragma once

#include <vector>

#include "sorted_columns.h"

// The large buffers of the sorting-based filters, kept by a caller that
// filters one sinogram after another (a stage, over a stack's layers) so
// that each sinogram neither allocates them anew nor waits for their pages.
// Without it (null) each call has buffers of its own.
struct StripeBuffers {
  SortedColumns sorted;
  std::vector<double> smooth;  // the median-smoothed sorted sinogram
};

// Algorithm 3: sorts every column along the angles, smooths the sorted image
// across the detector with a median of window samples, sorts back. Takes out
// partial and full stripes of small to medium width.
void RemoveStripesBySorting(double* sinogram, int projections, int width, int window,
                            StripeBuffers* buffers = nullptr);

// Algorithm 5: large stripes. Columns whose sorted mean (leaving out
// drop_ratio of the extreme samples) stands out of its median-smoothed
// neighbourhood (window samples) by snr are replaced by the smoothed sorted
// column; with normalise every column is first scaled by that ratio.
void RemoveLargeStripes(double* sinogram, int projections, int width, double snr, int window,
                        double drop_ratio, bool normalise, StripeBuffers* buffers = nullptr);

// Algorithm 6: unresponsive and fluctuating columns, found from how much each
// column moves along the angles compared with its neighbourhood (median of
// window columns), are interpolated over from the columns either side; with
// residual, RemoveLargeStripes (default drop ratio, normalised) follows.
void RemoveDeadStripes(double* sinogram, int projections, int width, double snr, int window,
                       bool residual, StripeBuffers* buffers = nullptr);

// The combination: algorithm 6 (without residual), 5, then 3; large_window
// for the first two, small_window for the sorting.
void RemoveAllStripes(double* sinogram, int projections, int width, double snr, int large_window,
                      int small_window, double drop_ratio, StripeBuffers* buffers = nullptr);
