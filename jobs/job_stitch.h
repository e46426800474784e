// The stitching of an offset-axis full turn's two half turns, as the plan
// decides it (job_plan.h): the stage that goes last in the chain and the
// geometry it gives the slices.
#pragma once

#include <memory>

#include "job_plan.h"
#include "stack_job.h"
#include "stage.h"
#include "status.h"

// Whether the plan's stitch policy stitches its source with the centre on
// line over the detector's whole height, and when it does the stitch stage
// and the geometry after the stages (the width of the field of view the
// whole line needs, so that every run of the scan has the same, the first
// half turn's angles, the offset of the slice's frame). geometry holds the
// detector's values on entry.
Status StitchForLine(const JobPlan& plan, const CentreLine& line,
                     std::unique_ptr<SinogramStage>* stitch, PlanGeometry* geometry);

// Whether the plan's stitch policy stitches its source with the centre on
// line over first .. last.
bool WouldStitch(const JobPlan& plan, const CentreLine& line, long first, long last);

// Sets the plan's stitching for its centre line: the stage goes last among
// its stages, the geometry and the engine's angles follow it.
Status PlanStitching(JobPlan* plan);
