// What volrec prints of its plan: the centres searched and the line through
// them, the stitching, and a sweep's centres.
#pragma once

#include <cstdio>

#include "centre_sweep.h"
#include "job_plan.h"

// Every searched layer's centre, confidence and residual (or why it was left
// out), the line fitted through them, and the stitching when there is one.
void PrintVolrecCentres(std::FILE* out, const JobPlan& plan);

// A line a centre with its slice's total variation, then the sharpest
// centre (the contact sheet's line is the caller's, once it is written).
void PrintVolrecSweep(std::FILE* out, const SweepReport& report);
