// stackrec: reconstructs a run of consecutive slices straight from a scan.
//
//   stackrec L1 C1 L2 C2 [pixel-size [offset-angle]]
//
// Layers L1 to L2 inclusive, with the rotation centre on the straight line
// from C1 at L1 towards C2. While the engine back-projects one layer, the
// program stores the layer before it and builds the sinogram of the next.
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "engine.h"
#include "failure_status.h"
#include "help.h"
#include "report.h"
#include "settings.h"
#include "signals.h"
#include "stack_run.h"
#include "stage_calls.h"
#include "thread_cap.h"

namespace {

int Main(int argc, char** argv) {
  if (HelpAsked(argc, argv))
    return PrintHelp(
        "usage : stackrec L1 C1 L2 C2 (pixel_size) (offsetangle)\n"
    "Reconstructs layers L1 to L2 of the scan in the current folder into\n"
    "rec<layer>.tif, the rotation centre on the line from C1 at L1 to C2 one layer\n"
    "past L2. pixel_size: micrometres (default 1.0); offsetangle: degrees (default 0).\n");
  GuardOutputs(".", {"rec*.tif"});
  if (CheckSettings() != 0) return 1;
  CapThreads();
  StackArgs args;
  const Status read = ReadStackArguments(argc, argv, &args);
  if (!read.ok()) {
    Report(read);
    return read.code;
  }
  // An unusable CBP_RINGS or CBP_ZINGERS ends the run before any input.
  std::vector<std::unique_ptr<SinogramStage>> stages;
  Status made = MakeProgramStages(&stages);
  std::shared_ptr<ProjectionStage> phase;
  if (made.ok()) made = ProgramPhaseStage(args.pixel_size, &phase);
  if (!made.ok()) {
    Report(made);
    return 1;
  }
  Scan scan;
  const int checked = CheckStack(args, &scan, true);
  if (checked != 0) return checked;
  StackLines lines(stdout);
  return RunStackLayers(args, std::move(scan), args.L1, args.L2, kDeviceFromEnvironment, &lines);
}

}  // namespace

// Memory that cannot be had ends the run with the programs' message for it.
int main(int argc, char** argv) {
  return CatchLeftovers(Main, argc, argv, "memory allocation error.\n");
}
