// Daubechies wavelets (dbN: N vanishing moments, 2N taps) and the periodic
// discrete wavelet transform on them.
#pragma once

#include <vector>

// The highest order DaubechiesLowPass builds orthonormal to within 1e-12
// (the spectral factorisation loses precision as the order grows).
const int kMaxDaubechiesOrder = 16;

// The orthonormal low-pass (scaling) filter of dbN, 1 <= order <=
// kMaxDaubechiesOrder: 2 x order taps summing to sqrt(2), the minimum-phase
// root of the Daubechies polynomial (db2: (1 + sqrt 3, 3 + sqrt 3, 3 - sqrt 3,
// 1 - sqrt 3) / (4 sqrt 2)). Built by spectral factorisation.
std::vector<double> DaubechiesLowPass(int order);

// One level of the periodic transform of count samples (count even) spaced
// stride apart: the first count / 2 places receive the approximation, the
// last count / 2 the detail. scratch is a buffer the caller keeps.
void ForwardWaveletStep(const std::vector<double>& low_pass, double* samples, long count,
                        long stride, std::vector<double>* scratch);
// Its exact inverse.
void InverseWaveletStep(const std::vector<double>& low_pass, double* samples, long count,
                        long stride, std::vector<double>* scratch);
