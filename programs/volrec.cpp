// volrec: reconstructs a volume, layer by layer, from a scan in a standard
// format (an NXtomo file or a TIFF stack) into a folder of slice files or one
// HDF5 volume.
//
//   volrec SOURCE --out DEST [options]     (volrec_args.h lists them)
//
// The command line becomes one job request, planned by the library
// (jobs/job_plan.h) and run from the plan. Prints "centre: <layer> <value>"
// for every centre searched, then a progress bar on a terminal or one line
// a layer otherwise (volrec_progress.h), and with --profile where the time
// went. With --check it prints the plan
// instead and ends with status 0, writing nothing. Bad input ends the
// program with status 1 after a message naming the file and dataset or the
// option, before anything is written; a volume file appears only whole.
// Stopped by SIGINT, SIGTERM or SIGHUP it leaves no temporary and ends with
// 128 + the signal (signals.h).
#include <hdf5.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "centre_sweep.h"
#include "failure_status.h"
#include "help.h"
#include "job_output.h"
#include "job_plan.h"
#include "job_run.h"
#include "report.h"
#include "signals.h"
#include "thread_cap.h"
#include "volrec_args.h"
#include "volrec_progress.h"
#include "volrec_report.h"

namespace {

int Run(int argc, char** argv) {
  VolrecArgs args;
  Status status = ReadVolrecArguments(argc, argv, &args);
  if (!status.ok()) {
    Report(status);
    return 1;
  }
  const JobRequest& request = args.request;
  if (!args.check) SweepJobTemporaries(request.output, false);
  // The plan tries DEST (without writing) before the centre search, so that
  // an output that cannot be written is refused before any long work.
  JobPlan plan;
  status = PlanJob(request, &plan);
  std::fputs(plan.phase_note.c_str(), stdout);
  PrintVolrecCentres(stdout, plan);
  if (args.check && status.ok()) std::fputs(DescribePlan(plan).c_str(), stdout);
  std::fflush(stdout);
  if (!status.ok() || args.check) {
    if (!status.ok()) Report(status);
    return status.ok() ? 0 : 1;
  }
  const long end = plan.last + 1;
  JobOutput output(plan);
  status = output.Prepare(plan.first, end, "");
  if (status.ok() && request.centre.policy == CentrePolicy::kSweep) {
    SweepReport sweep;
    status = RunCentreSweep(plan, &sweep);
    PrintVolrecSweep(stdout, sweep);
    if (!status.ok()) {
      Report(status);
      return 1;
    }
    std::fprintf(stdout, "contact sheet: %s\n", sweep.sheet.c_str());
    return 0;
  }
  if (status.ok()) {
    VolrecProgress progress(stdout, isatty(STDOUT_FILENO) != 0, end - plan.first);
    progress.ReportBlackFrames(stderr, plan.source.get());
    status = RunJobLayers(plan, output.sink(), plan.first, end, plan.engine.device, &progress);
    progress.Close();
    if (status.ok() && args.profile) {
      std::vector<std::string> stages;
      for (const auto& stage : plan.stages) stages.push_back(stage->Describe());
      const char* reading = plan.phase ? "reading, flat field and phase" : "reading and flat field";
      std::fputs(ProfileText(progress.profile(), reading, stages).c_str(), stdout);
      std::fflush(stdout);
    }
  }
  if (status.ok()) status = output.Commit();
  if (!status.ok()) {
    output.Abandon();
    Report(status);
  }
  return VolumeProgramStatus(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (HelpAsked(argc, argv)) return PrintHelp(VolrecUsage(argv[0]));
  CapThreads();
  // Stop signals remove the temporary being written; DEST's stale
  // temporaries are swept once it is known.
  GuardOutputs(".", {});
  // A volume file whose close failed (a full disk, a file size limit) stays
  // open inside HDF5, whose clean-up at exit then crashes on it: every file is
  // closed (or its temporary removed) by the program itself, so that clean-up
  // is left out.
  H5dont_atexit();
  // Sizes come from the input files: memory that cannot be had for them ends
  // the run with a message, never an uncaught exception.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "volrec: out of memory.\n");
    std::fflush(stderr);
    return 1;
  }
}
