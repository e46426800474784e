// FFTW's planning on the host platform, for every FFTW plan the engine makes.
#pragma once

#include <mutex>

// The planning effort: FFTW_ESTIMATE unless CBP_FFTW_PLANNING asks for
// "measure" or "patient". Estimated plans are made at once and give the same
// sums on every run; measured ones take longer to make and may differ from
// run to run in the last bits.
unsigned HostFftwPlanning();

// FFTW's planner (making and destroying plans, setting its thread count)
// serves one thread at a time; whoever calls it holds this lock. Executing a
// plan needs no lock. FFTW's planner is one per process, and so is its lock.
std::recursive_mutex& HostFftwPlannerLock();
// The lock and unlock functions in the form FINUFFT's options take (any
// data pointer; it is not used).
void HostFftwPlannerLockFn(void*);
void HostFftwPlannerUnlockFn(void*);
