// The engine for Python: one Engine per object, set up for one slice size,
// fed from NumPy arrays and giving float32 slices. The interpreter lock is
// let go while the engine works.
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "bindings.h"
#include "cbp.h"
#include "numbers.h"
#include "projection_angles.h"
#include "raise_status.h"

namespace {

using SinogramArray = nb::ndarray<const double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using SliceArray = nb::ndarray<nb::numpy, float, nb::ndim<2>>;

bool KnownMethod(const std::string& name) {
  std::string known = "," + KnownMethods() + ",";
  known.erase(std::remove(known.begin(), known.end(), ' '), known.end());
  return name.find(',') == std::string::npos && known.find("," + name + ",") != std::string::npos;
}

// A newly allocated float32 N x N array holding the slice rows (which hold
// floats widened to double, so nothing is rounded).
SliceArray SliceToArray(double** f, int N) {
  const size_t count = static_cast<size_t>(N) * N;
  float* data = new (std::nothrow) float[count];
  if (data == nullptr) RaiseText(Raise::kMemory, "memory allocation error.");
  {
    nb::gil_scoped_release release;
#pragma omp parallel for schedule(static)
    for (int i = 0; i < N; ++i) {
      float* out = data + static_cast<size_t>(i) * N;
      for (int j = 0; j < N; ++j) out[j] = static_cast<float>(f[i][j]);
    }
  }
  nb::capsule owner(data, [](void* p) noexcept { delete[] static_cast<float*>(p); });
  return SliceArray(data, {static_cast<size_t>(N), static_cast<size_t>(N)}, owner);
}

class PyEngine {
 public:
  PyEngine(int width, int projections, const std::string& filter, const std::string& method,
           int device, const std::vector<double>& angles) {
    EngineOptions options;
    options.filter = filter;
    options.method = method;
    options.device = device;
    options.angles = angles;
    const bool bad_argument = FilterByName(filter) == nullptr || !KnownMethod(method) ||
                              width < 1 || projections < 1 || device < kDeviceFromEnvironment ||
                              !CheckProjectionAngles(angles, projections).ok();
    Status status;
    {
      nb::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(EngineLock());
      status = engine_.Init(width, projections, options);
    }
    if (status.ok()) return;
    if (bad_argument) RaiseStatus(Raise::kValue, status);
    if (width > (1 << 29)) RaiseStatus(Raise::kValue, status);
    RaiseStatus(status.code == kEngineNoMemory ? Raise::kMemory : Raise::kRuntime, status);
  }

  ~PyEngine() {
    // Held by the interpreter here; whoever holds the engine lock does not
    // wait for the interpreter, so waiting for it is safe.
    std::lock_guard<std::mutex> lock(EngineLock());
    engine_.Term();
  }

  int width() const { return engine_.width(); }
  int projections() const { return engine_.projections(); }
  bool pending() const { return pending_; }
  bool open() const { return engine_.rows() != nullptr; }

  // Loads the sinogram (values strictly between -100 and 100; any other
  // counts as 0) and starts its slice run; offset in degrees.
  void Submit(const SinogramArray& sinogram, double dx, double axis, double offset_degrees) {
    const double offset = Radians(offset_degrees);
    Check(sinogram);
    if (!(std::isfinite(dx) && dx > 0.0))
      RaiseText(Raise::kValue, "pixel size must be a positive finite number");
    if (!(std::fabs(axis) <= kCentreLimit))
      RaiseText(Raise::kValue, "centre must be a finite number of samples, at most 1e6 either way");
    if (!std::isfinite(offset)) RaiseText(Raise::kValue, "offset must be a finite number");
    Status status;
    {
      nb::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(EngineLock());
      if (pending_) {
        status = FailErr(kEngineFailed, "slice run already under way.\n");
      } else {
        Load(sinogram.data());
        status = engine_.Begin(dx, axis, offset);
        pending_ = status.ok();
      }
    }
    if (!status.ok()) RaiseStatus(Kind(status), status);
  }

  // Waits for the slice run and returns its slice.
  SliceArray Collect() {
    Status status;
    double** f = nullptr;
    {
      nb::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(EngineLock());
      if (!pending_) {
        status = FailErr(kEngineFailed, "no slice run under way.\n");
      } else {
        pending_ = false;
        status = engine_.End(&f);
      }
    }
    if (!status.ok()) RaiseStatus(Kind(status), status);
    return SliceToArray(f, engine_.width());
  }

  void Close() {
    Status status;
    {
      nb::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(EngineLock());
      pending_ = false;
      status = engine_.Term();
    }
    if (!status.ok()) RaiseStatus(Raise::kRuntime, status);
  }

  // Seconds of each of runs slice runs of the engine itself on the rows it
  // holds (Engine::Run, nothing loaded or converted): what the Python calls
  // are measured against.
  std::vector<double> TimeRuns(int runs, double axis) {
    std::vector<double> seconds;
    Status status;
    {
      nb::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(EngineLock());
      if (pending_) status = FailErr(kEngineFailed, "slice run already under way.\n");
      for (int k = 0; k < runs && status.ok(); ++k) {
        double** f = nullptr;
        const auto start = std::chrono::steady_clock::now();
        status = engine_.Run(1.0, axis, 0.0, &f);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        seconds.push_back(took.count());
      }
    }
    if (!status.ok()) RaiseStatus(Kind(status), status);
    return seconds;
  }

 private:
  static Raise Kind(const Status& status) {
    return status.code == kEngineNoMemory ? Raise::kMemory : Raise::kRuntime;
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
#pragma omp parallel for schedule(static)
    for (int i = 0; i < M; ++i) {
      const double* in = sinogram + static_cast<size_t>(i) * N;
      double* row = p[i];
      for (int j = 0; j < N; ++j) {
        const double v = in[j];
        row[j] = v > -100.0 && v < 100.0 ? v : 0.0;
      }
    }
  }

  Engine engine_;
  bool pending_ = false;
};

}  // namespace

void BindEngine(nb::module_& m) {
  m.def("known_filters", &KnownFilters, "The filter names, comma-separated, the default first.");
  m.def("known_methods", &KnownMethods,
        "The back-projection names, comma-separated, the default first.");
  m.attr("DEVICE_FROM_ENVIRONMENT") = kDeviceFromEnvironment;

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
           nb::arg("axis"), nb::arg("offset_degrees"))
      .def("collect", &PyEngine::Collect)
      .def("close", &PyEngine::Close)
      .def("time_runs", &PyEngine::TimeRuns, nb::arg("runs"), nb::arg("axis"));
}
