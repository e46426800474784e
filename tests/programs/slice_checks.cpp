/*
 * Reads reconstructed slices back and scores them against the phantom. Slices come either from
 * 16-bit TIFFs through libtiff or from raw files of doubles. ReadTiffSlice splits the TIFF's
 * ImageDescription into fields, and SliceValues needs at least eight of them to turn pixels back
 * into values. InteriorError and WholeError share one comparison with the phantom's exact plane.
 * Problems are reported with EXPECT, so the test goes on with an empty slice or an infinite error,
 * which then fails the caller's checks.
 */
#include "slice_checks.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "test_support.h"

TiffSlice ReadTiffSlice(const std::string& path) {
  TiffSlice slice;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr) << path;
  // An unopenable file yields an empty slice, with the failure already recorded.
  if (tif == nullptr) return slice;
  uint32_t width = 0, height = 0;
  uint16_t bits = 0;
  char* description = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  // Without a description, fields stay empty and SliceValues later reports too few fields.
  if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) == 1)
    slice.fields = SplitTabs(description);
  slice.width = static_cast<int>(width);
  slice.height = static_cast<int>(height);
  slice.bits = bits;
  EXPECT_EQ(bits, 16);
  slice.pixels.resize(static_cast<size_t>(width) * height);
  // Scanlines are read only for 16-bit images; otherwise pixels stay zero-filled.
  for (uint32_t row = 0; row < height && bits == 16; ++row)
    EXPECT_EQ(TIFFReadScanline(tif, &slice.pixels[static_cast<size_t>(row) * width], row), 1);
  TIFFClose(tif);
  return slice;
}

std::vector<double> SliceValues(const TiffSlice& slice) {
  // Eight fields, then records "name=value": the filter for a filter other
  // than the default, the sinogram stages when there are any.
  EXPECT_GE(slice.fields.size(), 8u);
  for (size_t k = 8; k < slice.fields.size(); ++k)
    EXPECT_NE(slice.fields[k].find('='), std::string::npos) << slice.fields[k];
  std::vector<double> values;
  if (slice.fields.size() < 8) return values;
  // Fields 1, 2 and 3 give pixel size, factor and low. With low 0, factor 100 and pixel 1, a
  // stored 500 becomes (0 + 500 / 100) x 1 / 10000 = 0.0005.
  const double pixel = std::atof(slice.fields[1].c_str());
  const double factor = std::atof(slice.fields[2].c_str());
  const double low = std::atof(slice.fields[3].c_str());
  for (uint16_t s : slice.pixels) values.push_back((low + s / factor) * pixel / 10000);
  return values;
}

// Trailing bytes short of a whole double are dropped: 20 bytes give 2 values.
std::vector<double> ReadDoubles(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::vector<double> v(bytes.size() / sizeof(double));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(double));
  return v;
}

namespace {

// Mean absolute difference from the phantom's plane z relative to its largest
// value, over every pixel or only the interior ones (at least 3 pixels from
// any edge of the phantom and within 90 % of the inscribed radius).
double Deviation(const std::vector<double>& slice, const Phantom& ph, int N, double z,
                 bool interior) {
  std::vector<double> truth(static_cast<size_t>(N) * N);
  PhantomSlice(ph, N, z, truth.data());
  EXPECT_EQ(slice.size(), truth.size());
  // An infinite error fails any "less than" bound the caller sets.
  if (slice.size() != truth.size()) return INFINITY;
  double sum = 0, scale = 0;
  int count = 0;
  // For N = 96 the radius is 0.9 x 47.5 = 42.75 pixels.
  const double radius = 0.9 * (N - 1) / 2.0;
  for (int iy = 0; iy < N; ++iy)
    for (int ix = 0; ix < N; ++ix) {
      // Coordinates are centred with y pointing up: for N = 96, ix = 0 gives x = -47.5, and iy = 0
      // gives y = 47.5.
      const double x = ix - (N - 1) / 2.0, y = (N - 1) / 2.0 - iy;
      if (interior &&
          (PhantomEdgeDistance(ph, x, y, z) < 3 || x * x + y * y > radius * radius))
        continue;
      const size_t k = static_cast<size_t>(iy) * N + ix;
      sum += std::fabs(slice[k] - truth[k]);
      scale = std::max(scale, std::fabs(truth[k]));
      ++count;
    }
  // At least a quarter of the pixels must take part, so an almost empty region cannot pass.
  EXPECT_GT(count, N * N / 4);
  EXPECT_GT(scale, 0.0);
  // The mean absolute difference is divided by the largest magnitude in the phantom region.
  return sum / count / scale;
}

}  // namespace

double InteriorError(const std::vector<double>& slice, const Phantom& ph, int N, double z) {
  return Deviation(slice, ph, N, z, true);
}

double WholeError(const std::vector<double>& slice, const Phantom& ph, int N, double z) {
  return Deviation(slice, ph, N, z, false);
}
