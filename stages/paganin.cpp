// Single-material phase retrieval: the padded transform, the whole-projection
// filter and the tiled stage.
#include "paganin.h"

#include <fftw3.h>
#include <omp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <new>

#include "fftw_planner.h"
#include "ring_stage.h"
#include "thread_budget.h"

namespace {

const double kPi = 3.14159265358979323846;
// The wavelength in metres is this constant over the energy in keV: 20 keV gives about 6.2e-11 m.
const double kWavelengthKevMetres = 1.23984e-9;  // lambda [m] x E [keV]
// PaganinMargin keeps at least this many of the filter kernel's decay lengths of data around a
// tile.
const double kDecayLengths = 4.0;                 // of the kernel, in the margin
// PaganinMargin caps the margin here, and CheckPaganinSettings refuses settings that reach the
// cap.
const long kMaxMargin = 4096;  // samples; beyond, a tile would not fit in memory

// A real buffer and its half spectrum, FFTW-aligned, for one thread.
struct Workspace {
  double* real = nullptr;
  fftw_complex* spectrum = nullptr;
  Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace() {
    fftw_free(real);
    fftw_free(spectrum);
  }
  // The real buffer holds ny rows of nx; the r2c half spectrum keeps nx / 2 + 1 bins per row.
  // After a partial failure, Release or the destructor frees whichever buffer was made.
  bool Make(long nx, long ny) {
    real = fftw_alloc_real(static_cast<size_t>(nx) * ny);
    spectrum = fftw_alloc_complex(static_cast<size_t>(nx / 2 + 1) * ny);
    return real != nullptr && spectrum != nullptr;
  }
};

// The bytes of one padded size's workspace (and of its gains, held once).
size_t WorkspaceBytesOf(long nx, long ny) {
  return static_cast<size_t>(nx) * ny * sizeof(double) +
         static_cast<size_t>(nx / 2 + 1) * ny * sizeof(fftw_complex);
}
size_t GainBytesOf(long nx, long ny) { return static_cast<size_t>(nx / 2 + 1) * ny * sizeof(double); }

// Takes ny before nx so the message names rows by columns.
Status NoMemory(long ny, long nx) {
  return FailErr(Failure::kNoMemory, kStageFailed,
                 "phase retrieval: no memory for a %ld x %ld transform\n", ny, nx);
}

// The forward and backward transforms of one padded size, planned on
// scratch: every FFTW planner call of phase retrieval is here.
bool PlanTransforms(long nx, long ny, Workspace* scratch, fftw_plan* forward,
                    fftw_plan* backward) {
  // FFTW's planner is not thread-safe, so planning and destroying take the shared planner lock,
  // while executing needs none. FFTW_ESTIMATE leaves scratch's contents untouched, and the plans
  // are later run on each worker's own fftw_alloc buffers through the new-array execute calls.
  std::lock_guard<std::recursive_mutex> lock(FftwPlannerLock(FftwPrecision::kDouble));
  *forward = fftw_plan_dft_r2c_2d(static_cast<int>(ny), static_cast<int>(nx), scratch->real,
                                  scratch->spectrum, FFTW_ESTIMATE);
  *backward = fftw_plan_dft_c2r_2d(static_cast<int>(ny), static_cast<int>(nx), scratch->spectrum,
                                   scratch->real, FFTW_ESTIMATE);
  return *forward != nullptr && *backward != nullptr;
}

// Null plans are skipped and both are reset to null, so a second call, as from the destructor
// after a failed Plan, does nothing.
void DestroyTransforms(fftw_plan* forward, fftw_plan* backward) {
  std::lock_guard<std::recursive_mutex> lock(FftwPlannerLock(FftwPrecision::kDouble));
  if (*forward != nullptr) fftw_destroy_plan(*forward);
  if (*backward != nullptr) fftw_destroy_plan(*backward);
  *forward = *backward = nullptr;
}

// The transforms, the filter's gains and one workspace a worker on one
// padded size (ny rows of nx), made once and reused for every projection.
class PaddedFilter {
 public:
  PaddedFilter() = default;
  PaddedFilter(const PaddedFilter&) = delete;
  PaddedFilter& operator=(const PaddedFilter&) = delete;
  ~PaddedFilter() { Release(); }

  long nx() const { return nx_; }
  long ny() const { return ny_; }
  int workers() const { return static_cast<int>(work_.size()); }
  Workspace* work(int k) { return work_[static_cast<size_t>(k)].get(); }

  // Plans for nx x ny with workers workspaces, unless planned so already.
  Status Plan(double coefficient, double pixel_m, long nx, long ny, int workers) {
    // The early return needs the plans to exist; nx_ and ny_ are set only at the end of a
    // successful Plan.
    if (nx == nx_ && ny == ny_ && workers == static_cast<int>(work_.size()) && forward_ != nullptr)
      return Status();
    // Releasing first means any failure below leaves the filter empty, with forward_ null, so the
    // next Plan builds from scratch.
    Release();
    const long bins = nx / 2 + 1;
    try {
      // One gain per half-spectrum bin, shared read-only by every worker.
      gain_.assign(static_cast<size_t>(bins) * ny, 0.0);
      for (int k = 0; k < workers; ++k) work_.push_back(std::make_unique<Workspace>());
    } catch (const std::bad_alloc&) {
      Release();
      return NoMemory(ny, nx);
    }
    for (auto& w : work_)
      if (!w->Make(nx, ny)) {
        Release();
        return NoMemory(ny, nx);
      }
    // The FFT's own frequencies, cycles per metre; the inverse transform's
    // 1 / (nx ny) folded in.
    const double scale = 1.0 / (static_cast<double>(nx) * static_cast<double>(ny));
    for (long j = 0; j < ny; ++j) {
      // Rows follow the FFT's order: j up to ny / 2 are positive frequencies, the rest negative;
      // with ny = 8 and 1 um pixels, j = 5 gives -3 / 8e-6 = -375000 cycles per metre. Columns
      // need only k = 0..nx / 2, all non-negative, as the half spectrum holds.
      const double uy = static_cast<double>(j <= ny / 2 ? j : j - ny) / (ny * pixel_m);
      for (long k = 0; k < bins; ++k) {
        const double ux = static_cast<double>(k) / (nx * pixel_m);
        // A low pass, 1 / (1 + coefficient |u|^2); at u = 0 it is scale, so after the unnormalised
        // inverse the padded buffer's mean is kept.
        gain_[static_cast<size_t>(j) * bins + k] =
            scale / (1.0 + coefficient * (ux * ux + uy * uy));
      }
    }
    // Planned on the first workspace's buffers; every workspace has the same size.
    if (!PlanTransforms(nx, ny, work_.front().get(), &forward_, &backward_)) {
      Release();
      return FailErr(Failure::kDevice, kStageFailed,
                     "phase retrieval: cannot plan a %ld x %ld transform\n", ny, nx);
    }
    nx_ = nx;
    ny_ = ny;
    return Status();
  }

  // Filters work->real in place (any thread, its own workspace).
  void Filter(Workspace* work) const {
    // Const and touching only its own workspace besides the read-only gains and plans, so workers
    // may filter at once. The backward transform overwrites the spectrum, which is only scratch.
    fftw_execute_dft_r2c(forward_, work->real, work->spectrum);
    const size_t count = gain_.size();
    for (size_t k = 0; k < count; ++k) {
      work->spectrum[k][0] *= gain_[k];
      work->spectrum[k][1] *= gain_[k];
    }
    fftw_execute_dft_c2r(backward_, work->spectrum, work->real);
  }

 private:
  void Release() {
    DestroyTransforms(&forward_, &backward_);
    work_.clear();
    // Swapping with an empty vector frees the gains' capacity, which clear would keep.
    std::vector<double>().swap(gain_);
    nx_ = ny_ = 0;
  }

  long nx_ = 0, ny_ = 0;
  std::vector<double> gain_;
  std::vector<std::unique_ptr<Workspace>> work_;
  fftw_plan forward_ = nullptr, backward_ = nullptr;
};

// NaN fails the comparison, infinity the isfinite test.
bool UsableRatio(float value) { return value > 0.0f && std::isfinite(value); }

// Where a window of rows goes into the padded buffer: buffer row j holds
// detector row clamp(start + j, first, end - 1), buffer column i sample
// clamp(i - pad, 0, width - 1).
struct Window {
  // start is the detector row of buffer row 0 and may be negative; first and end bound the rows
  // held, so buffer rows outside them repeat the nearest held edge row. pad is the margin of
  // columns on each side.
  long start, first, end;
  long pad;
};

// A value that is not a positive finite ratio, by detector row and column.
struct BadValue {
  bool found = false;
  long row = 0;
  long column = 0;
};

// Fills work->real from src (detector row src_first at src, width a row).
BadValue Fill(const float* src, long src_first, long width, const Window& w, long nx, long ny,
              Workspace* work) {
  BadValue bad;
  for (long j = 0; j < ny; ++j) {
    // With start = -8 and first = 0, buffer rows 0..8 all take detector row 0.
    const long row = std::min(std::max(w.start + j, w.first), w.end - 1);
    const float* s = src + (row - src_first) * width;
    double* d = work->real + j * nx;
    // The side margins repeat the row's first and last samples.
    for (long i = 0; i < w.pad; ++i) d[i] = s[0];
    for (long c = 0; c < width; ++c) {
      // Only the first bad value in buffer order is kept, but the fill runs on; its row is the
      // detector row, which may be a repeated edge row.
      if (!UsableRatio(s[c]) && !bad.found) bad = {true, row, c};
      d[w.pad + c] = s[c];
    }
    for (long i = w.pad + width; i < nx; ++i) d[i] = s[width - 1];
  }
  return bad;
}

Status BadInput(long projection, const BadValue& bad, float value) {
  return FailErr(Failure::kBadInput, kStageFailed,
                 "phase retrieval: projection %ld at row %ld, column %ld is %g; it needs "
                 "corrected intensities above 0\n",
                 projection, bad.row, bad.column, static_cast<double>(value));
}

// What went wrong with one projection of a parallel loop.
struct Outcome {
  int failed = 0;  // 1: a bad input value, 2: a filtered value not above 0
  BadValue where;
};

// The padded size of a window of rows x width with margin either side.
void PaddedSize(long rows, long width, long margin, long* nx, long* ny) {
  *nx = FastFftSize(width + 2 * margin);
  *ny = FastFftSize(rows + 2 * margin);
}

// At least one worker even when the thread budget is 0 or less.
int Workers() { return std::max(1, OpenMpThreadBudget()); }

// The preferred tile height of a margin: the padded size about four margins.
long TileOf(long margin) { return FastFftSize(std::max(4 * margin, 32L)) - 2 * margin; }

class PaganinStage : public ProjectionStage {
 public:
  // The margin and tile height are fixed by the settings: a margin of 20 gives FastFftSize(80) -
  // 40 = 40 rows, so a tile with its margins pads to exactly 80.
  explicit PaganinStage(const PaganinSettings& settings)
      : settings_(settings), margin_(PaganinMargin(settings)), tile_(TileOf(margin_)),
        workers_(Workers()) {}

  std::string Describe() const override { return "phase=" + DescribePaganin(settings_); }
  long tile_rows() const override { return tile_; }
  // A stack shorter than the tile is one tile of its own height, never fewer than 1 row.
  long tile_rows(long height) const override { return std::max(1L, std::min(tile_, height)); }
  long margin() const override { return margin_; }
  int workers() const override { return workers_; }
  size_t WorkspaceBytes(int width, long height) const override {
    long nx = 0, ny = 0;
    PaddedSize(tile_rows(height), width, margin_, &nx, &ny);
    // One workspace plus this worker's share of the gains, rounded up, since the gains are held
    // once for all workers.
    return WorkspaceBytesOf(nx, ny) + (GainBytesOf(nx, ny) + workers_ - 1) / workers_;
  }

  Status Prepare(const ProjectionWindows& w) override {
    const long tile = tile_rows(w.height);
    const long tile_end = std::min(w.height, w.tile_first + tile);
    const long need_first = std::max(0L, w.tile_first - margin_);
    const long need_end = std::min(w.height, tile_end + margin_);
    // The window must be exactly the tile's rows widened by the margin and clipped to the stack:
    // height 100, tile 40, margin 20 and tile_first 40 need rows 20..99. The outputs must lie
    // inside the tile.
    if (w.tile_first % tile != 0 || w.window_first != need_first ||
        w.window_first + w.window_rows != need_end || w.out_first < w.tile_first ||
        w.out_first + w.out_rows > tile_end)
      return FailErr(Failure::kBadArgument, kStageFailed,
                     "phase retrieval: rows %ld..%ld are needed, rows %ld..%ld are held\n",
                     need_first, need_end - 1, w.window_first,
                     w.window_first + w.window_rows - 1);
    // The padded size comes from the full tile height, so a shorter last tile reuses the plans
    // Plan already made.
    PaddedSize(tile, w.width, margin_, &nx_, &ny_);
    return filter_.Plan(PaganinCoefficient(settings_), settings_.pixel_size_um * 1e-6, nx_, ny_,
                        workers_);
  }

  Status Filter(int worker, const ProjectionWindows& w, const float* in, float* out,
                long projection) override {
    // worker must be below the workspaces planned; Apply runs at most workers_ threads.
    Workspace* work = filter_.work(worker);
    const long width = w.width;
    // Buffer row margin_ is detector row tile_first; rows outside the held window repeat its edge
    // rows, which Prepare's check confines to the stack's top and bottom.
    const Window window{w.tile_first - margin_, w.window_first, w.window_first + w.window_rows,
                        margin_};
    const BadValue bad = Fill(in, w.window_first, width, window, nx_, ny_, work);
    if (bad.found)
      return BadInput(projection, bad, in[(bad.row - w.window_first) * width + bad.column]);
    filter_.Filter(work);
    long bad_row = -1;
    for (long r = w.out_first; r < w.out_first + w.out_rows; ++r) {
      // Detector row r sits at buffer row r - window.start, its first sample margin_ columns in.
      const double* s = work->real + (r - window.start) * nx_ + margin_;
      float* d = out + (r - w.out_first) * width;
      for (long c = 0; c < width; ++c) {
        // The output stays an intensity, with no logarithm as RetrievePhaseStack takes; every row
        // is written, and only the first bad row is reported.
        const float v = static_cast<float>(s[c]);
        if (!UsableRatio(v) && bad_row < 0) bad_row = r;
        d[c] = v;
      }
    }
    if (bad_row >= 0)
      return FailErr(Failure::kBadInput, kStageFailed,
                     "phase retrieval: the filtered intensity of projection %ld at row %ld is "
                     "not above 0\n",
                     projection, bad_row);
    return Status();
  }

  Status Apply(const ProjectionWindows& w) override {
    const long count = static_cast<long>(w.in.size());
    if (count == 0 || w.out_rows <= 0) return Status();
    if (w.out.size() != w.in.size())
      return FailErr(Failure::kBadArgument, kStageFailed,
                     "phase retrieval: %zu outputs for %ld projections\n", w.out.size(), count);
    Status status = Prepare(w);
    if (!status.ok()) return status;
    // One Status per projection keeps threads apart; the first failure in projection order is
    // returned, not the first in time.
    std::vector<Status> outcome(static_cast<size_t>(count));
    // No more threads than workspaces, so omp_get_thread_num always indexes one.
    const int threads = static_cast<int>(std::min<long>(workers_, count));
#pragma omp parallel for schedule(dynamic) num_threads(threads)
    for (long p = 0; p < count; ++p)
      outcome[static_cast<size_t>(p)] = Filter(omp_get_thread_num(), w, w.in[p], w.out[p], p);
    for (const Status& o : outcome)
      if (!o.ok()) return o;
    return Status();
  }

 private:
  PaganinSettings settings_;
  long margin_ = 0, tile_ = 0;
  int workers_ = 1;
  long nx_ = 0, ny_ = 0;  // the padded size Prepare planned
  PaddedFilter filter_;
};

}  // namespace

// delta / beta = 1 / (4 pi^2 alpha): alpha = 0.001 gives about 25.3.
double DeltaBetaFromAlpha(double alpha) { return 1.0 / (4.0 * kPi * kPi * alpha); }

double WavelengthMetres(double energy_kev) { return kWavelengthKevMetres / energy_kev; }

double PaganinCoefficient(const PaganinSettings& s) {
  // pi lambda d delta/beta, in square metres, multiplies |u|^2 in cycles per metre squared in the
  // gains.
  return kPi * WavelengthMetres(s.energy_kev) * s.distance_m * s.delta_beta;
}

double FresnelLength(const PaganinSettings& s) {
  const double pixel = s.pixel_size_um * 1e-6;
  // pi lambda d / pixel^2, dimensionless and used as a count of samples: 20 keV, 1 m and 1 um
  // pixels give about 194.8.
  return kPi * WavelengthMetres(s.energy_kev) * s.distance_m / (pixel * pixel);
}

long PaganinMargin(const PaganinSettings& s) {
  // sqrt(coefficient) / (2 pi), in metres, is the decay length of the filter's kernel, here in
  // samples. With the values above and delta_beta 100 it is about 22.2, four of them 88.9, so the
  // Fresnel length wins and the margin is 195.
  const double decay = std::sqrt(PaganinCoefficient(s)) / (2.0 * kPi) / (s.pixel_size_um * 1e-6);
  const double margin = std::ceil(std::max(FresnelLength(s), kDecayLengths * decay));
  // A NaN or a margin below 1 gives 1.
  if (!(margin >= 1.0)) return 1;
  return margin > kMaxMargin ? kMaxMargin : static_cast<long>(margin);
}

Status CheckPaganinSettings(const PaganinSettings& s) {
  const struct {
    const char* name;
    double value;
    const char* unit;
  } values[] = {{"delta_beta", s.delta_beta, ""},
                {"energy", s.energy_kev, " (keV)"},
                {"distance", s.distance_m, " (metres)"},
                {"pixel size", s.pixel_size_um, " (micrometres)"}};
  // !(value > 0) refuses NaN as well as zero and negatives; isfinite refuses infinity.
  for (const auto& v : values)
    if (!(v.value > 0.0) || !std::isfinite(v.value))
      return FailErr(Failure::kBadArgument, kStageFailed, "phase retrieval: %s%s must be a finite number above 0, not %g\n",
                     v.name, v.unit, v.value);
  // PaganinMargin returns the cap whenever the need reaches it, so a margin at the cap means the
  // need was at least that large.
  if (PaganinMargin(s) >= kMaxMargin)
    return FailErr(Failure::kBadArgument, kStageFailed,
                   "phase retrieval: delta_beta %g, energy %g keV, distance %g m and pixel size "
                   "%g um need a margin of over %ld samples\n",
                   s.delta_beta, s.energy_kev, s.distance_m, s.pixel_size_um, kMaxMargin);
  return Status();
}

// The smallest m of at least n, and at least 1, with no prime factor above 7, sizes FFTW
// transforms fast: 97, a prime, gives 98 = 2 x 7 x 7.
long FastFftSize(long n) {
  for (long m = std::max(1L, n);; ++m) {
    long r = m;
    for (long f : {2L, 3L, 5L, 7L})
      while (r % f == 0) r /= f;
    if (r == 1) return m;
  }
}

// Whole projections, no tiling: every projection pads to one size, planned once and shared by the
// workers.
Status RetrievePhaseStack(const PaganinSettings& settings, const float* in, long count,
                          long rows, long width, float* out) {
  Status status = CheckPaganinSettings(settings);
  if (!status.ok()) return status;
  if (count < 1 || rows < 1 || width < 1)
    return FailErr(Failure::kBadArgument, kStageFailed,
                   "phase retrieval: %ld projection(s) of %ld x %ld is empty\n", count, rows, width);
  const long margin = PaganinMargin(settings);
  if (rows > kMaxProjectionSide || width > kMaxProjectionSide)
    return FailErr(Failure::kBadArgument, kStageFailed,
                   "phase retrieval: a %ld x %ld projection is too large\n", rows, width);
  long nx = 0, ny = 0;
  PaddedSize(rows, width, margin, &nx, &ny);
  // A padded area over 1e12 samples is refused before any allocation.
  if (static_cast<double>(nx) * static_cast<double>(ny) > 1e12)
    return FailErr(Failure::kBadArgument, kStageFailed,
                   "phase retrieval: a %ld x %ld projection is too large\n", rows, width);
  const int workers = static_cast<int>(std::min<long>(Workers(), count));
  PaddedFilter filter;
  status = filter.Plan(PaganinCoefficient(settings), settings.pixel_size_um * 1e-6, nx, ny,
                       workers);
  if (!status.ok()) return status;
  // Buffer row margin is detector row 0; the margins above and below repeat the first and last
  // rows.
  const Window w{-margin, 0, rows, margin};
  const size_t size = static_cast<size_t>(rows) * static_cast<size_t>(width);
  std::vector<Outcome> outcome(static_cast<size_t>(count));
#pragma omp parallel for schedule(dynamic) num_threads(workers)
  for (long k = 0; k < count; ++k) {
    Workspace* work = filter.work(omp_get_thread_num());
    Outcome& o = outcome[static_cast<size_t>(k)];
    const BadValue bad = Fill(in + k * size, 0, width, w, nx, ny, work);
    if (bad.found) {
      o = {1, bad};
      continue;
    }
    filter.Filter(work);
    float* dst = out + k * size;
    // The loop stops at the first bad filtered value, leaving that projection's output only partly
    // written; each stored value is -ln of the filtered intensity.
    for (long r = 0; r < rows && o.failed == 0; ++r) {
      const double* s = work->real + (r + margin) * nx + margin;
      for (long c = 0; c < width; ++c) {
        if (!(s[c] > 0.0) || !std::isfinite(s[c])) {
          o = {2, {true, r, c}};
          break;
        }
        dst[r * width + c] = static_cast<float>(-std::log(s[c]));
      }
    }
  }
  // Every projection has run before this; the lowest-numbered failure is the one reported.
  for (long k = 0; k < count; ++k) {
    const Outcome& o = outcome[static_cast<size_t>(k)];
    const std::string which = "projection " + std::to_string(k) + ": ";
    if (o.failed == 1)
      return FailErr(Failure::kBadInput, kStageFailed,
                     "phase retrieval: %sthe intensity at row %ld, column %ld is %g; it needs "
                     "corrected intensities above 0\n",
                     which.c_str(), o.where.row, o.where.column,
                     static_cast<double>(in[k * size + o.where.row * width + o.where.column]));
    if (o.failed == 2)
      return FailErr(Failure::kBadInput, kStageFailed,
                     "phase retrieval: %sthe filtered intensity at row %ld is not above 0\n",
                     which.c_str(), o.where.row);
  }
  return Status();
}

Status RetrievePhase(const PaganinSettings& settings, const float* in, long rows, int width,
                     float* out) {
  // One projection, as a stack of one.
  return RetrievePhaseStack(settings, in, 1, rows, width, out);
}

Status MakePaganinStage(const PaganinSettings& settings, std::unique_ptr<ProjectionStage>* stage) {
  // Settings are checked before the stage exists, so its margin is below kMaxMargin.
  Status status = CheckPaganinSettings(settings);
  if (!status.ok()) return status;
  *stage = std::make_unique<PaganinStage>(settings);
  return Status();
}

namespace {

// The shortest text that reads back as value ("50", "0.3", "1e-05").
std::string Shortest(double value) {
  char text[64];
  // to_chars without a format gives the shortest text that reads back exactly; 64 characters hold
  // that of any double.
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end.ptr);
}

}  // namespace

std::string DescribePaganin(const PaganinSettings& s) {
  // The keys come in a fixed order, each value in its shortest exact form.
  return "paganin:delta_beta=" + Shortest(s.delta_beta) + ",energy=" + Shortest(s.energy_kev) +
         ",distance=" + Shortest(s.distance_m) + ",pixel_size=" + Shortest(s.pixel_size_um);
}
