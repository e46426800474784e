/*
 * Helpers for the MPI programs: they divide layers among ranks, pick each rank's device, check
 * that all ranks share rank 0's arguments and settings, and pass stop requests as kStopTag
 * messages. StopAsked only probes, so a request stays queued until DrainStopRequests receives it.
 */
#include "mpi_ranks.h"

#include <cuda_runtime.h>
#include <mpi.h>

#include <cstdlib>

#include "engine.h"

void RankBlock(int64_t L1, int64_t L2, int r, int ranks, int64_t* first, int64_t* end) {
  // An empty or reversed range gives every rank an empty block.
  const int64_t count = L2 > L1 ? L2 - L1 : 0;
  const int64_t base = count / ranks, extra = count % ranks;
  *first = L1 + r * base + (r < extra ? r : extra);
  *end = *first + base + (r < extra ? 1 : 0);
}

int ChooseRankDevice() {
  MPI_Comm node;
  // Every rank enters this collective split before the CUDA_GPU check, which keeps the calls
  // matched across ranks.
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
  int local = 0;
  MPI_Comm_rank(node, &local);
  MPI_Comm_free(&node);
  if (std::getenv("CUDA_GPU") != nullptr) return kDeviceFromEnvironment;
  int count = 0;
  if (cudaGetDeviceCount(&count) != cudaSuccess || count < 1) return 0;
  return local % count;
}

namespace {

// This rank's arguments and settings as one text (each ended by a NUL).
std::string Invocation(int argc, char** argv, const std::vector<const char*>& settings) {
  std::string text;
  for (int k = 1; k < argc; ++k) text += std::string(argv[k]) + '\0';
  for (const char* name : settings) {
    const char* value = std::getenv(name);
    text += std::string(name) + (value != nullptr ? "=" + std::string(value) : "") + '\0';
  }
  return text;
}

}  // namespace

bool SameInvocation(int argc, char** argv, const std::vector<const char*>& settings) {
  const std::string mine = Invocation(argc, argv, settings);
  long size = static_cast<long>(mine.size());
  // Rank 0's length is sent first so that the other ranks can size the buffer for its text.
  MPI_Bcast(&size, 1, MPI_LONG, 0, MPI_COMM_WORLD);
  std::string first = mine;  // rank 0's, once broadcast
  first.resize(static_cast<size_t>(size));
  if (size > 0) MPI_Bcast(&first[0], static_cast<int>(size), MPI_CHAR, 0, MPI_COMM_WORLD);
  int differs = first != mine ? 1 : 0, any = 0;
  // The maximum reaches every rank, so all ranks return the same answer even when only one of them
  // differs.
  MPI_Allreduce(&differs, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  return any == 0;
}

bool StopAsked() {
  int flag = 0;
  MPI_Iprobe(MPI_ANY_SOURCE, kStopTag, MPI_COMM_WORLD, &flag, MPI_STATUS_IGNORE);
  return flag != 0;
}

void AskOthersToStop(int rank, int ranks, int status) {
  for (int r = 0; r < ranks; ++r)
    if (r != rank) MPI_Send(&status, 1, MPI_INT, r, kStopTag, MPI_COMM_WORLD);
}

void DrainStopRequests() {
  while (StopAsked()) {
    int ignored;
    MPI_Recv(&ignored, 1, MPI_INT, MPI_ANY_SOURCE, kStopTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
}
