// The Fourier projector pair through FINUFFT (single precision) and FFTW.
#include "projector_fourier.h"

#include <fftw3.h>
#include <finufft.h>
#include <omp.h>

#include <cmath>
#include <mutex>
#include <new>

#include "cbp.h"
#include "fft_planning.h"
#include "numbers.h"
#include "projector_items.h"
#include "thread_budget.h"

namespace {

// The header holds the plans as void*; these cast them back to the libraries' single-precision
// plan types.
finufftf_plan AsPlan(void* plan) { return static_cast<finufftf_plan>(plan); }
fftwf_plan AsFftw(void* plan) { return static_cast<fftwf_plan>(plan); }

// Normalised, with its limit 1 at v = 0 returned directly to avoid 0 / 0; squared, it is the
// spectrum of the linear interpolation of the direct pair.
double Sinc(double v) {
  if (v == 0.0) return 1.0;
  return std::sin(kPi * v) / (kPi * v);
}

// An angle folded into [-pi, pi]: the modes are integers, so a frequency and
// its shift by 2 pi make the same plane waves on the pixels.
float Folded(double w) {
  return static_cast<float>(w - 2.0 * kPi * std::nearbyint(w / (2.0 * kPi)));
}

// The smallest even period above n with no prime factor beyond 7.
int FastPeriod(int n) {
  // Even, so that P / 2 is a bin of its own, which Forward treats as an edge. Example: n = 101
  // skips 102 = 2 x 3 x 17, 104 = 8 x 13 and 106 = 2 x 53, and returns 108 = 4 x 27.
  for (int p = n + 1;; ++p) {
    if (p % 2 != 0) continue;
    int r = p;
    for (int f : {2, 3, 5, 7})
      while (r % f == 0) r /= f;
    if (r == 1) return p;
  }
}

// One thread's row: P samples and P / 2 + 1 bins.
struct RowScratch {
  float* samples;
  fftwf_complex* bins;
  // FFTW's allocator gives each thread's buffers the same alignment as the buffers the plans were
  // made on, which the new-array execute calls require.
  explicit RowScratch(int P) {
    samples = fftwf_alloc_real(P);
    bins = fftwf_alloc_complex(P / 2 + 1);
  }
  ~RowScratch() {
    fftwf_free(bins);
    fftwf_free(samples);
  }
  bool ok() const { return samples != nullptr && bins != nullptr; }
};

// The product of two complex floats, without the library's checks for
// infinities.
std::complex<float> Times(std::complex<float> a, std::complex<float> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

Status OutOfMemory(int N, int M) {
  return FailErr(Failure::kNoMemory, kEngineNoMemory,
                 "Fourier projector: out of memory for %d x %d.\n", N, M);
}

}  // namespace

FourierProjector::~FourierProjector() { Release(); }

// Destroying a plan goes through the FFTW planner, so the lock is held; the pointers are then
// nulled, so the call from Init and the one from the destructor never destroy a plan twice.
void FourierProjector::Release() {
  std::lock_guard<std::recursive_mutex> planner(HostFftwPlannerLock());
  if (type1_ != nullptr) finufftf_destroy(AsPlan(type1_));
  if (type2_ != nullptr) finufftf_destroy(AsPlan(type2_));
  if (toSpectrum_ != nullptr) fftwf_destroy_plan(AsFftw(toSpectrum_));
  if (toRow_ != nullptr) fftwf_destroy_plan(AsFftw(toRow_));
  type1_ = type2_ = toSpectrum_ = toRow_ = nullptr;
}

Status FourierProjector::Init(int N, int M, const float2* CS, double centre, float rr,
                              const FourierProjectorOptions& options) {
  Release();
  N_ = N;
  M_ = M;
  rr_ = rr;
  half_ = static_cast<float>((N - 1) * 0.5);
  const int P = P_ = FastPeriod(N + 1);
  // Example: N = 100 gives P = 108, and maxFrequency 1.25 gives floor(135) + 1 = 136 frequencies,
  // j = 0 .. 135.
  const int bins = bins_ = static_cast<int>(std::floor(options.maxFrequency * P)) + 1;
  const size_t points = static_cast<size_t>(M) * bins;
  // All buffers are sized here, before any OpenMP region, so a failed allocation only returns a
  // no-memory status.
  try {
    kx_.resize(points);
    ky_.resize(points);
    factor_.resize(points);
    c_.resize(points);
    source_.resize(bins);
    spectra_.resize(static_cast<size_t>(M) * (P / 2 + 1));
    grid_.resize(static_cast<size_t>(N) * N);
  } catch (const std::bad_alloc&) {
    return OutOfMemory(N, M);
  }
  // j wraps modulo P; past P / 2 a real row's bin is the conjugate of bin P - r, coded as -(P - r)
  // - 1 and read back as bin -s - 1. Example, P = 108: j = 60 gives -49, the conjugate of bin 48;
  // j = 120 gives bin 12.
  for (int j = 0; j < bins; ++j) {
    const int r = j % P;
    source_[j] = r <= P / 2 ? r : -(P - r) - 1;
  }
  // Pixel ix lies at mode ix - N / 2 plus delta, pixel iy at minus that.
  const double delta = N / 2 - (N - 1) * 0.5;
#pragma omp parallel for schedule(static) num_threads(OpenMpThreadBudget())
  for (int m = 0; m < M; ++m) {
    const double cs = CS[m].x, sn = CS[m].y;
    for (int j = 0; j < bins; ++j) {
      const size_t i = static_cast<size_t>(m) * bins + j;
      const double nu = static_cast<double>(j) / P;
      const double X = 2.0 * kPi * nu * cs, Y = -2.0 * kPi * nu * sn;
      kx_[i] = Folded(X);
      ky_[i] = Folded(Y);
      // 1 / P from the sum, sinc^2 from the interpolation, doubled above j = 0 for the conjugate
      // frequencies that are not summed.
      const double size = (j == 0 ? 1.0 : 2.0) * Sinc(nu) * Sinc(nu) / P;
      // The phase adds what the integer modes miss: the centre, and delta (0.5 for even N, 0 for
      // odd) times X + Y, since pixel ix lies at ix - (N - 1) / 2 but maps to mode ix - N / 2. It
      // takes X and Y unfolded, because a 2 pi shift times delta = 0.5 would flip the sign.
      const double phase = 2.0 * kPi * nu * centre + delta * (X + Y);
      factor_[i] = std::complex<float>(static_cast<float>(size * std::cos(phase)),
                                       static_cast<float>(size * std::sin(phase)));
    }
  }

  finufft_opts opts;
  finufftf_default_opts(&opts);
  opts.modeord = 0;  // modes -floor(N / 2) ..: mode index = pixel index
  opts.showwarn = 0;
  opts.debug = 0;
  opts.upsampfac = 1.25;  // the same kernel both ways
  opts.nthreads = ThreadBudget(omp_get_max_threads());
  opts.fftw = static_cast<int>(HostFftwPlanning());
  // FINUFFT calls these around its own FFTW planning; the lock is recursive, so they can take it
  // while the block below holds it.
  opts.fftw_lock_fun = HostFftwPlannerLockFn;
  opts.fftw_unlock_fun = HostFftwPlannerUnlockFn;
  int64_t modes[2] = {N, N};
  const float eps = static_cast<float>(options.tolerance);
  int ier1, ier2;
  {
    std::lock_guard<std::recursive_mutex> planner(HostFftwPlannerLock());
    finufftf_plan one = nullptr, two = nullptr;
    // Type 1 with sign +1 sums the points' waves onto the N x N modes (the back-projection); type
    // 2 with sign -1 is its adjoint. Codes above 1 are failures; each plan is kept once made, so
    // Release frees it if a later step fails.
    ier1 = finufftf_makeplan(1, 2, modes, +1, 1, eps, &one, &opts);
    if (ier1 <= 1) type1_ = one;
    ier2 = ier1 > 1 ? ier1 : finufftf_makeplan(2, 2, modes, -1, 1, eps, &two, &opts);
    if (ier1 <= 1 && ier2 <= 1) type2_ = two;
    // Throwaway buffers for planning with FFTW_ESTIMATE; if they cannot be had, both FFTW plans
    // stay null and Init fails below.
    RowScratch scratch(P);
    if (scratch.ok()) {
      toSpectrum_ = fftwf_plan_dft_r2c_1d(P, scratch.samples, scratch.bins, FFTW_ESTIMATE);
      toRow_ = fftwf_plan_dft_c2r_1d(P, scratch.bins, scratch.samples, FFTW_ESTIMATE);
    }
  }
  if (ier1 > 1 || ier2 > 1 || toSpectrum_ == nullptr || toRow_ == nullptr) {
    Release();
    return FailErr(Failure::kDevice, kEngineDeviceFailed,
                   "Fourier projector: no plan for %d x %d (FINUFFT error %d).\n", N, M,
                   ier1 > 1 ? ier1 : ier2);
  }
  int ier = finufftf_setpts(AsPlan(type1_), static_cast<int64_t>(points), kx_.data(), ky_.data(),
                            nullptr, 0, nullptr, nullptr, nullptr);
  if (ier <= 1)
    ier = finufftf_setpts(AsPlan(type2_), static_cast<int64_t>(points), kx_.data(), ky_.data(),
                          nullptr, 0, nullptr, nullptr, nullptr);
  if (ier > 1) {
    Release();
    return FailErr(Failure::kDevice, kEngineDeviceFailed,
                   "Fourier projector: no points for %d x %d (FINUFFT error %d).\n", N, M, ier);
  }
  return Status();
}

Status FourierProjector::Back(const float* sinogram, float* image) const {
  // c_, spectra_ and grid_ are mutable members written here and in Forward, so calls on one object
  // must not overlap.
  const int N = N_, M = M_, P = P_, bins = bins_, H = P / 2 + 1;
  bool ok = true;
#pragma omp parallel num_threads(OpenMpThreadBudget()) reduction(&& : ok)
  {
    RowScratch scratch(P);
    ok = scratch.ok();
#pragma omp for schedule(static)
    for (int m = 0; m < M; ++m) {
      if (!ok) continue;
      const float* row = sinogram + static_cast<size_t>(m) * N;
      for (int k = 0; k < N; ++k) scratch.samples[k] = row[k];
      for (int k = N; k < P; ++k) scratch.samples[k] = 0.0f;
      fftwf_execute_dft_r2c(AsFftw(toSpectrum_), scratch.samples, scratch.bins);
      std::complex<float>* spectrum = spectra_.data() + static_cast<size_t>(m) * H;
      for (int b = 0; b < H; ++b) spectrum[b] = {scratch.bins[b][0], scratch.bins[b][1]};
      std::complex<float>* c = c_.data() + static_cast<size_t>(m) * bins;
      const std::complex<float>* factor = factor_.data() + static_cast<size_t>(m) * bins;
      for (int j = 0; j < bins; ++j) {
        const int s = source_[j];
        const std::complex<float> v = s >= 0 ? spectrum[s] : std::conj(spectrum[-s - 1]);
        // Example: source -49 multiplies factor[j] by conj(spectrum[48]).
        c[j] = Times(factor[j], v);
      }
    }
  }
  if (!ok) return OutOfMemory(N, M);
  const int ier = finufftf_execute(AsPlan(type1_), c_.data(), grid_.data());
  if (ier > 1)
    return FailErr(Failure::kDevice, kEngineDeviceFailed,
                   "Fourier projector: transform failed (FINUFFT error %d).\n", ier);
#pragma omp parallel for schedule(static) num_threads(OpenMpThreadBudget())
  for (int iy = 0; iy < N; ++iy)
    for (int ix = 0; ix < N; ++ix) {
      const size_t i = static_cast<size_t>(iy) * N + ix;
      // Pixels outside the circle are 0, as in the direct pair; the imaginary part is dropped,
      // because the conjugate half is counted by the doubled real part.
      image[i] = ProjectorInCircle(ix, iy, half_, rr_) ? grid_[i].real() : 0.0f;
    }
  return Status();
}

Status FourierProjector::Forward(const float* image, float* sinogram) const {
  const int N = N_, M = M_, P = P_, bins = bins_, H = P / 2 + 1;
#pragma omp parallel for schedule(static) num_threads(OpenMpThreadBudget())
  for (int iy = 0; iy < N; ++iy)
    for (int ix = 0; ix < N; ++ix) {
      const size_t i = static_cast<size_t>(iy) * N + ix;
      // The real image goes in with imaginary part 0, the transpose of Back's taking the real
      // part.
      grid_[i] = ProjectorInCircle(ix, iy, half_, rr_) ? image[i] : 0.0f;
    }
  const int ier = finufftf_execute(AsPlan(type2_), c_.data(), grid_.data());
  if (ier > 1)
    return FailErr(Failure::kDevice, kEngineDeviceFailed,
                   "Fourier projector: transform failed (FINUFFT error %d).\n", ier);
  bool ok = true;
#pragma omp parallel num_threads(OpenMpThreadBudget()) reduction(&& : ok)
  {
    RowScratch scratch(P);
    ok = scratch.ok();
#pragma omp for schedule(static)
    for (int m = 0; m < M; ++m) {
      if (!ok) continue;
      std::complex<float>* spectrum = spectra_.data() + static_cast<size_t>(m) * H;
      // Cleared and then accumulated, since several j fold onto one bin.
      for (int b = 0; b < H; ++b) spectrum[b] = 0.0f;
      const std::complex<float>* c = c_.data() + static_cast<size_t>(m) * bins;
      const std::complex<float>* factor = factor_.data() + static_cast<size_t>(m) * bins;
      for (int j = 0; j < bins; ++j) {
        // conj(factor) is the transpose of Back's product with factor.
        const std::complex<float> g = Times(std::conj(factor[j]), c[j]);
        const int s = source_[j];
        if (s >= 0) {
          spectrum[s] += g;
        } else {
          // A bin read conjugated in Back takes the conjugate back.
          spectrum[-s - 1] += std::conj(g);
        }
      }
      // The transpose of the half spectrum: the real part of sum_b G_b
      // exp(2 pi i b k / P), which the real inverse transform gives from bins
      // halved between 0 and P / 2.
      for (int b = 0; b < H; ++b) {
        // Bins 0 and P / 2 have no mirror in the inverse real transform, so they are taken whole,
        // with imaginary part 0.
        const bool edge = b == 0 || 2 * b == P;
        scratch.bins[b][0] = edge ? spectrum[b].real() : 0.5f * spectrum[b].real();
        scratch.bins[b][1] = edge ? 0.0f : 0.5f * spectrum[b].imag();
      }
      // The c2r transform overwrites its input bins; they are rebuilt for each row.
      fftwf_execute_dft_c2r(AsFftw(toRow_), scratch.bins, scratch.samples);
      float* row = sinogram + static_cast<size_t>(m) * N;
      // Only the first N samples are kept, the transpose of Back's zero padding.
      for (int k = 0; k < N; ++k) row[k] = scratch.samples[k];
    }
  }
  if (!ok) return OutOfMemory(N, M);
  return Status();
}
