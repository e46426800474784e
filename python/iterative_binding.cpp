// The projector pair and the iterative reconstructions for Python: the
// forward projection and the unfiltered back-projection of float32 arrays,
// and one slice by SIRT, CGLS or total variation. The interpreter lock is let
// go while they work; Ctrl-C stops a reconstruction between iterations.
#include <nanobind/ndarray.h>
#include <nanobind/stl/function.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "engine.h"
#include "interruptible.h"
#include "numbers.h"
#include "projector.h"
#include "raise_status.h"
#include "slice.h"

namespace {

using FloatArray = nb::ndarray<const float, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using SinogramArray = nb::ndarray<const double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using OutArray = nb::ndarray<float, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using ImageArray = nb::ndarray<nb::numpy, float, nb::ndim<2>>;
using Progress = std::function<void(int, int, double)>;

// A new float32 rows x cols array.
std::pair<float*, ImageArray> NewArray(size_t rows, size_t cols) {
  // The nothrow form lets a failed allocation become a Python MemoryError through RaiseText, not
  // an escaping std::bad_alloc.
  float* data = new (std::nothrow) float[rows * cols];
  if (data == nullptr) RaiseText(Raise::kMemory, "memory allocation error.");
  // The capsule gives the buffer to the NumPy array, which frees it when the last reference goes.
  // The raw pointer is also returned so the projector can write into it before it is handed over.
  nb::capsule owner(data, [](void* p) noexcept { delete[] static_cast<float*>(p); });
  return {data, ImageArray(data, {rows, cols}, owner)};
}

int Size(size_t n, const char* what) {
  // Rejects 0 and anything above kEngineMaxWidth, so the cast to int stays in range. An empty
  // angle list in project raises "angles of 0 values".
  if (n < 1 || n > static_cast<size_t>(kEngineMaxWidth))
    RaiseText(Raise::kValue, std::string(what) + " of " + std::to_string(n) + " values");
  return static_cast<int>(n);
}

BackProjection Method(const std::string& name) {
  BackProjection method;
  const Status status = ParseBackProjection(name, &method);
  if (!status.ok()) RaiseStatus(status);
  return method;
}

// The method name is parsed before the lock is let go, because Method may raise a Python exception
// and raising needs the interpreter lock.
void SetUp(Projector* projector, int N, int M, const std::vector<double>& radians, double centre,
           const std::string& method) {
  ProjectorGeometry geometry;
  geometry.width = N;
  geometry.projections = M;
  geometry.angles = radians;
  geometry.centre = centre;
  const BackProjection chosen = Method(method);
  Status status;
  {
    nb::gil_scoped_release release;
    status = projector->Init(geometry, chosen);
  }
  if (!status.ok()) RaiseStatus(status);
}

// The M x N forward projection of an N x N image.
ImageArray Project(const FloatArray& image, const std::vector<double>& radians, double centre,
                   const std::string& method) {
  // N comes from the rows and must equal the columns. M is the number of angles, so the output is
  // M x N.
  const int N = Size(image.shape(0), "image rows");
  if (image.shape(1) != image.shape(0))
    RaiseText(Raise::kValue, "image of " + std::to_string(image.shape(0)) + " x " +
                                 std::to_string(image.shape(1)) + " pixels is not square");
  const int M = Size(radians.size(), "angles");
  Projector projector;
  SetUp(&projector, N, M, radians, centre, method);
  auto out = NewArray(M, N);
  Status status;
  {
    nb::gil_scoped_release release;
    status = projector.Forward(image.data(), out.first);
  }
  if (!status.ok()) RaiseStatus(status);
  return out.second;
}

// The N x N unfiltered back-projection of an M x N sinogram.
ImageArray Backproject(const FloatArray& sinogram, const std::vector<double>& radians,
                       double centre, const std::string& method) {
  const int M = Size(sinogram.shape(0), "sinogram rows");
  const int N = Size(sinogram.shape(1), "sinogram columns");
  // An empty angle list passes here, for the default angles the binding's docstring gives (m pi /
  // M). Any other count must match the sinogram rows.
  if (!radians.empty() && radians.size() != static_cast<size_t>(M))
    RaiseText(Raise::kValue, std::to_string(radians.size()) + " angles given for " +
                                 std::to_string(M) + " projections");
  Projector projector;
  SetUp(&projector, N, M, radians, centre, method);
  auto out = NewArray(N, N);
  Status status;
  {
    nb::gil_scoped_release release;
    status = projector.Back(sinogram.data(), out.first);
  }
  if (!status.ok()) RaiseStatus(status);
  return out.second;
}

// One slice by an iterative algorithm ("NAME[:settings]") into out (N x N),
// per sample, or per centimetre for a pixel size of micrometres (above 0).
// progress, when given, is called after each iteration with the iteration,
// the most iterations and the relative data residual; an exception it raises
// stops the run and is raised here.
void ReconstructIterativeInto(const SinogramArray& sinogram, double centre, double offset_degrees,
                              const std::vector<double>& radians, const std::string& filter,
                              const std::string& method, const std::string& algorithm,
                              double micrometres, OutArray out, const Progress& progress) {
  const int M = Size(sinogram.shape(0), "sinogram rows");
  const int N = Size(sinogram.shape(1), "sinogram columns");
  // The result is written in place into the caller's array, so its shape is checked up front
  // rather than a new array being made.
  if (out.shape(0) != static_cast<size_t>(N) || out.shape(1) != static_cast<size_t>(N))
    RaiseText(Raise::kValue, "out of " + std::to_string(out.shape(0)) + " x " +
                                 std::to_string(out.shape(1)) + " values, not " +
                                 std::to_string(N) + " x " + std::to_string(N));
  // A pixel size of 0 keeps values per detector sample; only values above 0 trigger the rescaling
  // below.
  if (!(std::isfinite(micrometres) && micrometres >= 0.0))
    RaiseText(Raise::kValue, "pixel size must be a finite number of micrometres");
  IterativeSliceSetup setup;
  setup.width = N;
  setup.projections = M;
  setup.centre = centre;
  setup.offset = Radians(offset_degrees);
  setup.engine.angles = radians;
  setup.engine.device = 0;
  Status status = ParseFilter(filter, &setup.engine.filter);
  if (status.ok()) status = ParseBackProjection(method, &setup.engine.method);
  SolveOptions options;
  if (status.ok()) status = ParseAlgorithm(algorithm, &options.settings);
  if (!status.ok()) RaiseStatus(status);
  // The fbp check comes after Resolved, so the algorithm is judged as resolved, not as written.
  options.settings = Resolved(options.settings);
  if (options.settings.algorithm == Algorithm::kFbp)
    RaiseText(Raise::kValue, "fbp is not an iterative algorithm");

  // One flag serves the solver's stop, the engine's cancel and Interruptible's Ctrl-C, so either a
  // signal or a raising callback halts the run.
  std::atomic<bool> stop{false};
  options.stop = &stop;
  setup.engine.cancel = &stop;
  // The callback runs on the worker thread inside the solver. Its exception is therefore kept here
  // and rethrown on the interpreter's thread after the run, instead of being thrown through the
  // engine.
  std::unique_ptr<nb::python_error> raised;
  if (progress) {
    options.progress = [&](const IterationReport& r) {
      // The worker thread holds no interpreter lock, so it takes it before calling into Python.
      // Interruptible lets the lock go while waiting, so this can get it.
      nb::gil_scoped_acquire acquire;
      try {
        progress(r.iteration, r.iterations, r.residual);
      } catch (nb::python_error& e) {
        raised.reset(new nb::python_error(std::move(e)));
        stop.store(true);
      }
    };
  }
  // Row m of the C-ordered sinogram starts m*N values in. For N = 512, row 2 starts at offset
  // 1024.
  std::vector<const double*> rows(M);
  for (int m = 0; m < M; ++m) rows[m] = sinogram.data() + static_cast<size_t>(m) * N;
  float* image = out.data();
  status = Interruptible(&stop, [&] {
    Status s = ReconstructIterative(setup, rows.data(), nullptr, options, image);
    // The scaling runs only on success: 10000 / micrometres converts per sample to per centimetre.
    // With a 2 µm pixel, 0.001 per sample becomes 0.001 * 5000 = 5 per cm.
    if (s.ok() && micrometres > 0.0) {
      const size_t n = static_cast<size_t>(N) * N;
      for (size_t i = 0; i < n; ++i)
        image[i] = static_cast<float>(image[i] * 10000.0 / micrometres);
    }
    return s;
  });
  // The callback's own exception is checked before the status, so the caller sees what progress
  // raised rather than the engine's cancelled status.
  if (raised) {
    nb::python_error e = std::move(*raised);
    throw e;
  }
  if (!status.ok()) RaiseStatus(status);
}

}  // namespace

void BindIterative(nb::module_& m) {
  m.def("known_algorithms", &AlgorithmNames, "The reconstruction algorithms, fbp first.");
  m.def("project", &Project, nb::arg("image").noconvert(), nb::arg("radians"), nb::arg("centre"),
        nb::arg("method"),
        "The forward projection (float32 M x N) of a square float32 image at the given angles.");
  m.def("backproject", &Backproject, nb::arg("sinogram").noconvert(), nb::arg("radians"),
        nb::arg("centre"), nb::arg("method"),
        "The unfiltered back-projection (float32 N x N) of a float32 M x N sinogram "
        "(angles empty: m pi / M).");
  // noconvert on out means a float32 C-ordered array is required and never copied, so the result
  // lands in the caller's array. none() lets progress be None, giving an empty std::function.
  m.def("reconstruct_iterative", &ReconstructIterativeInto, nb::arg("sinogram").noconvert(),
        nb::arg("centre"), nb::arg("offset_degrees"), nb::arg("radians"), nb::arg("filter"),
        nb::arg("method"), nb::arg("algorithm"), nb::arg("micrometres"),
        nb::arg("out").noconvert(), nb::arg("progress").none(),
        "One slice by an iterative algorithm ('NAME[:settings]') into out.");
}
