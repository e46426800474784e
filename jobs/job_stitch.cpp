/*
 * Decides and builds the stitching of an offset-axis full turn's two half turns, and answers
 * PlanGeometry's slice-frame queries through SliceFrame. StitchForLine does the shared work: it
 * decides over the whole scan's rows, makes the stitch stage, and passes width, projections and
 * angles through every stage. PlanStitching installs that result in the plan. SweepStitch runs it
 * on a copy of the geometry for one sweep centre, leaving the plan as it is.
 */
#include "job_stitch.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "half_turns.h"
#include "numbers.h"
#include "stitch_stage.h"

SliceFrame PlanGeometry::frame() const {
  SliceFrame f;
  f.stitched = stitched;
  f.detector_width = detector_width;
  f.offset = stitch_offset;
  return f;
}

double PlanGeometry::SliceCentre(long layer) const {
  return frame().SliceCentre(centre.At(layer));
}

bool PlanGeometry::AxisRight(long layer) const { return frame().AxisRight(centre.At(layer)); }

double PlanGeometry::Overlap(long layer) const { return frame().Overlap(centre.At(layer)); }

// The policy decides outright except for kAuto, which asks NeedsStitching about the line over
// first..last.
bool WouldStitch(const JobPlan& plan, const CentreLine& line, long first, long last) {
  const PlanGeometry& g = plan.geometry;
  switch (plan.request.stitch) {
    case StitchPolicy::kOff:
      return false;
    case StitchPolicy::kOn:
      return true;
    case StitchPolicy::kAuto:
      break;
  }
  return NeedsStitching(g.detector_width, g.degrees, line, first, last);
}

Status StitchForLine(const JobPlan& plan, const CentreLine& line,
                     std::unique_ptr<SinogramStage>* stitch, PlanGeometry* geometry) {
  stitch->reset();
  const JobRequest& request = plan.request;
  const int N = geometry->detector_width;
  const std::vector<double>& degrees = geometry->degrees;
  geometry->centre = line;
  // The whole scan's rows: the decision and the field are the scan's.
  const long first = 0, last = std::max(0L, geometry->height - 1);
  if (!WouldStitch(plan, line, first, last)) return Status{};
  std::unique_ptr<SinogramStage> stage;
  Status status = StitchStage::Make(N, degrees, line, first, last, &stage);
  // The stage's own messages follow a first line that names the caller and suggests --stitch off.
  if (!status.ok()) {
    Status named = FailErr(
        status.kind, 1, "%scannot stitch the two half turns (or give --stitch off):\n",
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
  // The offset is the detector centre minus the stitched centre at row 0, rounded: 1900.4 and 1950
  // give lround(-49.6) = -50.
  geometry->stitch_offset = std::lround(line.At(first) - stage->CentreAfter(first, line.At(first)));
  *stitch = std::move(stage);
  return Status{};
}

Status PlanStitching(JobPlan* plan) {
  std::unique_ptr<SinogramStage> stitch;
  Status status = StitchForLine(*plan, plan->geometry.centre, &stitch, &plan->geometry);
  // No stitch stage means no stitching; the plan's stages and angles stay as they were.
  if (!status.ok() || !stitch) return status;
  plan->stages.push_back(std::move(stitch));
  plan->engine.angles.clear();
  for (double d : plan->geometry.engine_degrees) plan->engine.angles.push_back(Radians(d));
  return Status{};
}

// The sweep centre is a flat line from the plan's first layer; geometry is a copy, so the plan is
// untouched.
Status SweepStitch(const JobPlan& plan, double centre, std::unique_ptr<SinogramStage>* stitch,
                   PlanGeometry* geometry) {
  *geometry = plan.geometry;
  CentreLine line;
  line.first_layer = plan.first;
  line.first_centre = centre;
  return StitchForLine(plan, line, stitch, geometry);
}
