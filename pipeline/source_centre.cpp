/*
 * Finds a straight line of rotation centres for a range of layers. Up to five layers are picked,
 * each is read and run through the sinogram stages, and a centre is searched for each one.
 * SearchLayerCentre chooses between the half-turn overlap search and the ordinary search.
 * FitCentreLine then fits least squares, leaving out low-confidence layers and outliers, and
 * records used, failure and residual in each FoundCentre. FitLine and the outlier loop share that
 * vector, skipping entries by their used flag and, for the left-out layer, by address.
 */
#include "source_centre.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "half_turns.h"
#include "sinogram_centre.h"
#include "sinogram_stages.h"
#include "numbers.h"

// Each layer is the middle of its fifth of the range: 0 .. 99 gives 10, 30, 50, 70, 90, and 0 .. 2
// gives 0, 1, 2. An empty or reversed range gives no layers.
std::vector<long> CentreSearchLayers(long first, long last) {
  const long count = last - first + 1;
  const long n = std::min<long>(5, count);
  std::vector<long> layers;
  for (long i = 0; i < n; ++i) layers.push_back(first + (2 * i + 1) * count / (2 * n));
  return layers;
}

Status SearchLayerCentre(const LayerSinogram& sinogram, const std::vector<double>& degrees,
                         double* centre, double* confidence) {
  const int M = sinogram.projections, N = sinogram.width;
  // A sample the engine would not load (a dead pixel's infinite or undefined
  // logarithm) counts as no attenuation in the search.
  std::vector<double> values = sinogram.values;
  // Works on a copy, so the caller's sinogram keeps its non-finite samples.
  for (double& value : values)
    if (!std::isfinite(value)) value = 0.0;
  // Empty degrees means projections spread evenly over half a turn.
  const std::vector<double> angles = degrees.empty() ? UniformHalfTurnDegrees(M) : degrees;
  HalfTurnPairs pairs;
  // The overlap search needs at least 16 samples, one angle per projection and angles that pair
  // into half turns. Its centre is kept only if it lies more than N/8 from the middle (for N =
  // 2048, more than 256 samples from 1023.5). Otherwise the ordinary search runs, with the
  // original, possibly empty, degrees.
  if (N >= 16 && static_cast<size_t>(M) == angles.size() && PairHalfTurns(angles, &pairs).ok()) {
    HalfTurnOverlap overlap;
    Status status = FindHalfTurnOverlap(values.data(), M, N, pairs, &overlap);
    if (status.ok() && std::fabs(overlap.centre - 0.5 * (N - 1)) > 0.125 * N) {
      *centre = overlap.centre;
      *confidence = overlap.confidence;
      return Status{};
    }
  }
  return FindSinogramCentre(values.data(), M, N, degrees, centre, confidence);
}

// RMS of the used residuals, 0 when none is used: 0.3 and -0.4 give sqrt(0.125) = 0.354.
double CentreLineResidual(const std::vector<FoundCentre>& found) {
  double sum = 0.0;
  int n = 0;
  for (const FoundCentre& f : found)
    if (f.used) {
      sum += f.residual * f.residual;
      ++n;
    }
  return n > 0 ? std::sqrt(sum / n) : 0.0;
}

namespace {

// Least squares centre = a + b (layer - first) through the used layers but
// skip; false when there is none.
bool FitLine(const std::vector<FoundCentre>& found, long first, const FoundCentre* skip,
             double* a, double* b) {
  // x is measured from first, which keeps the sums small.
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const FoundCentre& f : found) {
    if (!f.used || &f == skip) continue;
    const double x = static_cast<double>(f.layer - first);
    n += 1;
    sx += x;
    sy += f.centre;
    sxx += x * x;
    sxy += x * f.centre;
  }
  if (n == 0) return false;
  // With one layer, or all at the same x, det is 0, so the slope is 0 and a is the mean. Layers 0
  // and 10 at 100 and 101 give det = 100, b = 0.1 and a = 100.
  const double det = n * sxx - sx * sx;
  *b = n > 1 && det > 0 ? (n * sxy - sx * sy) / det : 0.0;
  *a = (sy - *b * sx) / n;
  return true;
}

// Signed distance of a centre from the line a + b x.
double Off(const FoundCentre& f, long first, double a, double b) {
  return f.centre - (a + b * static_cast<double>(f.layer - first));
}

}  // namespace

// A median of 0.2 gives 0.89, so the floor of 1.0 applies; a median of 0.5 gives 2.22.
double CentreOutlierLimit(double median_residual) {
  return std::max(2.0 * kCentreSearchPrecision, 3.0 * 1.4826 * median_residual);
}

Status FitCentreLine(std::vector<FoundCentre>* found, long first, CentreLine* line) {
  // used is recomputed from found and confidence on every call, which clears any earlier outlier
  // marks.
  for (FoundCentre& f : *found) {
    f.used = f.found && f.confidence >= kLeastCentreConfidence;
    if (f.found && !f.used) {
      char reason[96];
      std::snprintf(reason, sizeof reason, "no structure to match (confidence %.2f, below %.2f)",
                    f.confidence, kLeastCentreConfidence);
      f.failure = reason;
    }
  }
  double a = 0.0, b = 0.0;
  if (!FitLine(*found, first, nullptr, &a, &b)) {
    Status status = FailErr(Failure::kBadArgument, kSinogramCentreRefused,
                            "centre search: no layer gave a usable centre:\n");
    for (const FoundCentre& f : *found)
      AddErr(&status, "  layer %ld: %s\n", f.layer, f.failure.c_str());
    AddErr(&status,
           "give the centre with --centre C (or C1:C2), or find it by eye with a sweep of one "
           "layer (--centre sweep:C1:C2:STEP).\n");
    return status;
  }
  // The worst layer is left out while it lies clearly off the line through
  // the others (CentreOutlierLimit), as long as more than three remain.
  for (;;) {
    // Each pass takes the used layer farthest from the current line, refits without it and judges
    // it against the median of the others' distances from that refit.
    FoundCentre* worst = nullptr;
    int used = 0;
    for (FoundCentre& f : *found) {
      if (!f.used) continue;
      ++used;
      if (worst == nullptr || std::fabs(Off(f, first, a, b)) > std::fabs(Off(*worst, first, a, b)))
        worst = &f;
    }
    // Stopping at three or fewer used layers means others is never empty below.
    if (used <= kLeastCentreLayers) break;
    double ra = 0.0, rb = 0.0;
    FitLine(*found, first, worst, &ra, &rb);
    std::vector<double> others;
    for (const FoundCentre& f : *found)
      if (f.used && &f != worst) others.push_back(std::fabs(Off(f, first, ra, rb)));
    // For an even count this takes the upper of the two middle values.
    std::nth_element(others.begin(), others.begin() + others.size() / 2, others.end());
    if (std::fabs(Off(*worst, first, ra, rb)) <= CentreOutlierLimit(others[others.size() / 2]))
      break;
    // The layer is dropped and the refit becomes the current line for the next pass.
    worst->used = false;
    worst->failure = "outlier";
    a = ra;
    b = rb;
  }
  // Every layer with a found centre gets a residual against the final line, including layers left
  // out.
  for (FoundCentre& f : *found)
    if (f.found) f.residual = Off(f, first, a, b);
  *line = CentreLine{};
  line->first_layer = first;
  line->first_centre = a;
  line->step = b;
  return Status{};
}

// A failed read or stage aborts the whole search, while a failed centre search only marks its
// layer; one LayerSinogram is reused across layers.
Status FindStackCentres(SinogramSource* source, const std::vector<SinogramStage*>& stages,
                        long first, long last, CentreLine* line, std::vector<FoundCentre>* found) {
  found->clear();
  const std::vector<double> degrees = source->angles();
  LayerSinogram sinogram;
  for (long layer : CentreSearchLayers(first, last)) {
    Status status = source->Read(layer, &sinogram);
    if (status.ok()) status = ApplySinogramStages(stages, &sinogram);
    if (!status.ok()) return status;
    FoundCentre f;
    f.layer = layer;
    status = SearchLayerCentre(sinogram, degrees, &f.centre, &f.confidence);
    f.found = status.ok();
    if (!f.found) {
      // Trailing newlines are stripped so that each reason fits on its own indented line of the
      // failure message.
      f.failure = status.Text();
      while (!f.failure.empty() && f.failure.back() == '\n') f.failure.pop_back();
    }
    found->push_back(f);
  }
  return FitCentreLine(found, first, line);
}
