// Stripe (ring) removal by wavelet decomposition and Fourier damping, after
// Münch, Trtik, Marone and Stampanoni, Optics Express 17 (2009) 8567.
#pragma once

#include "status.h"

// The sinogram (projections x width, row-major) is padded (rows with their
// column's mean, columns with the edge sample; by a tenth of the smaller
// side, at most 150, and then to a multiple of 2^levels) and decomposed into
// levels of the periodic dbN wavelet transform (wavelet_order = N). At every
// level, the band that is smooth along the angles and detailed across the
// detector (where stripes live) is damped along the angles in Fourier space
// by 1 - exp(-k^2 / (2 sigma^2)), k the angular frequency, which removes its
// part constant along the angles. The levels are at most what leaves 16
// samples each way at the coarsest one; a sinogram too small for one level
// is left as it is. In place; in parallel over columns (OpenMP).
Status RemoveStripesByWaveletFft(double* sinogram, int projections, int width, int levels,
                                 double sigma, int wavelet_order);
