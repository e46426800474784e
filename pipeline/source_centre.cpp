#include "source_centre.h"

#include <cmath>

#include "sinogram_centre.h"

std::vector<long> CentreSearchLayers(long first, long last) {
  const long inset = (last - first) / 8;
  const long a = first + inset, b = last - inset;
  if (a >= b) return {first + (last - first) / 2};
  return {a, b};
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
    // A sample the engine would not load (a dead pixel's infinite or
    // undefined logarithm) counts as no attenuation in the search.
    for (double& value : sinogram.values)
      if (!std::isfinite(value)) value = 0.0;
    double centre = 0.0;
    status = FindSinogramCentre(sinogram.values.data(), sinogram.projections, sinogram.width,
                                degrees, &centre);
    if (!status.ok()) {
      Status named = FailErr(status.code, "centre search at layer %ld failed:\n", layer);
      AppendMessages(&named, status);
      return named;
    }
    found->push_back({layer, centre});
  }
  *line = CentreLine{};
  line->first_layer = found->front().layer;
  line->first_centre = found->front().centre;
  if (found->size() == 2)
    line->step = (found->back().centre - found->front().centre) /
                 static_cast<double>(found->back().layer - found->front().layer);
  return Status{};
}
