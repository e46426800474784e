// The sinogram stages for Python: stripe (ring) removal by a setting text
// ("<method>[:name=value,...]", as CBP_RINGS takes it) and zinger removal by
// a threshold, each on a copy of the caller's sinogram.
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "raise_status.h"
#include "stage_numbers.h"
#include "stage_settings.h"

namespace {

using SinogramArray = nb::ndarray<const double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using DoubleArray = nb::ndarray<nb::numpy, double, nb::ndim<2>>;

// Runs the stage on a copy of the sinogram and hands the copy to Python.
DoubleArray ApplyStage(SinogramStage* stage, const SinogramArray& sinogram) {
  const size_t projections = sinogram.shape(0), width = sinogram.shape(1);
  if (projections < 1 || width < 1 || projections > 1u << 30 || width > 1u << 30)
    RaiseText(Raise::kValue, "sinogram of " + std::to_string(projections) + " x " +
                                 std::to_string(width) + " values cannot be filtered");
  auto* layer = new LayerSinogram();
  nb::capsule owner(layer, [](void* p) noexcept { delete static_cast<LayerSinogram*>(p); });
  layer->projections = static_cast<int>(projections);
  layer->width = static_cast<int>(width);
  Status status;
  {
    nb::gil_scoped_release release;
    try {
      layer->values.assign(sinogram.data(), sinogram.data() + projections * width);
      status = stage->Apply(layer);
    } catch (const std::bad_alloc&) {
      status = FailErr(2, "memory allocation error.\n");
    }
  }
  if (!status.ok()) RaiseStatus(status.code == 2 ? Raise::kMemory : Raise::kValue, status);
  return DoubleArray(layer->values.data(), {projections, width}, owner);
}

DoubleArray RemoveStripes(const SinogramArray& sinogram, const std::string& setting) {
  std::unique_ptr<SinogramStage> stage;
  const Status status = ParseRingsSetting(setting, &stage);
  if (!status.ok()) RaiseStatus(Raise::kValue, status);
  return ApplyStage(stage.get(), sinogram);
}

DoubleArray RemoveZingers(const SinogramArray& sinogram, double threshold) {
  std::unique_ptr<SinogramStage> stage;
  const Status status = ParseZingersSetting(ShortestText(threshold), &stage);
  if (!status.ok()) RaiseStatus(Raise::kValue, status);
  return ApplyStage(stage.get(), sinogram);
}

std::string DescribeStripes(const std::string& setting) {
  std::unique_ptr<SinogramStage> stage;
  const Status status = ParseRingsSetting(setting, &stage);
  if (!status.ok()) RaiseStatus(Raise::kValue, status);
  return stage->Describe();
}

}  // namespace

void BindStages(nb::module_& m) {
  m.def("remove_stripes", &RemoveStripes, nb::arg("sinogram"), nb::arg("setting"),
        "Stripe removal on a copy of an M x N float64 sinogram; setting as CBP_RINGS.");
  m.def("remove_zingers", &RemoveZingers, nb::arg("sinogram"), nb::arg("threshold"),
        "Zinger removal on a copy of an M x N float64 sinogram.");
  m.def("describe_stripes", &DescribeStripes, nb::arg("setting"),
        "The record a stripe setting leaves in slices (\"rings=...\").");
  m.def("known_ring_methods", &KnownRingMethods, "The stripe removal methods, comma-separated.");
}
