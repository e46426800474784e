// Whole slice runs of the engine against a plain double-precision filtered
// back-projection, and the promises that let a caller overlap its work.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "cbp.h"

namespace {

// A smooth sinogram with some structure, M x N.
std::vector<double> TestSinogram(int N, int M, double seed) {
  std::vector<double> s(static_cast<size_t>(M) * N);
  for (int m = 0; m < M; ++m)
    for (int j = 0; j < N; ++j) {
      const double u = (j - (N - 1) / 2.0) / N;
      const double disc = 0.25 - u * u;
      s[static_cast<size_t>(m) * N + j] =
          disc > 0 ? N * std::sqrt(disc) * (1.0 + 0.3 * std::sin(seed + 0.05 * m + 9 * u)) : 0.0;
    }
  return s;
}

void Load(double** p, const std::vector<double>& s, int N, int M) {
  for (int m = 0; m < M; ++m)
    for (int j = 0; j < N; ++j) p[m][j] = s[static_cast<size_t>(m) * N + j];
}

// The same filtered back-projection, in double precision with a direct
// convolution and exact angles. Also returns, per pixel, the sum of the
// magnitudes of the terms, the scale of the float rounding.
void Reference(const std::vector<double>& s, int N, int M, double centre, double offset,
               std::vector<double>* image, std::vector<double>* magnitude) {
  std::vector<double> q(static_cast<size_t>(M) * N);
  for (int m = 0; m < M; ++m)
    for (int j = 0; j < N; ++j) {
      double sum = 0;
      for (int i = 0; i < N; ++i) sum += Chesler(std::abs(j - i)) * s[static_cast<size_t>(m) * N + i];
      q[static_cast<size_t>(m) * N + j] = M_PI / M * sum;
    }
  image->assign(static_cast<size_t>(N) * N, 0.0);
  magnitude->assign(static_cast<size_t>(N) * N, 0.0);
  const double A = centre < (N - 1) / 2.0 ? centre : N - 1 - centre;
  for (int iy = 0; iy < N; ++iy)
    for (int ix = 0; ix < N; ++ix) {
      const double x = ix - (N - 1) / 2.0, y = (N - 1) / 2.0 - iy;
      if (x * x + y * y > A * A) continue;
      double sum = 0, mag = 0;
      for (int m = 0; m < M; ++m) {
        const double th = offset + m * M_PI / M;
        const double d = x * std::cos(th) + y * std::sin(th) + centre;
        const int k = static_cast<int>(std::floor(d));
        const double w = d - k;
        const double* row = &q[static_cast<size_t>(m) * N];
        const double a = k >= 0 && k < N ? row[k] : 0.0;
        const double b = k + 1 >= 0 && k + 1 < N ? row[k + 1] : 0.0;
        sum += a + w * (b - a);
        mag += std::fabs(a) + std::fabs(b);
      }
      (*image)[static_cast<size_t>(iy) * N + ix] = sum;
      (*magnitude)[static_cast<size_t>(iy) * N + ix] = mag;
    }
}

struct RunCase {
  int N, M;
  double centre, offset;
};

class SliceRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(SliceRun, MatchesDoublePrecisionFilteredBackProjection) {
  const RunCase c = GetParam();
  double** p = InitCBP(c.N, c.M);
  ASSERT_NE(p, nullptr);
  const std::vector<double> s = TestSinogram(c.N, c.M, 0.4);
  Load(p, s, c.N, c.M);
  double** f = CBP(1.0, -c.centre, c.offset);
  std::vector<double> ref, mag;
  Reference(s, c.N, c.M, c.centre, c.offset, &ref, &mag);
  double peak = 0;
  for (double v : ref) peak = std::max(peak, std::fabs(v));
  ASSERT_GT(peak, 0.1);
  for (int iy = 0; iy < c.N; ++iy)
    for (int ix = 0; ix < c.N; ++ix) {
      const size_t k = static_cast<size_t>(iy) * c.N + ix;
      ASSERT_NEAR(f[iy][ix], ref[k], 2e-5 * mag[k] + 1e-6) << ix << "," << iy;
    }
  TermCBP();
}

INSTANTIATE_TEST_SUITE_P(Sizes, SliceRun,
                         ::testing::Values(RunCase{64, 90, 31.5, 0.0}, RunCase{65, 45, 30.0, 0.6},
                                           RunCase{48, 60, 26.25, -1.0}, RunCase{1, 1, 0.0, 0.0},
                                           RunCase{33, 1, 16.0, 0.0}));

TEST(SliceRunOrder, OverlappedRunsGiveTheSameImagesAsSeparateOnes) {
  const int N = 40, M = 36;
  const std::vector<double> s1 = TestSinogram(N, M, 0.1), s2 = TestSinogram(N, M, 2.0);

  double** p = InitCBP(N, M);
  ASSERT_NE(p, nullptr);
  Load(p, s1, N, M);
  std::vector<double> alone1, alone2;
  double** f = CBP(1.0, -19.5, 0.0);
  for (int i = 0; i < N; ++i) alone1.insert(alone1.end(), f[i], f[i] + N);
  Load(p, s2, N, M);
  f = CBP(1.0, -18.0, 0.2);
  for (int i = 0; i < N; ++i) alone2.insert(alone2.end(), f[i], f[i] + N);

  // Start slice 1, refill the rows while it runs, collect it, start slice 2
  // and read slice 1's rows while slice 2 runs.
  Load(p, s1, N, M);
  BeginCBP(1.0, -19.5, 0.0);
  Load(p, s2, N, M);
  f = EndCBP();
  BeginCBP(1.0, -18.0, 0.2);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) ASSERT_EQ(f[i][j], alone1[i * N + j]) << i << "," << j;
  f = EndCBP();
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) ASSERT_EQ(f[i][j], alone2[i * N + j]) << i << "," << j;
  TermCBP();
}

TEST(SliceRunSetUp, ProjectionRowsStartAtZero) {
  double** p = InitCBP(7, 5);
  ASSERT_NE(p, nullptr);
  for (int m = 0; m < 5; ++m)
    for (int j = 0; j < 7; ++j) EXPECT_EQ(p[m][j], 0.0);
  double** f = CBP(1.0, -3.0, 0.0);
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) EXPECT_EQ(f[i][j], 0.0);
  TermCBP();
}

using EngineDeathTest = ::testing::Test;

TEST(EngineDeathTest, DeviceChoiceFollowsCudaGpu) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("CUDA_GPU", "-1", 1);
        InitCBP(8, 4);
      },
      ::testing::ExitedWithCode(1), "^bad device number assigned by CUDA_GPU.\n$");
  EXPECT_EXIT(
      {
        setenv("CUDA_GPU", "1", 1);
        InitCBP(8, 4);
      },
      ::testing::ExitedWithCode(1), "^no devices supporting CUDA.\n$");
  for (const char* value : {"", "gpu", "0"}) {
    EXPECT_EXIT(
        {
          setenv("CUDA_GPU", value, 1);
          std::exit(InitCBP(8, 4) != nullptr ? 7 : 8);
        },
        ::testing::ExitedWithCode(7), "")
        << "CUDA_GPU=" << value;
  }
}

TEST(EngineDeathTest, RefusedLaunchIsReportedWithItsLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // More projections than a grid may have rows: GxPQ cannot be launched.
  EXPECT_EXIT(
      {
        InitCBP(2, 65536);
        CBP(1.0, -0.5, 0.0);
      },
      ::testing::ExitedWithCode(1),
      "^Cuda error: kernel execution failed. in file 'cbp.cu' in line 238 : "
      "invalid configuration argument.\n$");
}

}  // namespace
