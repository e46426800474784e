// Slice files for Python: a per-centimetre image stored as a 16-bit TIFF
// slice with its comment, as the scan programs store theirs, and a slice
// file read back to per-centimetre values through the map its comment
// records.
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bindings.h"
#include "numbers.h"
#include "raise_status.h"
#include "slice_image.h"
#include "slice_store.h"
#include "slice_read.h"
#include "tiff_store.h"

namespace {

using ImageArray = nb::ndarray<const double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using DoubleArray = nb::ndarray<nb::numpy, double, nb::ndim<2>>;

void NoNul(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    RaiseText(Raise::kValue, "file name contains a NUL character");
}

// Writes the image (per centimetre) to path; returns the comment written.
std::string WriteSlice(const std::string& path, const ImageArray& image, int projections,
                       double pixel_size, double centre, double TAM, double TASD) {
  NoNul(path);
  if (!PixelSizeStorable(pixel_size))
    RaiseText(Raise::kValue, "pixel size must be a finite number of micrometres from 0.001 on");
  if (!(std::fabs(centre) <= kCentreLimit))
    RaiseText(Raise::kValue, "centre must be a finite number of samples, at most 1e6 either way");
  const size_t height = image.shape(0), width = image.shape(1);
  // Nothing is written that the reader would refuse or read back wrongly.
  double minimum = 0, maximum = 0;
  Status checked;
  {
    nb::gil_scoped_release release;
    checked = CheckSliceImage(image.data(), width, height);
    if (checked.ok()) {
      SliceRange(image.data(), static_cast<long>(width * height), &minimum, &maximum);
      checked = CheckSliceMap(minimum, maximum);
    }
  }
  if (!checked.ok()) RaiseStatus(checked);
  SliceRecord record;
  record.projections = projections;
  record.pixel_size = static_cast<float>(pixel_size);
  record.centre = static_cast<float>(centre);
  record.total_mean = TAM;
  record.total_spread = TASD;
  SliceStore store;
  Status status;
  {
    nb::gil_scoped_release release;
    SliceExtremes extremes;
    status = store.Take(image.data(), static_cast<int>(width), static_cast<int>(height), &extremes);
    if (status.ok()) status = store.Store(path, record, extremes);
  }
  if (!status.ok()) RaiseStatus(status);
  const std::string comment_text = store.comment();
  return comment_text;
}

// Reads path back: (height x width values per centimetre, then the
// comment's projections, pixel size, factor, low, centre, TAM and TASD).
using SliceRead = std::tuple<DoubleArray, int, double, double, double, double, double, double>;
SliceRead ReadSlice(const std::string& path) {
  NoNul(path);
  SliceTiff tiff;
  SliceCommentFields fields;
  auto* values = new std::vector<double>();
  nb::capsule owner(values, [](void* p) noexcept { delete static_cast<std::vector<double>*>(p); });
  Status status;
  {
    nb::gil_scoped_release release;
    status = ReadSliceTiff(path, &tiff);
    if (status.ok()) {
      status = ParseSliceComment(tiff.comment, &fields);
      if (!status.ok()) AddErr(&status, "%s : not a slice file of this suite.\n", path.c_str());
    }
    if (status.ok()) {
      try {
        values->resize(tiff.plane.size());
      } catch (const std::bad_alloc&) {
        status = FailErr(Failure::kNoMemory, 2, "memory allocation error.\n");
      }
    }
    if (status.ok())
      UnmapSlice(tiff.plane.data(), static_cast<long>(tiff.plane.size()), fields.low,
                 fields.factor, values->data());
  }
  if (!status.ok()) RaiseStatus(status);
  const size_t height = static_cast<size_t>(tiff.height), width = static_cast<size_t>(tiff.width);
  return {DoubleArray(values->data(), {height, width}, owner),
          fields.M,
          fields.pixel_size,
          fields.factor,
          fields.low,
          fields.centre,
          fields.TAM,
          fields.TASD};
}

}  // namespace

void BindSlice(nb::module_& m) {
  m.def("write_slice", &WriteSlice, nb::arg("path"), nb::arg("image").noconvert(),
        nb::arg("projections"), nb::arg("pixel_size"), nb::arg("centre"), nb::arg("tam"),
        nb::arg("tasd"));
  m.def("read_slice", &ReadSlice, nb::arg("path"));
}
