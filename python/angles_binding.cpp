// Projection angles for Python: the rotation-centre search on any sinogram,
// with its angles. The interpreter lock is let go while it searches.
#include <nanobind/ndarray.h>
#include <nanobind/stl/vector.h>

#include <vector>

#include "bindings.h"
#include "raise_status.h"
#include "sinogram_centre.h"

namespace {

using SinogramArray = nb::ndarray<const double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;

// The centre in samples of an M x N sinogram whose projections lie at the
// given angles (degrees; none: the uniform half-turn). A refused search
// raises ValueError with the search's message.
double FindCentre(const SinogramArray& sinogram, const std::vector<double>& degrees) {
  const size_t M = sinogram.shape(0), N = sinogram.shape(1);
  if (M > 2147483647u || N > 2147483647u)
    RaiseText(Raise::kValue, "sinogram too large for the centre search");
  double centre = 0.0;
  Status status;
  {
    nb::gil_scoped_release release;
    status = FindSinogramCentre(sinogram.data(), static_cast<int>(M), static_cast<int>(N), degrees,
                                &centre);
  }
  if (!status.ok()) RaiseStatus(status);
  return centre;
}

}  // namespace

void BindAngles(nb::module_& m) {
  m.def("find_centre", &FindCentre, nb::arg("sinogram").noconvert(), nb::arg("degrees"),
        "The rotation centre of a sinogram (float64, C order) at the given angles in degrees "
        "(empty: the uniform half-turn).");
}
