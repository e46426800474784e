// The Fourier-domain back-projection (fourier_bp.h) as a step of the engine's
// slice run, in place of the inverse transform, PQ2PQ and BP. Where the
// method is not built (the CUDA platform, or a build without FINUFFT), only
// FourierStepBuilt is meaningful: it says false, and the engine refuses the
// method.
#pragma once

#include <cuda_runtime.h>

#include <atomic>
#include <vector>

#include "status.h"

// One engine's plan and the result of its last run.
struct FourierStep;

// Whether this build has the method.
bool FourierStepBuilt();

// Makes the plan for N x N slices from M projections at the given angles
// (radians, M of them, or none for the uniform half-turn), with pairs for two
// layers per transform as well; call it after the engine's own FFT plans. On
// failure *step stays null.
Status MakeFourierStep(int N, int M, const std::vector<double>& radians, bool pairs,
                       FourierStep** step);

// Queues the back-projection of the filtered spectra PQ (M rows of L + 1
// bins, as GxPQ leaves them) into F on the stream, with the slice parameters
// the engine would pass to BP. Returns at once. Once *cancel (when given) is
// true, the run stops between its steps and its result is kEngineCancelled.
void LaunchFourierStep(FourierStep* step, cudaStream_t stream, const float2* PQ, float rr,
                       float sn, float cs, float dth, float axis, float* F,
                       const std::atomic<bool>* cancel);

// The same for two layers at once (a plan made with pairs): PQ into F with
// the first axis and rr, secondPQ into secondF with the second's.
void LaunchFourierPairStep(FourierStep* step, cudaStream_t stream, const float2* PQ,
                           const float2* secondPQ, float rr, float secondRr, float sn, float cs,
                           float dth, float axis, float secondAxis, float* F, float* secondF,
                           const std::atomic<bool>* cancel);

// The result of the last launched run; call it after the stream has drained.
Status FourierStepResult(const FourierStep* step);

// Frees the plan (null is allowed); call it with nothing of it queued.
void FreeFourierStep(FourierStep* step);
