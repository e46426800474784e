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
using FilterKernel = double (*)(int n);

// The engine's power of two for width N: the smallest power of two not below
// N, 1 when N is 1 or less.
int FilterLength(int N);
// Fills the 2L floats of the filter row: element k is kernel(k - L), and
// element 0 is kernel(L).
void FillFilterRow(float* row, int L, FilterKernel kernel = Chesler);

// The kernels by the names users choose them with ("chesler", the default,
// "shepp", "ramachandran"): null for an unknown name.
FilterKernel FilterByName(const std::string& name);
// The known names, comma-separated, the default first.
std::string KnownFilters();
