// FFTW's planning on the host platform, for every FFTW plan the engine makes.
#pragma once

#include <mutex>

// The planning effort: FFTW_ESTIMATE unless CBP_FFTW_PLANNING asks for
// "measure" or "patient". Estimated plans are made at once and give the same
// sums on every run; measured ones take longer to make and may differ from
// run to run in the last bits.
unsigned HostFftwPlanning();

// The single-precision planner's lock (common/fftw_planner.h): whoever makes
// or destroys an fftwf plan, or sets its thread count, holds it. Executing a
// plan needs no lock.
std::recursive_mutex& HostFftwPlannerLock();
// The lock and unlock functions in the form FINUFFT's options take (any
// data pointer; it is not used).
void HostFftwPlannerLockFn(void*);
void HostFftwPlannerUnlockFn(void*);
