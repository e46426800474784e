// volrec --centre sweep:C1:C2:STEP: one layer reconstructed at every centre
// from C1 to C2 by STEP, each slice a float32 TIFF file named and described
// with its centre, and a contact sheet of them all (image/contact_sheet.h)
// with the sharpest marked.
#pragma once

#include <cstdio>
#include <string>

#include "status.h"
#include "volrec_args.h"
#include "volrec_run.h"

// The slice file of layer at centre: "sweep_LLLLL_c<centre, 2 decimals>.tif".
std::string SweepSliceName(long layer, double centre);

// Runs the sweep over plan's one layer into the folder args.dest (made
// already), an offset-axis full turn stitched at each centre as volrec
// stitches it; prints a line a centre with its slice's total variation (over
// the same circle for all, contact_sheet.h's SweepRadius), then
// the sharpest centre and the contact sheet's name
// ("sweep_LLLLL.png").
Status RunVolrecSweep(const VolrecArgs& args, VolrecPlan* plan, std::FILE* out);
