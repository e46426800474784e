// The Fourier-domain back-projection (fourier_bp.h) as a step of the engine's
// slice run, in place of the inverse transform, PQ2PQ and BP. Where the
// method is not built (the CUDA platform, or a build without FINUFFT), only
// FourierStepBuilt is meaningful: it says false, and the engine refuses the
// method.
#pragma once

#include <cuda_runtime.h>

#include <vector>

#include "status.h"

// One engine's plan and the result of its last run.
struct FourierStep;

// Whether this build has the method.
bool FourierStepBuilt();

// Makes the plan for N x N slices from M projections at the given angles
// (radians, M of them, or none for the uniform half-turn); call it after the
// engine's own FFT plans. Waits for the default stream first: planning must
// not overlap queued work. On failure *step stays null.
Status MakeFourierStep(int N, int M, const std::vector<double>& radians, FourierStep** step);

// Queues the back-projection of the filtered spectra PQ (M rows of L + 1
// bins, as GxPQ leaves them) into F on the default stream, with the slice
// parameters the engine would pass to BP. Returns at once.
void LaunchFourierStep(FourierStep* step, const float2* PQ, float rr, float sn, float cs,
                       float dth, float axis, float* F);

// The result of the last launched run; call it after the stream has drained.
Status FourierStepResult(const FourierStep* step);

// Frees the plan (null is allowed); waits for queued work first.
void FreeFourierStep(FourierStep* step);
