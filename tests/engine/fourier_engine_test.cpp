// The engine with the Fourier back-projection: its slices against the direct
// method's on generated phantom sinograms, a stack of overlapped runs through
// one engine against separate engines, and a failed run reported by End.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cbp.h"
#include "fourier_cases.h"
#include "numbers.h"
#include "phantom.h"

namespace {

EngineOptions Method(BackProjection method) {
  EngineOptions options;
  options.method = method;
  return options;
}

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

// One slice from a fresh engine with the given method.
std::vector<double> Slice(BackProjection method, const std::vector<double>& s, int N, int M,
                          double centre, double offset) {
  Engine engine;
  const Status init = engine.Init(N, M, Method(method));
  EXPECT_TRUE(init.ok()) << init.Text();
  if (!init.ok()) return {};
  Load(engine.rows(), s, N, M);
  double** f = nullptr;
  const Status run = engine.Run(1.0, centre, offset, &f);
  EXPECT_TRUE(run.ok()) << run.Text();
  return run.ok() ? Image(f, N) : std::vector<double>();
}

// The pixels of the reconstruction circle for a centre: those within the
// centre's distance from the nearer edge of the detector.
std::vector<bool> Circle(int N, double centre) {
  const double A = std::min(centre, N - 1 - centre), half = 0.5 * (N - 1);
  std::vector<bool> inside(static_cast<size_t>(N) * N);
  for (int iy = 0; iy < N; ++iy)
    for (int ix = 0; ix < N; ++ix)
      inside[static_cast<size_t>(iy) * N + ix] =
          (ix - half) * (ix - half) + (half - iy) * (half - iy) <= A * A;
  return inside;
}

struct Deviations {
  double rms = 0, max = 0;  // as fractions of the reference's range
};

// The deviation of a from the reference over the pixels of the circle.
Deviations Deviation(const std::vector<double>& a, const std::vector<double>& reference,
                     const std::vector<bool>& inside) {
  Deviations d;
  if (a.size() != reference.size() || a.size() != inside.size() || a.empty()) {
    d.rms = d.max = INFINITY;
    return d;
  }
  double lo = 0, hi = 0, sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!inside[i]) continue;
    lo = std::min(lo, reference[i]);
    hi = std::max(hi, reference[i]);
    const double e = std::fabs(a[i] - reference[i]);
    sum += e * e;
    d.max = std::max(d.max, e);
    ++n;
  }
  const double span = hi > lo ? hi - lo : 1.0;
  d.rms = std::sqrt(sum / std::max<size_t>(n, 1)) / span;
  d.max /= span;
  return d;
}

TEST(FourierMethod, IsKnownWhereBuilt) {
  EXPECT_EQ(KnownMethods(), "direct, fourier");
  Engine engine;
  const Status init = engine.Init(16, 12, Method(BackProjection::kFourier));
  EXPECT_TRUE(init.ok()) << init.Text();
  EXPECT_NE(engine.rows(), nullptr);
  EXPECT_TRUE(engine.Term().ok());
}

using Case = FourierCase;

class FourierMethodSlice : public ::testing::TestWithParam<Case> {};

// Same circle (zeros outside in both), within 3e-4 of the direct slice's range
// (rms) and no pixel beyond 1e-2.
TEST_P(FourierMethodSlice, MatchesTheDirectMethod) {
  const Case c = GetParam();
  const double centre = 0.5 * (c.N - 1) + c.centreShift;
  const std::vector<double> s = Sinogram(c.N, c.M, centre, c.offset, 1.0);
  const std::vector<double> direct = Slice(BackProjection::kDirect, s, c.N, c.M, centre, c.offset);
  const std::vector<double> fourier =
      Slice(BackProjection::kFourier, s, c.N, c.M, centre, c.offset);
  ASSERT_EQ(fourier.size(), direct.size());
  for (size_t i = 0; i < direct.size(); ++i)
    if (direct[i] == 0.0) {
      ASSERT_EQ(fourier[i], 0.0) << "pixel " << i;
    }
  const Deviations d = Deviation(fourier, direct, Circle(c.N, centre));
  RecordProperty("rms", std::to_string(d.rms));
  EXPECT_LE(d.rms, 3e-4);
  EXPECT_LE(d.max, 1e-2);
}

INSTANTIATE_TEST_SUITE_P(Phantoms, FourierMethodSlice,
                         ::testing::Values(Case{255, 180, 0.0, 0.0}, Case{256, 240, 3.5, 0.0},
                                           Case{384, 300, -5.25, 0.6}),
                         FourierCaseName);

// Layers of a tilted scan through one engine as a program runs them: the rows
// of the next layer loaded while the previous one runs, each slice collected
// after the next is started; the offset angle changes once mid-stack. Each
// slice is what a separate engine gives (up to the order of the transform's
// sums over threads).
TEST(FourierMethodStack, OverlappedRunsGiveWhatSeparateEnginesGive) {
  const int N = 160, M = 120, layers = 4;
  struct Layer {
    double centre, offset;
  };
  const Layer stack[layers] = {{79.5, 0.0}, {80.25, 0.0}, {81.0, 0.0}, {78.5, 0.4}};
  std::vector<std::vector<double>> sinograms, separate;
  for (int z = 0; z < layers; ++z) {
    sinograms.push_back(Sinogram(N, M, stack[z].centre, stack[z].offset, z));
    separate.push_back(Slice(BackProjection::kFourier, sinograms[z], N, M, stack[z].centre,
                             stack[z].offset));
  }

  Engine engine;
  ASSERT_TRUE(engine.Init(N, M, Method(BackProjection::kFourier)).ok());
  double** p = engine.rows();
  double** f = nullptr;
  std::vector<std::vector<double>> stacked;
  Load(p, sinograms[0], N, M);
  ASSERT_TRUE(engine.Begin(1.0, stack[0].centre, stack[0].offset).ok());
  for (int z = 1; z <= layers; ++z) {
    if (z < layers) Load(p, sinograms[z], N, M);
    const Status end = engine.End(&f);
    ASSERT_TRUE(end.ok()) << end.Text();
    if (z < layers) {
      ASSERT_TRUE(engine.Begin(1.0, stack[z].centre, stack[z].offset).ok());
    }
    stacked.push_back(Image(f, N));  // read while the next layer runs
  }
  EXPECT_TRUE(engine.Term().ok());

  for (int z = 0; z < layers; ++z) {
    SCOPED_TRACE(z);
    const std::vector<bool> inside = Circle(N, stack[z].centre);
    EXPECT_LE(Deviation(stacked[z], separate[z], inside).max, 1e-5);
    // Each layer differs from its neighbour by far more.
    if (z > 0) {
      EXPECT_GT(Deviation(stacked[z], separate[z - 1], inside).max, 1e-2);
    }
  }
}

// A run that the Fourier step refuses is reported by End with its message and
// status 1; the engine serves the next run.
TEST(FourierMethodFailure, EndReportsTheStepsFailureAndTheEngineGoesOn) {
  const int N = 64, M = 48;
  const std::vector<double> s = Sinogram(N, M, 31.5, 0.0, 1.0);
  Engine engine;
  ASSERT_TRUE(engine.Init(N, M, Method(BackProjection::kFourier)).ok());
  Load(engine.rows(), s, N, M);
  ASSERT_TRUE(engine.Begin(1.0, std::nan(""), 0.0).ok());
  double** f = nullptr;
  const Status end = engine.End(&f);
  EXPECT_EQ(end.code, kEngineDeviceFailed);
  EXPECT_EQ(end.Text(), "Fourier back-projection: angles or axis not finite.\n");
  EXPECT_EQ(f, nullptr);

  const Status run = engine.Run(1.0, 31.5, 0.0, &f);
  ASSERT_TRUE(run.ok()) << run.Text();
  EXPECT_LE(Deviation(Image(f, N), Slice(BackProjection::kDirect, s, N, M, 31.5, 0.0),
                      Circle(N, 31.5))
                .rms,
            1e-3);
}

// An engine released with a run under way, or set up again after Term.
TEST(FourierMethodLifetime, TermWithARunUnderWayAndSetUpAgain) {
  const int N = 48, M = 40;
  const std::vector<double> s = Sinogram(N, M, 23.5, 0.0, 1.0);
  Engine engine;
  ASSERT_TRUE(engine.Init(N, M, Method(BackProjection::kFourier)).ok());
  Load(engine.rows(), s, N, M);
  ASSERT_TRUE(engine.Begin(1.0, 23.5, 0.0).ok());
  EXPECT_TRUE(engine.Term().ok());
  ASSERT_TRUE(engine.Init(N, M, Method(BackProjection::kFourier)).ok());
  Load(engine.rows(), s, N, M);
  double** f = nullptr;
  ASSERT_TRUE(engine.Run(1.0, 23.5, 0.0, &f).ok());
  EXPECT_LE(Deviation(Image(f, N), Slice(BackProjection::kFourier, s, N, M, 23.5, 0.0),
                      Circle(N, 23.5))
                .max,
            1e-5);
  ASSERT_TRUE(engine.Begin(1.0, 23.5, 0.0).ok());  // left to the destructor
}

}  // namespace
