// The reconstruction engine's chief header: the engine (engine.h) and the
// convolution filters it is built on.
#pragma once

#include <string>

#include "engine.h"

// Convolution kernels, coefficients for an integer sample offset n at unit
// spacing.
double Ramachandran(int n);
double Shepp(int n);
double Chesler(int n);
// The ramp with a Hamming window (0.54 + 0.46 cos omega) and with a cosine
// window (cos omega/2): both keep more of the high frequencies than Chesler's
// Hann window and less than the plain ramp.
double Hamming(int n);
double Cosine(int n);
using FilterKernel = double (*)(int n);

// The engine's power of two for width N: the smallest power of two not below
// N, 1 when N is 1 or less.
int FilterLength(int N);
// Fills the 2L floats of the filter row: element k is kernel(k - L), and
// element 0 is kernel(L).
void FillFilterRow(float* row, int L, FilterKernel kernel = Chesler);

// The kernel of each filter (the names users choose them by, engine.h:
// "chesler", the default, "shepp", "ramachandran" (the plain ramp),
// "hamming", "cosine").
FilterKernel FilterKernelOf(Filter filter);
