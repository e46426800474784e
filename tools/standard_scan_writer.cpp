// Synthetic NXtomo files and TIFF stacks.
#include "standard_scan_writer.h"

#include <hdf5.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "numbers.h"
#include "scan_writer.h"

namespace {

// The values are written unchanged as each frame's NXtomo image_key (0 projection, 1 flat, 2
// dark), so they must keep these numbers.
enum Role { kProjection = 0, kFlat = 1, kDark = 2 };

// The frames in the order taken: role and, for a projection, its index.
struct FrameList {
  // Parallel vectors of one entry per frame; projection holds the projection index, or -1 for
  // darks and flats.
  std::vector<int> role, projection;
};

// Frame position matters because the beam gain grows with it. With the defaults (3 darks, 3 flats
// before, 90 projections, 3 after) there are 99 frames and projections 0..89 sit at frames 6..95.
FrameList Frames(const StandardScanOptions& o) {
  FrameList list;
  auto add = [&](int role, int count) {
    for (int k = 0; k < count; ++k) {
      list.role.push_back(role);
      list.projection.push_back(role == kProjection ? k : -1);
    }
  };
  add(kDark, o.darks);
  add(kFlat, o.flats_before);
  add(kProjection, o.projections);
  add(kFlat, o.flats_after);
  return list;
}

}  // namespace

// Example with width 64 (last 63): centre 40 gives from 0, to 80 and 81 samples; centre 20 gives
// from -23, to 63 and 87; centre 31.5 gives 64, the detector itself. The 1e-9 nudges keep a bound
// a rounding error off an integer from losing a sample.
int StandardFieldWidth(const StandardScanOptions& o) {
  if (!o.field_of_view) return o.width;
  const double last = o.width - 1;
  const double from = std::min(0.0, 2.0 * o.centre - last), to = std::max(last, 2.0 * o.centre);
  return static_cast<int>(std::floor(to + 1e-9) - std::ceil(from - 1e-9)) + 1;
}

namespace {

// Returns non-zero after printing the first rule broken. The negated comparisons also reject NaN,
// which fails every comparison. The level test bounds the brightest noise-free count, open times
// the largest gain plus dark.
int Check(const StandardScanOptions& o) {
  const char* bad = nullptr;
  if (o.width < 1 || o.height < 1 || o.projections < 2) bad = "need width, height >= 1, projections >= 2";
  else if (o.darks < 0 || o.flats_before < 0 || o.flats_after < 0) bad = "negative frame count";
  else if (o.range != 180.0 && o.range != 360.0) bad = "range must be 180 or 360";
  else if (o.field_of_view && (o.range != 360.0 || !(std::fabs(o.centre) < 1e5)))
    bad = "an offset axis needs a full turn (range 360) and a centre near the detector";
  else if (!(o.noise >= 0.0 && o.noise < 1.0)) bad = "noise must be from 0 to below 1";
  else if (!(o.drift > -1.0) || o.dark_level < 0 || o.open_level < 1 ||
           o.open_level * (1.0 + std::max(o.drift, 0.0)) + o.dark_level > 65535)
    bad = "drift, dark and open levels do not fit 16-bit samples";
  if (bad != nullptr) std::fprintf(stderr, "standard scan writer: %s\n", bad);
  return bad != nullptr;
}

// A standard normal number, the same for the same seed, frame, row and sample.
double Gaussian(unsigned seed, size_t k, int r, int p) {
  // Seed, frame index and the packed row and sample are mixed into one state, so each sample gets
  // its own stream whatever order the frames are made in.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull ^ (k * 0xBF58476D1CE4E5B9ull) ^
               (static_cast<uint64_t>(r) << 32 | static_cast<uint32_t>(p));
  auto next = [&x]() {
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Keeps the top 53 bits; the added half keeps the result above zero, so the log below stays
    // finite.
    return (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;
  };
  const double u = next(), v = next();
  // Box–Muller transform of the two uniforms.
  return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
}

// Frame k (of the list) as floats, height x width.
void MakeFrame(const Phantom& ph, const StandardScanOptions& o, const FrameList& list,
               const std::vector<double>& angles, size_t k, std::vector<float>* frame) {
  const int W = o.width, H = o.height;
  const size_t total = list.role.size();
  // Linear drift over frame position: with 99 frames and drift 0.05, frame 0 has gain 1 and frame
  // 98 has 1.05. A single frame would otherwise divide by zero.
  const double gain = 1.0 + o.drift * (total > 1 ? static_cast<double>(k) / (total - 1) : 0.0);
  const double mid = 0.5 * (W - 1);
  // Only projections fill ray, so for flats it stays zero and exp(-0) leaves the bare open beam.
  std::vector<double> ray(static_cast<size_t>(W), 0.0);
  frame->assign(static_cast<size_t>(W) * H, 0.0f);
  for (int r = 0; r < H; ++r) {
    if (list.role[k] == kProjection)
      PhantomSinogram(ph, W, 1, o.centre, Radians(angles[list.projection[k]]), r, ray.data());
    for (int p = 0; p < W; ++p) {
      // A fixed per-pixel pattern of 0..4 counts, the same in every frame: p = 1, r = 0 gives 37 %
      // 5 = 2, so dark_level + 2.
      const double dark = o.dark_level + static_cast<int>((p * 37u + r * 11u) % 5u);
      double value = dark;
      if (list.role[k] != kDark) {
        const double u = mid > 0 ? (p - mid) / mid : 0.0;
        // u runs from -1 to 1 across the detector, so the beam falls to 0.85 at the edges and by
        // up to 3% from the first row to the last.
        const double open = o.open_level * (1.0 - 0.03 * r / H) * (1.0 - 0.15 * u * u);
        double beam = open * gain * std::exp(-ray[p]);
        if (o.noise > 0) beam *= 1.0 + o.noise * Gaussian(o.seed, k, r, p);
        // Noise can push the beam below zero; it is clipped so a sample never drops under the dark
        // level.
        value += std::max(beam, 0.0);
      }
      // Rounds to the nearest count and caps at 65535, so uint16 conversion later is exact; float
      // samples keep the exact value.
      if (!o.float_samples) value = std::min(std::floor(value + 0.5), 65535.0);
      (*frame)[static_cast<size_t>(r) * W + p] = static_cast<float>(value);
    }
  }
}

int WriteTruth(const std::string& folder, const Phantom& ph, const StandardScanOptions& o) {
  const int field = StandardFieldWidth(o);
  std::vector<double> slice(static_cast<size_t>(field) * field);
  char name[32];
  // With truth off the loop is skipped, but truth.txt is still written.
  for (int z = 0; o.truth && z < o.height; ++z) {
    PhantomSlice(ph, field, z, slice.data());
    std::snprintf(name, sizeof name, "/truth%04d.raw", z);
    if (WriteWholeFile(folder + name, slice.data(), slice.size() * sizeof(double))) return 1;
  }
  char text[256];
  // The temporary from to_string lives to the end of the full expression, so its c_str stays valid
  // during snprintf.
  const int n = std::snprintf(text, sizeof text,
                              "width %d\nheight %d\nprojections %d\ncentre %.17g\nrange %.17g\n%s",
                              o.width, o.height, o.projections, o.centre, o.range,
                              o.field_of_view ? ("field " + std::to_string(field) + "\n").c_str() : "");
  return WriteWholeFile(folder + "/truth.txt", text, static_cast<size_t>(n));
}

int MakeFolder(const std::string& folder) {
  std::error_code ec;
  // The error_code overload reports failure instead of throwing; an existing folder is not an
  // error.
  std::filesystem::create_directories(folder, ec);
  if (ec) std::fprintf(stderr, "cannot create folder %s: %s\n", folder.c_str(), ec.message().c_str());
  return ec ? 1 : 0;
}

// HDF5 writing: every call checked; the first failure ends the write.
struct H5Writer {
  // Latches false on the first failed call and never resets.
  bool ok = true;
  hid_t Check(hid_t id) {
    if (id < 0) ok = false;
    return id;
  }
  // The unused int keeps this overload apart from the hid_t one; callers pass 0 to choose it.
  void Check(herr_t result, int) {
    if (result < 0) ok = false;
  }
};

hid_t MakeGroup(H5Writer* w, hid_t parent, const char* name, const char* nx_class) {
  hid_t group = w->Check(H5Gcreate2(parent, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  if (group < 0) return group;
  hid_t type = H5Tcopy(H5T_C_S1);
  // Fixed-length string sized to the class name without a terminator.
  H5Tset_size(type, std::char_traits<char>::length(nx_class));
  hid_t space = H5Screate(H5S_SCALAR);
  hid_t attr = w->Check(H5Acreate2(group, "NX_class", type, space, H5P_DEFAULT, H5P_DEFAULT));
  if (attr >= 0) {
    w->Check(H5Awrite(attr, type, nx_class), 0);
    H5Aclose(attr);
  }
  H5Sclose(space);
  H5Tclose(type);
  // The group is returned even when its attribute fails; the failure is recorded in w.
  return group;
}

void WriteVector(H5Writer* w, hid_t parent, const char* name, hid_t file_type, hid_t memory_type,
                 const void* data, hsize_t count) {
  hid_t space = H5Screate_simple(1, &count, nullptr);
  hid_t set = w->Check(H5Dcreate2(parent, name, file_type, space, H5P_DEFAULT, H5P_DEFAULT,
                                  H5P_DEFAULT));
  if (set >= 0) {
    // HDF5 converts from memory_type to file_type on write.
    w->Check(H5Dwrite(set, memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data), 0);
    H5Dclose(set);
  }
  H5Sclose(space);
}

// Writes frames (height x width floats each) as the pages of one TIFF file,
// 16-bit unsigned or 32-bit float samples.
int WriteTiffPages(const std::string& path, const std::vector<std::vector<float>>& frames,
                   const StandardScanOptions& o) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) {
    std::fprintf(stderr, "cannot create %s\n", path.c_str());
    return 1;
  }
  bool ok = true;
  std::vector<uint16_t> counts(static_cast<size_t>(o.width));
  for (const std::vector<float>& frame : frames) {
    // Each TIFFWriteDirectory starts a new directory, so the tags are set again for every page.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(o.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(o.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, o.float_samples ? 32 : 16);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, o.float_samples ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One row a strip lets each scanline be written as its own strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
    if (frames.size() > 1) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    for (int r = 0; r < o.height && ok; ++r) {
      const float* row = frame.data() + static_cast<size_t>(r) * o.width;
      void* data = const_cast<float*>(row);
      if (!o.float_samples) {
        // MakeFrame already rounded and capped these values and they are never negative, so the
        // cast loses nothing.
        for (int p = 0; p < o.width; ++p) counts[p] = static_cast<uint16_t>(row[p]);
        data = counts.data();
      }
      ok = TIFFWriteScanline(tif, data, static_cast<uint32_t>(r), 0) >= 0;
    }
    // TIFFWriteDirectory returns 0 on failure, ending the page loop's writes.
    ok = ok && TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return ok ? 0 : 1;
}

}  // namespace

std::vector<double> StandardScanAngles(const StandardScanOptions& o) {
  // A negative count yields an empty list rather than a huge allocation.
  std::vector<double> angles(static_cast<size_t>(std::max(o.projections, 0)));
  for (int m = 0; m < o.projections; ++m) {
    // A jitter of at most a quarter step keeps the angles in order.
    const double jitter = o.uneven ? 0.25 * std::sin(2.3 * m + 0.7) : 0.0;
    // Example with range 180 and 90 projections: step 2 degrees; m = 0 has jitter 0.25 sin(0.7) ≈
    // 0.161, so angle 0.322.
    angles[m] = (m + jitter) * o.range / o.projections;
  }
  return angles;
}

int WriteNxtomoScan(const std::string& folder, const Phantom& ph, const StandardScanOptions& o) {
  // Options are checked before anything is created on disk.
  if (Check(o) || MakeFolder(folder)) return 1;
  const FrameList list = Frames(o);
  const std::vector<double> angles = StandardScanAngles(o);
  const hsize_t frames = list.role.size();
  std::vector<int32_t> keys(list.role.begin(), list.role.end());
  // Darks and flats take the first projection's angle; Check guarantees at least two projections,
  // so angles[0] exists.
  std::vector<double> frame_angles(frames, angles[0]);
  for (hsize_t k = 0; k < frames; ++k)
    if (list.role[k] == kProjection) frame_angles[k] = angles[list.projection[k]];

  const std::string path = folder + "/scan.nxs";
  H5Writer w;
  // Truncates any existing scan.nxs.
  hid_t file = w.Check(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
  if (file < 0) {
    std::fprintf(stderr, "cannot create %s\n", path.c_str());
    return 1;
  }
  hid_t entry = MakeGroup(&w, file, "entry", "NXentry");
  hid_t data = MakeGroup(&w, entry, "data", "NXdata");
  hid_t instrument = MakeGroup(&w, entry, "instrument", "NXinstrument");
  hid_t detector = MakeGroup(&w, instrument, "detector", "NXdetector");

  // Frames, one chunk a frame, written a frame at a time.
  const hsize_t dims[3] = {frames, static_cast<hsize_t>(o.height), static_cast<hsize_t>(o.width)};
  // One chunk per frame matches the slab written each pass, so a frame touches only its own chunk.
  const hsize_t chunk[3] = {1, dims[1], dims[2]};
  hid_t space = H5Screate_simple(3, dims, nullptr);
  hid_t create = H5Pcreate(H5P_DATASET_CREATE);
  w.Check(H5Pset_chunk(create, 3, chunk), 0);
  if (o.deflate) w.Check(H5Pset_deflate(create, 4), 0);
  // Memory data is always native float; HDF5 converts to uint16 on write, exact since the values
  // are already whole counts.
  hid_t set = w.Check(H5Dcreate2(data, "data", o.float_samples ? H5T_IEEE_F32LE : H5T_STD_U16LE,
                                 space, H5P_DEFAULT, create, H5P_DEFAULT));
  hid_t memory = H5Screate_simple(3, chunk, nullptr);
  std::vector<float> frame;
  // Stops at the first failed call; later calls still run only to close handles.
  for (hsize_t k = 0; k < frames && w.ok; ++k) {
    MakeFrame(ph, o, list, angles, k, &frame);
    const hsize_t start[3] = {k, 0, 0};
    w.Check(H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, chunk, nullptr), 0);
    w.Check(H5Dwrite(set, H5T_NATIVE_FLOAT, memory, space, H5P_DEFAULT, frame.data()), 0);
  }
  H5Sclose(memory);
  if (set >= 0) H5Dclose(set);
  H5Pclose(create);
  H5Sclose(space);

  WriteVector(&w, o.keys_in_detector ? detector : data, "image_key", H5T_STD_I32LE,
              H5T_NATIVE_INT32, keys.data(), frames);
  WriteVector(&w, data, "rotation_angle", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, frame_angles.data(),
              frames);
  // Groups close innermost first; failed ids are skipped.
  for (hid_t group : {detector, instrument, data, entry})
    if (group >= 0) H5Gclose(group);
  // Closing flushes the file, so its result is checked too.
  w.Check(H5Fclose(file), 0);
  if (!w.ok) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  // The truth is written only after the scan file succeeded.
  return WriteTruth(folder, ph, o);
}

int WriteTiffStackScan(const std::string& folder, const Phantom& ph,
                       const StandardScanOptions& o) {
  if (Check(o)) return 1;
  // The flats_after folder is made only when there are flats after; projections is always made.
  for (const char* sub : {"/darks", "/flats", "/flats_after", "/projections"})
    if ((std::string(sub) != "/flats_after" || o.flats_after > 0) && MakeFolder(folder + sub))
      return 1;
  const FrameList list = Frames(o);
  const std::vector<double> angles = StandardScanAngles(o);
  std::vector<std::vector<float>> pages;
  // flats counts both groups, so the first flat after is numbered flats - flats_before: with 3
  // before, the fourth flat becomes flat_000 in flats_after.
  int darks = 0, flats = 0;
  char name[64];
  for (size_t k = 0; k < list.role.size(); ++k) {
    std::vector<float> frame;
    MakeFrame(ph, o, list, angles, k, &frame);
    const int role = list.role[k];
    // In multipage mode every projection frame stays in memory until the single file is written.
    if (role == kProjection && o.multipage) {
      pages.push_back(std::move(frame));
      continue;
    }
    if (role == kDark)
      std::snprintf(name, sizeof name, "/darks/dark_%03d.tif", darks++);
    else if (role == kFlat && flats < o.flats_before)
      std::snprintf(name, sizeof name, "/flats/flat_%03d.tif", flats++);
    else if (role == kFlat)
      std::snprintf(name, sizeof name, "/flats_after/flat_%03d.tif", flats++ - o.flats_before);
    else
      std::snprintf(name, sizeof name, "/projections/proj_%05d.tif", list.projection[k]);
    // Wraps the frame in a one-element list, writing a single page.
    if (WriteTiffPages(folder + name, {frame}, o)) return 1;
  }
  if (o.multipage && WriteTiffPages(folder + "/projections/projections.tif", pages, o)) return 1;

  std::string text;
  for (double a : angles) {
    // %.17g keeps enough digits for each double to read back unchanged.
    std::snprintf(name, sizeof name, "%.17g\n", a);
    text += name;
  }
  if (WriteWholeFile(folder + "/angles.txt", text.data(), text.size())) return 1;
  return WriteTruth(folder, ph, o);
}
