// Sinogram builder and centre search on generated scans of an analytic
// phantom, with a drifting beam, rounded 16-bit counts and optional noise.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "center.h"
#include "phantom.h"
#include "scan.h"
#include "scan_files.h"
#include "scan_writer.h"
#include "sinogram.h"

namespace {

class GeneratedScan : public ScanFolderTest {
 protected:
  Phantom Write(const ScanOptions& o) {
    Phantom ph = DefaultPhantom(o.width, o.height);
    EXPECT_EQ(WriteScan(dir_.path, ph, o), 0);
    scan_ = Scan(dir_.path);
    const Status opened = scan_.Open();
    EXPECT_TRUE(opened.ok()) << opened.Text();
    return ph;
  }
  Scan scan_;
};

ScanOptions SmallScan() {
  ScanOptions o;
  o.width = 64;
  o.height = 4;
  o.projections = 40;
  o.per_run = 7;
  o.centre = 33.0;
  o.tilt = 0.5;
  o.offset = 0.3;
  o.drift = 0.1;
  o.truth = false;
  return o;
}

// Every good row is the phantom's line integrals to within what rounding the
// counts to integers can change; the black row is the mean of the good ones.
TEST_F(GeneratedScan, SinogramIsThePhantomsLineIntegrals) {
  ScanOptions o = SmallScan();
  o.black = {5};
  const Phantom ph = Write(o);
  ASSERT_EQ(scan_.projections(), o.projections);
  ASSERT_EQ(scan_.width(), o.width);
  ASSERT_EQ(scan_.height(), o.height);
  for (long layer : {0L, 3L}) {
    SCOPED_TRACE(layer);
    Sinogram sinogram;
    const Status status = BuildSinogram(scan_, layer, &sinogram);
    ASSERT_TRUE(status.ok()) << status.Text();
    EXPECT_EQ(sinogram.stats.black_frames, std::vector<int>{scan_.log().Ishot[5]});
    const int M = sinogram.M, N = sinogram.N;
    ASSERT_EQ(M, o.projections);
    ASSERT_EQ(N, o.width);

    std::vector<double> truth(sinogram.values.size());
    PhantomSinogram(ph, N, M, o.centre + o.tilt * layer, o.offset, layer, truth.data());
    // Smallest open-beam counts above dark: the beam's profile and row gain
    // take off at most 20 %.
    const double open = 0.8 * o.open_level;
    double worst = 0.0;
    for (int i = 0; i < M; ++i) {
      if (i == 5) continue;
      for (int p = 0; p < N; ++p) {
        const double ray = truth[i * N + p];
        const double tolerance = 0.5 / (open * std::exp(-ray)) + 1.5 / open;
        const double error = std::fabs(sinogram.values[i * N + p] - ray);
        EXPECT_LE(error, tolerance) << "row " << i << " sample " << p;
        worst = std::fmax(worst, ray);
      }
    }
    EXPECT_GT(worst, 0.5) << "the phantom should attenuate";
    for (int p = 0; p < N; ++p) {
      double mean = 0.0;
      for (int i = 0; i < M; ++i)
        if (i != 5) mean += sinogram.values[i * N + p];
      EXPECT_NEAR(sinogram.values[5 * N + p], mean / (M - 1), 1e-12);
    }
  }
}

TEST_F(GeneratedScan, CentreSearchFindsTheRotationCentre) {
  struct CentreCase {
    double centre, noise, tolerance;
  };
  const CentreCase cases[] = {
      {31.5, 0.0, 0.0}, {34.0, 0.0, 0.0}, {29.5, 0.0, 0.0},
      {36.5, 0.0, 0.0}, {34.2, 1.0, 0.5}, {28.75, 1.0, 0.5},
  };
  for (const CentreCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "centre " << c.centre << " noise " << c.noise);
    ScanOptions o = SmallScan();
    o.height = 2;
    o.projections = 12;
    o.tilt = 0.0;
    o.centre = c.centre;
    o.noise = c.noise;
    Write(o);
    float centre = 0.0f;
    ASSERT_TRUE(FindCentre(scan_, 1, &centre, CentreMethod::kHalfSample).ok());
    EXPECT_LE(std::fabs(centre - c.centre), c.tolerance);
  }
}

struct RefineCase {
  const char* name;
  double noise;  // 0: counts rounded only; 1: sqrt(counts) noise
};

void PrintTo(const RefineCase& c, std::ostream* os) { *os << c.name; }

class RefinedCentreSearch : public GeneratedScan,
                            public ::testing::WithParamInterface<RefineCase> {};

// Centres on the half-sample grid and between its points: the refined search
// is within 0.05 samples on average (the grid is off by 0.1 on this table),
// never worse than 0.1, and the library's default.
TEST_P(RefinedCentreSearch, MeanErrorIsAtMostATwentiethOfASample) {
  const double centres[] = {31.5, 32.0, 32.1, 32.25, 32.4, 33.6, 33.75, 29.9};
  double grid_error = 0, refined_error = 0;
  for (double true_centre : centres) {
    SCOPED_TRACE(true_centre);
    ScanOptions o = SmallScan();
    o.height = 2;
    o.projections = 12;
    o.tilt = 0.0;
    o.centre = true_centre;
    o.noise = GetParam().noise;
    Write(o);
    float grid = 0.0f, refined = 0.0f, by_default = 0.0f;
    ASSERT_TRUE(FindCentre(scan_, 1, &grid, CentreMethod::kHalfSample).ok());
    ASSERT_TRUE(FindCentre(scan_, 1, &refined, CentreMethod::kRefined).ok());
    ASSERT_TRUE(FindCentre(scan_, 1, &by_default).ok());
    EXPECT_EQ(by_default, refined);
    EXPECT_LE(std::fabs(refined - true_centre), 0.1);
    grid_error += std::fabs(grid - true_centre);
    refined_error += std::fabs(refined - true_centre);
  }
  const int count = sizeof centres / sizeof centres[0];
  EXPECT_LE(refined_error / count, 0.05);
  EXPECT_GE(grid_error / count, 0.09);
}

INSTANTIATE_TEST_SUITE_P(Noise, RefinedCentreSearch,
                         ::testing::Values(RefineCase{"NoiseFree", 0.0},
                                           RefineCase{"Noisy", 1.0}),
                         [](const ::testing::TestParamInfo<RefineCase>& info) {
                           return std::string(info.param.name);
                         });

// Two scans of other sizes and centres, open at the same time and used in
// turns, give what each gives alone.
TEST_F(GeneratedScan, TwoScansInOneProcess) {
  ScanOptions oa = SmallScan(), ob = SmallScan();
  ob.width = 48;
  ob.projections = 30;
  ob.centre = 22.0;
  ob.tilt = 0.0;
  TempDir a_dir, b_dir;
  ASSERT_EQ(WriteScan(a_dir.path, DefaultPhantom(oa.width, oa.height), oa), 0);
  ASSERT_EQ(WriteScan(b_dir.path, DefaultPhantom(ob.width, ob.height), ob), 0);

  // Each alone.
  Sinogram a_alone, b_alone;
  float a_centre = 0.0f, b_centre = 0.0f;
  {
    Scan a(a_dir.path), b(b_dir.path);
    ASSERT_TRUE(a.Open().ok());
    ASSERT_TRUE(BuildSinogram(a, 2, &a_alone).ok());
    ASSERT_TRUE(FindCentre(a, 0, &a_centre, CentreMethod::kHalfSample).ok());
    ASSERT_TRUE(b.Open().ok());
    ASSERT_TRUE(BuildSinogram(b, 2, &b_alone).ok());
    ASSERT_TRUE(FindCentre(b, 0, &b_centre, CentreMethod::kHalfSample).ok());
  }
  EXPECT_EQ(a_centre, 33.0f);
  EXPECT_EQ(b_centre, 22.0f);

  // Both open, in turns.
  Scan a(a_dir.path), b(b_dir.path);
  ASSERT_TRUE(a.Open().ok());
  ASSERT_TRUE(b.Open().ok());
  EXPECT_EQ(a.width(), 64);
  EXPECT_EQ(b.width(), 48);
  Sinogram sa, sb;
  float ca = 0.0f, cb = 0.0f;
  ASSERT_TRUE(BuildSinogram(a, 2, &sa).ok());
  ASSERT_TRUE(FindCentre(b, 0, &cb, CentreMethod::kHalfSample).ok());
  ASSERT_TRUE(BuildSinogram(b, 2, &sb).ok());
  ASSERT_TRUE(FindCentre(a, 0, &ca, CentreMethod::kHalfSample).ok());
  EXPECT_EQ(sa.M, 40);
  EXPECT_EQ(sb.M, 30);
  EXPECT_EQ(sa.values, a_alone.values);
  EXPECT_EQ(sb.values, b_alone.values);
  EXPECT_EQ(sa.stats.total_mean, a_alone.stats.total_mean);
  EXPECT_EQ(sb.stats.total_spread, b_alone.stats.total_spread);
  EXPECT_EQ(ca, a_centre);
  EXPECT_EQ(cb, b_centre);
}

}  // namespace
