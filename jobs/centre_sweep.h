// A centre sweep (CentrePolicy::kSweep): the plan's one layer reconstructed
// at every centre from the first to the last by the step, each slice a
// float32 TIFF file named and described with its centre in the plan's
// output folder, and a contact sheet of them all (image/contact_sheet.h)
// with the sharpest marked. An offset-axis full turn is stitched at each
// centre as the plan's stitch policy says.
#pragma once

#include <string>
#include <vector>

#include "job_plan.h"
#include "status.h"

// The decimals that tell a sweep's centres apart in file names and reports:
// 2, or more where the step needs them (at most 9); -1 when the centres, as
// the engine takes them (single precision), are not all different or need
// more than 9 decimals.
int SweepDecimals(double first, double last, double step);

// The slice file of layer at centre: "sweep_LLLLL_c<centre>.tif", the centre
// with the given decimals.
std::string SweepSliceName(long layer, double centre, int decimals = 2);

struct SweepResult {
  double centre = 0.0;  // as the engine took it (single precision)
  // The share of the slice's absolute values that is negative
  // (slice_sharpness.h) inside the circle about the axis that every centre of
  // the sweep sees whole; lower is sharper.
  double negative_share = 0.0;
  bool stitched = false;
};

struct SweepReport {
  std::vector<SweepResult> slices;
  int decimals = 2;   // SweepDecimals of the sweep
  int sharpest = -1;  // index into slices; -1: none
  std::string sheet;  // the contact sheet's path ("sweep_LLLLL.png" in the folder)
};

// Runs the sweep of plan (whose output folder is made already) and reports
// every centre's slice, the sharpest and the contact sheet. Keeps a thumbnail
// of each slice for the sheet, never the slice.
Status RunCentreSweep(const JobPlan& plan, SweepReport* report);
