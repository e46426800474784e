// The rule by which a sinogram is loaded into the engine's projection rows: a
// value goes in only when it lies strictly between -100 and 100 (truncated
// toward zero it is an integer in -99..99); any other value, NaN included,
// leaves the row element as it was.
#pragma once

bool Loadable(double v);
// Loads the M x N row-major sinogram into the rows p by that rule.
void LoadSinogram(double** p, const double* sinogram, int M, int N);
