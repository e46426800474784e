// Back-projection in the Fourier domain through FINUFFT (single precision).
#include "fourier_bp.h"

#include <fftw3.h>
#include <finufft.h>
#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>

#include "cbp.h"
#include "fft_planning.h"
#include "kernel_items.h"
#include "numbers.h"
#include "projection_angles.h"
#include "thread_budget.h"

namespace {

finufftf_plan AsPlan(void* plan) { return static_cast<finufftf_plan>(plan); }
fftwf_plan AsFftw(void* plan) { return static_cast<fftwf_plan>(plan); }

// sin(pi v) / (pi v), 1 at 0.
double Sinc(double v) {
  if (v == 0.0) return 1.0;
  return std::sin(kPi * v) / (kPi * v);
}

// An angle folded into [-pi, pi]: the output modes are integers, so a
// frequency and its shift by 2 pi give the same plane waves on the pixels.
float Folded(double w) {
  return static_cast<float>(w - 2.0 * kPi * std::nearbyint(w / (2.0 * kPi)));
}

// The smallest even period above n with no prime factor beyond 7: a fast
// transform length.
int FastPeriod(int n) {
  for (int p = n + 1;; ++p) {
    if (p % 2 != 0) continue;
    int r = p;
    for (int f : {2, 3, 5, 7})
      while (r % f == 0) r /= f;
    if (r == 1) return p;
  }
}

// The product of two complex floats, without the library's checks for
// infinities.
std::complex<float> Times(std::complex<float> a, std::complex<float> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// Empties a vector and gives its memory back.
template <typename T>
void Free(std::vector<T>* v) {
  std::vector<T>().swap(*v);
}

// One thread's rows: a spectrum of L + 1 bins, its 2L samples, and the N
// samples padded to P with their P / 2 + 1 bins.
struct RowScratch {
  fftwf_complex* wide = nullptr;
  float* samples = nullptr;
  float* row = nullptr;
  fftwf_complex* bins = nullptr;
  RowScratch(int L, int P) {
    wide = fftwf_alloc_complex(L + 1);
    samples = fftwf_alloc_real(2 * L);
    row = fftwf_alloc_real(P);
    bins = fftwf_alloc_complex(P / 2 + 1);
  }
  ~RowScratch() {
    fftwf_free(bins);
    fftwf_free(row);
    fftwf_free(samples);
    fftwf_free(wide);
  }
  RowScratch(const RowScratch&) = delete;
  RowScratch& operator=(const RowScratch&) = delete;
  bool ok() const { return wide && samples && row && bins; }
};

}  // namespace

FourierBPSlice FourierBPSliceFor(int N, int M, double axis, double offset) {
  const double A = 2.0 * axis + (N - 1) > 0 ? -axis : axis + (N - 1);
  FourierBPSlice s;
  s.rr = static_cast<float>(A * A);
  s.sn = static_cast<float>(std::sin(offset));
  s.cs = static_cast<float>(std::cos(offset));
  s.dth = static_cast<float>(kPi / M);
  s.axis = static_cast<float>(axis);
  return s;
}

FourierBP::~FourierBP() { Release(); }

void FourierBP::Release() {
  {
    std::lock_guard<std::recursive_mutex> planner(HostFftwPlannerLock());
    if (plan_ != nullptr) finufftf_destroy(AsPlan(plan_));
    if (pairPlan_ != nullptr) finufftf_destroy(AsPlan(pairPlan_));
    if (toRow_ != nullptr) fftwf_destroy_plan(AsFftw(toRow_));
    if (toSpectrum_ != nullptr) fftwf_destroy_plan(AsFftw(toSpectrum_));
  }
  plan_ = pairPlan_ = toRow_ = toSpectrum_ = nullptr;
  N_ = M_ = L_ = P_ = bins_ = threads_ = 0;
  points_ = 0;
  haveGrid_ = false;
  Free(&kx_);
  Free(&ky_);
  Free(&n_);
  Free(&source_);
  Free(&factor_);
  Free(&spectra_);
  Free(&c_);
  Free(&out_);
  Free(&angles_);
  Free(&table_);
}

Status FourierBP::Init(int N, int M, const FourierBPOptions& options) {
  Release();
  if (N < 1 || M < 1 || N > (1 << 16) || M > (1 << 20))
    return FailErr(Failure::kBadArgument, 1, "Fourier back-projection: unsupported size %d x %d.\n",
                   N, M);
  if (!(options.maxFrequency >= 0.5 && options.maxFrequency <= 8.0))
    return FailErr(Failure::kBadArgument, 1,
                   "Fourier back-projection: highest frequency %g outside 0.5..8.\n",
                   options.maxFrequency);
  if (!(options.tolerance >= 1e-6 && options.tolerance < 1.0))
    return FailErr(Failure::kBadArgument, 1,
                   "Fourier back-projection: tolerance %g outside 1e-6..1.\n", options.tolerance);
  if (options.threads < 0)
    return FailErr(Failure::kBadArgument, 1, "Fourier back-projection: negative thread count %d.\n",
                   options.threads);
  const Status angles = CheckProjectionAngles(options.angles, M);
  if (!angles.ok()) return angles;

  const int L = FilterLength(N);
  const int P = FastPeriod(N);
  const int bins = static_cast<int>(std::floor(options.maxFrequency * P)) + 1;
  const long long sources = 2LL * M * (P / 2 + 1);
  if (sources > INT_MAX)
    return FailErr(Failure::kBadArgument, 1, "Fourier back-projection: unsupported size %d x %d.\n",
                   N, M);
  const size_t points = static_cast<size_t>(M) * bins;
  const size_t layers = options.pairs ? 2 : 1;
  try {
    kx_.resize(points);
    ky_.resize(points);
    n_.resize(points);
    source_.resize(points);
    factor_.resize(points);
    c_.resize(layers * points);
    spectra_.resize(layers * M * (P / 2 + 1));
    out_.resize(layers * N * N);
    angles_ = options.angles;
    table_.resize(M);
  } catch (const std::bad_alloc&) {
    Release();
    return FailErr(Failure::kNoMemory, 1, "Fourier back-projection: out of memory for %d x %d.\n",
                   N, M);
  }

  finufft_opts opts;
  finufftf_default_opts(&opts);
  opts.modeord = 0;  // modes -floor(N/2) .. : mode index = pixel index
  opts.showwarn = 0;
  opts.debug = 0;
  // Never more threads than processors, whatever was asked.
  opts.nthreads = ThreadBudget(options.threads > 0 ? options.threads : omp_get_max_threads());
  opts.fftw = static_cast<int>(HostFftwPlanning());  // its grid's transform
  opts.fftw_lock_fun = HostFftwPlannerLockFn;            // FFTW's one planner
  opts.fftw_unlock_fun = HostFftwPlannerUnlockFn;
  int64_t modes[2] = {N, N};
  // The plan of one layer, then with pairs that of a batch of two: the same
  // points with two sets of strengths.
  for (size_t layer = 1; layer <= layers; ++layer) {
    finufftf_plan plan = nullptr;
    int ier;
    {
      std::lock_guard<std::recursive_mutex> planner(HostFftwPlannerLock());
      ier = finufftf_makeplan(1, 2, modes, +1, static_cast<int>(layer),
                              static_cast<float>(options.tolerance), &plan,
                              &opts);
    }
    if (ier > 1) {  // 1 only warns that the tolerance is below what floats give
      Release();
      return FailErr(Failure::kDevice, 1,
                     "Fourier back-projection: no plan for %d x %d (FINUFFT error %d).\n", N, M,
                     ier);
    }
    (layer == 1 ? plan_ : pairPlan_) = plan;
  }

  // The row transforms run one row per thread, so they are planned for one
  // thread (FINUFFT's plan has set FFTW's threads up); the planner's thread
  // count is left as it was.
  {
    RowScratch scratch(L, P);
    if (!scratch.ok()) {
      Release();
      return FailErr(Failure::kNoMemory, 1, "Fourier back-projection: out of memory for %d x %d.\n",
                     N, M);
    }
    std::lock_guard<std::recursive_mutex> planner(HostFftwPlannerLock());
    const int before = fftwf_planner_nthreads();
    fftwf_plan_with_nthreads(1);
    toRow_ = fftwf_plan_dft_c2r_1d(2 * L, scratch.wide, scratch.samples, HostFftwPlanning());
    toSpectrum_ = fftwf_plan_dft_r2c_1d(P, scratch.row, scratch.bins, HostFftwPlanning());
    fftwf_plan_with_nthreads(before);
    if (toRow_ == nullptr || toSpectrum_ == nullptr) {
      Release();
      return FailErr(Failure::kDevice, 1,
                     "Fourier back-projection: no row transforms for %d x %d.\n", N, M);
    }
  }

  N_ = N;
  M_ = M;
  L_ = L;
  P_ = P;
  bins_ = bins;
  points_ = points;
  threads_ = options.threads;
  return Status();
}

// The polar grid for the angles of a slice. Projection m's rays run at the
// offset angle plus its given angle, or the angle that BP accumulates in
// floats, m additions of dth; its detector coordinate carries the norm of
// (cs, sn), as BP's rotation does. The direct path's table of the angles comes
// along, for the pixels that see the detector (Store). Frequency n of
// projection m, nu = n / P, lies at 2 pi nu (cos, -sin) of that angle. A
// pixel sits at x = k1 + delta, y = -(k2 + delta) for output modes (k1, k2),
// delta being 1/2 for even N and 0 for odd N: the point's factor carries that
// phase and the weight sinc^2.
// The points are ordered by cells of 8 x 2 modes of the frequency square
// (a counting sort), the order in which the transform visits them.
void FourierBP::SetPoints(const FourierBPSlice& slice) {
  const double rho = std::hypot(static_cast<double>(slice.cs), static_cast<double>(slice.sn));
  const double alpha = std::atan2(static_cast<double>(slice.sn), static_cast<double>(slice.cs));
  std::vector<double> cx(M_), sy(M_);
  float phi = 0.0f;
  for (int m = 0; m < M_; ++m) {
    const double angle = angles_.empty() ? static_cast<double>(phi) : angles_[m];
    cx[m] = rho * std::cos(alpha + angle);
    sy[m] = rho * std::sin(alpha + angle);
    phi = phi + slice.dth;
  }
  if (angles_.empty()) {
    TabulateAngles(M_, slice.dth, table_.data());
  } else {
    TabulateGivenAngles(angles_, table_.data());
  }
  std::vector<float> weights(bins_);
  for (int n = 0; n < bins_; ++n) {
    const double s = Sinc(static_cast<double>(n) / P_);
    weights[n] = static_cast<float>((n == 0 ? 1.0 : 2.0) * s * s / P_);
  }

  const int H1 = P_ / 2 + 1;
  const double step = 2.0 * kPi / P_;
  const double delta = N_ % 2 == 0 ? 0.5 : 0.0;
  const int cellsX = (N_ + 7) / 8, cellsY = (N_ + 1) / 2;
  auto cellOf = [&](float kx, float ky) {
    const double u = kx / (2.0 * kPi) + 0.5, v = ky / (2.0 * kPi) + 0.5;
    const int cx = std::min(static_cast<int>(u * cellsX), cellsX - 1);
    const int cy = std::min(static_cast<int>(v * cellsY), cellsY - 1);
    return static_cast<size_t>(cy) * cellsX + cx;
  };
  // A counting sort by cell, in the order of (m, n) within each cell. Each
  // thread takes a contiguous range of projections and counts its points per
  // cell; a cell's points then go first to the lowest thread's range, so the
  // order is the one a single pass would give, whatever the thread count.
  const size_t cells = static_cast<size_t>(cellsX) * cellsY;
  const int threads = std::max(1, std::min(ThreadBudget(threads_ > 0 ? threads_ : omp_get_max_threads()), M_));
  std::vector<std::vector<size_t>> next(threads, std::vector<size_t>(cells, 0));
#pragma omp parallel num_threads(threads)
  {
    const int t = omp_get_thread_num();
    const int m0 = static_cast<int>(static_cast<long long>(M_) * t / threads);
    const int m1 = static_cast<int>(static_cast<long long>(M_) * (t + 1) / threads);
    std::vector<size_t>& mine = next[t];
    for (int m = m0; m < m1; ++m)
      for (int n = 0; n < bins_; ++n)
        ++mine[cellOf(Folded(step * n * cx[m]), Folded(-step * n * sy[m]))];
#pragma omp barrier
#pragma omp single
    {
      size_t start = 0;
      for (size_t c = 0; c < cells; ++c)
        for (int u = 0; u < threads; ++u) {
          const size_t count = next[u][c];
          next[u][c] = start;
          start += count;
        }
    }
    for (int m = m0; m < m1; ++m) {
      const double beta = step * delta * (cx[m] - sy[m]);
      const std::complex<double> turn(std::cos(beta), std::sin(beta));
      std::complex<double> phase(1.0, 0.0);
      for (int n = 0; n < bins_; ++n, phase *= turn) {
        const float kx = Folded(step * n * cx[m]), ky = Folded(-step * n * sy[m]);
        const size_t i = mine[cellOf(kx, ky)]++;
        kx_[i] = kx;
        ky_[i] = ky;
        n_[i] = n;
        // Bin r of a real row's period: bins above P / 2 are the conjugates of
        // the bins below.
        const int r = n % P_;
        source_[i] = r <= P_ / 2 ? 2 * (m * H1 + r) : 2 * (m * H1 + P_ - r) + 1;
        factor_[i] = std::complex<float>(static_cast<double>(weights[n]) * phase);
      }
    }
  }
  haveGrid_ = true;
  gridSn_ = slice.sn;
  gridCs_ = slice.cs;
  gridDth_ = slice.dth;
}

// Per projection: the filtered samples back from the engine's spectrum, cut to
// the N samples (zero beyond them, as BP takes them) and transformed with
// period P. The inverse real transform does not read the imaginary parts of
// bins 0 and P / 2; neither do the strengths.
bool FourierBP::Spectra(const float2* PQ, std::complex<float>* spectra) {
  const int threads = ThreadBudget(threads_ > 0 ? threads_ : omp_get_max_threads());
  std::vector<std::unique_ptr<RowScratch>> scratch(threads);
  for (auto& s : scratch) {
    s.reset(new (std::nothrow) RowScratch(L_, P_));
    if (s == nullptr || !s->ok()) return false;
  }
  const int L1 = L_ + 1, H = P_ / 2;
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int m = 0; m < M_; ++m) {
    RowScratch& r = *scratch[omp_get_thread_num()];
    const float2* spectrum = PQ + static_cast<size_t>(m) * L1;
    for (int k = 0; k < L1; ++k) {
      r.wide[k][0] = spectrum[k].x;
      r.wide[k][1] = spectrum[k].y;
    }
    fftwf_execute_dft_c2r(AsFftw(toRow_), r.wide, r.samples);
    for (int j = 0; j < N_; ++j) r.row[j] = r.samples[j];
    for (int j = N_; j < P_; ++j) r.row[j] = 0.0f;
    fftwf_execute_dft_r2c(AsFftw(toSpectrum_), r.row, r.bins);
    std::complex<float>* out = spectra + static_cast<size_t>(m) * (H + 1);
    out[0] = {r.bins[0][0], 0.0f};
    for (int k = 1; k < H; ++k) out[k] = {r.bins[k][0], r.bins[k][1]};
    out[H] = {r.bins[H][0], 0.0f};
  }
  return true;
}

// The strengths: each point's factor, times the phase of the rotation centre c,
// which adds c to every detector position, times its bin.
void FourierBP::CentrePhases(const FourierBPSlice& slice,
                             std::vector<std::complex<float>>* centre) const {
  const double c = -static_cast<double>(slice.axis);
  const double step = 2.0 * kPi / P_;
  for (int n = 0; n < bins_; ++n)
    (*centre)[n] = std::complex<float>(std::polar(1.0, std::fmod(n * step * c, 2.0 * kPi)));
}

void FourierBP::Strengths(const FourierBPSlice& slice, const std::complex<float>* spectra,
                          std::complex<float>* c) const {
  std::vector<std::complex<float>> centre(bins_);
  CentrePhases(slice, &centre);
  const int threads = ThreadBudget(threads_ > 0 ? threads_ : omp_get_max_threads());
  const long long points = static_cast<long long>(points_);
#pragma omp parallel for schedule(static) num_threads(threads)
  for (long long i = 0; i < points; ++i) {
    const int s = source_[i];
    std::complex<float> bin = spectra[s >> 1];
    if (s & 1) bin.imag(-bin.imag());
    c[i] = Times(Times(factor_[i], centre[n_[i]]), bin);
  }
}

Status FourierBP::Check(const float2* PQ, const FourierBPSlice& slice, const float* F) const {
  if (plan_ == nullptr)
    return FailErr(Failure::kOutOfOrder, 1, "Fourier back-projection: run without a plan.\n");
  if (PQ == nullptr || F == nullptr)
    return FailErr(Failure::kOutOfOrder, 1,
                   "Fourier back-projection: missing spectra or slice buffer.\n");
  if (!std::isfinite(slice.sn) || !std::isfinite(slice.cs) || !std::isfinite(slice.dth) ||
      !std::isfinite(slice.axis))
    return FailErr(Failure::kBadArgument, 1,
                   "Fourier back-projection: angles or axis not finite.\n");
  return Status();
}

// The polar grid for the slice's angles, given to every plan; kept while the
// angles stay the same.
Status FourierBP::Grid(const FourierBPSlice& slice) {
  if (haveGrid_ && slice.sn == gridSn_ && slice.cs == gridCs_ && slice.dth == gridDth_)
    return Status();
  SetPoints(slice);
  int ier = finufftf_setpts(AsPlan(plan_), static_cast<int64_t>(points_), kx_.data(), ky_.data(),
                            nullptr, 0, nullptr, nullptr, nullptr);
  if (ier <= 1 && pairPlan_ != nullptr)
    ier = finufftf_setpts(AsPlan(pairPlan_), static_cast<int64_t>(points_), kx_.data(),
                          ky_.data(), nullptr, 0, nullptr, nullptr, nullptr);
  if (ier > 1) {
    haveGrid_ = false;
    return FailErr(Failure::kDevice, 1,
                   "Fourier back-projection: points refused (FINUFFT error %d).\n", ier);
  }
  return Status();
}

Status FourierBP::Run(const float2* PQ, const FourierBPSlice& slice, float* F,
                      const std::atomic<bool>* cancel) {
  const auto cancelled = [cancel] {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
  };
  Status status = Check(PQ, slice, F);
  if (status.ok()) status = Grid(slice);
  if (!status.ok()) return status;

  if (cancelled()) return FailErr(Failure::kCancelled, kEngineCancelled, "cancelled.\n");
  if (!Spectra(PQ, spectra_.data()))
    return FailErr(Failure::kNoMemory, 1, "Fourier back-projection: out of memory for the rows.\n");
  if (cancelled()) return FailErr(Failure::kCancelled, kEngineCancelled, "cancelled.\n");
  Strengths(slice, spectra_.data(), c_.data());
  if (cancelled()) return FailErr(Failure::kCancelled, kEngineCancelled, "cancelled.\n");
  const int ier = finufftf_execute(AsPlan(plan_), c_.data(), out_.data());
  if (ier > 1)
    return FailErr(Failure::kDevice, 1,
                   "Fourier back-projection: transform failed (FINUFFT error %d).\n", ier);

  Store(slice, out_.data(), F);
  return Status();
}

Status FourierBP::RunPair(const float2* PQ, const FourierBPSlice& slice, float* F,
                          const float2* secondPQ, const FourierBPSlice& secondSlice,
                          float* secondF, const std::atomic<bool>* cancel) {
  const auto cancelled = [cancel] {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
  };
  Status status = Check(PQ, slice, F);
  if (status.ok()) status = Check(secondPQ, secondSlice, secondF);
  if (!status.ok()) return status;
  if (pairPlan_ == nullptr)
    return FailErr(Failure::kOutOfOrder, 1,
                   "Fourier back-projection: two layers without a plan for pairs.\n");
  if (slice.sn != secondSlice.sn || slice.cs != secondSlice.cs || slice.dth != secondSlice.dth)
    return FailErr(Failure::kBadArgument, 1,
                   "Fourier back-projection: the two layers' angles differ.\n");
  status = Grid(slice);
  if (!status.ok()) return status;

  if (cancelled()) return FailErr(Failure::kCancelled, kEngineCancelled, "cancelled.\n");
  if (!Spectra(PQ, spectra_.data()) ||
      !Spectra(secondPQ, spectra_.data() + static_cast<size_t>(M_) * (P_ / 2 + 1)))
    return FailErr(Failure::kNoMemory, 1, "Fourier back-projection: out of memory for the rows.\n");
  if (cancelled()) return FailErr(Failure::kCancelled, kEngineCancelled, "cancelled.\n");
  Strengths(slice, spectra_.data(), c_.data());
  Strengths(secondSlice, spectra_.data() + static_cast<size_t>(M_) * (P_ / 2 + 1),
            c_.data() + points_);
  if (cancelled()) return FailErr(Failure::kCancelled, kEngineCancelled, "cancelled.\n");
  const int ier = finufftf_execute(AsPlan(pairPlan_), c_.data(), out_.data());
  if (ier > 1)
    return FailErr(Failure::kDevice, 1,
                   "Fourier back-projection: transform failed (FINUFFT error %d).\n", ier);

  Store(slice, out_.data(), F);
  Store(secondSlice, out_.data() + static_cast<size_t>(N_) * N_, secondF);
  return Status();
}

namespace {

// Whether BP reads the detector from a pixel with rotated coordinates t and s
// at any projection: a position where BPSample need not give 0, computed as
// BPTerm computes it.
bool ReachesDetector(float t, float s, float axis, int N, const std::vector<float2>& table) {
  for (const float2& angle : table) {
    const float d = fmaf(angle.x, t, angle.y * s) - axis;
    if (d > -1.0f && d < static_cast<float>(N)) return true;
  }
  return false;
}

}  // namespace

// The real part of a transform's output inside the circle
// that BP reconstructs, tested as BP tests it.
// With the centre on the detector every pixel of the circle sees it; with the
// centre beyond, BP leaves a pixel at 0 unless some projection reaches the
// detector from it, and so does this. The transform, periodic over the
// detector, would give such pixels the aliases of the far side.
void FourierBP::Store(const FourierBPSlice& slice, const std::complex<float>* out,
                      float* F) const {
  const float half = static_cast<float>((N_ - 1) * 0.5);
  const double centre = -static_cast<double>(slice.axis);
  const bool onDetector = centre >= 0.0 && centre <= N_ - 1.0;
  const double rho = std::hypot(static_cast<double>(slice.cs), static_cast<double>(slice.sn));
  const int threads = ThreadBudget(threads_ > 0 ? threads_ : omp_get_max_threads());
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int iy = 0; iy < N_; ++iy) {
    const float y = half - static_cast<float>(iy);
    for (int ix = 0; ix < N_; ++ix) {
      const float x = static_cast<float>(ix) - half;
      const size_t i = static_cast<size_t>(iy) * N_ + ix;
      bool seen = slice.rr >= fmaf(x, x, y * y);
      if (seen && !onDetector) {
        // Positions lie within rho r of the centre: a sample's margin covers
        // the rounding, the exact test decides the rest.
        const double reach = rho * std::hypot(static_cast<double>(x), static_cast<double>(y));
        seen = centre - reach < N_ + 1.0 && centre + reach > -2.0 &&
               ReachesDetector(fmaf(slice.cs, x, slice.sn * y), fmaf(slice.cs, y, -(slice.sn * x)),
                               slice.axis, N_, table_);
      }
      F[i] = seen ? out[i].real() : 0.0f;
    }
  }
}
