// stackrec_mpi: stackrec's run of slices shared out over MPI ranks.
//
//   mpirun -n RANKS stackrec_mpi L1 C1 L2 C2 [pixel-size [offset-angle]]
//
// The layers L1 to L2 are split into contiguous blocks, balanced to within
// one layer, one block a rank in rank order; each rank runs stackrec's
// passes over its block on an engine of its own, and every file is the one
// stackrec writes for the same arguments. Rank 0 makes the start-up checks
// and reports them once; every rank ends with their status. Rank 0 prints
// the per-layer lines in layer order as the blocks complete, then one
// summary line. A rank that fails prints its message, then its rank, and
// asks the others to stop: each ends after the pass it is in, so every
// slice stored stays whole, and every rank ends with the failing status.
//
// Device of each rank: the one CUDA_GPU names when it is set, otherwise the
// rank's index among the ranks of its node modulo the node's device count.
//
// Every rank must be started with the same arguments and the same settings
// (CBP_FILTER, CBP_BACKPROJECTION, CBP_CENTRE): rank 0's are compared with
// every rank's, and a difference ends every rank with status 1 before any
// work.
//
// Standard output carries rank 0's lines only; the other ranks' own prints
// (black-frame warnings, failure messages) go to their standard error.
#include <mpi.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>
#include <cstdio>
#include <new>
#include <cstdlib>
#include <string>
#include <utility>

#include "engine.h"
#include "help.h"
#include "mpi_ranks.h"
#include "report.h"
#include "settings.h"
#include "signals.h"
#include "stack_run.h"
#include "stage_calls.h"
#include "thread_cap.h"

namespace {

// The settings every rank must share, besides the arguments.
const char* const kSettings[] = {"CBP_FILTER", "CBP_BACKPROJECTION", "CBP_CENTRE", "CBP_RINGS",
                                 "CBP_ZINGERS"};

struct Rank {
  int rank = 0, ranks = 1;
  int64_t first = 0, end = 0;  // this rank's layers
};

// Rank 0 prints the lines of every other rank's block, in rank order.
void PrintOtherBlocks(const StackArgs& args, int ranks) {
  for (int r = 1; r < ranks; ++r) {
    int64_t first, end;
    RankBlock(args.L1, args.L2, r, ranks, &first, &end);
    if (first >= end) continue;
    MPI_Status probe;
    MPI_Probe(r, kLinesTag, MPI_COMM_WORLD, &probe);
    int count = 0;
    MPI_Get_count(&probe, MPI_CHAR, &count);
    std::string text(static_cast<size_t>(count), '\0');
    MPI_Recv(&text[0], count, MPI_CHAR, r, kLinesTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
}

// The end of every rank, whether its block is done, stopped or failed
// (status > 0): a failing rank says so and asks the others to stop; rank 0
// prints every block's lines and, after a whole run, the summary; all ranks
// agree on the worst status and end with it.
int End(const Rank& self, const StackArgs& args, const StackLines& lines, int status,
        double start_time) {
  if (status > 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "stackrec_mpi: rank %d of %d stopped with status %d.\n", self.rank,
                 self.ranks, status);
    std::fflush(stderr);
    AskOthersToStop(self.rank, self.ranks, status);
  }
  if (self.rank != 0 && self.first < self.end) {
    const std::string& text = lines.text();
    MPI_Send(text.data(), static_cast<int>(text.size()), MPI_CHAR, 0, kLinesTag, MPI_COMM_WORLD);
  }
  if (self.rank == 0) {
    if (status > 0 && self.first < self.end) std::printf("\n");  // ends what the failure left
    PrintOtherBlocks(args, self.ranks);
  }
  int mine = status > 0 ? status : 0, worst = 0;
  MPI_Allreduce(&mine, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  DrainStopRequests();  // stop requests that came after this rank was done
  if (self.rank == 0 && worst == 0) {
    const int64_t layers = args.L2 > args.L1 ? args.L2 - args.L1 : 0;
    const double wall = MPI_Wtime() - start_time;
    std::printf("%ld layers\t%d ranks\t%lf s\t%lf s per layer\n", static_cast<long>(layers),
                self.ranks, wall, layers > 0 ? wall / static_cast<double>(layers) : 0.0);
  }
  std::fflush(stdout);
  MPI_Finalize();
  return worst;
}

// One rank's run, after MPI_Init.
int RunRank(int argc, char** argv) {
  // Stop signals remove the temporary being written. Stale temporaries are
  // not swept here: the ranks may run on other hosts than the runs that left
  // them.
  GuardOutputs(".", {});
  const double start_time = MPI_Wtime();
  Rank self;
  MPI_Comm_rank(MPI_COMM_WORLD, &self.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &self.ranks);
  CapThreads(self.rank == 0);

  if (!SameInvocation(argc, argv, {std::begin(kSettings), std::end(kSettings)})) {
    if (self.rank == 0)
      std::fprintf(stderr,
                   "stackrec_mpi: the ranks were started with different arguments or settings "
                   "(%s, %s, %s, %s, %s); every rank must run the same command.\n",
                   kSettings[0], kSettings[1], kSettings[2], kSettings[3], kSettings[4]);
    MPI_Finalize();
    return 1;
  }

  // Every rank reads the same arguments; rank 0 alone reports and checks.
  StackArgs args;
  const Status read = ReadStackArguments(argc, argv, &args);
  int status = read.code;
  Scan scan;
  if (self.rank == 0) {
    std::vector<std::unique_ptr<SinogramStage>> stages;  // checked before any input is read
    const Status made = read.ok() ? MakeProgramStages(&stages) : Status{};
    if (CheckSettings() != 0) {
      status = 1;
    } else if (!read.ok()) {
      Report(read);
    } else if (!made.ok()) {
      Report(made);
      status = 1;
    } else {
      status = CheckStack(args, &scan, true);
    }
  }
  MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (status != 0) {
    MPI_Finalize();
    return status;
  }

  const int device = ChooseRankDevice();
  RankBlock(args.L1, args.L2, self.rank, self.ranks, &self.first, &self.end);
  StackLines lines(self.rank == 0 ? stdout : nullptr, self.rank == 0 ? nullptr : stderr);
  if (self.first < self.end) {
    if (self.rank != 0) status = CheckStack(args, &scan, false);
    if (status == 0 && !StopAsked())
      status = RunStackLayers(args, std::move(scan), self.first, self.end, device, &lines,
                              StopAsked, self.rank == 0 ? stdout : stderr, stderr);
  }
  return End(self, args, lines, status, start_time);
}

}  // namespace

int main(int argc, char** argv) {
  if (HelpAsked(argc, argv))
    return PrintHelp(
        "usage : stackrec_mpi L1 C1 L2 C2 (pixel_size) (offsetangle)\n"
    "stackrec with the layers shared out over MPI ranks (mpirun -np R or srun):\n"
    "every slice is the one stackrec writes.\n");
  MPI_Init(&argc, &argv);
  // Memory that cannot be had ends every rank with the programs' message for
  // it, never an uncaught exception.
  try {
    return RunRank(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "memory allocation error.\n");
    std::fflush(stderr);
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  return 1;
}
