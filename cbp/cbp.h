// The reconstruction engine: filtered back-projection of one slice at a time.
//
// InitCBP sets the engine up for slices of N x N pixels from M projections of
// N samples and returns the M projection rows, which the caller fills before
// each slice. BeginCBP filters the rows and starts the back-projection;
// EndCBP waits for it and returns the N slice rows. CBP does both. TermCBP
// releases everything. Any device or FFT failure ends the process with
// status 1 after one line on standard error.
#pragma once

double** InitCBP(int N, int M);
void BeginCBP(double dx, double axis, double offset);
double** EndCBP();
double** CBP(double dx, double axis, double offset);
void TermCBP();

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
