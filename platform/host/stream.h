// Internal to the host platform: the default stream and the last error.
#pragma once

#include "cuda_runtime.h"

// Waits until every piece of queued work has finished.
void hostDrain();
// Waits as hostDrain does, then returns the first failure of queued work
// since the last call (and makes it the last error), or cudaSuccess.
cudaError_t hostSynchronize();
void hostSetLastError(cudaError_t error);
// Returns the last error; clears it when asked to.
cudaError_t hostTakeLastError(bool clear);
// Counted by counters.h's hostCounters().
void hostCountCopy();
void hostCountSync();
