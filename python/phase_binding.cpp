// Single-material phase retrieval for Python: a stack of corrected
// projections (intensities I/I0) filtered into mu x thickness, planned once
// for their size and filtered in parallel, without the interpreter's lock.
#include <nanobind/ndarray.h>

#include <cstdint>

#include "bindings.h"
#include "paganin.h"
#include "raise_status.h"

namespace {

using Projections = nb::ndarray<const float, nb::ndim<3>, nb::c_contig, nb::device::cpu>;
using Result = nb::ndarray<float, nb::ndim<3>, nb::c_contig, nb::device::cpu>;

// Filters every projection of in into out (same shape; may be the same
// array, not otherwise overlapping it). ValueError for settings that are not
// finite numbers above 0, a size the filter cannot take, an out that
// overlaps in elsewhere, or an intensity that is not a positive finite ratio
// (naming the projection); MemoryError without memory.
void RetrievePhases(Projections in, Result out, double delta_beta, double energy_kev,
                    double distance_m, double pixel_size_um) {
  if (in.shape(0) != out.shape(0) || in.shape(1) != out.shape(1) || in.shape(2) != out.shape(2))
    throw nb::value_error("out must have the projections' shape");
  for (size_t axis = 1; axis < 3; ++axis)
    if (in.shape(axis) > static_cast<size_t>(kMaxProjectionSide))
      RaiseText(Raise::kValue, "projections of " + std::to_string(in.shape(1)) + " x " +
                                   std::to_string(in.shape(2)) + " samples are too large (at most " +
                                   std::to_string(kMaxProjectionSide) + " a side)");
  const size_t count = in.shape(0);
  const size_t bytes = in.size() * sizeof(float);
  const auto first = reinterpret_cast<std::uintptr_t>(in.data());
  const auto into = reinterpret_cast<std::uintptr_t>(out.data());
  if (into != first && into < first + bytes && first < into + bytes)
    RaiseText(Raise::kValue, "out overlaps the projections without being them");
  const PaganinSettings settings{delta_beta, energy_kev, distance_m, pixel_size_um};
  Status status;
  {
    nb::gil_scoped_release unlocked;
    status = RetrievePhaseStack(settings, in.data(), static_cast<long>(count),
                                static_cast<long>(in.shape(1)), static_cast<long>(in.shape(2)),
                                out.data());
  }
  // The projections are the caller's own array: an intensity the filter
  // cannot take is a bad argument here (ValueError), through the table.
  if (status.kind == Failure::kBadInput) status.kind = Failure::kBadArgument;
  if (!status.ok()) RaiseStatus(status);
}

}  // namespace

void BindPhase(nb::module_& m) {
  m.def("retrieve_phase", &RetrievePhases, nb::arg("projections"), nb::arg("out"),
        nb::arg("delta_beta"), nb::arg("energy"), nb::arg("distance"), nb::arg("pixel_size"),
        "Phase retrieval of M x H x N float32 intensities into out (mu x thickness).");
  m.def("delta_beta_from_alpha", &DeltaBetaFromAlpha, nb::arg("alpha"),
        "delta / beta from alpha = 1 / (4 pi^2 delta/beta).");
}
