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

// The slice file of layer at centre: "sweep_LLLLL_c<centre, 2 decimals>.tif".
std::string SweepSliceName(long layer, double centre);

struct SweepResult {
  double centre = 0.0;     // as the engine took it (single precision)
  double variation = 0.0;  // the slice's total variation over the common circle
  bool stitched = false;
};

struct SweepReport {
  std::vector<SweepResult> slices;
  int sharpest = -1;  // index into slices; -1: none
  std::string sheet;  // the contact sheet's path ("sweep_LLLLL.png" in the folder)
};

// Runs the sweep of plan (whose output folder is made already) and reports
// every centre's slice, the sharpest and the contact sheet.
Status RunCentreSweep(const JobPlan& plan, SweepReport* report);
