// Internal to the host platform: the streams and the last error.
#pragma once

#include "cuda_runtime.h"

// Waits until every piece of work queued on the stream (null: the default
// stream) has finished.
void hostDrain(cudaStream_t stream);
// Waits as hostDrain does for every stream.
void hostDrainAll();
// Waits as hostDrain does, then returns the stream's first failure of queued
// work since the last wait for it (and makes it the last error), or
// cudaSuccess.
cudaError_t hostSynchronize(cudaStream_t stream);
// The same for every stream: the first failure found.
cudaError_t hostSynchronizeAll();
// The calling thread's last error.
void hostSetLastError(cudaError_t error);
// Returns the last error; clears it when asked to.
cudaError_t hostTakeLastError(bool clear);
// Counted by counters.h's hostCounters().
void hostCountCopy();
void hostCountSync();
