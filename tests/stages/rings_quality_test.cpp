// Stripe and zinger removal judged by what matters: the reconstructed slice's
// distance from the phantom. Generated sinograms with detector defects
// (tools/stripes.h) go through each method and the engine; the error the
// defects add must mostly go, and a clean sinogram must stay about as good.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine.h"
#include "phantom.h"
#include "stage_settings.h"
#include "stripes.h"
#include "zinger_stage.h"

namespace {

const int kWidth = 256;
const int kProjections = 240;
const double kCentre = 127.5;
// Counts of the open beam for noisy sinograms (Poisson-like noise).
const double kOpenCounts = 2000.0;

// The phantom's sinogram of layer 0, noisy when noise is set.
std::vector<double> CleanSinogram(const Phantom& phantom, bool noise) {
  std::vector<double> sinogram(static_cast<size_t>(kWidth) * kProjections);
  PhantomSinogram(phantom, kWidth, kProjections, kCentre, 0.0, 0.0, sinogram.data());
  if (noise) {
    std::mt19937 random(5);
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (double& v : sinogram) {
      const double counts = kOpenCounts * std::exp(-v);
      v = -std::log((counts + std::sqrt(counts) * gauss(random)) / kOpenCounts);
    }
  }
  return sinogram;
}

// Reconstructs the sinogram and returns the rms distance from the phantom's
// slice within 90 % of the inscribed circle.
double SliceError(const std::vector<double>& sinogram, const Phantom& phantom) {
  Engine engine;
  EXPECT_TRUE(engine.Init(kWidth, kProjections).ok());
  double** rows = engine.rows();
  for (int m = 0; m < kProjections; ++m)
    for (int j = 0; j < kWidth; ++j) rows[m][j] = sinogram[static_cast<size_t>(m) * kWidth + j];
  double** slice = nullptr;
  EXPECT_TRUE(engine.Run(1.0, kCentre, 0.0, &slice).ok());
  if (slice == nullptr) return INFINITY;
  std::vector<double> truth(static_cast<size_t>(kWidth) * kWidth);
  PhantomSlice(phantom, kWidth, 0.0, truth.data());
  const double half = (kWidth - 1) / 2.0, radius = 0.9 * half;
  double sum = 0.0;
  long count = 0;
  for (int iy = 0; iy < kWidth; ++iy)
    for (int ix = 0; ix < kWidth; ++ix) {
      const double x = ix - half, y = half - iy;
      if (x * x + y * y > radius * radius) continue;
      const double e = slice[iy][ix] - truth[static_cast<size_t>(iy) * kWidth + ix];
      sum += e * e;
      ++count;
    }
  return std::sqrt(sum / count);
}

std::vector<double> Filtered(const std::string& setting, std::vector<double> sinogram,
                             bool rings) {
  std::unique_ptr<SinogramStage> stage;
  const Status parsed =
      rings ? ParseRingsSetting(setting, &stage) : ParseZingersSetting(setting, &stage);
  EXPECT_TRUE(parsed.ok()) << parsed.Text();
  if (!parsed.ok()) return sinogram;
  LayerSinogram layer;
  layer.projections = kProjections;
  layer.width = kWidth;
  layer.values = std::move(sinogram);
  const Status applied = stage->Apply(&layer);
  EXPECT_TRUE(applied.ok()) << applied.Text();
  return layer.values;
}

struct RingCase {
  const char* name;
  const char* setting;
  bool noise;
  double removed;    // the least share of the defects' added error that must go
  double clean_rise; // the most the error of a clean sinogram may rise, relative
};

class RingRemoval : public testing::TestWithParam<RingCase> {};

TEST_P(RingRemoval, TakesAwayMostOfTheStripesError) {
  const RingCase& c = GetParam();
  const Phantom phantom = DefaultPhantom(kWidth, 1);
  const std::vector<double> clean = CleanSinogram(phantom, c.noise);
  DefectOptions defects;
  defects.stripe_spread = 0.01;
  defects.dead = 2;
  defects.hot = 2;
  defects.partial = 3;
  defects.seed = 3;
  std::vector<double> striped = clean;
  AddDefects(defects, 0, kProjections, kWidth, striped.data());

  const double clean_error = SliceError(clean, phantom);
  const double striped_error = SliceError(striped, phantom);
  const double filtered_error = SliceError(Filtered(c.setting, striped, true), phantom);
  const double filtered_clean_error = SliceError(Filtered(c.setting, clean, true), phantom);
  const double removed = (striped_error - filtered_error) / (striped_error - clean_error);
  RecordProperty("clean", std::to_string(clean_error));
  RecordProperty("striped", std::to_string(striped_error));
  RecordProperty("filtered", std::to_string(filtered_error));
  RecordProperty("filtered_clean", std::to_string(filtered_clean_error));
  RecordProperty("removed", std::to_string(removed));
  EXPECT_GE(removed, c.removed);
  EXPECT_LE(filtered_clean_error, clean_error * (1.0 + c.clean_rise));
}

// The bounds keep a margin over what was measured (removed share; rise of
// the clean error, noise-free / noisy): sorting 0.97 / 0.98, 0.20 / 0.07;
// large 0.95 / 0.89, 0.42 / 1.0; dead 0.93 / 0.90, 1.06 / 1.0; all 0.92 /
// 0.97, 1.06 / 0.26; wavelet-fft 0.71 / 0.73, 0.23 / 0.13. The detection of
// large and dead columns marks some of the phantom's own sharp columns on a
// clean sinogram (it cannot tell them from defects), hence their rise; the
// wavelet damping leaves part of the dead and hot columns.
INSTANTIATE_TEST_SUITE_P(
    Methods, RingRemoval,
    testing::Values(RingCase{"sorting", "sorting", false, 0.9, 0.35},
                    RingCase{"sorting_noisy", "sorting", true, 0.9, 0.35},
                    RingCase{"large", "large", false, 0.85, 0.7},
                    RingCase{"large_noisy", "large", true, 0.8, 1.3},
                    RingCase{"dead", "dead", false, 0.85, 1.3},
                    RingCase{"dead_noisy", "dead", true, 0.8, 1.3},
                    RingCase{"all", "all", false, 0.85, 1.3},
                    RingCase{"all_noisy", "all", true, 0.9, 0.5},
                    RingCase{"wavelet", "wavelet-fft", false, 0.6, 0.35},
                    RingCase{"wavelet_noisy", "wavelet-fft", true, 0.6, 0.35}),
    [](const testing::TestParamInfo<RingCase>& info) { return std::string(info.param.name); });

// Zingers (one sample in 500) at the default threshold: most of what they
// do to the slice goes, and a clean slice hardly changes. Measured: 0.9999
// (noise-free) and 0.998 (noisy) of the difference removed; the clean error
// rises by 0 and 0.0015 relative.
TEST(ZingerRemoval, TakesAwayMostOfTheZingersDifference) {
  const Phantom phantom = DefaultPhantom(kWidth, 1);
  for (bool noise : {false, true}) {
    const std::vector<double> clean = CleanSinogram(phantom, noise);
    DefectOptions defects;
    defects.zingers = 0.002;
    defects.seed = 8;
    std::vector<double> hit = clean;
    AddDefects(defects, 0, kProjections, kWidth, hit.data());
    const std::string threshold = std::to_string(kDefaultZingerThreshold);
    const double clean_error = SliceError(clean, phantom);
    const double hit_error = SliceError(hit, phantom);
    const double filtered_error = SliceError(Filtered(threshold, hit, false), phantom);
    const double filtered_clean_error = SliceError(Filtered(threshold, clean, false), phantom);
    const double removed = (hit_error - filtered_error) / (hit_error - clean_error);
    RecordProperty(noise ? "removed_noisy" : "removed", std::to_string(removed));
    EXPECT_GE(removed, 0.9) << "noise " << noise;
    EXPECT_LE(filtered_clean_error, clean_error * 1.02) << "noise " << noise;
  }
}

}  // namespace
