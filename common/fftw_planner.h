// FFTW's planners: one per precision in a process (fftw3f for single, fftw3
// for double), each serving one thread at a time. Whoever makes or destroys a
// plan, or sets a planner's thread count, holds that precision's lock;
// executing a plan needs none. Every module that plans takes its lock from
// here, so that two modules planning in the same precision never race.
#pragma once

#include <mutex>

enum class FftwPrecision { kSingle, kDouble };

// The lock of the planner of precision. Recursive: a planner call that calls
// back into a lock function (FINUFFT's) may take it again.
std::recursive_mutex& FftwPlannerLock(FftwPrecision precision);
