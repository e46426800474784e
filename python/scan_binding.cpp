// A scan folder for Python: its size, a layer's sinogram, the centre search
// and a whole slice made the way slicerec makes it. The interpreter lock is
// let go while frames are read and while the engine works.
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <cmath>
#include <cstddef>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bindings.h"
#include "cbp.h"
#include "center.h"
#include "numbers.h"
#include "raise_status.h"
#include "paganin.h"
#include "phase_setting.h"
#include "scan.h"
#include "scan_source.h"
#include "sinogram.h"
#include "sinogram_load.h"
#include "slice_image.h"

namespace {

using DoubleArray = nb::ndarray<nb::numpy, double, nb::ndim<2>>;

// A rows x cols array that takes over values.
DoubleArray TakeArray(std::vector<double>&& values, size_t rows, size_t cols) {
  // The vector is moved to the heap so that its buffer outlives this call. The returned array
  // views that buffer, and the capsule deletes the vector when the array is released.
  auto* held = new std::vector<double>(std::move(values));
  nb::capsule owner(held, [](void* p) noexcept { delete static_cast<std::vector<double>*>(p); });
  return DoubleArray(held->data(), {rows, cols}, owner);
}

// What a layer's slice is made from and what it came to.
struct LayerSlice {
  Sinogram sinogram;
  // The centre the slice is made with: the caller's, or the one found when search_centre is set.
  float centre = 0.0f;
  std::vector<double> scaled;  // N x N, per centimetre
  // The range ScaleSlice finds in the scaled slice.
  double minimum = 0.0, maximum = 0.0;
};

}  // namespace

// A delta_beta that is not above 0, NaN included, means no phase retrieval and gives a null stage.
// Otherwise the request is completed with the pixel size and built into a Paganin stage. If either
// step fails, the status's exception is raised here, with the lock held.
std::shared_ptr<ProjectionStage> ScanPhaseStage(double delta_beta, double energy_kev,
                                                double distance_m, double pixel_size_um) {
  if (!(delta_beta > 0.0)) return nullptr;
  PhaseRequest request;
  request.delta_beta = delta_beta;
  request.energy_kev = energy_kev;
  request.distance_m = distance_m;
  PaganinSettings settings;
  Status status = CompletePhaseSettings(request, 0.0, 0.0, pixel_size_um,
                                        "(a scan folder has no place for them)", &settings);
  std::unique_ptr<ProjectionStage> stage;
  if (status.ok()) status = MakePaganinStage(settings, &stage);
  if (!status.ok()) RaiseStatus(status);
  return std::shared_ptr<ProjectionStage>(std::move(stage));
}

Scan OpenScanFolder(const std::string& folder) {
  // A Python str can carry a NUL character inside it, so such names are refused before the folder
  // is touched.
  if (folder.find('\0') != std::string::npos)
    RaiseText(Raise::kValue, "folder name contains a NUL character");
  Scan scan(folder);
  Status log, dark;
  {
    // Both reads go to disk, so they run without the lock. The dark header is read only after the
    // log was read, so at most one of the two statuses fails.
    nb::gil_scoped_release release;
    log = scan.ReadLog();
    if (log.ok()) dark = scan.ReadDarkHeader();
  }
  // The programs' words for a scan that cannot be opened.
  if (!log.ok()) {
    AddErr(&log, "canot read 'output.log' ! (%d)\n", log.code);
    RaiseStatus(log);
  }
  if (!dark.ok()) {
    AddErr(&dark, "something wrong in dark file (%d)\n", dark.code);
    RaiseStatus(dark);
  }
  return scan;
}

namespace {

// Holds one opened Scan. Each method checks its layer with the lock held, then works with the lock
// released. It raises only after the lock is taken back, because RaiseStatus needs the lock.
class PyScan {
 public:
  explicit PyScan(const std::string& folder) : scan_(OpenScanFolder(folder)) {}

  const std::string& folder() const { return scan_.folder(); }
  int width() const { return scan_.width(); }
  int height() const { return scan_.height(); }
  int projections() const { return scan_.projections(); }
  std::string FrameName(int frame) const { return scan_.FrameName(frame); }

  // The layer's sinogram: (M x N values, TAM, TASD, black frame numbers).
  std::tuple<DoubleArray, double, double, std::vector<int>> BuildLayerSinogram(long layer) const {
    CheckLayer(layer);
    Sinogram sinogram;
    Status status;
    {
      nb::gil_scoped_release release;
      status = BuildSinogram(scan_, layer, &sinogram);
    }
    if (!status.ok()) RaiseStatus(status);
    // M is the number of projections (rows) and N the number of samples (columns). TakeArray hands
    // the sinogram's moved buffer to NumPy.
    const size_t M = static_cast<size_t>(sinogram.M), N = static_cast<size_t>(sinogram.N);
    return {TakeArray(std::move(sinogram.values), M, N), sinogram.stats.total_mean, sinogram.stats.total_spread,
            sinogram.stats.black_frames};
  }

  float FindLayerCentre(long layer, bool refine) const {
    CheckLayer(layer);
    // The returned centre is used only when FindCentre succeeded; on failure the exception is
    // raised instead.
    float centre = -1.0f;
    Status status;
    {
      nb::gil_scoped_release release;
      status = FindCentre(scan_, layer, &centre,
                          refine ? CentreMethod::kRefined : CentreMethod::kHalfSample);
    }
    if (!status.ok()) RaiseStatus(status);
    return centre;
  }

  // The slice of layer as slicerec stores it before the 16-bit map: per
  // centimetre, pixel size in micrometres, centre and pixel size in single
  // precision, the offset in degrees; search_centre finds the centre first.
  // Returns (N x N values, centre, TAM, TASD, black frame numbers).
  std::tuple<DoubleArray, float, double, double, std::vector<int>> Slice(
      long layer, bool search_centre, double centre, double pixel_size, double offset,
      double phase_delta_beta, double phase_energy, double phase_distance) const {
    CheckLayer(layer);
    // The negated comparison also refuses NaN, since every comparison with NaN is false. With
    // search_centre set, the given centre is not checked, because MakeSlice replaces it.
    if (!search_centre && !(std::fabs(centre) <= kCentreLimit))
      RaiseText(Raise::kValue, "centre must be a finite number of samples, at most 1e6 either way");
    if (!PixelSizeStorable(pixel_size))
      RaiseText(Raise::kValue, "pixel size must be a finite number of micrometres from 0.001 on");
    if (!std::isfinite(offset)) RaiseText(Raise::kValue, "offset must be a finite number");
    // Phase retrieval with the pixel size slicerec hands it (single precision).
    const std::shared_ptr<ProjectionStage> phase =
        ScanPhaseStage(phase_delta_beta, phase_energy, phase_distance,
                       static_cast<double>(static_cast<float>(pixel_size)));
    LayerSlice out;
    out.centre = static_cast<float>(centre);
    Raise kind = Raise::kOs;
    Status status;
    {
      nb::gil_scoped_release release;
      status = MakeSlice(layer, search_centre, static_cast<float>(pixel_size), Radians(offset),
                         phase, &out, &kind);
    }
    if (!status.ok()) RaiseStatus(status);
    const size_t N = static_cast<size_t>(out.sinogram.N);
    return {TakeArray(std::move(out.scaled), N, N), out.centre, out.sinogram.stats.total_mean,
            out.sinogram.stats.total_spread, out.sinogram.stats.black_frames};
  }

 private:
  void CheckLayer(long layer) const {
    if (layer < 0 || layer >= scan_.height())
      RaiseText(Raise::kValue, "layer " + std::to_string(layer) + " is not a row of the scan (0 to " +
                                   std::to_string(scan_.height() - 1) + ")");
  }

  // Runs without the lock, so it only returns statuses and never raises. It builds the sinogram,
  // through the phase stage when there is one. It replaces out->centre when search_centre is set,
  // back-projects with a fresh engine, and scales the result into out->scaled.
  Status MakeSlice(long layer, bool search_centre, float pixel_size, double offset,
                   const std::shared_ptr<ProjectionStage>& phase, LayerSlice* out,
                   Raise* kind) const {
    *kind = Raise::kOs;
    Status status = phase ? PhaseSinogram(layer, phase, &out->sinogram)
                          : BuildSinogram(scan_, layer, &out->sinogram);
    if (!status.ok()) return status;
    if (search_centre) {
      status = FindCentre(scan_, layer, &out->centre);
      if (!status.ok()) return status;
    }
    const int N = out->sinogram.N, M = out->sinogram.M;
    // With no projections the engine would have nothing to back-project, so this is refused as bad
    // input naming the folder.
    if (M < 1) return FailErr(Failure::kBadInput, 1, "%s: the scan log lists no projections\n", folder().c_str());
    // Holds N x N values. For example, N = 2048 gives 4,194,304 doubles, which is 32 MiB.
    out->scaled.resize(static_cast<size_t>(N) * N);
    Engine engine;
    status = engine.Init(N, M);
    if (!status.ok()) {
      *kind = RaiseFor(status);
      return status;
    }
    LoadSinogram(engine.rows(), out->sinogram.values.data(), M, N);
    double** f = nullptr;
    // Run back-projects the rows loaded above with the centre and the offset in radians. It sets f
    // to the slice rows that ScaleSlice reads.
    status = engine.Run(1.0, static_cast<double>(out->centre), offset, &f);
    if (status.ok()) {
      ScaleSlice(f, N, pixel_size, out->scaled.data(), &out->minimum, &out->maximum);
      // Term is called only after a successful Run. Its own failure is returned like Run's.
      status = engine.Term();
    }
    if (!status.ok()) *kind = RaiseFor(status);
    return status;
  }

  // The layer's sinogram through phase retrieval, as slicerec makes it.
  Status PhaseSinogram(long layer, const std::shared_ptr<ProjectionStage>& phase,
                       Sinogram* sinogram) const {
    // A ScanFolderSource reads the layer with the phase stage applied, in blocks of
    // kDefaultBlockBytes, up to this layer. Its fields are then moved into the same Sinogram shape
    // that BuildSinogram fills, so MakeSlice treats both paths alike.
    ScanFolderSource source(scan_);
    Status status = source.UseProjectionStage(phase, kDefaultBlockBytes, layer);
    LayerSinogram read;
    if (status.ok()) status = source.Read(layer, &read);
    if (!status.ok()) return status;
    sinogram->M = read.projections;
    sinogram->N = read.width;
    sinogram->values = std::move(read.values);
    sinogram->stats.total_mean = read.total_mean;
    sinogram->stats.total_spread = read.total_spread;
    sinogram->stats.black_frames = std::move(read.black_frames);
    return Status();
  }

  Scan scan_;
};

}  // namespace

// find_centre refines by default. The phase settings default to 0, which ScanPhaseStage reads as
// no phase retrieval.
void BindScan(nb::module_& m) {
  nb::class_<PyScan>(m, "ScanFolder", "A scan folder (see cbp.Scan).")
      .def(nb::init<const std::string&>(), nb::arg("folder"))
      .def_prop_ro("folder", &PyScan::folder)
      .def_prop_ro("width", &PyScan::width)
      .def_prop_ro("height", &PyScan::height)
      .def_prop_ro("projections", &PyScan::projections)
      .def("frame_name", &PyScan::FrameName, nb::arg("frame"))
      .def("sinogram", &PyScan::BuildLayerSinogram, nb::arg("layer"))
      .def("find_centre", &PyScan::FindLayerCentre, nb::arg("layer"), nb::arg("refine") = true)
      .def("slice", &PyScan::Slice, nb::arg("layer"), nb::arg("search_centre"), nb::arg("centre"),
           nb::arg("pixel_size"), nb::arg("offset"), nb::arg("phase_delta_beta") = 0.0,
           nb::arg("phase_energy") = 0.0, nb::arg("phase_distance") = 0.0);
}
