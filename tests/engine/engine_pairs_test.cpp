// Two layers per run: each slice of a pair against the same layer run alone
// through an engine without pairs, for both methods, centres that differ
// (a tilted axis), an offset angle and angles as given; a single run on an
// engine with pairs; calls out of order; and the same bytes from the same run
// on one thread.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cbp.h"
#include "numbers.h"
#include "phantom.h"

namespace {

// The phantom's sinogram of layer z, M x N.
std::vector<double> Sinogram(int N, int M, double centre, double offset, double z) {
  std::vector<double> s(static_cast<size_t>(M) * N);
  PhantomSinogram(DefaultPhantom(N, 4), N, M, centre, offset, z, s.data());
  return s;
}

void Load(double** p, const std::vector<double>& s, int N, int M) {
  for (int m = 0; m < M; ++m)
    for (int j = 0; j < N; ++j) p[m][j] = s[static_cast<size_t>(m) * N + j];
}

std::vector<double> Image(double** f, int N) {
  std::vector<double> image;
  for (int i = 0; i < N; ++i) image.insert(image.end(), f[i], f[i] + N);
  return image;
}

// Uneven angles over a half turn, as a scan might give them.
std::vector<double> UnevenAngles(int M) {
  std::vector<double> a(M);
  for (int m = 0; m < M; ++m) a[m] = kPi * (m + 0.3 * std::sin(1.7 * m)) / M;
  return a;
}

EngineOptions Options(BackProjection method, bool pairs, bool givenAngles, int M) {
  EngineOptions options;
  options.method = method;
  options.pairs = pairs;
  if (givenAngles) options.angles = UnevenAngles(M);
  return options;
}

struct Deviations {
  double max = INFINITY, rms = INFINITY;  // as fractions of the reference's range
};

// The differences between a and the reference b.
Deviations Deviation(const std::vector<double>& a, const std::vector<double>& b) {
  Deviations d;
  if (a.size() != b.size() || a.empty()) return d;
  const auto range = std::minmax_element(b.begin(), b.end());
  const double span = *range.second - *range.first;
  if (!(span > 0)) return d;
  double worst = 0, sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double e = std::fabs(a[i] - b[i]);
    worst = std::max(worst, e);
    sum += e * e;
  }
  d.max = worst / span;
  d.rms = std::sqrt(sum / a.size()) / span;
  return d;
}

// Whether the pixel lies outside the circle that a centre reconstructs.
bool OutsideCircle(int N, double centre, size_t pixel) {
  const double A = std::min(centre, N - 1 - centre), half = 0.5 * (N - 1);
  const double x = static_cast<double>(pixel % N) - half;
  const double y = half - static_cast<double>(pixel / N);
  return x * x + y * y > A * A + 1e-9;
}

struct PairCase {
  const char* name;
  BackProjection method;
  int N, M;
  double shift, secondShift;  // each layer's centre minus the middle of the detector
  double offset;
  bool givenAngles;
};

class EnginePairs : public ::testing::TestWithParam<PairCase> {};

TEST_P(EnginePairs, EachSliceIsItsLayerRunAlone) {
  const PairCase c = GetParam();
  const int N = c.N, M = c.M;
  const double centres[2] = {0.5 * (N - 1) + c.shift, 0.5 * (N - 1) + c.secondShift};
  std::vector<double> sinograms[2], alone[2];
  Engine single;
  ASSERT_TRUE(single.Init(N, M, Options(c.method, false, c.givenAngles, M)).ok());
  for (int layer = 0; layer < 2; ++layer) {
    sinograms[layer] = Sinogram(N, M, centres[layer], c.offset, 1.0 + 2.0 * layer);
    Load(single.rows(), sinograms[layer], N, M);
    double** f = nullptr;
    const Status run = single.Run(1.0, centres[layer], c.offset, &f);
    ASSERT_TRUE(run.ok()) << run.Text();
    alone[layer] = Image(f, N);
  }

  Engine paired;
  const Status init = paired.Init(N, M, Options(c.method, true, c.givenAngles, M));
  ASSERT_TRUE(init.ok()) << init.Text();
  ASSERT_NE(paired.secondRows(), nullptr);
  Load(paired.rows(), sinograms[0], N, M);
  Load(paired.secondRows(), sinograms[1], N, M);
  double** f = nullptr;
  double** g = nullptr;
  const Status run = paired.RunPair(1.0, centres[0], centres[1], c.offset, &f, &g);
  ASSERT_TRUE(run.ok()) << run.Text();
  const std::vector<double> pair[2] = {Image(f, N), Image(g, N)};

  for (int layer = 0; layer < 2; ++layer) {
    SCOPED_TRACE(layer);
    if (c.method == BackProjection::kDirect) {
      EXPECT_EQ(pair[layer], alone[layer]);  // two runs queued together
    } else {
      // The same points and strengths as the run alone; only the order of
      // the spreading's sums over threads may differ.
      const Deviations d = Deviation(pair[layer], alone[layer]);
      EXPECT_LE(d.max, 1e-5);
      EXPECT_LE(d.rms, 1e-6);
    }
    // Each layer's own circle: zeros outside it.
    for (size_t i = 0; i < pair[layer].size(); ++i)
      if (OutsideCircle(N, centres[layer], i)) ASSERT_EQ(pair[layer][i], 0.0) << "pixel " << i;
    // Not the other layer's slice.
    EXPECT_GT(Deviation(pair[layer], alone[1 - layer]).max, 1e-2);
  }

  // An odd layer runs alone on the same engine, as on one without pairs (to
  // the bit but for the order of the transform's sums over threads).
  double** odd = nullptr;
  Load(paired.rows(), sinograms[1], N, M);
  ASSERT_TRUE(paired.Run(1.0, centres[1], c.offset, &odd).ok());
  if (c.method == BackProjection::kDirect) {
    EXPECT_EQ(Image(odd, N), alone[1]);
  } else {
    EXPECT_LE(Deviation(Image(odd, N), alone[1]).max, 1e-6);
  }
  EXPECT_TRUE(paired.Term().ok());
}

INSTANTIATE_TEST_SUITE_P(
    Layers, EnginePairs,
    ::testing::Values(PairCase{"FourierSameCentre", BackProjection::kFourier, 128, 96, 0, 0, 0, false},
                      PairCase{"FourierTiltedAxis", BackProjection::kFourier, 160, 120, -2.5, 3.25, 0.4, false},
                      PairCase{"FourierOddWidthGivenAngles", BackProjection::kFourier, 127, 100, 1.5, -0.75, 0, true},
                      PairCase{"FourierPowerOfTwoPeriod", BackProjection::kFourier, 126, 90, 0.5, -1.25, 0, false},
                      PairCase{"FourierWide", BackProjection::kFourier, 1024, 400, -3.5, 2.25, 0.2, false},
                      PairCase{"DirectTiltedAxis", BackProjection::kDirect, 96, 80, -1.5, 2.0, 0.3, false}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

// Pairs on an engine set up without them, and the end of a run that does not
// match its start, are calls out of order; the engine then serves a run.
TEST(EnginePairCalls, OutOfOrderCallsAreRefused) {
  const int N = 32, M = 24;
  double** f = nullptr;
  double** g = nullptr;
  Engine plain;
  ASSERT_TRUE(plain.Init(N, M, Options(BackProjection::kFourier, false, false, M)).ok());
  EXPECT_EQ(plain.secondRows(), nullptr);
  EXPECT_EQ(plain.BeginPair(1.0, 15.5, 15.5, 0.0).code, kEngineOutOfOrder);
  EXPECT_EQ(plain.EndPair(&f, &g).code, kEngineOutOfOrder);

  Engine paired;
  ASSERT_TRUE(paired.Init(N, M, Options(BackProjection::kFourier, true, false, M)).ok());
  ASSERT_TRUE(paired.BeginPair(1.0, 15.5, 15.0, 0.0).ok());
  EXPECT_EQ(paired.End(&f).code, kEngineOutOfOrder);
  EXPECT_TRUE(paired.EndPair(&f, &g).ok());
  ASSERT_TRUE(paired.Begin(1.0, 15.5, 0.0).ok());
  EXPECT_EQ(paired.EndPair(&f, &g).code, kEngineOutOfOrder);
  EXPECT_TRUE(paired.End(&f).ok());
}

// On one thread, two engines given the same rows write the same bytes, alone
// and in pairs, and a layer of a pair gives the bytes of its run alone (with
// more threads the transform's spreading adds some sums in the order its
// threads finish: fourier_bp.h). The size is one at which two threads give
// different bytes from run to run.
TEST(EngineFourierBytes, TheSameRunOnOneThreadGivesTheSameBytes) {
  const int N = 256, M = 900;
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);  // the engines' transforms are planned for this many
  const std::vector<double> s = Sinogram(N, M, 127.2, 0.0, 1.0);
  const std::vector<double> t = Sinogram(N, M, 127.2, 0.0, 2.0);
  std::vector<double> first[2];
  for (int run = 0; run < 3; ++run) {
    Engine engine;
    ASSERT_TRUE(engine.Init(N, M, Options(BackProjection::kFourier, true, false, M)).ok());
    Load(engine.rows(), s, N, M);
    Load(engine.secondRows(), t, N, M);
    double** f = nullptr;
    double** g = nullptr;
    ASSERT_TRUE(engine.RunPair(1.0, 127.2, 127.2, 0.0, &f, &g).ok());
    std::vector<double> bytes[2] = {Image(f, N), Image(g, N)};
    ASSERT_TRUE(engine.Run(1.0, 127.2, 0.0, &f).ok());
    // On one thread a layer of a pair is its run alone to the bit.
    EXPECT_EQ(std::memcmp(f[0], bytes[0].data(), bytes[0].size() * sizeof(double)), 0);
    bytes[1].insert(bytes[1].end(), f[0], f[0] + static_cast<size_t>(N) * N);
    if (run == 0) {
      first[0] = bytes[0];
      first[1] = bytes[1];
      continue;
    }
    for (int k = 0; k < 2; ++k)
      EXPECT_EQ(std::memcmp(bytes[k].data(), first[k].data(), bytes[k].size() * sizeof(double)), 0)
          << "run " << run << ", part " << k;
  }
  omp_set_num_threads(threads);
}

}  // namespace
