// The engine operations as the three programs call them, on one engine for
// the whole process. A failure prints the engine's message on standard error
// and ends the process with status 1; only InitCBP's host allocation failure
// returns (null, nothing printed), and the program reports it.
#pragma once

// Sets the engine up for N x N slices from M projections on the device that
// CUDA_GPU names, with the back-projection that CBP_BACKPROJECTION names
// ("direct", the default, or "fourier"); returns the M projection rows.
double** InitCBP(int N, int M);
// Starts a slice run; returns while the back-projection runs.
void BeginCBP(double dx, double axis, double offset);
// Waits for the run and returns the N slice rows.
double** EndCBP();
// BeginCBP, then EndCBP.
double** CBP(double dx, double axis, double offset);
// Releases the engine.
void TermCBP();
