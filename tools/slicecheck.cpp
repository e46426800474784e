// slicecheck: how far stored slices are from the phantom they were made of.
//
//   slicecheck FOLDER LAYER...
//
// Reads FOLDER/rec<layer>.tif, undoes its 16-bit map with the numbers of its
// description, and compares it, inside the reconstruction circle, with the
// ground truth FOLDER/truth<layer>.raw that phantomgen wrote. Prints one line
// a slice; exits 1 when a file is missing or unreadable.
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string LayerFile(const std::string& folder, const char* pattern, long layer) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, layer);
  return folder + "/" + name;
}

// The slice's values per pixel length, its size and its centre; false when
// the file cannot be read.
bool ReadSlice(const std::string& path, std::vector<double>* values, int* N, double* centre) {
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return false;
  uint32_t width = 0, height = 0;
  uint16_t bits = 0;
  char* text = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  std::vector<std::string> fields;
  if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) == 1) {
    std::stringstream in(text);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
  }
  bool ok = bits == 16 && width == height && width > 0 && fields.size() == 8;
  std::vector<uint16_t> row(width);
  const double pixel = ok ? std::atof(fields[1].c_str()) : 0;
  const double factor = ok ? std::atof(fields[2].c_str()) : 0;
  const double low = ok ? std::atof(fields[3].c_str()) : 0;
  for (uint32_t r = 0; ok && r < height; ++r) {
    ok = TIFFReadScanline(tif, row.data(), r) == 1;
    for (uint32_t c = 0; ok && c < width; ++c)
      values->push_back((low + row[c] / factor) * pixel / 10000);
  }
  TIFFClose(tif);
  if (!ok) return false;
  *N = static_cast<int>(width);
  *centre = std::atof(fields[4].c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FOLDER LAYER...\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  int status = 0;
  for (int a = 2; a < argc; ++a) {
    const long layer = std::strtol(argv[a], nullptr, 10);
    const std::string slice_path = LayerFile(folder, "rec%04ld.tif", layer);
    std::vector<double> slice;
    int N = 0;
    double centre = 0;
    if (!ReadSlice(slice_path, &slice, &N, &centre)) {
      std::fprintf(stderr, "%s: not a readable slice\n", slice_path.c_str());
      status = 1;
      continue;
    }
    const std::string truth_path = LayerFile(folder, "truth%04ld.raw", layer);
    std::vector<double> truth(slice.size());
    FILE* in = std::fopen(truth_path.c_str(), "rb");
    const size_t got = in ? std::fread(truth.data(), sizeof(double), truth.size(), in) : 0;
    if (in) std::fclose(in);
    if (got != truth.size()) {
      std::fprintf(stderr, "%s: no ground truth of %d x %d values\n", truth_path.c_str(), N, N);
      status = 1;
      continue;
    }
    // Inside the circle that the centre leaves on the detector.
    const double half = (N - 1) / 2.0;
    const double radius = std::min(centre, N - 1 - centre);
    double deviation = 0, peak = 0;
    long count = 0;
    for (int iy = 0; iy < N; ++iy)
      for (int ix = 0; ix < N; ++ix) {
        const double x = ix - half, y = half - iy;
        if (x * x + y * y > radius * radius) continue;
        const size_t k = static_cast<size_t>(iy) * N + ix;
        deviation += std::fabs(slice[k] - truth[k]);
        peak = std::max(peak, std::fabs(truth[k]));
        ++count;
      }
    if (count == 0 || peak == 0) {
      std::printf("%s: centre %.2f, nothing of the phantom inside the circle\n",
                  slice_path.c_str(), centre);
      continue;
    }
    std::printf("%s: centre %.2f, mean deviation from the phantom %.2f %% of its peak\n",
                slice_path.c_str(), centre, 100 * deviation / count / peak);
  }
  return status;
}
