// Checks shared by the end-to-end program tests: slices read back from the
// programs' files and compared with the phantom.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "phantom.h"

// A 16-bit TIFF slice read back through libtiff.
struct TiffSlice {
  int width = 0, height = 0, bits = 0;
  std::vector<uint16_t> pixels;
  std::vector<std::string> fields;  // the ImageDescription's tab-separated fields
};

// Reads path; fails the current test (and returns an empty slice) when it is
// not a readable 16-bit greyscale TIFF.
TiffSlice ReadTiffSlice(const std::string& path);

// Undoes the 16-bit map with the description's factor, low and pixel size:
// values per pixel length, like the phantom's.
std::vector<double> SliceValues(const TiffSlice& slice);

std::vector<double> ReadDoubles(const std::string& path);

// Mean absolute difference between an N x N slice and the phantom's plane z,
// over the pixels at least 3 pixels from any edge of the phantom and within
// 90 % of the inscribed radius, relative to the phantom's largest value.
double InteriorError(const std::vector<double>& slice, const Phantom& ph, int N, double z);

// Mean absolute difference over the whole slice, relative to the phantom's
// largest value: what a turned or shifted slice shows.
double WholeError(const std::vector<double>& slice, const Phantom& ph, int N, double z);
