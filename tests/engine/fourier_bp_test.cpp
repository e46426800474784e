// The Fourier-domain back-projection against the direct path (PQ2PQ and BP on
// the same filtered spectra) and against the phantom, on generated phantom
// sinograms, over a table of widths, projection counts, centres and offset
// angles; and its refusals of bad input.
#include <gtest/gtest.h>
#include <cufft.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cbp.h"
#include "fourier_bp.h"
#include "fourier_cases.h"
#include "kernels.h"
#include "phantom.h"

namespace {

const double kPi = 3.141592653589793;

// An array in the platform's device memory.
template <typename T>
struct DeviceArray {
  explicit DeviceArray(size_t n) : size(n) {
    if (cudaMalloc(reinterpret_cast<void**>(&data), n * sizeof(T)) != cudaSuccess) data = nullptr;
  }
  ~DeviceArray() { cudaFree(data); }
  DeviceArray(const DeviceArray&) = delete;
  DeviceArray& operator=(const DeviceArray&) = delete;
  T* data = nullptr;
  size_t size;
};

// The engine's state after the forward transform and GxPQ for the sinogram s
// (M x N), with dx = 1: M rows of L + 1 filtered bins.
void FilteredSpectra(const std::vector<double>& s, int N, int M, DeviceArray<float2>* PQ) {
  const int L = FilterLength(N), L1 = L + 1, L2 = 2 * L;
  DeviceArray<float2> G(L1);
  FillFilterRow(reinterpret_cast<float*>(G.data), L);
  cufftHandle plan;
  ASSERT_EQ(cufftPlan1d(&plan, L2, CUFFT_R2C, 1), CUFFT_SUCCESS);
  ASSERT_EQ(cufftExecR2C(plan, reinterpret_cast<float*>(G.data), G.data), CUFFT_SUCCESS);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  cufftDestroy(plan);

  for (int m = 0; m < M; ++m) {
    float* row = reinterpret_cast<float*>(PQ->data + static_cast<size_t>(m) * L1);
    std::fill(row, row + 2 * L1, 0.0f);
    for (int k = 0; k < N; ++k) row[L + k] = static_cast<float>(s[static_cast<size_t>(m) * N + k]);
  }
  ASSERT_EQ(cufftPlan1d(&plan, L2, CUFFT_R2C, M), CUFFT_SUCCESS);
  ASSERT_EQ(cufftExecR2C(plan, reinterpret_cast<float*>(PQ->data), PQ->data), CUFFT_SUCCESS);
  const float scale = static_cast<float>(kPi / ((M * 1.0) * L2));
  LaunchGxPQ(dim3((L1 + 31) / 32, M), dim3(32, 1), nullptr, L1, G.data, scale, PQ->data);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  cufftDestroy(plan);
}

// The direct path from the same state: inverse transform, PQ2PQ, BP.
void DirectSlice(const DeviceArray<float2>& spectra, int N, int M, const FourierBPSlice& sl,
                 std::vector<float>* image) {
  const int L = FilterLength(N), L1 = L + 1, L2 = 2 * L;
  DeviceArray<float2> PQ(spectra.size);
  DeviceArray<float> F(static_cast<size_t>(N) * N);
  std::copy(spectra.data, spectra.data + spectra.size, PQ.data);
  cufftHandle plan;
  ASSERT_EQ(cufftPlan1d(&plan, L2, CUFFT_C2R, M), CUFFT_SUCCESS);
  ASSERT_EQ(cufftExecC2R(plan, PQ.data, reinterpret_cast<float*>(PQ.data)), CUFFT_SUCCESS);
  LaunchPQ2PQ(dim3(M, 1), dim3(kPQ2PQWidth, 1), nullptr, N, M, L1, PQ.data);
  LaunchBP(dim3((N + 7) / 8, (N + 7) / 8), dim3(8, 8), nullptr, N, M, L1,
           static_cast<float>((N - 1) * 0.5), sl.rr, sl.sn, sl.cs, sl.dth, sl.axis, nullptr,
           PQ.data, F.data, nullptr);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  cufftDestroy(plan);
  image->assign(F.data, F.data + F.size);
}

// A generated phantom's sinogram for the centre and offset angle, its filtered
// spectra, the slice parameters, the direct path's slice and the phantom's own.
struct Scan {
  int N, M;
  Phantom ph;
  std::vector<double> truth;
  FourierBPSlice slice;
  std::unique_ptr<DeviceArray<float2>> spectra;
  std::vector<float> direct;
};

void MakeScan(int N, int M, double centreShift, double offset, Scan* scan) {
  scan->N = N;
  scan->M = M;
  scan->ph = DefaultPhantom(N, 1);
  const double centre = 0.5 * (N - 1) + centreShift;
  std::vector<double> sino(static_cast<size_t>(M) * N);
  PhantomSinogram(scan->ph, N, M, centre, offset, 0.0, sino.data());
  scan->truth.resize(static_cast<size_t>(N) * N);
  PhantomSlice(scan->ph, N, 0.0, scan->truth.data());
  scan->spectra.reset(new DeviceArray<float2>(static_cast<size_t>(M) * (FilterLength(N) + 1)));
  ASSERT_NE(scan->spectra->data, nullptr);
  FilteredSpectra(sino, N, M, scan->spectra.get());
  if (::testing::Test::HasFatalFailure()) return;
  scan->slice = FourierBPSliceFor(N, M, -centre, offset);
  DirectSlice(*scan->spectra, N, M, scan->slice, &scan->direct);
}

bool InCircle(const FourierBPSlice& sl, int N, int ix, int iy) {
  const float half = static_cast<float>((N - 1) * 0.5);
  const float x = static_cast<float>(ix) - half, y = half - static_cast<float>(iy);
  return sl.rr >= fmaf(x, x, y * y);
}

struct Deviations {
  double rms = 0, max = 0;
};

// Root mean square and largest deviation of a from b over the pixels where
// mask holds.
template <typename A, typename B>
Deviations Compare(const std::vector<A>& a, const std::vector<B>& b,
                   const std::vector<bool>& mask) {
  Deviations d;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!mask[i]) continue;
    const double e = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    d.rms += e * e;
    d.max = std::max(d.max, std::fabs(e));
    ++n;
  }
  d.rms = n > 0 ? std::sqrt(d.rms / n) : 0.0;
  return d;
}

// The pixels inside the circle, and those of them whose 7 x 7 neighbourhood
// of the phantom is constant: no edge within 3 pixels, where a
// reconstruction can match the phantom.
void Masks(const Scan& scan, std::vector<bool>* inside, std::vector<bool>* smooth) {
  const int N = scan.N;
  inside->assign(static_cast<size_t>(N) * N, false);
  smooth->assign(static_cast<size_t>(N) * N, false);
  for (int iy = 0; iy < N; ++iy)
    for (int ix = 0; ix < N; ++ix) {
      const size_t i = static_cast<size_t>(iy) * N + ix;
      (*inside)[i] = InCircle(scan.slice, N, ix, iy);
      if (!(*inside)[i] || ix < 3 || iy < 3 || ix >= N - 3 || iy >= N - 3) continue;
      bool flat = true;
      for (int dy = -3; dy <= 3 && flat; ++dy)
        for (int dx = -3; dx <= 3 && flat; ++dx)
          flat = scan.truth[static_cast<size_t>(iy + dy) * N + ix + dx] == scan.truth[i];
      (*smooth)[i] = flat;
    }
}

// The Fourier slice's deviation from the direct one, as fractions of the
// direct slice's range inside the circle.
Deviations FromDirect(const Scan& scan, const std::vector<float>& F) {
  std::vector<bool> inside, smooth;
  Masks(scan, &inside, &smooth);
  double lo = 0, hi = 0;
  for (size_t i = 0; i < F.size(); ++i)
    if (inside[i]) {
      lo = std::min(lo, static_cast<double>(scan.direct[i]));
      hi = std::max(hi, static_cast<double>(scan.direct[i]));
    }
  Deviations d = Compare(F, scan.direct, inside);
  if (hi > lo) {
    d.rms /= hi - lo;
    d.max /= hi - lo;
  }
  return d;
}

using Case = FourierCase;

class FourierBackProjection : public ::testing::TestWithParam<Case> {};

TEST_P(FourierBackProjection, MatchesTheDirectPathAndThePhantom) {
  const Case c = GetParam();
  const int N = c.N;
  Scan scan;
  MakeScan(N, c.M, c.centreShift, c.offset, &scan);
  if (HasFatalFailure()) return;

  FourierBP fourier;
  const Status init = fourier.Init(N, c.M);
  ASSERT_TRUE(init.ok()) << init.Text();
  std::vector<float> F(static_cast<size_t>(N) * N, -1.0f);
  const Status st = fourier.Run(scan.spectra->data, scan.slice, F.data());
  ASSERT_TRUE(st.ok()) << st.Text();

  std::vector<bool> inside, smooth;
  Masks(scan, &inside, &smooth);
  for (size_t i = 0; i < F.size(); ++i) {
    if (inside[i]) continue;
    ASSERT_EQ(F[i], 0.0f) << "outside the circle at pixel " << i;
    ASSERT_EQ(scan.direct[i], 0.0f);
  }
  const Deviations toDirect = FromDirect(scan, F);
  const Deviations fourierToPhantom = Compare(F, scan.truth, smooth);
  const Deviations directToPhantom = Compare(scan.direct, scan.truth, smooth);
  std::printf("N %d M %d: from the direct slice rms %.3g max %.3g of its range; "
              "from the phantom rms %.6g (direct %.6g)\n",
              N, c.M, toDirect.rms, toDirect.max, fourierToPhantom.rms, directToPhantom.rms);
  EXPECT_LE(toDirect.rms, 3e-4);
  EXPECT_LE(toDirect.max, 1e-2);
  EXPECT_LE(fourierToPhantom.rms, 1.02 * directToPhantom.rms);
}

INSTANTIATE_TEST_SUITE_P(Phantoms, FourierBackProjection,
                         ::testing::Values(Case{255, 180, 0.0, 0.0}, Case{256, 200, 0.0, 0.0},
                                           Case{300, 240, -4.25, 0.3},
                                           Case{513, 360, 6.5, -1.1}, Case{512, 128, 0.0, 0.0}),
                         FourierCaseName);

// One plan serves a run of slices: a new centre changes only the phases, a new
// offset angle the polar grid.
TEST(FourierBackProjectionPlan, ServesSlicesWithOtherCentresAndAngles) {
  const int N = 201, M = 160;
  FourierBP fourier;
  ASSERT_TRUE(fourier.Init(N, M).ok());
  const double slices[][2] = {{0.0, 0.0}, {2.5, 0.0}, {-1.75, 0.7}, {0.0, 0.0}};
  for (const auto& s : slices) {
    Scan scan;
    MakeScan(N, M, s[0], s[1], &scan);
    if (HasFatalFailure()) return;
    std::vector<float> F(static_cast<size_t>(N) * N);
    ASSERT_TRUE(fourier.Run(scan.spectra->data, scan.slice, F.data()).ok());
    const Deviations d = FromDirect(scan, F);
    EXPECT_LE(d.rms, 3e-4) << "centre shift " << s[0] << ", offset " << s[1];
    EXPECT_LE(d.max, 1e-2) << "centre shift " << s[0] << ", offset " << s[1];
  }
}

// The alias bands carry the difference between linear interpolation and the
// spectrum alone: each added band brings the slice closer to the direct one.
TEST(FourierBackProjectionPlan, AliasBandsConvergeToTheDirectSlice) {
  const int N = 96, M = 64;
  Scan scan;
  MakeScan(N, M, 1.25, 0.4, &scan);
  if (HasFatalFailure()) return;
  double last = 1.0;
  for (const double maxFrequency : {0.5, 1.0, 1.5, 2.5, 4.5}) {
    FourierBPOptions options;
    options.maxFrequency = maxFrequency;
    options.tolerance = 1e-5;
    FourierBP fourier;
    ASSERT_TRUE(fourier.Init(N, M, options).ok());
    std::vector<float> F(static_cast<size_t>(N) * N);
    ASSERT_TRUE(fourier.Run(scan.spectra->data, scan.slice, F.data()).ok());
    const double rms = FromDirect(scan, F).rms;
    std::printf("up to %.2f cycles per sample: rms %.3g of the range\n", maxFrequency, rms);
    EXPECT_LT(rms, 0.8 * last) << maxFrequency;
    last = rms;
  }
  EXPECT_LT(last, 1e-4);
}

// A single pixel and a single projection: the smallest plans run and keep to
// the circle.
TEST(FourierBackProjectionPlan, SmallestSizes) {
  for (const int N : {1, 2, 3}) {
    Scan scan;
    MakeScan(N, 1, 0.0, 0.0, &scan);
    if (HasFatalFailure()) return;
    FourierBP fourier;
    ASSERT_TRUE(fourier.Init(N, 1).ok()) << N;
    std::vector<float> F(static_cast<size_t>(N) * N, -1.0f);
    ASSERT_TRUE(fourier.Run(scan.spectra->data, scan.slice, F.data()).ok()) << N;
    for (int i = 0; i < N * N; ++i) {
      ASSERT_TRUE(std::isfinite(F[i])) << N << " " << i;
      if (!InCircle(scan.slice, N, i % N, i / N)) {
        EXPECT_EQ(F[i], 0.0f) << N << " " << i;
      }
    }
  }
}

TEST(FourierBackProjectionPlan, RefusesBadSizesAndOptions) {
  FourierBP fourier;
  FourierBPOptions loose, sharp, few;
  loose.maxFrequency = 0.25;
  sharp.tolerance = std::nan("");
  few.threads = -1;
  const Status cases[] = {fourier.Init(0, 10), fourier.Init(10, 0), fourier.Init(-5, 10),
                          fourier.Init(10, 10, loose), fourier.Init(10, 10, sharp),
                          fourier.Init(10, 10, few)};
  for (const Status& st : cases) {
    EXPECT_EQ(st.code, 1);
    EXPECT_NE(st.Text().find("Fourier back-projection"), std::string::npos) << st.Text();
  }
}

TEST(FourierBackProjectionPlan, RefusesRunsWithoutPlanOrBuffersOrWithBadAngles) {
  const int N = 16, M = 12;
  std::vector<float2> PQ(static_cast<size_t>(M) * (FilterLength(N) + 1), float2{0.0f, 0.0f});
  std::vector<float> F(static_cast<size_t>(N) * N, 7.0f);
  FourierBPSlice sl = FourierBPSliceFor(N, M, -7.5, 0.0);

  FourierBP unplanned;
  EXPECT_EQ(unplanned.Run(PQ.data(), sl, F.data()).code, 1);
  FourierBP failed;
  EXPECT_FALSE(failed.Init(0, M).ok());
  EXPECT_EQ(failed.Run(PQ.data(), sl, F.data()).code, 1);

  FourierBP fourier;
  ASSERT_TRUE(fourier.Init(N, M).ok());
  EXPECT_EQ(fourier.Run(nullptr, sl, F.data()).code, 1);
  EXPECT_EQ(fourier.Run(PQ.data(), sl, nullptr).code, 1);
  sl.axis = std::nanf("");
  EXPECT_EQ(fourier.Run(PQ.data(), sl, F.data()).code, 1);
  for (float v : F) ASSERT_EQ(v, 7.0f);  // nothing written by a refused run

  // Zero spectra give a zero slice.
  sl = FourierBPSliceFor(N, M, -7.5, 0.0);
  ASSERT_TRUE(fourier.Run(PQ.data(), sl, F.data()).ok());
  for (float v : F) ASSERT_EQ(v, 0.0f);
}

}  // namespace
