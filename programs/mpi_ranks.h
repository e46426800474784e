// What the MPI programs (stackrec_mpi, volrec_mpi) share: the blocks of
// layers, the device of a rank, the check that every rank was started alike,
// and the request to stop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Tags of the programs' messages.
const int kLinesTag = 0;  // a block's per-layer lines, to rank 0
const int kStopTag = 1;   // a rank failed: stop after the current pass

// The layers first to end - 1 of rank r among ranks over [L1, L2): contiguous
// blocks in rank order, balanced to within one layer.
void RankBlock(int64_t L1, int64_t L2, int r, int ranks, int64_t* first, int64_t* end);

// The device ordinal for this rank's engine (collective): CUDA_GPU's when it
// is set, otherwise the rank's index on its node modulo the node's devices.
int ChooseRankDevice();

// Whether every rank was started with rank 0's arguments and the same values
// of the environment variables named (collective).
bool SameInvocation(int argc, char** argv, const std::vector<const char*>& settings);

// Whether a rank has asked the others to stop.
bool StopAsked();

// Asks every other rank to stop, with this rank's status.
void AskOthersToStop(int rank, int ranks, int status);

// Receives the stop requests still pending (after this rank is done).
void DrainStopRequests();
