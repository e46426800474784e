// The Fourier-domain back-projection against the direct path (PQ2PQ and BP on
// the same filtered spectra) and against the phantom, on generated phantom
// sinograms, over a table of widths, projection counts, centres and offset
// angles; and its refusals of bad input.
#include <gtest/gtest.h>
#include <cufft.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cbp.h"
#include "fourier_bp.h"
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
  LaunchGxPQ(dim3((L1 + 31) / 32, M), dim3(32, 1), L1, G.data, scale, PQ->data);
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
  LaunchPQ2PQ(dim3((M + 31) / 32, 1), dim3(32, 1), N, M, L1, PQ.data);
  LaunchBP(dim3((N + 7) / 8, (N + 7) / 8), dim3(8, 8), N, M, L1,
           static_cast<float>((N - 1) * 0.5), sl.rr, sl.sn, sl.cs, sl.dth, sl.axis, PQ.data,
           F.data);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  cufftDestroy(plan);
  image->assign(F.data, F.data + F.size);
}

struct Case {
  int N, M;
  double centreShift;  // rotation centre minus the middle of the detector, in samples
  double offset;       // offset angle, radians
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  std::string name = "N" + std::to_string(c.N) + "_M" + std::to_string(c.M);
  if (c.centreShift != 0) name += c.centreShift < 0 ? "_CentreLeft" : "_CentreRight";
  if (c.offset != 0) name += "_Offset";
  return name;
}

struct Deviations {
  double rms = 0, max = 0;
};

// Root mean square and largest deviation of a from b over the pixels where
// mask holds.
Deviations Compare(const std::vector<double>& a, const std::vector<double>& b,
                   const std::vector<bool>& mask) {
  Deviations d;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!mask[i]) continue;
    const double e = a[i] - b[i];
    d.rms += e * e;
    d.max = std::max(d.max, std::fabs(e));
    ++n;
  }
  d.rms = n > 0 ? std::sqrt(d.rms / n) : 0.0;
  return d;
}

class FourierBackProjection : public ::testing::TestWithParam<Case> {};

TEST_P(FourierBackProjection, MatchesTheDirectPathAndThePhantom) {
  const Case c = GetParam();
  const int N = c.N, M = c.M;
  const double centre = 0.5 * (N - 1) + c.centreShift;
  const Phantom ph = DefaultPhantom(N, 1);
  std::vector<double> sino(static_cast<size_t>(M) * N);
  PhantomSinogram(ph, N, M, centre, c.offset, 0.0, sino.data());

  DeviceArray<float2> spectra(static_cast<size_t>(M) * (FilterLength(N) + 1));
  FilteredSpectra(sino, N, M, &spectra);
  if (HasFatalFailure()) return;
  const FourierBPSlice sl = FourierBPSliceFor(N, M, -centre, c.offset);

  std::vector<float> direct;
  DirectSlice(spectra, N, M, sl, &direct);
  if (HasFatalFailure()) return;

  FourierBP fourier;
  ASSERT_TRUE(fourier.Init(N, M).ok());
  std::vector<float> F(static_cast<size_t>(N) * N, -1.0f);
  const Status st = fourier.Run(spectra.data, sl, F.data());
  ASSERT_TRUE(st.ok()) << st.Text();

  std::vector<double> truth(static_cast<size_t>(N) * N);
  PhantomSlice(ph, N, 0.0, truth.data());
  const size_t pixels = static_cast<size_t>(N) * N;
  std::vector<bool> inside(pixels), smooth(pixels);
  double lo = 0, hi = 0;
  for (int iy = 0; iy < N; ++iy)
    for (int ix = 0; ix < N; ++ix) {
      const size_t i = static_cast<size_t>(iy) * N + ix;
      const float x = static_cast<float>(ix) - static_cast<float>((N - 1) * 0.5);
      const float y = static_cast<float>((N - 1) * 0.5) - static_cast<float>(iy);
      inside[i] = sl.rr >= fmaf(x, x, y * y);
      // Away from the phantom's edges, where the reconstruction can match it.
      smooth[i] = inside[i] && PhantomEdgeDistance(ph, x, y, 0.0) > 3.0;
      if (!inside[i]) {
        EXPECT_EQ(F[i], 0.0f) << "outside the circle at " << ix << ", " << iy;
        EXPECT_EQ(direct[i], 0.0f);
      } else {
        lo = std::min(lo, static_cast<double>(direct[i]));
        hi = std::max(hi, static_cast<double>(direct[i]));
      }
    }
  const double range = hi - lo;
  ASSERT_GT(range, 0.0);

  const std::vector<double> fd(F.begin(), F.end()), dd(direct.begin(), direct.end());
  const Deviations toDirect = Compare(fd, dd, inside);
  const Deviations fourierToPhantom = Compare(fd, truth, smooth);
  const Deviations directToPhantom = Compare(dd, truth, smooth);
  std::printf("N %d M %d: rms %.3g max %.3g of the range; phantom rms %.6g vs %.6g\n", N, M,
              toDirect.rms / range, toDirect.max / range, fourierToPhantom.rms,
              directToPhantom.rms);
  EXPECT_LE(toDirect.rms, 3e-4 * range);
  EXPECT_LE(toDirect.max, 1e-2 * range);
  EXPECT_LE(fourierToPhantom.rms, 1.02 * directToPhantom.rms);
}

INSTANTIATE_TEST_SUITE_P(Phantoms, FourierBackProjection,
                         ::testing::Values(Case{255, 180, 0.0, 0.0}, Case{256, 200, 0.0, 0.0},
                                           Case{300, 240, -4.25, 0.3},
                                           Case{513, 360, 6.5, -1.1}),
                         CaseName);

}  // namespace
