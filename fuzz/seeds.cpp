// fuzz_seeds: writes the harnesses' seed corpora from the project's own
// generator, so that no sample file is kept in the tree.
//
//   fuzz_seeds FOLDER    writes FOLDER/<harness>/seed-<k> for every harness
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lzw_tiff.h"
#include "phantom.h"
#include "scan_bundle.h"
#include "scan_writer.h"
#include "standard_scan_writer.h"
#include "tiff_store.h"

namespace fs = std::filesystem;

namespace {

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Seeds written so far, per harness.
struct Corpus {
  fs::path root;
  int Put(const std::string& harness, const std::string& bytes) {
    const fs::path folder = root / harness;
    fs::create_directories(folder);
    int k = 0;
    while (fs::exists(folder / ("seed-" + std::to_string(k)))) ++k;
    std::ofstream out(folder / ("seed-" + std::to_string(k)), std::ios::binary);
    out << bytes;
    return out ? 0 : 1;
  }
};

const double kRadiansPerDegree = 3.141592653589793 / 180;

std::string Int16Bytes(int v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
    return 2;
  }
  Corpus corpus{argv[1]};
  const fs::path scratch = fs::path(argv[1]) / "generated-scans";
  int failures = 0;

  // Small scans: the scan harness takes them whole, the log and frame
  // harnesses their parts.
  struct Shape {
    int width, height, projections, per_run;
  };
  const Shape shapes[] = {{16, 3, 8, 4}, {24, 2, 12, 6}, {9, 4, 6, 3}};
  for (const Shape& s : shapes) {
    const fs::path folder = scratch / ("w" + std::to_string(s.width));
    fs::create_directories(folder);
    ScanOptions o;
    o.width = s.width;
    o.height = s.height;
    o.projections = s.projections;
    o.per_run = s.per_run;
    o.centre = (s.width - 1) / 2.0 + 0.5;
    o.truth = false;
    if (s.width == 24) o.black = {2};
    if (WriteScan(folder.string(), DefaultPhantom(s.width, s.height), o) != 0) return 1;

    ScanBundle bundle;
    bundle.layer = s.height / 2;
    for (int id = 0; id < 256; ++id) {
      const fs::path file = folder / BundleFileName(id);
      if (fs::exists(file)) bundle.files.push_back({BundleFileName(id), ReadWhole(file)});
    }
    failures += corpus.Put("scan", PackBundle(bundle));
    failures += corpus.Put("scanlog", ReadWhole(folder / "output.log"));
    failures += corpus.Put("hipic", Int16Bytes(s.height - 1) + ReadWhole(folder / "dark.img"));
    failures += corpus.Put("hipic", Int16Bytes(0) + ReadWhole(folder / "q002.img"));
  }

  // Sinograms with their headers, for sinorec's inputs.
  const int sizes[][2] = {{8, 6}, {5, 3}, {12, 4}};
  for (const auto& size : sizes) {
    const int N = size[0], M = size[1];
    std::vector<double> sino(static_cast<size_t>(N) * M);
    PhantomSinogram(DefaultPhantom(N, 2), N, M, (N - 1) / 2.0, 0.0, 1.0, sino.data());
    sino[1] = 150.0;  // one value the loading rule leaves out
    char header[128];
    const int length = std::snprintf(header, sizeof header, "%d\n%d\n7\n%.3f\n1.25\n0.5\n", N, M,
                                     (N - 1) / 2.0);
    std::string input(1, static_cast<char>(length));
    input += std::string(header, static_cast<size_t>(length));
    input += std::string(reinterpret_cast<const char*>(sino.data()), sino.size() * sizeof(double));
    failures += corpus.Put("sinogram_file", input);
  }

  // Sinograms for the centre search: a phantom's half turn with and without
  // its angles, a whole turn, and exact mirrors (see sinogram_centre_fuzz.cpp).
  struct CentreSeed {
    int width, projections, flags;
    double turn;
  };
  const CentreSeed centre_seeds[] = {
      {20, 12, 0, 180}, {24, 10, 1, 180}, {16, 8, 1, 360}, {12, 6, 16, 360}};
  for (const CentreSeed& c : centre_seeds) {
    std::string input{static_cast<char>(c.width), static_cast<char>(c.projections),
                      static_cast<char>(c.flags), 0, 3};
    if (c.flags & 1)
      for (int m = 0; m < c.projections; ++m)
        input += Int16Bytes(static_cast<int>(std::lround(100 * c.turn * m / c.projections)));
    const Phantom phantom = DefaultPhantom(c.width, 2);
    for (int m = 0; m < c.projections; ++m)
      for (int j = 0; j < c.width; ++j) {
        const double ray = PhantomRay(phantom, 1.0, c.turn * m / c.projections * kRadiansPerDegree,
                                      j - 0.5 * c.width);
        input += static_cast<char>(std::lround(std::min(ray * 16, 127.0)));
      }
    failures += corpus.Put("sinogram_centre", input);
  }

  // Images for the TIFF writers: a ramp of every depth class with a slice
  // comment like the programs write.
  const int depths[] = {1, 8, 12, 16, 32};
  for (int bits : depths) {
    const std::string comment = "120\t1.000000\t1.5\t-0.25\t64.000000\t1\t1.2\t0.3";
    std::string input;
    input += static_cast<char>(16);
    input += static_cast<char>(5);
    input += static_cast<char>(bits - 1);
    input += static_cast<char>(comment.size());
    input += comment;
    for (int k = 0; k < 16 * 6; ++k) input += Int16Bytes(k * 683);
    failures += corpus.Put("tiff", input);
  }
  // Slice files as the writers make them: uncompressed with a slice comment,
  // and LZW-compressed without one.
  const int slices[][2] = {{16, 5}, {7, 3}, {33, 2}};
  for (const auto& size : slices) {
    const int width = size[0], height = size[1];
    std::vector<uint16_t> plane(static_cast<size_t>(width) * height);
    for (size_t k = 0; k < plane.size(); ++k) plane[k] = static_cast<uint16_t>(k * 2741);
    const fs::path file = scratch / "slice.tif";
    fs::create_directories(scratch);
    const std::string comment = "120\t1.000000\t1.5\t-0.25\t64.000000\t1\t1.2\t0.3";
    if (!WriteTiffFile(file.string(), width, height, 16, plane.data(), nullptr, comment.c_str())
             .ok()) {
      return 1;
    }
    failures += corpus.Put("slice", ReadWhole(file));
    std::vector<const uint16_t*> rows(static_cast<size_t>(height));
    for (int r = 0; r < height; ++r) rows[r] = plane.data() + static_cast<size_t>(r) * width;
    if (!WriteLzwTiffFile(file.string(), width, height, 16, rows.data(), nullptr).ok()) return 1;
    failures += corpus.Put("slice", ReadWhole(file));
  }
  // TIFF stacks: a file or a page a frame, with and without flats after,
  // angles from a file or spread over half or a whole turn.
  struct StandardSeed {
    int width, height, projections;
    bool float_samples, deflate, keys_in_detector, multipage;
    double range;
  };
  const StandardSeed standard[] = {{8, 2, 6, false, false, false, false, 180},
                                   {6, 3, 5, true, true, true, true, 360},
                                   {5, 1, 4, false, true, false, false, 180}};
  for (const StandardSeed& c : standard) {
    StandardScanOptions o;
    o.width = c.width;
    o.height = c.height;
    o.projections = c.projections;
    o.darks = o.flats_before = 1;
    o.flats_after = c.multipage ? 0 : 1;
    o.centre = (c.width - 1) / 2.0;
    o.float_samples = c.float_samples;
    o.deflate = c.deflate;
    o.keys_in_detector = c.keys_in_detector;
    o.multipage = c.multipage;
    o.range = c.range;
    o.truth = false;
    const fs::path folder = scratch / ("standard" + std::to_string(c.width));
    fs::create_directories(folder);
    const Phantom phantom = DefaultPhantom(c.width, c.height);
    if (WriteTiffStackScan(folder.string(), phantom, o) != 0) return 1;
    // The stack as tiff_stack_fuzz reads it: role, length, bytes.
    std::string stack(1, static_cast<char>(c.range == 360 ? 1 : 0));
    const auto add = [&stack](int role, const std::string& bytes) {
      stack += static_cast<char>(role);
      stack += Int16Bytes(static_cast<int>(bytes.size()));
      stack += bytes;
    };
    const char* const roles[] = {"darks", "flats", "projections", "flats_after"};
    for (int role = 0; role < 4; ++role) {
      if (!fs::exists(folder / roles[role])) continue;
      std::vector<fs::path> files;
      for (const auto& entry : fs::directory_iterator(folder / roles[role]))
        files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const fs::path& file : files) add(role, ReadWhole(file));
    }
    if (c.width != 6) add(4, ReadWhole(folder / "angles.txt"));
    failures += corpus.Put("tiff_stack", stack);
  }

  // NXtomo file descriptions (nxtomo_fuzz.cpp): six frames of 2 x 4, each
  // layout with its target there, and a virtual dataset mapping itself.
  for (int layout : {0, 1, 2, 3, 14, 7}) {
    std::string seed{5, 1, 2, 0, static_cast<char>(layout % 6), static_cast<char>(layout), 0, 1, 3,
                     static_cast<char>(layout == 1 ? 3 : 0), 0, 0};
    for (int f = 0; f < 6; ++f) seed += std::string{0, static_cast<char>(f * 20), 40};
    failures += corpus.Put("nxtomo", seed);
  }

  // Stage settings: each method with and without parameters, and thresholds.
  const char* const rings[] = {"sorting", "sorting:size=31", "large:snr=3,size=51,drop_ratio=0.1",
                               "dead:snr=2.5,size=21,residual=true", "all:snr=2.5,small_size=11",
                               "wavelet-fft:levels=4,sigma=2,wavelet=db5", "large:normalise=false"};
  for (const char* ring : rings) failures += corpus.Put("stage_settings", std::string(1, '\0') + ring);
  for (const char* zinger : {"0.1", "2.5e-3", "1"})
    failures += corpus.Put("stage_settings", std::string(1, '\1') + zinger);

  // Phase settings: the file's energy, distance and pixel size (bytes
  // choosing 20 keV, 0.3 m, 6.5 um; or none), then the setting.
  for (const char* phase : {"paganin:delta_beta=1000", "paganin:alpha=0.0005,energy=20",
                            "paganin:delta_beta=250,energy=20,distance=0.3", "paganin:energy=2"})
    for (const std::string& file : {std::string("\1\2\4"), std::string(3, '\0')})
      failures += corpus.Put("phase_setting", file + phase);
  // Instrument values: energy in keV, distance in mm (variable-length
  // UTF-8, as h5py writes), pixel size in um (a fixed-length array of one).
  // Per quantity: shape, value kind and value, units kind, text choice.
  failures += corpus.Put("instrument", std::string("\1\3\150\1\0"  // source/energy: keV
                                                   "\0\0\0\0"       // no beam energy
                                                   "\1\3\200\14\5"  // distance: mm
                                                   "\2\3\150\21\6",  // pixel size: um
                                                   19));

  fs::remove_all(scratch);
  return failures == 0 ? 0 : 1;
}
