// The engine operations as the three programs call them, on one engine for
// the whole process. A failure prints the engine's message on standard error
// and ends the process with status 1; only InitCBP's host allocation failure
// returns (null, nothing printed), and the program reports it.
#pragma once

#include "engine.h"

// The convolution filter the programs use: the name in CBP_FILTER ("ramp",
// "shepp-logan" and the other packages' names given as the filter's own name),
// or "chesler" when it is unset or empty.
const char* CBPFilter();
// Whether that is the default, which the programs' outputs do not mention.
bool DefaultFilter();

// The options of the programs' engines: the filter CBPFilter() names and the
// back-projection CBP_BACKPROJECTION names, on the given device
// (kDeviceFromEnvironment: CUDA_GPU's). An unknown name fails with the
// message "unknown filter '<name>' (known: ...)." (or "unknown
// back-projection ...").
Status ProgramEngineOptions(int device, EngineOptions* options);

// Sets the engine up for N x N slices from M projections on the device that
// CUDA_GPU names, with the filter CBPFilter() names and the back-projection
// that CBP_BACKPROJECTION names ("direct", the default, or "fourier");
// returns the M projection rows. An unknown filter or back-projection ends
// the process with status 1 after "unknown filter '<name>' (known: ...)."
// (or "unknown back-projection ...") on standard error.
double** InitCBP(int N, int M);
// Starts a slice run; axis is minus the rotation centre, in samples. Returns
// while the back-projection runs.
void BeginCBP(double dx, double axis, double offset);
// Waits for the run and returns the N slice rows.
double** EndCBP();
// BeginCBP, then EndCBP.
double** CBP(double dx, double axis, double offset);
// Releases the engine.
void TermCBP();
