#include "job_stitch.h"

#include <cmath>
#include <memory>
#include <utility>

#include "half_turns.h"
#include "numbers.h"
#include "stitch_stage.h"

double PlanGeometry::SliceCentre(long layer) const {
  return static_cast<double>(centre.At(layer)) - static_cast<double>(stitch_offset);
}

bool PlanGeometry::AxisRight(long layer) const {
  return centre.At(layer) > 0.5 * (detector_width - 1);
}

double PlanGeometry::Overlap(long layer) const {
  return detector_width - std::fabs(2.0 * centre.At(layer) - (detector_width - 1));
}

Status StitchForLine(const JobPlan& plan, const CentreLine& line, long first, long last,
                     std::unique_ptr<SinogramStage>* stitch, PlanGeometry* geometry) {
  stitch->reset();
  const JobRequest& request = plan.request;
  const int N = geometry->detector_width;
  const std::vector<double>& degrees = geometry->degrees;
  geometry->centre = line;
  if (request.stitch == StitchPolicy::kOff) return Status{};
  if (request.stitch == StitchPolicy::kAuto && !NeedsStitching(N, degrees, line, first, last))
    return Status{};
  std::unique_ptr<SinogramStage> stage;
  Status status = StitchStage::Make(N, degrees, line, first, last, &stage);
  if (!status.ok()) {
    Status named = FailErr(
        1, "%scannot stitch the two half turns (or give --stitch off):\n",
        request.caller.empty() ? "" : (request.caller + ": ").c_str());
    AppendMessages(&named, status);
    return named;
  }
  // The shape the whole chain gives, once: the stages before the stitching
  // keep it.
  int width = N, projections = geometry->projections;
  std::vector<double> shaped = degrees;
  for (const auto& s : plan.stages) s->Reshape(&width, &projections, &shaped);
  stage->Reshape(&width, &projections, &shaped);
  geometry->stitched = true;
  geometry->width = width;
  geometry->engine_degrees = shaped;
  geometry->stitch_offset = std::lround(line.At(first) - stage->CentreAfter(first, line.At(first)));
  *stitch = std::move(stage);
  return Status{};
}

Status PlanStitching(JobPlan* plan) {
  std::unique_ptr<SinogramStage> stitch;
  Status status = StitchForLine(*plan, plan->geometry.centre, plan->first, plan->last, &stitch,
                                &plan->geometry);
  if (!status.ok() || !stitch) return status;
  plan->stages.push_back(std::move(stitch));
  plan->engine.angles.clear();
  for (double d : plan->geometry.engine_degrees) plan->engine.angles.push_back(Radians(d));
  return Status{};
}

Status SweepStitch(const JobPlan& plan, double centre, std::unique_ptr<SinogramStage>* stitch,
                   PlanGeometry* geometry) {
  *geometry = plan.geometry;
  CentreLine line;
  line.first_layer = plan.first;
  line.first_centre = centre;
  return StitchForLine(plan, line, plan.first, plan.last, stitch, geometry);
}
