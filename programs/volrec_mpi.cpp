// volrec_mpi: volrec's layers shared out over MPI ranks.
//
//   mpirun -n RANKS volrec_mpi SOURCE --out DEST [volrec's options]
//
// The layers are split into contiguous blocks, balanced to within one layer,
// one block a rank in rank order; each rank runs volrec's passes over its
// block with a source and an engine of its own, and every slice is the one
// volrec makes for the same arguments. Rank 0 plans the job (it checks the
// arguments, opens the source first and searches the centres for --centre
// auto) and sends the others its settled request (jobs/job_plan.h), which
// they plan to the same plan with nothing left to search. Every rank must
// be started with rank 0's arguments. With --check rank 0 prints the plan
// and every rank ends with status 0, writing nothing.
//
// A folder DEST gets volrec's files. A volume file DEST ("vol.h5") is written
// as one part a rank beside it ("vol.part0000.h5", ...) and DEST itself, a
// virtual dataset over the parts (keep them together). Every part and DEST
// are written under temporaries and renamed onto their names only once all
// of them are whole, the parts first and DEST last; should any of those
// renames fail, every part renamed puts the earlier part of its name back.
// A rank that fails prints
// its message and its rank and asks the others to stop after their current
// pass; every rank ends with the failing status, no temporary is left, and
// an earlier volume of that name and its parts stay as they were.
//
// Stopped by a signal (SIGINT, SIGTERM, SIGHUP ...; signals.h) a rank removes
// its temporaries and ends with 128 + the signal; while the set is renamed
// the stop waits until it is placed or put back. Stale temporaries that killed runs
// left at DEST are swept by rank 0 when every rank runs on its host (process
// ids are judged on the host that looks).
//
// Standard output carries rank 0's lines: the centres, then every layer's
// line in layer order as the blocks complete, then one summary line.
#include <hdf5.h>
#include <mpi.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "failure_status.h"
#include "help.h"
#include "job_output.h"
#include "job_plan.h"
#include "job_run.h"
#include "mpi_ranks.h"
#include "report.h"
#include "request_codec.h"
#include "signals.h"
#include "thread_cap.h"
#include "volrec_args.h"
#include "volrec_progress.h"
#include "volrec_report.h"

namespace {

struct Rank {
  int rank = 0, ranks = 1;
  int64_t first = 0, end = 0;  // this rank's layers
};

// The part file of rank r for the volume dest: "<dest without its
// extension>.part<rrrr><extension>".
std::string PartName(const std::string& dest, int r) {
  const size_t slash = dest.rfind('/');
  const size_t dot = dest.rfind('.');
  const size_t cut = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                         ? dot
                         : dest.size();
  char part[32];
  std::snprintf(part, sizeof part, ".part%04d", r);
  return dest.substr(0, cut) + part + dest.substr(cut);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether every rank's status is 0; the worst status otherwise (collective).
int Worst(int status) {
  int mine = status > 0 ? status : (status != 0 ? 1 : 0), worst = 0;
  MPI_Allreduce(&mine, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  return worst;
}

// Rank 0 prints the lines of every other rank's block, in rank order.
void PrintOtherBlocks(const JobPlan& plan, int ranks) {
  for (int r = 1; r < ranks; ++r) {
    int64_t first, end;
    RankBlock(plan.first, plan.last + 1, r, ranks, &first, &end);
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

// Asks the rank's stop requests between passes.
class RankProgress : public VolrecProgress {
 public:
  using VolrecProgress::VolrecProgress;
  bool StopRequested() override { return StopAsked(); }
};

// Whether every rank runs on rank 0's host (collective).
bool OneHost(const Rank& self) {
  char name[MPI_MAX_PROCESSOR_NAME] = {};
  int length = 0;
  MPI_Get_processor_name(name, &length);
  char first[MPI_MAX_PROCESSOR_NAME] = {};
  if (self.rank == 0) std::memcpy(first, name, sizeof first);
  MPI_Bcast(first, MPI_MAX_PROCESSOR_NAME, MPI_CHAR, 0, MPI_COMM_WORLD);
  int same = std::strncmp(first, name, MPI_MAX_PROCESSOR_NAME) == 0 ? 1 : 0, all = 0;
  MPI_Allreduce(&same, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  return all == 1;
}

// Rank 0's plan, shared: its status, then its settled request, which every
// other rank plans (nothing is searched or looked up again). Returns the
// status every rank goes on with (collective).
int SharePlan(const Rank& self, int status, JobPlan* plan, Status* planned) {
  MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (status != 0) return status;
  std::string bytes = self.rank == 0 ? EncodeRequest(SettledRequest(*plan)) : std::string();
  uint64_t size = bytes.size();
  MPI_Bcast(&size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  bytes.resize(size);
  MPI_Bcast(&bytes[0], static_cast<int>(size), MPI_CHAR, 0, MPI_COMM_WORLD);
  if (self.rank != 0) {
    JobRequest settled;
    *planned = DecodeRequest(bytes, &settled);
    if (planned->ok()) *planned = PlanJob(settled, plan);  // the same source, checked by rank 0
  }
  return 0;
}

}  // namespace

namespace {

int RunRank(int argc, char** argv) {
  const double start_time = MPI_Wtime();
  Rank self;
  MPI_Comm_rank(MPI_COMM_WORLD, &self.rank);
  CapThreads(self.rank == 0);
  MPI_Comm_size(MPI_COMM_WORLD, &self.ranks);

  if (!SameInvocation(argc, argv, {})) {
    if (self.rank == 0)
      std::fprintf(stderr,
                   "volrec_mpi: the ranks were started with different arguments; every rank "
                   "must run the same command.\n");
    MPI_Finalize();
    return 1;
  }

  // Rank 0 checks the arguments, plans (opening the source and finding the
  // centres) before any other rank touches the files.
  VolrecArgs args;
  Status status = ReadVolrecArguments(argc, argv, &args);
  if (status.ok() && args.request.centre.policy == CentrePolicy::kSweep)
    status = FailErr(Failure::kBadArgument, 1,
                     "volrec_mpi: --centre sweep reconstructs one layer: run volrec for it\n");
  const JobRequest& request = args.request;
  const bool volume_file = request.output.kind == OutputKind::kVolume;
  JobPlan plan;
  if (self.rank == 0) {
    if (status.ok()) status = PlanJob(request, &plan);
    std::fputs(plan.phase_note.c_str(), stdout);
    if (!status.ok()) Report(status);
    PrintVolrecCentres(stdout, plan);
    if (args.check && status.ok()) std::fputs(DescribePlan(plan).c_str(), stdout);
    std::fflush(stdout);
  }
  if (args.check) {
    // Rank 0's plan is the check: the others plan nothing.
    int checked = status.ok() ? 0 : 1;
    MPI_Bcast(&checked, 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Finalize();
    return checked;
  }
  int code = SharePlan(self, status.ok() ? 0 : 1, &plan, &status);
  if (code != 0) {
    MPI_Finalize();
    return code;
  }
  if (OneHost(self) && self.rank == 0) SweepJobTemporaries(request.output, true);
  RankBlock(plan.first, plan.last + 1, self.rank, self.ranks, &self.first, &self.end);
  const int device = ChooseRankDevice();

  // The output: rank 0 makes a folder before the others try it; a volume
  // gets a part a rank, and rank 0 reserves the joining file.
  JobOutput output(plan);
  const std::string part = volume_file ? PartName(request.output.path, self.rank) : "";
  if (status.ok() && self.rank == 0)
    status = volume_file ? output.ReserveJoined() : output.Prepare(self.first, self.end, "");
  MPI_Barrier(MPI_COMM_WORLD);
  const bool work = self.first < self.end;
  if (status.ok() && work && (self.rank != 0 || volume_file))
    status = output.Prepare(self.first, self.end, part);
  if (Worst(status.ok() ? 0 : 1) != 0) {
    output.Abandon();
    if (!status.ok()) {
      Report(status);
      std::fprintf(stderr, "volrec_mpi: rank %d of %d stopped with status 1.\n", self.rank,
                   self.ranks);
    }
    MPI_Finalize();
    return 1;
  }

  RankProgress progress(self.rank == 0 ? stdout : nullptr, false,
                        static_cast<long>(self.end - self.first));
  progress.ReportBlackFrames(stderr, plan.source.get());
  if (work && !StopAsked())
    status = RunJobLayers(plan, output.sink(), self.first, self.end, device, &progress);
  if (status.ok() && work) status = output.Finish();  // whole, still under its temporary
  code = VolumeProgramStatus(status);
  if (code > 0) {
    Report(status);
    std::fprintf(stderr, "volrec_mpi: rank %d of %d stopped with status %d.\n", self.rank,
                 self.ranks, code);
    std::fflush(stderr);
    AskOthersToStop(self.rank, self.ranks, code);
  }
  if (self.rank != 0 && work) {
    const std::string& text = progress.text();
    MPI_Send(text.data(), static_cast<int>(text.size()), MPI_CHAR, 0, kLinesTag, MPI_COMM_WORLD);
  }
  if (self.rank == 0) PrintOtherBlocks(plan, self.ranks);
  int worst = Worst(code);
  DrainStopRequests();

  // The volume: rank 0 writes the joining file once every part is whole;
  // then the parts and last the joining file go under their names. After a
  // failure every temporary goes and an earlier volume stays as it was.
  if (volume_file && worst == 0 && self.rank == 0) {
    std::vector<std::string> names;
    std::vector<long> layers;
    for (int r = 0; r < self.ranks; ++r) {
      int64_t first, end;
      RankBlock(plan.first, plan.last + 1, r, self.ranks, &first, &end);
      if (first >= end) continue;
      names.push_back(BaseName(PartName(request.output.path, r)));
      layers.push_back(static_cast<long>(end - first));
    }
    const Status joined =
        output.FinishJoined(JobRecord(plan, plan.first, plan.last + 1), names, layers);
    if (!joined.ok()) Report(joined);
    code = joined.ok() ? 0 : 1;
  }
  MPI_Bcast(&code, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (code != 0 && worst == 0) worst = code;
  if (worst == 0) {
    // The parts and the joining file go under their names as one set, stop
    // signals held back meanwhile: each part keeps the earlier part of its
    // name until the joining file is placed, and every rank puts its earlier
    // part back when any file of the set could not be placed, so that the
    // earlier joining file never maps parts of two runs.
    StopsHeldBack held;
    Status placed = work ? output.PlaceKeepingEarlier() : Status{};
    if (!placed.ok()) Report(placed);
    worst = Worst(placed.ok() ? 0 : 1);
    if (worst == 0 && self.rank == 0) {
      placed = output.PlaceJoined();
      if (!placed.ok()) Report(placed);
      code = placed.ok() ? 0 : 1;
    }
    MPI_Bcast(&code, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (worst == 0) worst = code;
    if (worst == 0) {
      output.DropEarlier();
    } else if (work) {
      const Status restored = output.RestoreEarlier();
      if (!restored.ok()) Report(restored);
    }
  }
  if (worst != 0) output.Abandon();

  if (self.rank == 0 && worst == 0) {
    const long layers = plan.last + 1 - plan.first;
    const double wall = MPI_Wtime() - start_time;
    std::printf("%ld layers\t%d ranks\t%lf s\t%lf s per layer\n", layers, self.ranks, wall,
                layers > 0 ? wall / static_cast<double>(layers) : 0.0);
  }
  std::fflush(stdout);
  MPI_Finalize();
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  if (HelpAsked(argc, argv)) return PrintHelp(VolrecUsage(argv[0]));
  MPI_Init(&argc, &argv);
  // Stop signals remove the temporaries being written.
  GuardOutputs(".", {});
  // A volume file whose close failed (a full disk, a file size limit) stays
  // open inside HDF5, whose clean-up at exit then crashes on it: every file is
  // closed (or its temporary removed) by the program itself, so that clean-up
  // is left out.
  H5dont_atexit();
  // Sizes come from the input files: memory that cannot be had for them ends
  // every rank with a message, never an uncaught exception.
  try {
    return RunRank(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "volrec_mpi: out of memory.\n");
    std::fflush(stderr);
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  return 1;
}
