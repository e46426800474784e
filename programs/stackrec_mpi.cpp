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
// Standard output carries rank 0's lines only; the other ranks' own prints
// (black-frame warnings, failure messages) go to their standard error.
#include <cuda_runtime.h>
#include <mpi.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine.h"
#include "report.h"
#include "stack_run.h"

namespace {

const int kLinesTag = 0;  // a block's per-layer lines, to rank 0
const int kStopTag = 1;   // a rank failed: stop after the current pass

int rank = 0, ranks = 1;
int64_t block_first = 0, block_end = 0;  // this rank's layers
std::FILE* lines = nullptr;      // where this rank's per-layer lines go
char* lines_text = nullptr;      // their text in memory (ranks other than 0)
size_t lines_size = 0;
bool ended = false;              // End has run: exits end only this rank
const StackArgs* run_args = nullptr;
double start_time = 0;

int End(int status);

// A rank that ends the process on a failure deep in its work (a frame that
// cannot be read, an engine failure) ends the job with that status.
void EndOnExit(int status, void*) {
  if (!ended) End(status & 0xff);
}

// Whether a rank has asked the others to stop.
bool StopAsked() {
  int flag = 0;
  MPI_Iprobe(MPI_ANY_SOURCE, kStopTag, MPI_COMM_WORLD, &flag, MPI_STATUS_IGNORE);
  return flag != 0;
}

// The layers first to end - 1 of rank r among ranks over [L1, L2).
void Block(int64_t L1, int64_t L2, int r, int64_t* first, int64_t* end) {
  const int64_t count = L2 > L1 ? L2 - L1 : 0;
  const int64_t base = count / ranks, extra = count % ranks;
  *first = L1 + r * base + (r < extra ? r : extra);
  *end = *first + base + (r < extra ? 1 : 0);
}

// The device ordinal for this rank's engine (collective: every rank calls it).
int ChooseDevice() {
  MPI_Comm node;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
  int local = 0;
  MPI_Comm_rank(node, &local);
  MPI_Comm_free(&node);
  if (std::getenv("CUDA_GPU") != nullptr) return kDeviceFromEnvironment;
  int count = 0;
  if (cudaGetDeviceCount(&count) != cudaSuccess || count < 1) return 0;
  return local % count;
}

// While it lives, what the process writes on its standard output and error
// goes to a scratch file; Release() restores both and gives that text.
class Captured {
 public:
  Captured() {
    std::fflush(stdout);
    std::fflush(stderr);
    file_ = std::tmpfile();
    if (file_ == nullptr) return;
    out_ = dup(1);
    err_ = dup(2);
    dup2(fileno(file_), 1);
    dup2(fileno(file_), 2);
  }
  ~Captured() { Release(); }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;

  std::string Release() {
    std::string text;
    if (file_ == nullptr) return text;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out_, 1);
    dup2(err_, 2);
    close(out_);
    close(err_);
    std::rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    std::fclose(file_);
    file_ = nullptr;
    return text;
  }

 private:
  std::FILE* file_ = nullptr;
  int out_ = -1, err_ = -1;
};

// The start-up of a rank other than 0, after rank 0's checks passed: the
// same reads, silent unless they fail here.
int QuietStartUp(const StackArgs& args) {
  Captured captured;
  const int status = CheckStack(args);
  const std::string text = captured.Release();
  if (status != 0) std::fputs(text.c_str(), stderr);
  return status;
}

// Rank 0 prints the lines of every other rank's block, in rank order.
void PrintOtherBlocks(const StackArgs& args) {
  for (int r = 1; r < ranks; ++r) {
    int64_t first, end;
    Block(args.L1, args.L2, r, &first, &end);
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
int End(int status) {
  ended = true;
  if (status > 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "stackrec_mpi: rank %d of %d stopped with status %d.\n", rank, ranks,
                 status);
    std::fflush(stderr);
    for (int r = 0; r < ranks; ++r)
      if (r != rank) MPI_Send(&status, 1, MPI_INT, r, kStopTag, MPI_COMM_WORLD);
  }
  if (rank != 0 && block_first < block_end) {
    // Whole lines only: a failure may leave the next layer's number begun.
    std::fflush(lines);
    size_t size = lines_size;
    while (size > 0 && lines_text[size - 1] != '\n') --size;
    MPI_Send(lines_text, static_cast<int>(size), MPI_CHAR, 0, kLinesTag, MPI_COMM_WORLD);
  }
  if (rank == 0) {
    if (status > 0 && block_first < block_end) std::printf("\n");
    PrintOtherBlocks(*run_args);
  }
  int mine = status > 0 ? status : 0, worst = 0;
  MPI_Allreduce(&mine, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  while (StopAsked()) {  // stop requests that came after this rank was done
    int ignored;
    MPI_Recv(&ignored, 1, MPI_INT, MPI_ANY_SOURCE, kStopTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
  if (rank == 0 && worst == 0) {
    const int64_t layers = run_args->L2 > run_args->L1 ? run_args->L2 - run_args->L1 : 0;
    const double wall = MPI_Wtime() - start_time;
    std::printf("%ld layers\t%d ranks\t%lf s\t%lf s per layer\n", static_cast<long>(layers),
                ranks, wall, layers > 0 ? wall / static_cast<double>(layers) : 0.0);
  }
  std::fflush(stdout);
  if (lines != nullptr && lines != stdout) std::fclose(lines);
  std::free(lines_text);
  lines = nullptr;
  lines_text = nullptr;
  MPI_Finalize();
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  start_time = MPI_Wtime();
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);

  // Every rank reads the same arguments; rank 0 alone reports and checks.
  StackArgs args;
  const Status read = ReadStackArguments(argc, argv, &args);
  int status = read.code;
  if (rank == 0) {
    if (!read.ok())
      Report(read);
    else
      status = CheckStack(args);
  }
  MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (status != 0) {
    MPI_Finalize();
    return status;
  }

  run_args = &args;
  // The job's standard output is rank 0's; what the others print there
  // while they work (warnings, failure messages) joins their standard error.
  if (rank != 0) {
    std::fflush(stdout);
    dup2(2, 1);
  }
  const int device = ChooseDevice();
  Block(args.L1, args.L2, rank, &block_first, &block_end);
  lines = rank == 0 ? stdout : open_memstream(&lines_text, &lines_size);
  on_exit(EndOnExit, nullptr);
  if (lines == nullptr) {
    std::fprintf(stderr, "memory allocation error.\n");
    block_first = block_end;  // nothing to send
    return End(1);
  }
  if (block_first < block_end) {
    if (rank != 0) status = QuietStartUp(args);
    if (status == 0 && !StopAsked())
      status = RunStackLayers(args, block_first, block_end, device, lines, StopAsked);
  }
  return End(status);
}
