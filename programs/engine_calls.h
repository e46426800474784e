// The engine operations as sinorec, slicerec and centresweep call them, on an
// engine the program owns, with the settings the programs take from their
// environment. Each is a thin call over the engine (engine.h) that returns
// its status; the program prints the messages and chooses its exit status.
#pragma once

#include "engine.h"
#include "status.h"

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

// Sets engine up for N x N slices from M projections on the device that
// CUDA_GPU names, with the filter CBPFilter() names and the back-projection
// that CBP_BACKPROJECTION names ("direct", the default, or "fourier"), and
// gives its M projection rows in *rows. Fails with the options' refusal or
// the engine's (a host allocation failure: kEngineNoMemory, "memory
// allocation error.").
Status InitCBP(Engine* engine, int N, int M, double*** rows);
// Starts a slice run about the rotation centre, in samples from the row's
// first sample; returns while the back-projection runs.
Status BeginCBP(Engine* engine, double dx, double centre, double offset);
// Waits for the run and gives the N slice rows in *slice.
Status EndCBP(Engine* engine, double*** slice);
// BeginCBP, then EndCBP.
Status CBP(Engine* engine, double dx, double centre, double offset, double*** slice);
// Releases the engine.
Status TermCBP(Engine* engine);
