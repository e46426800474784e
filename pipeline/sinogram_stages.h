// Running a job's sinogram stages on one layer, the same way for every front
// end (the stack job, the centre search, the programs, Python).
//
// A sample that is not finite (NaN or an infinity in a file, the logarithm of
// a dead pixel) is missing: before the first stage it is replaced by the
// straight line between the nearest finite samples of its projection (the
// nearest one at a row's ends, 0 in a row with none), so that no stage
// spreads it over its neighbours. With no stage the sinogram is left as it is
// (the engine counts such a sample as 0).
#pragma once

#include <cmath>
#include <vector>

#include "no_memory.h"
#include "source.h"
#include "stage.h"
#include "status.h"

// Fills the missing samples of each projection (row) of values; returns how
// many were filled. A sinogram whose sizes do not match its values is left
// alone (the stages refuse it).
inline long FillMissingSamples(LayerSinogram* sinogram) {
  const long M = sinogram->projections, N = sinogram->width;
  if (M < 1 || N < 1 || static_cast<size_t>(M) * static_cast<size_t>(N) != sinogram->values.size())
    return 0;
  long filled = 0;
  for (long m = 0; m < M; ++m) {
    double* row = sinogram->values.data() + m * N;
    long before = -1;  // the last finite sample seen
    for (long j = 0; j < N; ++j) {
      if (std::isfinite(row[j])) {
        before = j;
        continue;
      }
      long after = j + 1;
      while (after < N && !std::isfinite(row[after])) ++after;
      for (long k = j; k < after; ++k) {
        if (before >= 0 && after < N) {
          const double t = static_cast<double>(k - before) / static_cast<double>(after - before);
          row[k] = row[before] + t * (row[after] - row[before]);
        } else if (before >= 0) {
          row[k] = row[before];
        } else if (after < N) {
          row[k] = row[after];
        } else {
          row[k] = 0.0;
        }
      }
      filled += after - j;
      j = after - 1;
    }
  }
  return filled;
}

// Applies the stages in order (missing samples filled first when there are
// any stages); the first failure is returned.
inline Status ApplySinogramStages(const std::vector<SinogramStage*>& stages,
                                  LayerSinogram* sinogram) {
  if (stages.empty()) return Status{};
  FillMissingSamples(sinogram);
  for (SinogramStage* stage : stages) {
    // The stages' result code for every failure is 1.
    Status status = CatchNoMemory(1, "sinogram stage", [&] { return stage->Apply(sinogram); });
    if (!status.ok()) return status;
  }
  return Status{};
}
