// A whole scan folder as one fuzz input: the layer to reconstruct, then the
// files, each as a one-byte file number (0: "output.log", 1: "dark.img",
// k > 1: frame k - 1 with three-digit numbering), a two-byte little-endian
// length and the bytes. Truncated entries are cut to what is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct BundleFile {
  std::string name;
  std::string bytes;
};

struct ScanBundle {
  int layer = 0;
  std::vector<BundleFile> files;
};

// The file name of file number id.
std::string BundleFileName(int id);

ScanBundle UnpackBundle(const uint8_t* data, size_t size);
std::string PackBundle(const ScanBundle& bundle);  // files named by BundleFileName only
