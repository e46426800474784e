// volrec's handling of offset-axis full-turn scans and its centre report.
#pragma once

#include <cstdio>

#include "status.h"
#include "volrec_args.h"
#include "volrec_run.h"

// With --stitch auto, a full-turn scan whose centre lies more than an eighth
// of the detector's width off its middle at the first or last layer has its
// two half turns stitched: the stitching stage goes last among the plan's
// stages, and the plan's width and engine angles become the field of view's
// and the first half turn's. Call after the centre line is known.
Status PlanVolrecStitching(const VolrecArgs& args, VolrecPlan* plan);

// Every searched layer's centre, confidence and residual (or why it was left
// out), the line fitted through them, and the stitching when there is one.
void PrintVolrecCentres(std::FILE* out, const VolrecPlan& plan);
