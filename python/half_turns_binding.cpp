// Offset-axis full turns for Python: the overlap search and the stitching of
// the two half turns (scan/half_turns.h). The interpreter lock is let go while
// they work.
#include <nanobind/ndarray.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <tuple>
#include <vector>

#include "bindings.h"
#include "half_turns.h"
#include "raise_status.h"

namespace {

using SinogramArray = nb::ndarray<const double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using OutArray = nb::ndarray<nb::numpy, double, nb::ndim<2>>;

void CheckShape(const SinogramArray& sinogram, const std::vector<double>& degrees) {
  if (sinogram.shape(0) > 2147483647u || sinogram.shape(1) > 2147483647u)
    RaiseText(Raise::kValue, "sinogram too large");
  if (degrees.size() != sinogram.shape(0))
    RaiseText(Raise::kValue, "one angle a projection is needed");
}

// A failure of the half turns' functions on arrays the caller passed: what
// they call bad input (angles that are not a full turn, too few samples) is
// a bad argument here, raised through the package's table.
[[noreturn]] void RaiseForArguments(Status status) {
  if (status.kind == Failure::kBadInput) status.kind = Failure::kBadArgument;
  RaiseStatus(status);
}

// (side, overlap, centre): side +1 with the axis right of the middle, -1 left.
std::tuple<int, double, double> FindOverlap(const SinogramArray& sinogram,
                                            const std::vector<double>& degrees) {
  CheckShape(sinogram, degrees);
  HalfTurnPairs pairs;
  HalfTurnOverlap found;
  Status status = PairHalfTurns(degrees, &pairs);
  if (status.ok()) {
    nb::gil_scoped_release release;
    status = FindHalfTurnOverlap(sinogram.data(), static_cast<int>(sinogram.shape(0)),
                                 static_cast<int>(sinogram.shape(1)), pairs, &found);
  }
  if (!status.ok()) RaiseForArguments(status);
  return {found.side, found.overlap, found.centre};
}

// (stitched sinogram, its centre, its angles in degrees).
std::tuple<OutArray, double, std::vector<double>> Stitch(const SinogramArray& sinogram,
                                                         double centre,
                                                         const std::vector<double>& degrees) {
  CheckShape(sinogram, degrees);
  HalfTurnPairs pairs;
  StitchedSpan span;
  Status status = PairHalfTurns(degrees, &pairs);
  const int N = static_cast<int>(sinogram.shape(1));
  if (status.ok()) status = StitchedSpanFor(N, centre, centre, &span);
  if (!status.ok()) RaiseForArguments(status);
  const size_t rows = pairs.first.size();
  double* values = new double[rows * static_cast<size_t>(span.width)];
  nb::capsule owner(values, [](void* p) noexcept { delete[] static_cast<double*>(p); });
  {
    nb::gil_scoped_release release;
    StitchHalfTurns(sinogram.data(), N, centre, pairs, span, values);
  }
  OutArray out(values, {rows, static_cast<size_t>(span.width)}, owner);
  return {out, centre - static_cast<double>(span.x0), pairs.degrees};
}

}  // namespace

void BindHalfTurns(nb::module_& m) {
  m.def("find_overlap", &FindOverlap, nb::arg("sinogram").noconvert(), nb::arg("degrees"),
        "Side, overlap and centre of an offset-axis full turn (float64, C order).");
  m.def("stitch_half_turns", &Stitch, nb::arg("sinogram").noconvert(), nb::arg("centre"),
        nb::arg("degrees"),
        "The two half turns of a full turn stitched: (sinogram, centre, angles in degrees).");
}
