// volrec: reconstructs a volume, layer by layer, from a scan in a standard
// format (an NXtomo file or a TIFF stack) into a folder of slice files or one
// HDF5 volume.
//
//   volrec SOURCE --out DEST [options]     (volrec_args.h lists them)
//
// Prints "centre: <layer> <value>" for every centre searched, then a
// progress bar on a terminal or one line a layer otherwise
// (volrec_progress.h). Bad input ends the program with status 1 after a
// message naming the file and dataset or the option, before anything is
// written; a volume file appears only whole.
#include <unistd.h>

#include <cstdio>
#include <new>

#include "engine.h"
#include "help.h"
#include "report.h"
#include "volrec_args.h"
#include "volrec_progress.h"
#include "volrec_run.h"
#include "volrec_stitch.h"

namespace {

int Run(int argc, char** argv) {
  VolrecArgs args;
  Status status = ReadVolrecArguments(argc, argv, &args);
  if (!status.ok()) {
    Report(status);
    return 1;
  }
  VolrecPlan plan;
  status = OpenVolrec(args, &plan);
  if (!status.ok()) {
    Report(status);
    return 1;
  }
  // DEST is tried before the centre search, so that an output that cannot
  // be written is refused before any long work.
  const long end = plan.last + 1;
  VolrecOutput output(args, plan);
  status = output.Prepare(plan.first, end, "");
  if (status.ok()) status = ResolveVolrecCentres(args, &plan);
  if (status.ok()) status = PlanVolrecStitching(args, &plan);
  // A volume is laid out for the stitched width.
  if (status.ok() && plan.stitched) status = output.Prepare(plan.first, end, "");
  PrintVolrecCentres(stdout, plan);
  std::fflush(stdout);
  if (status.ok()) {
    VolrecProgress progress(stdout, isatty(STDOUT_FILENO) != 0, end - plan.first);
    progress.ReportBlackFrames(stderr, plan.source.get());
    status = RunVolrecLayers(&plan, output.sink(), plan.first, end, kDeviceFromEnvironment,
                             &progress);
    progress.Close();
  }
  if (status.ok()) status = output.Commit();
  if (!status.ok()) {
    output.Abandon();
    Report(status);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (HelpAsked(argc, argv)) return PrintHelp(VolrecUsage(argv[0]));
  // Sizes come from the input files: memory that cannot be had for them ends
  // the run with a message, never an uncaught exception.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "volrec: out of memory.\n");
    return 1;
  }
}
