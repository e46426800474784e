// The run of a plan's layers: a stack job over the plan's source and stages
// with its engine options and centre line.
#pragma once

#include "job_plan.h"
#include "sink.h"
#include "stack_job.h"
#include "status.h"

// Reconstructs the layers first .. end - 1 (of the plan's range, whose
// centre line they follow) into sink on device, reporting every pass to
// observer.
Status RunJobLayers(const JobPlan& plan, SliceSink* sink, long first, long end, int device,
                    StackObserver* observer);

// The same with a stitch stage of the caller's in place of the plan's (a
// sweep's centre; null for none) and its geometry.
Status RunJobLayersWith(const JobPlan& plan, SinogramStage* stitch, const PlanGeometry& geometry,
                        SliceSink* sink, long first, long end, int device,
                        StackObserver* observer);

// The stack job's settings for layers first .. end - 1 of the plan with
// geometry on device: its centre line, the plan's engine options and the
// engine's shape. A caller that runs the job pass by pass (Python's stacks)
// makes its StackJob from these and the plan's stages.
StackSettings JobStackSettings(const JobPlan& plan, const PlanGeometry& geometry, long first,
                               long end, int device);
