/*
 * Turns a plan into a running stack job. JobStackSettings copies the plan's range, centre line,
 * engine options and engine shape into StackSettings. RunJobLayersWith appends an optional caller
 * stitch stage, attaches an iterative refiner unless the algorithm is FBP, and runs the job.
 */
#include "job_run.h"

#include <vector>

#include "layer_refiner.h"
#include "numbers.h"

StackSettings JobStackSettings(const JobPlan& plan, const PlanGeometry& geometry, long first,
                               long end, int device) {
  StackSettings settings;
  settings.range_first = plan.first;
  settings.first = first;
  settings.end = end;
  settings.centre = geometry.centre;
  // The centre comes only from the line; no extra offset is applied.
  settings.offset = 0.0;
  settings.engine = plan.engine;
  settings.engine.device = device;
  // The engine's shape as the plan fixed it.
  settings.width = geometry.width;
  // The projection count follows engine_degrees, which covers the first half turn's projections
  // when stitched.
  settings.projections = static_cast<int>(geometry.engine_degrees.size());
  return settings;
}

Status RunJobLayersWith(const JobPlan& plan, SinogramStage* stitch, const PlanGeometry& geometry,
                        SliceSink* sink, long first, long end, int device,
                        StackObserver* observer) {
  StackSettings settings = JobStackSettings(plan, geometry, first, end, device);
  std::vector<SinogramStage*> stages = plan.stage_pointers();
  // A caller's stitch stage goes after the plan's stages, and the engine angles are rebuilt from
  // this geometry, since plan.engine holds the plan's own.
  if (stitch != nullptr) {
    stages.push_back(stitch);
    settings.engine.angles.clear();
    for (double d : geometry.engine_degrees) settings.engine.angles.push_back(Radians(d));
  }
  // An iterative algorithm refines each layer's slice; a stop signal ends
  // the program, so its iterations need no flag of their own.
  IterativeRefiner refiner(plan.request.algorithm, settings.engine.cancel);
  if (plan.request.algorithm.algorithm != Algorithm::kFbp) settings.refiner = &refiner;
  StackJob job(plan.source.get(), stages, sink, settings);
  return RunStack(&job, observer);
}

Status RunJobLayers(const JobPlan& plan, SliceSink* sink, long first, long end, int device,
                    StackObserver* observer) {
  return RunJobLayersWith(plan, nullptr, plan.geometry, sink, first, end, device, observer);
}
