// The reconstruction engine's chief header: the engine (engine.h) and the
// convolution filters it is built on.
#pragma once

#include "engine.h"

// Convolution kernels, coefficients for an integer sample offset n at unit
// spacing.
double Ramachandran(int n);
double Shepp(int n);
double Chesler(int n);

// The engine's power of two for width N: the smallest power of two not below
// N, 1 when N is 1 or less.
int FilterLength(int N);
// Fills the 2L floats of the filter row: element k is Chesler(k - L).
void FillFilterRow(float* row, int L);
