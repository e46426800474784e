// The engine for Python: one Engine per object, set up for one slice size,
// fed from NumPy arrays and giving float32 slices. The interpreter lock is
// let go while the engine works, and engines of several Python threads run
// side by side. While a slice is started or awaited, the interpreter's
// thread checks for signals; Ctrl-C cancels the engine's run and raises
// KeyboardInterrupt.
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>
#include <future>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "bindings.h"
#include "cbp.h"
#include "interruptible.h"
#include "numbers.h"
#include "projection_angles.h"
#include "raise_status.h"
#include "thread_budget.h"

namespace {

using SinogramArray = nb::ndarray<const double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using SliceArray = nb::ndarray<nb::numpy, float, nb::ndim<2>>;
using OutArray = nb::ndarray<float, nb::ndim<2>, nb::c_contig, nb::device::cpu>;

// Copies the slice rows (floats widened to double) into data, N x N float32:
// as they are, or per centimetre for a pixel size of micrometres (above 0),
// value * 1e4 / micrometres as the scan programs scale theirs.
void CopySlice(double** f, int N, double micrometres, float* data) {
  nb::gil_scoped_release release;
#pragma omp parallel for schedule(static) num_threads(OpenMpThreadBudget())
  for (int i = 0; i < N; ++i) {
    float* out = data + static_cast<size_t>(i) * N;
    const double* row = f[i];
    if (micrometres > 0.0) {
      for (int j = 0; j < N; ++j) out[j] = static_cast<float>(row[j] * 10000.0 / micrometres);
    } else {
      for (int j = 0; j < N; ++j) out[j] = static_cast<float>(row[j]);
    }
  }
}

// A newly allocated float32 N x N array holding the slice (see CopySlice).
SliceArray SliceToArray(double** f, int N, double micrometres) {
  const size_t count = static_cast<size_t>(N) * N;
  float* data = new (std::nothrow) float[count];
  if (data == nullptr) RaiseText(Raise::kMemory, "memory allocation error.");
  CopySlice(f, N, micrometres, data);
  nb::capsule owner(data, [](void* p) noexcept { delete[] static_cast<float*>(p); });
  return SliceArray(data, {static_cast<size_t>(N), static_cast<size_t>(N)}, owner);
}

class PyEngine {
 public:
  PyEngine(int width, int projections, const std::string& filter, const std::string& method,
           int device, const std::vector<double>& angles) {
    EngineOptions options;
    options.device = device;
    options.angles = angles;
    options.cancel = &cancel_;
    Status status = ParseFilter(filter, &options.filter);
    if (status.ok()) status = ParseBackProjection(method, &options.method);
    if (status.ok()) {
      nb::gil_scoped_release release;
      status = engine_.Init(width, projections, options);
    }
    if (!status.ok()) RaiseStatus(status);
  }

  ~PyEngine() {
    // A run nobody will collect stops early.
    cancel_.store(true);
    nb::gil_scoped_release release;
    engine_.Term();
  }

  int width() const { return engine_.width(); }
  int projections() const { return engine_.projections(); }
  bool pending() const { return pending_; }
  bool open() const { return engine_.rows() != nullptr; }

  // Loads the sinogram (values strictly between -100 and 100; any other
  // counts as 0) and starts its slice run; centre in samples, offset in
  // degrees. dx is the engine's sample spacing; micrometres, when above 0,
  // makes the collected slice per centimetre for that pixel size (0: as the
  // engine gives it).
  void Submit(const SinogramArray& sinogram, double dx, double centre, double offset_degrees,
              double micrometres) {
    const double offset = Radians(offset_degrees);
    Check(sinogram);
    if (!(std::isfinite(dx) && dx > 0.0))
      RaiseText(Raise::kValue, "pixel size must be a positive finite number");
    if (!(std::isfinite(micrometres) && micrometres >= 0.0))
      RaiseText(Raise::kValue, "pixel size must be a finite number of micrometres");
    if (!(std::fabs(centre) <= kCentreLimit))
      RaiseText(Raise::kValue, "centre must be a finite number of samples, at most 1e6 either way");
    if (!std::isfinite(offset)) RaiseText(Raise::kValue, "offset must be a finite number");
    const double* values = sinogram.data();
    Status status;
    try {
      status = Interruptible(&cancel_, [&] {
        // The engine refuses a second run; the rows may change meanwhile.
        if (!pending_) cancel_.store(false);
        Load(values);
        const Status begun = engine_.Begin(dx, centre, offset);
        if (begun.ok()) {
          pending_ = true;
          micrometres_ = micrometres;
        }
        return begun;
      });
    } catch (const nb::python_error&) {
      Discard();  // a run that started before the signal was seen
      throw;
    }
    if (!status.ok()) RaiseStatus(status);
  }

  // Waits for the slice run and returns its slice.
  SliceArray Collect() {
    double** f = Wait();
    return SliceToArray(f, engine_.width(), micrometres_);
  }

  // Waits for the slice run and writes its slice into out (N x N float32,
  // checked before waiting).
  void CollectInto(OutArray out) {
    const size_t N = static_cast<size_t>(engine_.width());
    if (out.shape(0) != N || out.shape(1) != N)
      RaiseText(Raise::kValue, "out of " + std::to_string(out.shape(0)) + " x " +
                                   std::to_string(out.shape(1)) + " values, not " +
                                   std::to_string(N) + " x " + std::to_string(N));
    double** f = Wait();
    CopySlice(f, engine_.width(), micrometres_, out.data());
  }

  // Waits for a cancelled run and drops it.
  void Discard() {
    if (!pending_) return;
    pending_ = false;
    nb::gil_scoped_release release;
    double** f = nullptr;
    engine_.End(&f);
  }

  void Close() {
    cancel_.store(true);  // a run nobody will collect stops early
    Status status;
    {
      nb::gil_scoped_release release;
      pending_ = false;
      status = engine_.Term();
    }
    if (!status.ok()) RaiseStatus(status);
  }

  // Seconds of each of runs slice runs of the engine itself on the rows it
  // holds (Engine::Run, nothing loaded or converted): what the Python calls
  // are measured against.
  std::vector<double> TimeRuns(int runs, double centre) {
    std::vector<double> seconds;
    Status status;
    {
      nb::gil_scoped_release release;
      cancel_.store(false);
      for (int k = 0; k < runs && status.ok(); ++k) {
        double** f = nullptr;
        const auto start = std::chrono::steady_clock::now();
        status = engine_.Run(1.0, centre, 0.0, &f);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        seconds.push_back(took.count());
      }
    }
    if (!status.ok()) RaiseStatus(status);
    return seconds;
  }

 private:
  // Waits for the slice run; its rows.
  double** Wait() {
    double** f = nullptr;
    const Status status = Interruptible(&cancel_, [&] {
      pending_ = false;
      return engine_.End(&f);
    });
    if (!status.ok()) RaiseStatus(status);
    return f;
  }

  void Check(const SinogramArray& sinogram) const {
    if (!open()) RaiseText(Raise::kRuntime, "engine not set up.");
    const size_t M = static_cast<size_t>(engine_.projections());
    const size_t N = static_cast<size_t>(engine_.width());
    if (sinogram.shape(0) != M || sinogram.shape(1) != N) {
      RaiseText(Raise::kValue, "sinogram of " + std::to_string(sinogram.shape(0)) + " x " +
                                   std::to_string(sinogram.shape(1)) + " values, not " +
                                   std::to_string(M) + " projections x " + std::to_string(N) +
                                   " samples");
    }
  }

  // The loading rule of the programs (sinogram_load.h: a value goes in when
  // it lies strictly between -100 and 100, NaN never), except that a skipped
  // value counts as 0 rather than keeping the previous slice's value: every
  // slice depends on its own sinogram only. Written in the rule's closed form
  // so that the loop runs in SIMD lanes, on all cores.
  void Load(const double* sinogram) {
    const int M = engine_.projections(), N = engine_.width();
    double** p = engine_.rows();
#pragma omp parallel for schedule(static) num_threads(OpenMpThreadBudget())
    for (int i = 0; i < M; ++i) {
      const double* in = sinogram + static_cast<size_t>(i) * N;
      double* row = p[i];
      for (int j = 0; j < N; ++j) {
        const double v = in[j];
        row[j] = v > -100.0 && v < 100.0 ? v : 0.0;
      }
    }
  }

  std::atomic<bool> cancel_{false};  // the engine's cancel flag: set on Ctrl-C and at close
  Engine engine_;
  bool pending_ = false;
  double micrometres_ = 0.0;  // the pixel size of the run under way (0: per sample)
};

}  // namespace

void BindEngine(nb::module_& m) {
  m.def("known_filters", &FilterNames, "The filter names, the default first.");
  m.def("known_methods", &MethodNames, "The back-projection names built in, the default first.");
  m.attr("DEVICE_FROM_ENVIRONMENT") = kDeviceFromEnvironment;
  m.attr("MAX_WIDTH") = kEngineMaxWidth;

  nb::class_<PyEngine>(m, "Engine", "One engine for slices of one size (see cbp.Reconstructor).")
      .def(nb::init<int, int, const std::string&, const std::string&, int,
                    const std::vector<double>&>(),
           nb::arg("width"), nb::arg("projections"), nb::arg("filter"), nb::arg("method"),
           nb::arg("device"), nb::arg("angles") = std::vector<double>())
      .def_prop_ro("width", &PyEngine::width)
      .def_prop_ro("projections", &PyEngine::projections)
      .def_prop_ro("pending", &PyEngine::pending)
      .def_prop_ro("open", &PyEngine::open)
      .def("submit", &PyEngine::Submit, nb::arg("sinogram").noconvert(), nb::arg("dx"),
           nb::arg("centre"), nb::arg("offset_degrees"), nb::arg("micrometres") = 0.0)
      .def("collect", &PyEngine::Collect)
      .def("collect_into", &PyEngine::CollectInto, nb::arg("out").noconvert())
      .def("close", &PyEngine::Close)
      .def("time_runs", &PyEngine::TimeRuns, nb::arg("runs"), nb::arg("centre"));
}
