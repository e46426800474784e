// Samples that are not finite reach the stages as missing values, filled
// from their projection's neighbours, whichever stage runs: one NaN stays
// one filled sample instead of spreading over the sinogram.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "sinogram_stages.h"
#include "stage_settings.h"

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct RowCase {
  std::vector<double> row;
  std::vector<double> filled;
  long count;
};

class FillRow : public testing::TestWithParam<RowCase> {};

TEST_P(FillRow, InterpolatesBetweenFiniteNeighbours) {
  const RowCase& c = GetParam();
  LayerSinogram layer;
  layer.projections = 2;  // the same row twice: rows are filled on their own
  layer.width = static_cast<int>(c.row.size());
  layer.values = c.row;
  layer.values.insert(layer.values.end(), c.row.begin(), c.row.end());
  EXPECT_EQ(FillMissingSamples(&layer), 2 * c.count);
  for (size_t j = 0; j < layer.values.size(); ++j)
    EXPECT_DOUBLE_EQ(layer.values[j], c.filled[j % c.row.size()]) << j;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FillRow,
    testing::Values(RowCase{{1, kNan, 3}, {1, 2, 3}, 1},
                    RowCase{{1, kNan, -kInf, 4}, {1, 2, 3, 4}, 2},
                    RowCase{{kNan, 2, 5, kInf}, {2, 2, 5, 5}, 2},
                    RowCase{{kNan, kNan}, {0, 0}, 2},
                    RowCase{{0.5, 1e300, -7}, {0.5, 1e300, -7}, 0}));

// A misshapen sinogram is left to the stages to refuse, never read past.
TEST(FillMissing, LeavesAMisshapenSinogramAlone) {
  LayerSinogram layer;
  layer.projections = 3;
  layer.width = 4;
  layer.values.assign(5, kNan);
  EXPECT_EQ(FillMissingSamples(&layer), 0);
  std::unique_ptr<SinogramStage> stage;
  ASSERT_TRUE(ParseRingsSetting("sorting", &stage).ok());
  EXPECT_FALSE(ApplySinogramStages({stage.get()}, &layer).ok());
}

// A smooth sinogram of two discs, M x N.
LayerSinogram Discs(int M, int N) {
  LayerSinogram layer;
  layer.projections = M;
  layer.width = N;
  for (int m = 0; m < M; ++m) {
    const double angle = M_PI * m / M;
    for (int j = 0; j < N; ++j) {
      const double u = j - 0.5 * (N - 1);
      double value = 0.0;
      const double discs[2][3] = {{0.0, 0.0, 0.4 * N}, {0.15 * N, 0.1 * N, 0.1 * N}};
      for (const auto& d : discs) {
        const double s = u - (d[0] * std::cos(angle) + d[1] * std::sin(angle));
        if (std::fabs(s) < d[2]) value += 0.01 * std::sqrt(d[2] * d[2] - s * s);
      }
      layer.values.push_back(value);
    }
  }
  return layer;
}

class OneNan : public testing::TestWithParam<const char*> {};

TEST_P(OneNan, ChangesTheStageOutputOnlyNearIt) {
  const std::string setting = GetParam();
  const int M = 180, N = 128;
  auto make = [&](std::unique_ptr<SinogramStage>* stage) {
    const bool zingers = setting.compare(0, 8, "zingers:") == 0;
    const Status status = zingers ? ParseZingersSetting(setting.substr(8), stage)
                                  : ParseRingsSetting(setting, stage);
    ASSERT_TRUE(status.ok()) << status.Text();
  };
  std::unique_ptr<SinogramStage> clean_stage, spoilt_stage;
  make(&clean_stage);
  make(&spoilt_stage);
  LayerSinogram clean = Discs(M, N), spoilt = Discs(M, N);
  spoilt.values[static_cast<size_t>(M / 3) * N + N / 2 + 5] = kNan;
  ASSERT_TRUE(ApplySinogramStages({clean_stage.get()}, &clean).ok());
  ASSERT_TRUE(ApplySinogramStages({spoilt_stage.get()}, &spoilt).ok());
  long changed = 0;
  for (size_t k = 0; k < clean.values.size(); ++k) {
    ASSERT_TRUE(std::isfinite(spoilt.values[k])) << setting << " sample " << k;
    if (std::fabs(spoilt.values[k] - clean.values[k]) > 1e-3) ++changed;
  }
  // A handful of samples near it, far less than a column of the sinogram.
  EXPECT_LE(changed, 8) << setting;
}

INSTANTIATE_TEST_SUITE_P(Stages, OneNan,
                         testing::Values("sorting", "large", "dead", "all", "wavelet-fft",
                                         "zingers:0.1"));

}  // namespace
