// The stitching of an offset-axis full turn's two half turns, as the plan
// decides it (job_plan.h): the stage that goes last in the chain and the
// geometry it gives the slices.
#pragma once

#include <memory>

#include "job_plan.h"
#include "stack_job.h"
#include "stage.h"
#include "status.h"

// Whether request's stitch policy stitches the source of geometry with the
// centre line over first .. last, and when it does the stitch stage and the
// geometry after the stages (the field of view's width, the first half
// turn's angles, the offset of the slice's frame). geometry holds the
// detector's values and the line on entry.
Status StitchForLine(const JobPlan& plan, const CentreLine& line, long first, long last,
                     std::unique_ptr<SinogramStage>* stitch, PlanGeometry* geometry);

// Sets the plan's stitching for its centre line: the stage goes last among
// its stages, the geometry and the engine's angles follow it.
Status PlanStitching(JobPlan* plan);
