/*
 * Prints the plan volrec reached: one line for each searched centre, then the centre line fitted
 * through them with how many layers it used, then the stitching geometry. A centre sweep is
 * printed as one line for each centre with its negative share, followed by the sharpest centre.
 */
#include "volrec_report.h"

void PrintVolrecCentres(std::FILE* out, const JobPlan& plan) {
  const CentreLine& line = plan.geometry.centre;
  for (const FoundCentre& f : plan.found) {
    // A failed search prints its failure. A centre that was found but not used in the fit gets "
    // left out: " and its reason.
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
    // The line is evaluated at the plan's first and last layers rather than at the searched
    // layers. The count reads, for example, "3 of 4 layers" when one was left out.
    std::fprintf(out, "centre line: %.3f at %ld to %.3f at %ld (%d of %zu layers, rms residual %.3f)\n",
                 static_cast<double>(line.At(plan.first)), plan.first,
                 static_cast<double>(line.At(plan.last)), plan.last, used, plan.found.size(),
                 CentreLineResidual(plan.found));
  }
  const PlanGeometry& g = plan.geometry;
  if (g.stitched)
    std::fprintf(out,
                 "stitched: axis %s of the middle, overlap %.1f samples, slices %d wide, %zu "
                 "projections\n",
                 g.AxisRight(plan.first) ? "right" : "left", g.Overlap(plan.first), g.width,
                 g.engine_degrees.size());
}

void PrintVolrecSweep(std::FILE* out, const SweepReport& report) {
  const int d = report.decimals;
  for (const SweepResult& s : report.slices)
    std::fprintf(out, "sweep: %.*f negative share %.6g%s\n", d, s.centre, s.negative_share,
                 s.stitched ? " stitched" : "");
  // A negative sharpest index means none was chosen, so only the sweep lines are printed.
  if (report.sharpest < 0) return;
  // An end of the range is named as one: the sharpest may lie beyond it.
  const bool first = report.sharpest == 0;
  const bool last = report.sharpest + 1 == static_cast<int>(report.slices.size());
  std::fprintf(out, "sharpest: %.*f", d, report.slices[report.sharpest].centre);
  // A single-slice sweep is both first and last, so the note is printed only when there are at
  // least two slices.
  if (report.slices.size() > 1 && (first || last))
    std::fprintf(out, " (the %s centre of the sweep: the sharpest may lie %s it; sweep further)",
                 first ? "first" : "last", first ? "below" : "above");
  std::fputc('\n', out);
}
