// slicecheck: how far stored slices are from the phantom they were made of.
//
//   slicecheck FOLDER LAYER...
//
// Reads FOLDER/rec<layer>.tif, undoes its 16-bit map with the numbers of its
// description, and compares it, inside the reconstruction circle, with the
// ground truth FOLDER/truth<layer>.raw that phantomgen wrote. Prints one line
// a slice: the mean absolute deviation relative to the phantom's peak and the
// rms deviation relative to its range; exits 1 when a file is missing or
// unreadable.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "slice_read.h"

namespace {

std::string LayerFile(const std::string& folder, const char* pattern, long layer) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, layer);
  return folder + "/" + name;
}

// The slice's values per pixel length, its size and its centre; false, with
// the reason printed, when the file cannot be read as a slice.
bool ReadSlice(const std::string& path, std::vector<double>* values, int* N, double* centre) {
  SliceTiff tiff;
  SliceCommentFields fields;
  Status status = ReadSliceTiff(path, &tiff);
  if (status.ok()) status = ParseSliceComment(tiff.comment, &fields);
  if (status.ok() && tiff.width != tiff.height)
    status = FailErr(Failure::kBadInput, 1, "%s : not square\n", path.c_str());
  if (!status.ok()) {
    std::fputs(status.Text().c_str(), stderr);
    return false;
  }
  const long count = static_cast<long>(tiff.plane.size());
  values->resize(count);
  UnmapSlice(tiff.plane.data(), count, fields.low, fields.factor, values->data());
  for (double& v : *values) v = v * fields.pixel_size / 10000;
  *N = tiff.width;
  *centre = fields.centre;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: %s FOLDER LAYER...\n", argv[0]);
      return 0;
    }
  }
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
    double deviation = 0, squares = 0, peak = 0;
    double lowest = HUGE_VAL, highest = -HUGE_VAL;  // the truth inside the circle
    long count = 0;
    for (int iy = 0; iy < N; ++iy)
      for (int ix = 0; ix < N; ++ix) {
        const double x = ix - half, y = half - iy;
        if (x * x + y * y > radius * radius) continue;
        const size_t k = static_cast<size_t>(iy) * N + ix;
        deviation += std::fabs(slice[k] - truth[k]);
        squares += (slice[k] - truth[k]) * (slice[k] - truth[k]);
        peak = std::max(peak, std::fabs(truth[k]));
        lowest = std::min(lowest, truth[k]);
        highest = std::max(highest, truth[k]);
        ++count;
      }
    if (count == 0 || peak == 0) {
      std::printf("%s: centre %.2f, nothing of the phantom inside the circle\n",
                  slice_path.c_str(), centre);
      continue;
    }
    std::printf("%s: centre %.2f, mean deviation from the phantom %.2f %% of its peak, "
                "rms %.4f of its range\n",
                slice_path.c_str(), centre, 100 * deviation / count / peak,
                std::sqrt(squares / count) / (highest - lowest));
  }
  return status;
}
