// Single-material phase retrieval for Python: a stack of corrected
// projections (intensities I/I0) filtered into mu x thickness, one projection
// at a time, without the interpreter's lock.
#include <nanobind/ndarray.h>

#include "bindings.h"
#include "paganin.h"
#include "raise_status.h"

namespace {

using Projections = nb::ndarray<const float, nb::ndim<3>, nb::c_contig, nb::device::cpu>;
using Result = nb::ndarray<float, nb::ndim<3>, nb::c_contig, nb::device::cpu>;

// Filters every projection of in into out (same shape; may be the same
// array). ValueError for settings that are not finite numbers above 0 or an
// intensity that is not a positive finite ratio (naming the projection).
void RetrievePhases(Projections in, Result out, double delta_beta, double energy_kev,
                    double distance_m, double pixel_size_um) {
  if (in.shape(0) != out.shape(0) || in.shape(1) != out.shape(1) || in.shape(2) != out.shape(2))
    throw nb::value_error("out must have the projections' shape");
  const PaganinSettings settings{delta_beta, energy_kev, distance_m, pixel_size_um};
  Status status = CheckPaganinSettings(settings);
  if (!status.ok()) RaiseStatus(Raise::kValue, status);
  const long rows = static_cast<long>(in.shape(1));
  const int width = static_cast<int>(in.shape(2));
  const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(width);
  size_t failed = 0;
  {
    nb::gil_scoped_release unlocked;
    for (size_t k = 0; k < in.shape(0) && status.ok(); ++k) {
      status = RetrievePhase(settings, in.data() + k * count, rows, width, out.data() + k * count);
      failed = k;
    }
  }
  if (!status.ok()) {
    RaiseText(Raise::kValue, "projection " + std::to_string(failed) + ": " + StatusText(status));
  }
}

}  // namespace

void BindPhase(nb::module_& m) {
  m.def("retrieve_phase", &RetrievePhases, nb::arg("projections"), nb::arg("out"),
        nb::arg("delta_beta"), nb::arg("energy"), nb::arg("distance"), nb::arg("pixel_size"),
        "Phase retrieval of M x H x N float32 intensities into out (mu x thickness).");
  m.def("delta_beta_from_alpha", &DeltaBetaFromAlpha, nb::arg("alpha"),
        "delta / beta from alpha = 1 / (4 pi^2 delta/beta).");
}
