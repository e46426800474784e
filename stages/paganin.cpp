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
const double kWavelengthKevMetres = 1.23984e-9;  // lambda [m] x E [keV]
const double kDecayLengths = 4.0;                 // of the kernel, in the margin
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
  bool Make(long nx, long ny) {
    real = fftw_alloc_real(static_cast<size_t>(nx) * ny);
    spectrum = fftw_alloc_complex(static_cast<size_t>(nx / 2 + 1) * ny);
    return real != nullptr && spectrum != nullptr;
  }
};

// The transforms and the filter's gains on one padded size (ny rows of nx).
class PaddedFilter {
 public:
  PaddedFilter() = default;
  PaddedFilter(const PaddedFilter&) = delete;
  PaddedFilter& operator=(const PaddedFilter&) = delete;
  ~PaddedFilter() { Release(); }

  long nx() const { return nx_; }
  long ny() const { return ny_; }

  Status Plan(double coefficient, double pixel_m, long nx, long ny) {
    Release();
    nx_ = nx;
    ny_ = ny;
    const long bins = nx / 2 + 1;
    try {
      gain_.assign(static_cast<size_t>(bins) * ny, 0.0);
    } catch (const std::bad_alloc&) {
      return FailErr(Failure::kBadArgument, kStageFailed, "phase retrieval: no memory for a %ld x %ld transform\n", ny, nx);
    }
    // The FFT's own frequencies, cycles per metre; the inverse transform's
    // 1 / (nx ny) folded in.
    const double scale = 1.0 / (static_cast<double>(nx) * static_cast<double>(ny));
    for (long j = 0; j < ny; ++j) {
      const double uy = static_cast<double>(j <= ny / 2 ? j : j - ny) / (ny * pixel_m);
      for (long k = 0; k < bins; ++k) {
        const double ux = static_cast<double>(k) / (nx * pixel_m);
        gain_[static_cast<size_t>(j) * bins + k] =
            scale / (1.0 + coefficient * (ux * ux + uy * uy));
      }
    }
    Workspace scratch;
    if (!scratch.Make(nx, ny))
      return FailErr(Failure::kBadArgument, kStageFailed, "phase retrieval: no memory for a %ld x %ld transform\n", ny, nx);
    std::lock_guard<std::recursive_mutex> lock(FftwPlannerLock(FftwPrecision::kDouble));
    forward_ = fftw_plan_dft_r2c_2d(static_cast<int>(ny), static_cast<int>(nx), scratch.real,
                                    scratch.spectrum, FFTW_ESTIMATE);
    backward_ = fftw_plan_dft_c2r_2d(static_cast<int>(ny), static_cast<int>(nx), scratch.spectrum,
                                     scratch.real, FFTW_ESTIMATE);
    if (forward_ == nullptr || backward_ == nullptr)
      return FailErr(Failure::kBadArgument, kStageFailed, "phase retrieval: cannot plan a %ld x %ld transform\n", ny, nx);
    return Status();
  }

  // Filters work.real in place.
  void Filter(Workspace* work) const {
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
    std::lock_guard<std::recursive_mutex> lock(FftwPlannerLock(FftwPrecision::kDouble));
    if (forward_ != nullptr) fftw_destroy_plan(forward_);
    if (backward_ != nullptr) fftw_destroy_plan(backward_);
    forward_ = backward_ = nullptr;
  }

  long nx_ = 0, ny_ = 0;
  std::vector<double> gain_;
  fftw_plan forward_ = nullptr, backward_ = nullptr;
};

bool UsableRatio(float value) { return value > 0.0f && std::isfinite(value); }

// Where a window of rows goes into the padded buffer: buffer row j holds
// detector row clamp(start + j, first, end - 1), buffer column i sample
// clamp(i - pad, 0, width - 1).
struct Window {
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
    const long row = std::min(std::max(w.start + j, w.first), w.end - 1);
    const float* s = src + (row - src_first) * width;
    double* d = work->real + j * nx;
    for (long i = 0; i < w.pad; ++i) d[i] = s[0];
    for (long c = 0; c < width; ++c) {
      if (!UsableRatio(s[c]) && !bad.found) bad = {true, row, c};
      d[w.pad + c] = s[c];
    }
    for (long i = w.pad + width; i < nx; ++i) d[i] = s[width - 1];
  }
  return bad;
}

Status BadInput(const char* what, long projection, const BadValue& bad, float value) {
  return FailErr(Failure::kBadArgument, kStageFailed,
                 "phase retrieval: %s%ld at row %ld, column %ld is %g; it needs corrected "
                 "intensities above 0\n",
                 what, projection, bad.row, bad.column, static_cast<double>(value));
}

Status BadOutput(const char* what, long projection, long row) {
  return FailErr(Failure::kBadArgument, kStageFailed,
                 "phase retrieval: the filtered intensity of %s%ld at row %ld is not above 0\n",
                 what, projection, row);
}

class PaganinStage : public ProjectionStage {
 public:
  explicit PaganinStage(const PaganinSettings& settings)
      : settings_(settings), margin_(PaganinMargin(settings)) {
    const long ny = FastFftSize(std::max(4 * margin_, 32L));
    tile_ = ny - 2 * margin_;
  }

  std::string Describe() const override { return "phase=" + DescribePaganin(settings_); }
  long tile_rows() const override { return tile_; }
  long margin() const override { return margin_; }

  Status Apply(const ProjectionRows& rows, long first_layer, long layers) override {
    if (layers <= 0 || rows.values.empty()) return Status();
    const long width = rows.width;
    const long held_end = rows.first_row + rows.rows;
    const long first_tile = first_layer / tile_;
    const long last_tile = (first_layer + layers - 1) / tile_;
    const long need_first = std::max(0L, first_tile * tile_ - margin_);
    const long need_end = std::min(rows.height, (last_tile + 1) * tile_ + margin_);
    if (need_first < rows.first_row || need_end > held_end)
      return FailErr(Failure::kBadArgument, kStageFailed,
                     "phase retrieval: rows %ld..%ld are needed, rows %ld..%ld are held\n",
                     need_first, need_end - 1, rows.first_row, held_end - 1);
    const long nx = FastFftSize(width + 2 * margin_);
    const long ny = tile_ + 2 * margin_;
    if (filter_.nx() != nx || filter_.ny() != ny) {
      Status status = filter_.Plan(PaganinCoefficient(settings_), settings_.pixel_size_um * 1e-6,
                                   nx, ny);
      if (!status.ok()) {
        filter_.Plan(0.0, 1.0, 0, 0);
        return status;
      }
    }

    const long count = static_cast<long>(rows.values.size());
    const size_t held = static_cast<size_t>(rows.rows) * width;
    std::vector<char> failed(static_cast<size_t>(count), 0);
    std::vector<BadValue> where(static_cast<size_t>(count));
    bool no_memory = false;
#pragma omp parallel num_threads(OpenMpThreadBudget())
    {
      Workspace work;
      std::vector<float> copy;
      bool ready = work.Make(nx, ny);
      if (ready) {
        try {
          copy.resize(held);
        } catch (const std::bad_alloc&) {
          ready = false;
        }
      }
      if (!ready) {
#pragma omp atomic write
        no_memory = true;
      }
#pragma omp for schedule(dynamic)
      for (long p = 0; p < count; ++p) {
        if (!ready) continue;
        float* values = rows.values[static_cast<size_t>(p)];
        std::copy(values, values + held, copy.begin());
        for (long k = first_tile; k <= last_tile && !failed[p]; ++k) {
          const long tile_first = k * tile_;
          const Window w{tile_first - margin_, std::max(0L, tile_first - margin_),
                         std::min(rows.height, tile_first + tile_ + margin_), margin_};
          BadValue bad = Fill(copy.data(), rows.first_row, width, w, nx, ny, &work);
          if (bad.found) {
            failed[p] = 1;
            where[p] = bad;
            break;
          }
          filter_.Filter(&work);
          const long from = std::max(tile_first, first_layer);
          const long to = std::min({tile_first + tile_, first_layer + layers, rows.height});
          for (long r = from; r < to; ++r) {
            const double* s = work.real + (r - w.start) * nx + margin_;
            float* d = values + (r - rows.first_row) * width;
            for (long c = 0; c < width; ++c) {
              const float v = static_cast<float>(s[c]);
              if (!UsableRatio(v) && !failed[p]) {
                failed[p] = 2;
                where[p] = {true, r, c};
              }
              d[c] = v;
            }
          }
        }
      }
    }
    if (no_memory)
      return FailErr(Failure::kBadArgument, kStageFailed, "phase retrieval: no memory for a %ld x %ld transform\n", ny, nx);
    for (long p = 0; p < count; ++p) {
      if (failed[p] == 1) {
        const float* values = rows.values[static_cast<size_t>(p)];
        const BadValue& bad = where[p];
        return BadInput("projection ", p, bad, values[(bad.row - rows.first_row) * width + bad.column]);
      }
      if (failed[p] == 2) return BadOutput("projection ", p, where[p].row);
    }
    return Status();
  }

 private:
  PaganinSettings settings_;
  long margin_ = 0, tile_ = 0;
  PaddedFilter filter_;
};

}  // namespace

double DeltaBetaFromAlpha(double alpha) { return 1.0 / (4.0 * kPi * kPi * alpha); }

double WavelengthMetres(double energy_kev) { return kWavelengthKevMetres / energy_kev; }

double PaganinCoefficient(const PaganinSettings& s) {
  return kPi * WavelengthMetres(s.energy_kev) * s.distance_m * s.delta_beta;
}

double FresnelLength(const PaganinSettings& s) {
  const double pixel = s.pixel_size_um * 1e-6;
  return kPi * WavelengthMetres(s.energy_kev) * s.distance_m / (pixel * pixel);
}

long PaganinMargin(const PaganinSettings& s) {
  const double decay = std::sqrt(PaganinCoefficient(s)) / (2.0 * kPi) / (s.pixel_size_um * 1e-6);
  const double margin = std::ceil(std::max(FresnelLength(s), kDecayLengths * decay));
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
  for (const auto& v : values)
    if (!(v.value > 0.0) || !std::isfinite(v.value))
      return FailErr(Failure::kBadArgument, kStageFailed, "phase retrieval: %s%s must be a finite number above 0, not %g\n",
                     v.name, v.unit, v.value);
  if (PaganinMargin(s) >= kMaxMargin)
    return FailErr(Failure::kBadArgument, kStageFailed,
                   "phase retrieval: delta_beta %g, energy %g keV, distance %g m and pixel size "
                   "%g um need a margin of over %ld samples\n",
                   s.delta_beta, s.energy_kev, s.distance_m, s.pixel_size_um, kMaxMargin);
  return Status();
}

long FastFftSize(long n) {
  for (long m = std::max(1L, n);; ++m) {
    long r = m;
    for (long f : {2L, 3L, 5L, 7L})
      while (r % f == 0) r /= f;
    if (r == 1) return m;
  }
}

Status RetrievePhase(const PaganinSettings& settings, const float* in, long rows, int width,
                     float* out) {
  Status status = CheckPaganinSettings(settings);
  if (!status.ok()) return status;
  if (rows < 1 || width < 1)
    return FailErr(Failure::kBadArgument, kStageFailed, "phase retrieval: a %ld x %d projection is empty\n", rows, width);
  const long margin = PaganinMargin(settings);
  const long nx = FastFftSize(width + 2 * margin), ny = FastFftSize(rows + 2 * margin);
  if (nx > 0x7fffffffL || ny > 0x7fffffffL ||
      static_cast<double>(nx) * static_cast<double>(ny) > 1e12)
    return FailErr(Failure::kBadArgument, kStageFailed, "phase retrieval: a %ld x %d projection is too large\n", rows, width);
  PaddedFilter filter;
  status = filter.Plan(PaganinCoefficient(settings), settings.pixel_size_um * 1e-6, nx, ny);
  if (!status.ok()) return status;
  Workspace work;
  if (!work.Make(nx, ny))
    return FailErr(Failure::kBadArgument, kStageFailed, "phase retrieval: no memory for a %ld x %ld transform\n", ny, nx);
  const Window w{-margin, 0, rows, margin};
  const BadValue bad = Fill(in, 0, width, w, nx, ny, &work);
  if (bad.found)
    return FailErr(Failure::kBadArgument, kStageFailed,
                   "phase retrieval: the intensity at row %ld, column %ld is %g; it needs "
                   "corrected intensities above 0\n",
                   bad.row, bad.column, static_cast<double>(in[bad.row * width + bad.column]));
  filter.Filter(&work);
  for (long r = 0; r < rows; ++r) {
    const double* s = work.real + (r + margin) * nx + margin;
    for (long c = 0; c < width; ++c) {
      if (!(s[c] > 0.0) || !std::isfinite(s[c]))
        return FailErr(Failure::kBadArgument, kStageFailed,
                       "phase retrieval: the filtered intensity at row %ld is not above 0\n", r);
      out[r * width + c] = static_cast<float>(-std::log(s[c]));
    }
  }
  return Status();
}

Status MakePaganinStage(const PaganinSettings& settings, std::unique_ptr<ProjectionStage>* stage) {
  Status status = CheckPaganinSettings(settings);
  if (!status.ok()) return status;
  *stage = std::make_unique<PaganinStage>(settings);
  return Status();
}

namespace {

// The shortest text that reads back as value ("50", "0.3", "1e-05").
std::string Shortest(double value) {
  char text[64];
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end.ptr);
}

}  // namespace

std::string DescribePaganin(const PaganinSettings& s) {
  return "paganin:delta_beta=" + Shortest(s.delta_beta) + ",energy=" + Shortest(s.energy_kev) +
         ",distance=" + Shortest(s.distance_m) + ",pixel_size=" + Shortest(s.pixel_size_um);
}
