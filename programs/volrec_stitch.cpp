/*
 * Plans the stitching of an offset-axis full turn's two half turns into the volrec plan, and
 * prints the searched centres, the fitted line and the stitching that results. PlanVolrecStitching
 * changes the plan only when stitching is asked for and needed. PrintVolrecCentres reads what it
 * left in plan.stitched, plan.width and plan.engine_degrees.
 */
#include "volrec_stitch.h"

#include <cmath>
#include <memory>
#include <utility>

#include "half_turns.h"
#include "numbers.h"
#include "stitch_stage.h"

Status PlanVolrecStitching(const VolrecArgs& args, VolrecPlan* plan) {
  const int N = plan->source->width();
  if (!args.stitch || !NeedsStitching(N, plan->degrees, plan->centre, plan->first, plan->last))
    return Status{};
  std::unique_ptr<SinogramStage> stage;
  Status status = StitchStage::Make(N, plan->degrees, plan->centre, plan->first, plan->last, &stage);
  // The stage's own messages follow this line, so the user sees both the reason and the way out.
  if (!status.ok()) {
    Status named = FailErr(1, "volrec: cannot stitch the two half turns (or give --stitch off):\n");
    AppendMessages(&named, status);
    return named;
  }
  // Each existing stage reshapes in turn, and the stitch stage last. The width, projection count
  // and angles it ends with are therefore those of data that has passed every earlier stage.
  int width = N, projections = plan->source->projections();
  std::vector<double> degrees = plan->degrees;
  for (const auto& s : plan->stages) s->Reshape(&width, &projections, &degrees);
  stage->Reshape(&width, &projections, &degrees);
  plan->stages.push_back(std::move(stage));
  plan->stitched = true;
  plan->width = width;
  plan->engine_degrees = degrees;
  plan->engine.angles.clear();
  // The engine's angles are replaced wholesale by the stitched ones, converted from degrees to
  // radians.
  for (double d : degrees) plan->engine.angles.push_back(Radians(d));
  return Status{};
}

void PrintVolrecCentres(std::FILE* out, const VolrecPlan& plan) {
  for (const FoundCentre& f : plan.found) {
    if (!f.found) {
      std::fprintf(out, "centre: %ld failed: %s\n", f.layer, f.failure.c_str());
      continue;
    }
    std::fprintf(out, "centre: %ld %.3f confidence %.2f residual %+.3f%s%s\n", f.layer, f.centre,
                 f.confidence, f.residual, f.used ? "" : " left out: ",
                 f.used ? "" : f.failure.c_str());
  }
  if (!plan.found.empty()) {
    int used = 0;
    for (const FoundCentre& f : plan.found) used += f.used ? 1 : 0;
    std::fprintf(out, "centre line: %.3f at %ld to %.3f at %ld (%d of %zu layers, rms residual %.3f)\n",
                 static_cast<double>(plan.centre.At(plan.first)), plan.first,
                 static_cast<double>(plan.centre.At(plan.last)), plan.last, used,
                 plan.found.size(), CentreLineResidual(plan.found));
  }
  if (plan.stitched) {
    const int N = plan.source->width();
    const double c = plan.centre.At(plan.first);
    // The overlap is N minus the axis's distance from the middle, doubled. For N = 2048 and c =
    // 1800, 2c - (N - 1) = 1553, so the overlap is 495 samples and the axis lies right of the
    // middle (1023.5).
    std::fprintf(out,
                 "stitched: axis %s of the middle, overlap %.1f samples, slices %d wide, %zu "
                 "projections\n",
                 c > 0.5 * (N - 1) ? "right" : "left", N - std::fabs(2.0 * c - (N - 1)),
                 plan.width, plan.engine_degrees.size());
  }
}
