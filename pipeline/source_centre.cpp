#include "source_centre.h"

#include <algorithm>
#include <cmath>

#include "half_turns.h"
#include "sinogram_centre.h"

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
  for (double& value : values)
    if (!std::isfinite(value)) value = 0.0;
  std::vector<double> angles = degrees;
  if (angles.empty())
    for (int m = 0; m < M; ++m) angles.push_back(180.0 * m / M);
  HalfTurnPairs pairs;
  if (N >= 16 && static_cast<size_t>(M) == angles.size() && PairHalfTurns(angles, &pairs).ok()) {
    HalfTurnOverlap overlap;
    Status status = FindHalfTurnOverlap(values.data(), M, N, pairs, &overlap);
    if (status.ok() && std::fabs(overlap.centre - 0.5 * (N - 1)) > 0.25 * N) {
      *centre = overlap.centre;
      *confidence = overlap.confidence;
      return Status{};
    }
  }
  return FindSinogramCentre(values.data(), M, N, degrees, centre, confidence);
}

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

Status FitCentreLine(std::vector<FoundCentre>* found, long first, CentreLine* line) {
  for (FoundCentre& f : *found)
    f.used = f.found && f.confidence >= kLeastCentreConfidence;
  for (FoundCentre& f : *found)
    if (f.found && !f.used) f.failure = "no structure";
  double a = 0.0, b = 0.0;
  for (;;) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const FoundCentre& f : *found) {
      if (!f.used) continue;
      const double x = static_cast<double>(f.layer - first);
      n += 1;
      sx += x;
      sy += f.centre;
      sxx += x * x;
      sxy += x * f.centre;
    }
    if (n == 0) {
      Status status = FailErr(kSinogramCentreRefused,
                              "centre search: no layer gave a usable centre:\n");
      for (const FoundCentre& f : *found)
        AddErr(&status, "  layer %ld: %s\n", f.layer, f.failure.c_str());
      AddErr(&status, "give the centre with --centre C (or C1:C2).\n");
      return status;
    }
    const double det = n * sxx - sx * sx;
    b = n > 1 && det > 0 ? (n * sxy - sx * sy) / det : 0.0;
    a = (sy - b * sx) / n;
    std::vector<double> deviations;
    for (FoundCentre& f : *found) {
      if (!f.found) continue;
      f.residual = f.centre - (a + b * static_cast<double>(f.layer - first));
      if (f.used) deviations.push_back(std::fabs(f.residual));
    }
    if (deviations.size() <= 2) break;
    std::vector<double> sorted = deviations;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double limit = std::max(0.25, 3.0 * 1.4826 * sorted[sorted.size() / 2]);
    FoundCentre* worst = nullptr;
    for (FoundCentre& f : *found)
      if (f.used && (worst == nullptr || std::fabs(f.residual) > std::fabs(worst->residual)))
        worst = &f;
    if (std::fabs(worst->residual) <= limit) break;
    worst->used = false;
    worst->failure = "outlier";
  }
  *line = CentreLine{};
  line->first_layer = first;
  line->first_centre = a;
  line->step = b;
  return Status{};
}

Status FindStackCentres(SinogramSource* source, const std::vector<SinogramStage*>& stages,
                        long first, long last, CentreLine* line, std::vector<FoundCentre>* found) {
  found->clear();
  const std::vector<double> degrees = source->angles();
  LayerSinogram sinogram;
  for (long layer : CentreSearchLayers(first, last)) {
    Status status = source->Read(layer, &sinogram);
    for (SinogramStage* stage : stages)
      if (status.ok()) status = stage->Apply(&sinogram);
    if (!status.ok()) return status;
    FoundCentre f;
    f.layer = layer;
    status = SearchLayerCentre(sinogram, degrees, &f.centre, &f.confidence);
    f.found = status.ok();
    if (!f.found) {
      f.failure = status.Text();
      while (!f.failure.empty() && f.failure.back() == '\n') f.failure.pop_back();
    }
    found->push_back(f);
  }
  return FitCentreLine(found, first, line);
}
