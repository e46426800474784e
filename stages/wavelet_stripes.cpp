#include "wavelet_stripes.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>
#include <new>
#include <vector>

#include "daubechies.h"
#include "fftw_planner.h"
#include "thread_budget.h"

namespace {

// One real-to-complex and one complex-to-real transform of a given length,
// made for any (unaligned) buffers.
struct ColumnTransforms {
  fftw_plan forward = nullptr, backward = nullptr;
  explicit ColumnTransforms(int length) {
    std::vector<double> real(static_cast<size_t>(length));
    std::vector<std::complex<double>> spectrum(static_cast<size_t>(length / 2 + 1));
    auto* bins = reinterpret_cast<fftw_complex*>(spectrum.data());
    std::lock_guard<std::recursive_mutex> hold(FftwPlannerLock(FftwPrecision::kDouble));
    forward = fftw_plan_dft_r2c_1d(length, real.data(), bins, FFTW_ESTIMATE | FFTW_UNALIGNED);
    backward = fftw_plan_dft_c2r_1d(length, bins, real.data(),
                                    FFTW_ESTIMATE | FFTW_UNALIGNED | FFTW_DESTROY_INPUT);
  }
  ~ColumnTransforms() {
    std::lock_guard<std::recursive_mutex> hold(FftwPlannerLock(FftwPrecision::kDouble));
    if (forward != nullptr) fftw_destroy_plan(forward);
    if (backward != nullptr) fftw_destroy_plan(backward);
  }
  bool ok() const { return forward != nullptr && backward != nullptr; }
};

// Damps the columns of the band at rows [0, height), columns [first, first +
// count) of an image with stride row_stride, along the rows, in Fourier
// space.
bool DampColumns(double* image, long row_stride, long height, long first, long count,
                 double sigma) {
  ColumnTransforms transforms(static_cast<int>(height));
  if (!transforms.ok()) return false;
  const long bins = height / 2 + 1;
  std::vector<double> window(static_cast<size_t>(bins));
  for (long k = 0; k < bins; ++k)
    window[k] = (1.0 - std::exp(-static_cast<double>(k) * k / (2.0 * sigma * sigma))) / height;
  bool no_memory = false;  // a thread's column could not be had (no_memory.h)
#pragma omp parallel num_threads(OpenMpThreadBudget())
  {
    std::vector<double> column;
    std::vector<std::complex<double>> spectrum;
    bool ready = true;
    try {
      column.resize(static_cast<size_t>(height));
      spectrum.resize(static_cast<size_t>(bins));
    } catch (const std::bad_alloc&) {
      ready = false;
#pragma omp atomic write
      no_memory = true;
    }
    auto* out = reinterpret_cast<fftw_complex*>(spectrum.data());
#pragma omp for schedule(static)
    for (long j = first; j < first + count; ++j) {
      if (!ready) continue;
      for (long i = 0; i < height; ++i) column[i] = image[i * row_stride + j];
      fftw_execute_dft_r2c(transforms.forward, column.data(), out);
      for (long k = 0; k < bins; ++k) spectrum[k] *= window[k];
      fftw_execute_dft_c2r(transforms.backward, out, column.data());
      for (long i = 0; i < height; ++i) image[i * row_stride + j] = column[i];
    }
  }
  if (no_memory) throw std::bad_alloc();
  return true;
}

// One level of the 2-D transform of the top-left height x width corner of
// image (row stride stride): every row, then every column.
void ForwardLevel(const std::vector<double>& low_pass, double* image, long stride, long height,
                  long width) {
  bool no_memory = false;  // a thread's scratch could not be had (no_memory.h)
#pragma omp parallel num_threads(OpenMpThreadBudget())
  {
    std::vector<double> scratch;
    bool ready = true;
    try {
      scratch.reserve(static_cast<size_t>(std::max(height, width)));
    } catch (const std::bad_alloc&) {
      ready = false;
#pragma omp atomic write
      no_memory = true;
    }
#pragma omp for schedule(static)
    for (long i = 0; i < height; ++i)
      if (ready) ForwardWaveletStep(low_pass, image + i * stride, width, 1, &scratch);
#pragma omp for schedule(static)
    for (long j = 0; j < width; ++j)
      if (ready) ForwardWaveletStep(low_pass, image + j, height, stride, &scratch);
  }
  if (no_memory) throw std::bad_alloc();
}

void InverseLevel(const std::vector<double>& low_pass, double* image, long stride, long height,
                  long width) {
  bool no_memory = false;  // a thread's scratch could not be had (no_memory.h)
#pragma omp parallel num_threads(OpenMpThreadBudget())
  {
    std::vector<double> scratch;
    bool ready = true;
    try {
      scratch.reserve(static_cast<size_t>(std::max(height, width)));
    } catch (const std::bad_alloc&) {
      ready = false;
#pragma omp atomic write
      no_memory = true;
    }
#pragma omp for schedule(static)
    for (long j = 0; j < width; ++j)
      if (ready) InverseWaveletStep(low_pass, image + j, height, stride, &scratch);
#pragma omp for schedule(static)
    for (long i = 0; i < height; ++i)
      if (ready) InverseWaveletStep(low_pass, image + i * stride, width, 1, &scratch);
  }
  if (no_memory) throw std::bad_alloc();
}

}  // namespace

Status RemoveStripesByWaveletFft(double* sinogram, int projections, int width, int levels,
                                 double sigma, int wavelet_order) {
  const long M = projections, N = width;
  const long smaller = std::min(M, N);
  if (smaller < 32) return Status();
  const int most = static_cast<int>(std::floor(std::log2(static_cast<double>(smaller) / 16.0)));
  levels = std::min(levels, most);
  const long pad = std::min<long>(150, static_cast<long>(0.1 * static_cast<double>(smaller)));
  const long unit = 1L << levels;
  const long height = (M + 2 * pad + unit - 1) / unit * unit;
  const long wide = (N + 2 * pad + unit - 1) / unit * unit;
  const long top = pad + (height - M - 2 * pad) / 2, left = pad + (wide - N - 2 * pad) / 2;

  // The padded image: the sinogram at (top, left); columns beyond its sides
  // repeat its edge samples, rows beyond its ends hold their column's mean.
  std::vector<double> image(static_cast<size_t>(height * wide));
  std::vector<double> mean(static_cast<size_t>(wide), 0.0);
  for (long m = 0; m < M; ++m) {
    double* row = image.data() + (top + m) * wide;
    const double* in = sinogram + m * N;
    for (long j = 0; j < wide; ++j) {
      row[j] = in[std::min(std::max(j - left, 0L), N - 1)];
      mean[j] += row[j];
    }
  }
  for (double& value : mean) value /= static_cast<double>(M);
  for (long i = 0; i < height; ++i)
    if (i < top || i >= top + M) std::copy(mean.begin(), mean.end(), image.begin() + i * wide);

  const std::vector<double> low_pass = DaubechiesLowPass(wavelet_order);
  long h = height, w = wide;
  for (int level = 0; level < levels; ++level) {
    ForwardLevel(low_pass, image.data(), wide, h, w);
    h /= 2;
    w /= 2;
    // The band smooth along the angles, detailed across the detector: the
    // top-right quarter of this level's corner.
    if (!DampColumns(image.data(), wide, h, w, w, sigma))
      return FailErr(Failure::kDevice, 1, "ring removal: no Fourier transform of %ld samples.\n",
                     h);
  }
  for (int level = 0; level < levels; ++level) {
    InverseLevel(low_pass, image.data(), wide, h * 2, w * 2);
    h *= 2;
    w *= 2;
  }
  for (long m = 0; m < M; ++m)
    std::copy(image.begin() + (top + m) * wide + left, image.begin() + (top + m) * wide + left + N,
              sinogram + m * N);
  return Status();
}
