// volrec and volrec_mpi end to end: generated NXtomo files and TIFF stacks
// reconstructed against the phantom, the float32 folder, 16-bit folder and
// HDF5 volume outputs read back, the real DIAD scan, bad input, and the MPI
// program against volrec's files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine.h"
#include "numbers.h"
#include "phantom.h"
#include "slice_checks.h"
#include "standard_scan_writer.h"
#include "test_support.h"

namespace {

const std::string kVolrec = VOLREC_PATH;
const std::string kPhantomgen = PHANTOMGEN_PATH;
const std::string kDiadScan = DIAD_SCAN_FILE;

// phantomgen's scans: 96 samples, 5 rows, 150 projections, centre 48.3.
const int kWidth = 96, kHeight = 5, kProjections = 150;
const double kCentre = 48.3;

void Generate(const std::string& mode, const std::string& folder,
              const std::vector<std::string>& extra) {
  std::vector<std::string> args = {mode,
                                   folder,
                                   "--width",
                                   std::to_string(kWidth),
                                   "--height",
                                   std::to_string(kHeight),
                                   "--projections",
                                   std::to_string(kProjections),
                                   "--centre",
                                   "48.3"};
  args.insert(args.end(), extra.begin(), extra.end());
  const RunResult r = RunProgram(kPhantomgen, args, ".");
  ASSERT_EQ(r.status, 0) << r.err;
}

// A float32 TIFF slice: its values and description.
struct FloatSlice {
  int width = 0, height = 0;
  std::vector<double> values;
  std::string description;
};

FloatSlice ReadFloatSlice(const std::string& path) {
  FloatSlice slice;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr) << path;
  if (tif == nullptr) return slice;
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, format = 0;
  char* description = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format);
  if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) == 1)
    slice.description = description;
  EXPECT_EQ(bits, 32) << path;
  EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP) << path;
  slice.width = static_cast<int>(width);
  slice.height = static_cast<int>(height);
  std::vector<float> row(width);
  for (uint32_t r = 0; r < height && bits == 32; ++r) {
    EXPECT_EQ(TIFFReadScanline(tif, row.data(), r), 1);
    slice.values.insert(slice.values.end(), row.begin(), row.end());
  }
  TIFFClose(tif);
  return slice;
}

// An HDF5 volume: /volume's values and the attributes the tests look at.
struct Volume {
  std::vector<hsize_t> dims;
  std::vector<float> values;
  std::vector<double> centres, angles;
  long first_layer = -1;
  std::string units;
};

std::vector<double> ReadDoubleAttribute(hid_t dataset, const char* name) {
  std::vector<double> values;
  const hid_t attribute = H5Aopen(dataset, name, H5P_DEFAULT);
  EXPECT_GE(attribute, 0) << name;
  if (attribute < 0) return values;
  const hid_t space = H5Aget_space(attribute);
  values.resize(static_cast<size_t>(H5Sget_simple_extent_npoints(space)));
  EXPECT_GE(H5Aread(attribute, H5T_NATIVE_DOUBLE, values.data()), 0);
  H5Sclose(space);
  H5Aclose(attribute);
  return values;
}

Volume ReadVolume(const std::string& path) {
  Volume volume;
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  EXPECT_GE(file, 0) << path;
  if (file < 0) return volume;
  const hid_t dataset = H5Dopen2(file, "/volume", H5P_DEFAULT);
  EXPECT_GE(dataset, 0);
  if (dataset >= 0) {
    const hid_t space = H5Dget_space(dataset);
    volume.dims.resize(static_cast<size_t>(H5Sget_simple_extent_ndims(space)));
    H5Sget_simple_extent_dims(space, volume.dims.data(), nullptr);
    volume.values.resize(static_cast<size_t>(H5Sget_simple_extent_npoints(space)));
    EXPECT_GE(H5Dread(dataset, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT,
                      volume.values.data()),
              0);
    H5Sclose(space);
    volume.centres = ReadDoubleAttribute(dataset, "centres");
    volume.angles = ReadDoubleAttribute(dataset, "angles");
    const std::vector<double> first = ReadDoubleAttribute(dataset, "first_layer");
    if (first.size() == 1) volume.first_layer = std::lround(first[0]);
    const hid_t units = H5Aopen(dataset, "units", H5P_DEFAULT);
    if (units >= 0) {
      const hid_t type = H5Aget_type(units);
      std::string text(H5Tget_size(type), '\0');
      H5Aread(units, type, &text[0]);
      volume.units = text.c_str();
      H5Tclose(type);
      H5Aclose(units);
    }
    H5Dclose(dataset);
  }
  H5Fclose(file);
  return volume;
}

std::vector<double> VolumeLayer(const Volume& volume, long index) {
  const size_t count = static_cast<size_t>(volume.dims[1] * volume.dims[2]);
  const auto begin = volume.values.begin() + static_cast<long>(index * count);
  return std::vector<double>(begin, begin + static_cast<long>(count));
}

// The error of the engine's slice of the exact line integrals at the same
// angles: what the best source could give, as sinorec gives it from an
// exact sinogram.
double ExactSinogramError(const std::vector<double>& degrees, double z) {
  const Phantom ph = DefaultPhantom(kWidth, kHeight);
  EngineOptions options;
  options.device = 0;
  for (double d : degrees) options.angles.push_back(Radians(d));
  Engine engine;
  EXPECT_TRUE(engine.Init(kWidth, static_cast<int>(degrees.size()), options).ok());
  for (size_t m = 0; m < degrees.size(); ++m)
    PhantomSinogram(ph, kWidth, 1, kCentre, Radians(degrees[m]), z, engine.rows()[m]);
  double** rows = nullptr;
  EXPECT_TRUE(engine.Run(1.0, kCentre, 0.0, &rows).ok());
  std::vector<double> slice;
  for (int i = 0; i < kWidth; ++i) slice.insert(slice.end(), rows[i], rows[i] + kWidth);
  engine.Term();
  return InteriorError(slice, ph, kWidth, z);
}

enum class Output { kFloatFolder, kUint16Folder, kVolume };

struct ScanCase {
  const char* name;
  const char* mode;                 // phantomgen's
  std::vector<std::string> generate;  // phantomgen's options
  std::vector<std::string> options;   // volrec's, besides SOURCE and --out
  Output output;
  double pixel_size;  // as given to volrec, 0 for none
  bool uneven;        // the scan's angles are phantomgen's uneven ones
  double range;
};

std::string SourceOf(const ScanCase& c, const std::string& folder) {
  return std::string(c.mode) == "nxtomo" ? folder + "/scan.nxs" : folder + "/projections";
}

class VolrecScans : public testing::TestWithParam<ScanCase> {};

// Every layer of the scan against the phantom: within the sinorec tests'
// bound, and about as close as a slice of the exact line integrals.
TEST_P(VolrecScans, ReconstructsThePhantom) {
  const ScanCase& c = GetParam();
  if (KnownMethods().find("fourier") == std::string::npos &&
      std::find(c.options.begin(), c.options.end(), "fourier") != c.options.end())
    GTEST_SKIP() << "the Fourier back-projection is not built";
  TempDir dir;
  Generate(c.mode, dir.file("scan"), c.generate);
  const bool volume = c.output == Output::kVolume;
  const std::string dest = dir.file(volume ? "vol.h5" : "slices");
  std::vector<std::string> args = {SourceOf(c, dir.file("scan")), "--out", dest};
  if (std::string(c.mode) == "tiff-stack") {
    const std::vector<std::string> stack = {"--darks", dir.file("scan/darks"), "--flats",
                                            dir.file("scan/flats"), "--flats-after",
                                            dir.file("scan/flats_after")};
    args.insert(args.end(), stack.begin(), stack.end());
  }
  for (std::string option : c.options)
    args.push_back(option == "ANGLES" ? dir.file("scan/angles.txt") : option);
  const RunResult r = RunProgram(kVolrec, args, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  StandardScanOptions o;
  o.width = kWidth;
  o.height = kHeight;
  o.projections = kProjections;
  o.centre = kCentre;
  o.range = c.range;
  o.uneven = c.uneven;
  const std::vector<double> degrees = StandardScanAngles(o);
  const Phantom ph = DefaultPhantom(kWidth, kHeight);
  // Stored values per detector sample, or per centimetre with a pixel size.
  const double per_sample = c.pixel_size > 0 ? c.pixel_size / 10000 : 1.0;
  Volume v;
  if (volume) {
    v = ReadVolume(dest);
    ASSERT_EQ(v.dims, (std::vector<hsize_t>{kHeight, kWidth, kWidth}));
    EXPECT_EQ(v.first_layer, 0);
    EXPECT_EQ(v.units, c.pixel_size > 0 ? "1/cm" : "1/sample");
    ASSERT_EQ(v.angles.size(), degrees.size());
    for (size_t m = 0; m < degrees.size(); ++m) EXPECT_NEAR(v.angles[m], degrees[m], 1e-9);
    EXPECT_EQ(v.centres.size(), static_cast<size_t>(kHeight));
    EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"scan", "vol.h5"}));
  } else {
    std::vector<std::string> names;
    for (int z = 0; z < kHeight; ++z) names.push_back("rec_0000" + std::to_string(z) + ".tif");
    EXPECT_EQ(ListFolder(dest), names);
  }
  for (int z = 0; z < kHeight; ++z) {
    std::vector<double> slice;
    const std::string name = dest + "/rec_0000" + std::to_string(z) + ".tif";
    if (volume) {
      slice = VolumeLayer(v, z);
    } else if (c.output == Output::kUint16Folder) {
      slice = SliceValues(ReadTiffSlice(name));  // per pixel length with the comment's size
    } else {
      const FloatSlice f = ReadFloatSlice(name);
      ASSERT_EQ(f.width, kWidth);
      EXPECT_NE(f.description.find("layer=" + std::to_string(z)), std::string::npos);
      slice = f.values;
    }
    ASSERT_EQ(slice.size(), static_cast<size_t>(kWidth) * kWidth);
    if (c.output != Output::kUint16Folder)
      for (double& value : slice) value *= per_sample;
    const double error = InteriorError(slice, ph, kWidth, z);
    EXPECT_LT(error, 0.03) << "layer " << z;
    EXPECT_LT(error, 1.5 * ExactSinogramError(degrees, z) + 0.005) << "layer " << z;
  }
}

const ScanCase kScanCases[] = {
    {"NxtomoUnevenFloatFolder", "nxtomo", {}, {"--centre", "48.3"}, Output::kFloatFolder, 0,
     true, 180},
    {"NxtomoWholeTurnAutoVolume", "nxtomo", {"--range", "360", "--deflate"},
     {"--pixel-size", "2.5"}, Output::kVolume, 2.5, true, 360},
    {"NxtomoFloatFramesFourier", "nxtomo", {"--float32", "--even"},
     {"--centre", "48.3:48.3", "--method", "fourier"}, Output::kFloatFolder, 0, false, 180},
    {"TiffStackAutoFloatFolder", "tiff-stack", {}, {"--angles-file", "ANGLES"},
     Output::kFloatFolder, 0, true, 180},
    {"TiffStackMultipageEvenUint16", "tiff-stack", {"--multipage", "--even"},
     {"--centre", "48.3", "--format", "uint16"}, Output::kUint16Folder, 0, false, 180},
};

INSTANTIATE_TEST_SUITE_P(Scans, VolrecScans, testing::ValuesIn(kScanCases),
                         [](const testing::TestParamInfo<ScanCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// Bad input: status 1, a message naming the file, dataset or option, and
// nothing left at DEST.
struct BadCase {
  const char* name;
  const char* mode;                   // phantomgen's, or "" for no scan
  std::vector<std::string> generate;  // phantomgen's options
  std::vector<std::string> args;      // volrec's; SCAN is the scan folder, DEST the output
  const char* message;                // in standard error
};

class VolrecRefuses : public testing::TestWithParam<BadCase> {};

TEST_P(VolrecRefuses, WithAMessageAndNothingWritten) {
  const BadCase& c = GetParam();
  TempDir dir;
  if (*c.mode != '\0') Generate(c.mode, dir.file("scan"), c.generate);
  if (std::string(c.name) == "NonFiniteAngle") {
    std::string angles = ReadFile(dir.file("scan/angles.txt"));
    WriteFile(dir.file("scan/angles.txt"), "nan\n" + angles.substr(angles.find('\n') + 1));
  }
  std::vector<std::string> args;
  for (const std::string& arg : c.args) {
    std::string a = arg;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"SCAN", dir.file("scan")},
                                   {"DEST", dir.file("out")}}) {
      const size_t at = a.find(from);
      if (at != std::string::npos) a.replace(at, from.size(), to);
    }
    args.push_back(a);
  }
  const std::vector<std::string> before = ListFolder(dir.path);
  const RunResult r = RunProgram(kVolrec, args, dir.path, {}, 60);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(ListFolder(dir.path), before);  // no DEST, no temporary
  if (*c.mode != '\0') EXPECT_FALSE(ListFolder(dir.file("scan")).empty());  // the input stays
}

const char* const kNx = "SCAN/scan.nxs";
const BadCase kBadCases[] = {
    {"UnknownOption", "", {}, {"x.nxs", "--out", "DEST", "--bogus", "1"}, "unknown option '--bogus'"},
    {"NoOut", "", {}, {"x.nxs"}, "no --out DEST given"},
    {"OutTiffFile", "", {}, {"x.nxs", "--out", "DEST.tif"}, "bad --out"},
    {"OutTiffFileUpper", "", {}, {"x.nxs", "--out", "DEST.TIFF"}, "not a TIFF file"},
    {"NoSource", "", {}, {"--out", "DEST"}, "no SOURCE given"},
    {"MissingValue", "", {}, {"x.nxs", "--out"}, "option --out needs a value"},
    {"LayersBackwards", "", {}, {"x.nxs", "--out", "DEST", "--layers", "3:1"}, "bad --layers '3:1'"},
    {"CentreNotANumber", "", {}, {"x.nxs", "--out", "DEST", "--centre", "4x"}, "bad --centre '4x'"},
    {"CentreInfinite", "", {}, {"x.nxs", "--out", "DEST", "--centre", "1:inf"}, "bad --centre"},
    {"PixelSizeNegative", "", {}, {"x.nxs", "--out", "DEST", "--pixel-size", "-1"},
     "bad --pixel-size '-1'"},
    {"Uint16Volume", "", {}, {"x.nxs", "--out", "DEST.h5", "--format", "uint16"},
     "--format uint16 writes folders"},
    {"TiffOptionOnNxtomo", "", {}, {"x.nxs", "--out", "DEST", "--darks", "d"},
     "option --darks is for TIFF-stack sources"},
    {"UnknownFilter", "", {}, {"x.nxs", "--out", "DEST", "--filter", "nope"}, "unknown filter 'nope'"},
    {"UnknownMethod", "", {}, {"x.nxs", "--out", "DEST", "--method", "nope"},
     "unknown back-projection 'nope'"},
    {"UnknownAlgorithm", "", {}, {"x.nxs", "--out", "DEST", "--algorithm", "art"},
     "bad --algorithm 'art' : unknown algorithm 'art'"},
    {"AlgorithmSettingItDoesNotTake", "", {}, {"x.nxs", "--out", "DEST", "--algorithm", "cgls:weight=1"},
     "takes no weight"},
    {"AlgorithmNoIterations", "", {}, {"x.nxs", "--out", "DEST", "--algorithm", "sirt:iterations=0"},
     "bad iterations '0'"},
    {"BadZingers", "", {}, {"x.nxs", "--out", "DEST", "--zingers", "-1"}, "bad zinger threshold"},
    {"BadRings", "", {}, {"x.nxs", "--out", "DEST", "--rings", "nope"}, "unknown ring removal 'nope'"},
    {"MissingFile", "", {}, {"SCAN/none.nxs", "--out", "DEST"}, "none.nxs"},
    {"MissingDataset", "nxtomo", {}, {kNx, "--out", "DEST", "--data", "/entry/nothing"},
     "/entry/nothing"},
    {"KeysNotOneAFrame", "nxtomo", {}, {kNx, "--out", "DEST", "--keys", "/entry/data/rotation_angle"},
     "scan.nxs"},
    {"NoFlats", "nxtomo", {"--flats", "0", "--flats-after", "0"}, {kNx, "--out", "DEST"}, "flat"},
    {"NoDarks", "nxtomo", {"--darks", "0"}, {kNx, "--out", "DEST"}, "dark"},
    {"OneProjection", "tiff-stack", {}, {"SCAN/projections/proj_00000.tif", "--out", "DEST",
     "--darks", "SCAN/darks", "--flats", "SCAN/flats"}, "projection"},
    {"LayersOutsideDetector", "nxtomo", {}, {kNx, "--out", "DEST", "--layers", "2:5"},
     "has detector rows 0..4 only"},
    {"DestUnwritable", "nxtomo", {}, {kNx, "--out", "SCAN/missing/vol.h5"}, "vol.h5"},
    {"DestFolderInAMissingFolder", "nxtomo", {}, {kNx, "--out", "SCAN/missing/slices"},
     "cannot create folder"},
    {"StackWithoutDarks", "tiff-stack", {}, {"SCAN/projections", "--out", "DEST", "--flats",
     "SCAN/flats"}, "no dark frames given"},
    {"NonFiniteAngle", "tiff-stack", {}, {"SCAN/projections", "--out", "DEST", "--darks",
     "SCAN/darks", "--flats", "SCAN/flats", "--angles-file", "SCAN/angles.txt"}, "angles.txt"},
    {"StackNoMatch", "tiff-stack", {}, {"SCAN/nothing*.tif", "--out", "DEST", "--darks",
     "SCAN/darks", "--flats", "SCAN/flats"}, "nothing*.tif"},
    // Flats no brighter than the darks would give a volume of zeros.
    {"FlatsAreTheDarks", "tiff-stack", {"--flats-after", "0"}, {"SCAN/projections", "--out",
     "DEST", "--darks", "SCAN/darks", "--flats", "SCAN/darks"},
     "the flats are not brighter than the darks at 96 of its 96 samples"},
    {"FlatsAreTheDarksPhase", "tiff-stack", {"--flats-after", "0"}, {"SCAN/projections", "--out",
     "DEST", "--darks", "SCAN/darks", "--flats", "SCAN/darks", "--phase", "paganin:delta_beta=100,energy=20,distance=0.1", "--pixel-size", "1"},
     "the flats are not brighter than the darks"},
};

INSTANTIATE_TEST_SUITE_P(BadInput, VolrecRefuses, testing::ValuesIn(kBadCases),
                         [](const testing::TestParamInfo<BadCase>& info) {
                           return std::string(info.param.name);
                         });

// A hand-made NXtomo file at path: frames of `width` samples, one row; a
// dark (10), a flat (110), then projections of 60 at angles 0, 45, 90, 135
// (the one at 90 at the dark value: black); /data may instead be a virtual
// dataset over files that are not there. Wider frames keep the fill value.
void WriteSmallScan(const std::string& path, hsize_t width, bool virtual_frames) {
  hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  const hsize_t dims[3] = {6, 1, width}, chunk[3] = {1, 1, std::min<hsize_t>(width, 4096)};
  hid_t space = H5Screate_simple(3, dims, nullptr);
  hid_t create = H5Pcreate(H5P_DATASET_CREATE);
  if (virtual_frames) {
    H5Pset_virtual(create, space, "gone.h5", "/frames", space);
  } else {
    H5Pset_chunk(create, 3, chunk);
    const float fill = 60.0f;
    H5Pset_fill_value(create, H5T_NATIVE_FLOAT, &fill);
  }
  hid_t set = H5Dcreate2(file, "data", H5T_IEEE_F32LE, space, H5P_DEFAULT, create, H5P_DEFAULT);
  if (!virtual_frames) {
    const float values[] = {10, 110, 60, 60, 10, 60};
    for (hsize_t f = 0; f < 6 && width <= 4096; ++f) {
      std::vector<float> row(width, values[f]);
      const hsize_t start[3] = {f, 0, 0}, count[3] = {1, 1, width};
      H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr);
      hid_t rows = H5Screate_simple(3, count, nullptr);
      H5Dwrite(set, H5T_NATIVE_FLOAT, rows, space, H5P_DEFAULT, row.data());
      H5Sclose(rows);
    }
  }
  H5Dclose(set);
  H5Pclose(create);
  H5Sclose(space);
  const hsize_t n = 6;
  hid_t line = H5Screate_simple(1, &n, nullptr);
  const double keys[] = {2, 1, 0, 0, 0, 0}, angles[] = {0, 0, 0, 45, 90, 135};
  for (const auto& [name, values] : {std::pair<const char*, const double*>{"keys", keys},
                                     {"angles", angles}}) {
    hid_t d = H5Dcreate2(file, name, H5T_IEEE_F64LE, line, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
    H5Dclose(d);
  }
  H5Sclose(line);
  H5Fclose(file);
}

// Hostile NXtomo files end volrec with status 1 and a message, at once:
// nothing hangs, nothing crashes, nothing reads as a volume of zeros.
TEST(VolrecHostile, EndsWithAMessage) {
  struct Case {
    const char* name;
    hsize_t width;        // 0: a named pipe in place of the file
    bool virtual_frames;  // /data maps a file that is not there
    const char* centre;
    const char* message;
  };
  const Case cases[] = {
      {"NamedPipe", 0, false, "3.5", "scan.nxs is not a regular file\n"},
      {"VirtualSourcesGone", 8, true, "3.5", "sources missing or unreadable: gone.h5\n"},
      // 2^22 samples a row: no slice that wide fits, found before any search.
      {"TooWideForASearch", hsize_t{1} << 22, false, "auto", "memory allocation error.\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string scan = dir.file("scan.nxs");
    if (c.width == 0)
      ASSERT_EQ(mkfifo(scan.c_str(), 0644), 0);
    else
      WriteSmallScan(scan, c.width, c.virtual_frames);
    const RunResult r = RunProgram(kVolrec,
                                   {scan, "--out", dir.file("out"), "--data", "/data", "--keys",
                                    "/keys", "--angles", "/angles", "--centre", c.centre},
                                   // A sanitizer build hands the program's nothrow
                                   // allocation a null, as the system would, instead of
                                   // ending it.
                                   dir.path, {{"ASAN_OPTIONS", "allocator_may_return_null=1"}},
                                   60);
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.out.find("centre:"), std::string::npos) << c.name << ": " << r.out;
    struct stat st;
    EXPECT_NE(stat(dir.file("out").c_str(), &st), 0) << c.name;
  }
}

TEST(VolrecHostile, ReportsBlackFramesOnce) {
  TempDir dir;
  const std::string scan = dir.file("scan.nxs");
  WriteSmallScan(scan, 8, false);
  const RunResult r = RunProgram(kVolrec,
                                 {scan, "--out", dir.file("out"), "--data", "/data", "--keys",
                                  "/keys", "--angles", "/angles", "--centre", "3.5"},
                                 dir.path, {}, 60);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Warning \t  frame 4 of scan.nxs\t black\n");
}

// The float32 files, the 16-bit files' comment and the volume agree on the
// same layers, centres and values.
TEST(Volrec, FolderAndVolumeHoldTheSameSlices) {
  TempDir dir;
  Generate("nxtomo", dir.file("scan"), {});
  const std::vector<std::string> common = {dir.file("scan/scan.nxs"), "--layers", "1:3",
                                           "--centre", "47.5:49.5", "--pixel-size", "4"};
  std::vector<std::string> folder = common, volume = common, uint16 = common;
  folder.insert(folder.end(), {"--out", dir.file("f32")});
  volume.insert(volume.end(), {"--out", dir.file("vol.nxs")});
  uint16.insert(uint16.end(), {"--out", dir.file("u16"), "--format", "uint16"});
  for (const auto& args : {folder, volume, uint16}) {
    const RunResult r = RunProgram(kVolrec, args, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    // Not a terminal: one line a layer, "layer\tminimum\tmaximum\tseconds".
    const std::vector<std::string> lines = SplitTabs(r.out);
    EXPECT_EQ(r.out.substr(0, 2), "1\t");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  }
  const Volume v = ReadVolume(dir.file("vol.nxs"));
  ASSERT_EQ(v.dims, (std::vector<hsize_t>{3, kWidth, kWidth}));
  EXPECT_EQ(v.first_layer, 1);
  EXPECT_EQ(v.centres, (std::vector<double>{47.5, 48.5, 49.5}));
  for (long z = 1; z <= 3; ++z) {
    const FloatSlice f = ReadFloatSlice(dir.file("f32/rec_0000" + std::to_string(z) + ".tif"));
    EXPECT_EQ(f.values, VolumeLayer(v, z - 1)) << z;
    const TiffSlice t = ReadTiffSlice(dir.file("u16/rec_0000" + std::to_string(z) + ".tif"));
    ASSERT_GE(t.fields.size(), 8u);
    EXPECT_DOUBLE_EQ(std::atof(t.fields[4].c_str()), v.centres[z - 1]);  // the slice's centre
    const std::vector<double> values = SliceValues(t);  // per pixel length
    double worst = 0, range = 0;
    for (size_t k = 0; k < values.size(); ++k) {
      worst = std::max(worst, std::fabs(values[k] * 10000 / 4 - f.values[k]));
      range = std::max(range, std::fabs(f.values[k]));
    }
    EXPECT_LT(worst, range * 1e-4) << z;  // the 16-bit map's step
  }
}

// --profile ends the run with seconds a layer of each part (every stage by
// its record) and the part that bounds it; the slices are those of a run
// without it.
TEST(Volrec, ProfileTellsWhereTheTimeWent) {
  TempDir dir;
  Generate("nxtomo", dir.file("scan"), {});
  const std::vector<std::string> common = {dir.file("scan/scan.nxs"), "--layers", "0:3",
                                           "--centre", "48.3", "--rings", "sorting",
                                           "--zingers", "0.1"};
  std::vector<std::string> plain = common, profiled = common;
  plain.insert(plain.end(), {"--out", dir.file("plain")});
  profiled.insert(profiled.end(), {"--out", dir.file("profiled"), "--profile"});
  const RunResult p = RunProgram(kVolrec, plain, dir.path);
  ASSERT_EQ(p.status, 0) << p.err;
  const RunResult r = RunProgram(kVolrec, profiled, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(p.out.find("profile:"), std::string::npos);
  std::vector<std::string> lines;
  size_t start = r.out.find("profile:");
  ASSERT_NE(start, std::string::npos) << r.out;
  for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(r.out.substr(start, end - start));
  ASSERT_EQ(lines.size(), 7u) << r.out;
  EXPECT_EQ(lines[0].rfind("profile: 4 layers, ", 0), 0u) << lines[0];
  const char* parts[] = {"reading and flat field", "zingers=", "rings=sorting", "engine",
                         "writing"};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(lines[k + 1].rfind(std::string("profile: ") + parts[k], 0), 0u) << lines[k + 1];
    EXPECT_NE(lines[k + 1].find(" s a layer"), std::string::npos) << lines[k + 1];
  }
  EXPECT_EQ(lines[6].rfind("profile: bound by ", 0), 0u) << lines[6];
  for (int z = 0; z <= 3; ++z) {
    const std::string name = "/rec_0000" + std::to_string(z) + ".tif";
    EXPECT_EQ(ReadFloatSlice(dir.file("plain") + name).values,
              ReadFloatSlice(dir.file("profiled") + name).values) << z;
  }
}

// The TIFF resolution of a TIFF file: pixels per centimetre, 0 without the
// tags or in another unit.
double ResolutionPerCentimetre(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr) << path;
  if (tif == nullptr) return -1;
  float x = 0, y = 0;
  uint16_t unit = 0;
  const bool tagged = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) == 1 &&
                      TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) == 1 &&
                      TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit) == 1;
  TIFFClose(tif);
  return tagged && unit == RESUNIT_CENTIMETER && x == y ? x : 0;
}

// With a pixel size the float32 and 16-bit files carry it as their
// resolution (as image viewers read it); without one they carry none.
TEST(Volrec, FilesCarryThePixelSizeAsResolution) {
  TempDir dir;
  Generate("nxtomo", dir.file("scan"), {});
  struct Case {
    const char* out;
    std::vector<std::string> extra;
    double per_cm;
  };
  const Case cases[] = {{"f32", {"--pixel-size", "4"}, 2500},
                        {"u16", {"--pixel-size", "0.5", "--format", "uint16"}, 20000},
                        {"bare", {}, 0},
                        {"bare16", {"--format", "uint16"}, 0}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {dir.file("scan/scan.nxs"), "--layers", "2:2", "--centre",
                                     "48.3", "--out", dir.file(c.out)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = RunProgram(kVolrec, args, dir.path);
    ASSERT_EQ(r.status, 0) << c.out << ": " << r.err;
    EXPECT_FLOAT_EQ(ResolutionPerCentimetre(dir.file(std::string(c.out) + "/rec_00002.tif")),
                    c.per_cm)
        << c.out;
  }
}

// A filter by another package's name gives the slice of the filter's own
// name, recorded by that name.
TEST(Volrec, FilterAliasGivesTheSameSlice) {
  TempDir dir;
  Generate("nxtomo", dir.file("scan"), {});
  for (const char* name : {"shepp", "shepp-logan"}) {
    const RunResult r = RunProgram(kVolrec,
                                   {dir.file("scan/scan.nxs"), "--layers", "2:2", "--centre",
                                    "48.3", "--filter", name, "--out", dir.file(name)},
                                   dir.path);
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
  }
  const FloatSlice own = ReadFloatSlice(dir.file("shepp/rec_00002.tif"));
  const FloatSlice alias = ReadFloatSlice(dir.file("shepp-logan/rec_00002.tif"));
  ASSERT_FALSE(own.values.empty());
  EXPECT_EQ(alias.values, own.values);
  EXPECT_EQ(alias.description, own.description);
  EXPECT_NE(own.description.find("filter=shepp\t"), std::string::npos) << own.description;
}

// The real scan, with its own datasets and the centre searched.
TEST(Volrec, ReconstructsTheDiadScan) {
  if (!FileExists(kDiadScan)) GTEST_SKIP() << kDiadScan << " is not here";
  TempDir dir;
  const std::vector<std::string> scan = {
      kDiadScan, "--out", dir.file("diad.h5"), "--data", "/entry/imaging/data", "--keys",
      "/entry/instrument/imaging/image_key", "--angles", "/entry/imaging/gts_theta_value",
      "--layers", "8:11"};
  // The 26-sample crop lies wholly inside the sample: no layer's mirror match
  // stands out from what noise reaches alone, so the searched centre is
  // refused with the layers' reasons and a way on, and nothing is written.
  const RunResult searched = RunProgram(kVolrec, scan, dir.path);
  EXPECT_EQ(searched.status, 1) << searched.err;
  EXPECT_NE(searched.err.find("no layer gave a usable centre"), std::string::npos) << searched.err;
  EXPECT_NE(searched.err.find("layer 11:"), std::string::npos) << searched.err;
  EXPECT_NE(searched.err.find("--centre sweep:"), std::string::npos) << searched.err;
  EXPECT_FALSE(FileExists(dir.file("diad.h5")));

  std::vector<std::string> given = scan;
  given.insert(given.end(), {"--centre", "13.5"});
  const RunResult r = RunProgram(kVolrec, given, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const Volume v = ReadVolume(dir.file("diad.h5"));
  ASSERT_EQ(v.dims, (std::vector<hsize_t>{4, 26, 26}));
  EXPECT_EQ(v.angles.size(), 3001u);
  for (float value : v.values) ASSERT_TRUE(std::isfinite(value));
  for (double centre : v.centres) EXPECT_EQ(centre, 13.5);
}

// Names in a folder that are hidden: temporaries.
std::vector<std::string> Hidden(const std::string& folder) {
  std::vector<std::string> hidden;
  for (const std::string& name : ListFolder(folder))
    if (name[0] == '.') hidden.push_back(name);
  return hidden;
}

// A process id that no longer runs.
pid_t DeadPid() {
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  return dead;
}

// A volume that cannot be written whole (a full disk, here a file size
// limit) ends with status 1 and a message naming it, not a crash, and leaves
// an earlier volume as it was and no temporary.
TEST(Volrec, VolumeWriteFailureIsReportedAndLeavesTheEarlierVolume) {
  TempDir dir;
  Generate("nxtomo", dir.file("scan"), {});
  WriteFile(dir.file("vol.h5"), "an earlier volume");
  const std::vector<std::string> before = ListFolder(dir.path);
  const RunResult r = RunProgramWithFileLimit(
      kVolrec, {dir.file("scan/scan.nxs"), "--out", dir.file("vol.h5"), "--centre", "48.3"},
      dir.path, 16384);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("vol.h5 : volume not stored.\n"), std::string::npos) << r.err;
  EXPECT_EQ(ListFolder(dir.path), before);
  EXPECT_EQ(ReadFile(dir.file("vol.h5")), "an earlier volume");
}

// A scan big enough to be still running when stopped (about a second a
// run), its source file, and an earlier volume in folder "out".
const int kStopWidth = 256;

// A scan of `height` layers that takes volrec long enough to be stopped
// while it stores them.
void MakeStopScan(const TempDir& dir, int height = 48) {
  const RunResult g = RunProgram(kPhantomgen, {"nxtomo", dir.file("scan"), "--width",
                                               std::to_string(kStopWidth), "--height",
                                               std::to_string(height),
                                               "--projections", "360", "--no-truth"},
                                 ".");
  ASSERT_EQ(g.status, 0) << g.err;
  ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
  WriteFile(dir.file("out/vol.h5"), "an earlier volume");
}

// Runs command (quietly) until a temporary in folder holds a layer or two,
// then sends it stop; the wait status, or -1 when the run ended first.
int StopWhileStoring(const std::vector<std::string>& command, const std::string& folder,
                     int stop) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int quiet = open("/dev/null", O_RDWR);
    if (quiet < 0) _exit(127);
    dup2(quiet, 1);
    dup2(quiet, 2);
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  for (;;) {
    for (const std::string& name : Hidden(folder)) {
      struct stat st;
      if (stat((folder + "/" + name).c_str(), &st) == 0 &&
          st.st_size > 2L * kStopWidth * kStopWidth * 4) {
        kill(pid, stop);
        waitpid(pid, &status, 0);
        return status;
      }
    }
    if (waitpid(pid, &status, WNOHANG) == pid) return -1;
    usleep(1000);
  }
}

// Stopped by SIGTERM, SIGINT or SIGHUP while it stores layers, volrec ends
// with 128 + the signal and leaves nothing: no volume, no temporary under
// any name, an earlier DEST as it was.
TEST(VolrecStop, LeavesNothingAndTheEarlierVolume) {
  TempDir dir;
  MakeStopScan(dir);
  const std::string dest = dir.file("out/vol.h5");
  for (int stop : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(stop);
    const int status = StopWhileStoring(
        {kVolrec, dir.file("scan/scan.nxs"), "--out", dest, "--centre", "128"}, dir.file("out"),
        stop);
    ASSERT_NE(status, -1) << "the run ended before it was stopped";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + stop);
    EXPECT_EQ(ListFolder(dir.file("out")), std::vector<std::string>{"vol.h5"});
    EXPECT_EQ(ReadFile(dest), "an earlier volume");
  }
}

// Temporaries that runs killed outright left at DEST are removed by the next
// run into it; one of a live process is kept.
TEST(VolrecStop, StaleTemporariesOfDeadRunsAreRemoved) {
  TempDir dir;
  Generate("nxtomo", dir.file("scan"), {});
  ASSERT_EQ(mkdir(dir.file("slices").c_str(), 0755), 0);
  const std::string dead = std::to_string(DeadPid()), live = std::to_string(getpid());
  const std::vector<std::string> stale = {".vol.h5." + dead + ".k1LLed",
                                          "slices/.rec_00002.tif." + dead + ".k1LLed"};
  const std::vector<std::string> kept = {".vol.h5." + live + ".a1ive0",
                                         ".other.h5." + dead + ".k1LLed"};
  for (const auto& name : stale) WriteFile(dir.file(name), "left by a killed run");
  for (const auto& name : kept) WriteFile(dir.file(name), "not this run's to remove");
  for (const char* dest : {"vol.h5", "slices"}) {
    const RunResult r = RunProgram(
        kVolrec, {dir.file("scan/scan.nxs"), "--out", dir.file(dest), "--centre", "48.3"},
        dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  for (const auto& name : stale) EXPECT_FALSE(FileExists(dir.file(name))) << name;
  for (const auto& name : kept) EXPECT_TRUE(FileExists(dir.file(name))) << name;
}

// A volume DEST whose name is taken by a named pipe or a socket is refused
// with a message, status 1, and left as it is.
TEST(Volrec, VolumeNameTakenByAPipeOrSocketIsRefused) {
  TempDir dir;
  Generate("nxtomo", dir.file("scan"), {});
  for (const char* dest : {"pipe.h5", "socket.nxs"}) {
    SCOPED_TRACE(dest);
    const std::string path = dir.file(dest);
    int holder = -1;
    if (std::string(dest) == "pipe.h5") {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    } else {
      holder = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.size(), sizeof address.sun_path);
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
      ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    const std::vector<std::string> before = ListFolder(dir.path);
    const RunResult r = RunProgram(
        kVolrec, {dir.file("scan/scan.nxs"), "--out", path, "--centre", "48.3"}, dir.path, {}, 60);
    if (holder >= 0) close(holder);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
    EXPECT_EQ(ListFolder(dir.path), before);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
  }
}

}  // namespace

#ifdef VOLREC_MPI_PATH
namespace {

// volrec_mpi on ranks processes of this machine.
// program: the command each rank runs, volrec_mpi's path last.
RunResult RunMpi(int ranks, const std::vector<std::string>& program,
                 const std::vector<std::string>& args, const std::string& cwd,
                 std::map<std::string, std::string> env = {}) {
  std::vector<std::string> all = {"--oversubscribe", "-n", std::to_string(ranks)};
  if (geteuid() == 0) all.insert(all.begin(), "--allow-run-as-root");
  all.insert(all.end(), program.begin(), program.end());
  all.insert(all.end(), args.begin(), args.end());
  // Leaks inside the MPI library are its own (sanitizer builds only).
  env["LSAN_OPTIONS"] =
      "suppressions=" MPI_LSAN_SUPPRESSIONS ":print_suppressions=0:fast_unwind_on_malloc=0";
  return RunProgram(MPIRUN_PATH, all, cwd, env, 120);
}

RunResult RunMpi(int ranks, const std::vector<std::string>& args, const std::string& cwd) {
  return RunMpi(ranks, {VOLREC_MPI_PATH}, args, cwd);
}

// Two ranks give volrec's files byte for byte, and a volume of the same
// values and centres joined from one part a rank.
TEST(VolrecMpi, GivesVolrecsSlices) {
  TempDir dir;
  Generate("nxtomo", dir.file("scan"), {});
  const std::vector<std::string> common = {dir.file("scan/scan.nxs"), "--layers", "0:4",
                                           "--centre", "auto"};
  for (const char* dest : {"one", "one.h5"}) {
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--out", dir.file(dest)});
    const RunResult r = RunProgram(kVolrec, args, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  for (const char* dest : {"two", "two.h5"}) {
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--out", dir.file(dest)});
    const RunResult r = RunMpi(2, args, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    // The centres once, every layer's line in order, the summary.
    EXPECT_EQ(r.out.substr(0, 8), "centre: ") << r.out;
    for (int z = 0; z < 5; ++z)
      EXPECT_NE(r.out.find("\n" + std::to_string(z) + "\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("5 layers\t2 ranks"), std::string::npos) << r.out;
  }
  const std::vector<std::string> names = ListFolder(dir.file("one"));
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(ListFolder(dir.file("two")), names);
  for (const std::string& name : names)
    EXPECT_EQ(ReadFile(dir.file("two/" + name)), ReadFile(dir.file("one/" + name))) << name;
  EXPECT_TRUE(FileExists(dir.file("two.part0000.h5")));
  EXPECT_TRUE(FileExists(dir.file("two.part0001.h5")));
  const Volume one = ReadVolume(dir.file("one.h5"));
  // Read from another folder: the parts are found beside the joined file.
  const std::string joined = dir.file("two.h5");
  TempDir elsewhere;
  ASSERT_EQ(chdir(elsewhere.path.c_str()), 0);
  const Volume two = ReadVolume(joined);
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(two.dims, one.dims);
  EXPECT_EQ(two.values, one.values);
  EXPECT_EQ(two.centres, one.centres);
}

// A stitched volume records where its slices lie against the detector: the
// offset of the field, the detector's width, the first layer's slice centre,
// overlap and side; a plain volume none of it. Its width is the scan's
// whatever layers are asked for.
TEST(Volrec, StitchedVolumeRecordsItsGeometry) {
  TempDir dir;
  RunResult r = RunProgram(kPhantomgen,
                           {"nxtomo", dir.file("scan"), "--width", "64", "--height", "3",
                            "--projections", "120", "--centre", "14.5", "--range", "360",
                            "--offset-axis", "--even"},
                           ".");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* layers : {"0:2", "1:1"}) {
    const std::string out = dir.file(std::string("vol") + layers[0] + ".h5");
    r = RunProgram(kVolrec, {dir.file("scan/scan.nxs"), "--out", out, "--centre", "14.5",
                             "--layers", layers},
                   dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    // 2 x 14.5 - 63 = -34: the field starts 34 samples before the detector.
    const Volume volume = ReadVolume(out);
    ASSERT_EQ(volume.dims.size(), 3u);
    EXPECT_EQ(volume.dims[2], 98u) << layers;
    const hid_t file = H5Fopen(out.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t dataset = H5Dopen2(file, "/volume", H5P_DEFAULT);
    EXPECT_EQ(ReadDoubleAttribute(dataset, "stitch_offset"), std::vector<double>{-34.0});
    EXPECT_EQ(ReadDoubleAttribute(dataset, "detector_width"), std::vector<double>{64.0});
    EXPECT_EQ(ReadDoubleAttribute(dataset, "slice_centre"), std::vector<double>{48.5});
    EXPECT_EQ(ReadDoubleAttribute(dataset, "stitch_overlap"), std::vector<double>{30.0});
    const hid_t side = H5Aopen(dataset, "stitch_side", H5P_DEFAULT);
    ASSERT_GE(side, 0);
    const hid_t type = H5Aget_type(side);
    std::string text(H5Tget_size(type), '\0');
    H5Aread(side, type, &text[0]);
    EXPECT_STREQ(text.c_str(), "left");
    H5Tclose(type);
    H5Aclose(side);
    H5Dclose(dataset);
    H5Fclose(file);
  }
  r = RunProgram(kVolrec, {dir.file("scan/scan.nxs"), "--out", dir.file("plain.h5"), "--centre",
                           "14.5", "--stitch", "off"},
                 dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const hid_t file = H5Fopen(dir.file("plain.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  const hid_t dataset = H5Dopen2(file, "/volume", H5P_DEFAULT);
  EXPECT_EQ(H5Aexists(dataset, "stitch_offset"), 0);
  H5Dclose(dataset);
  H5Fclose(file);
}

// --check plans and prints the plan (the centres searched, the stages with
// their origins, the geometry, the memory estimate, the output), ends with
// status 0 and writes nothing; a job that cannot run is refused there.
TEST(VolrecCheck, PrintsThePlanAndWritesNothing) {
  struct Case {
    const char* name;
    int ranks;  // 0: volrec
    const char* dest;
    std::vector<std::string> options;
    int status;
    std::vector<const char*> lines;  // in standard output (status 0) or error
  };
  const std::vector<Case> cases = {
      {"Folder", 0, "slices", {"--zingers", "0.1"}, 0,
       {"centre line: ", "source: NXtomo file ", "  filter: chesler (default)\n",
        "  centre: ", "(searched)\n", "stages: zingers=0.1\n", "centre policy: automatic",
        "geometry: slices 96 x 96, 150 projections\n", "memory: ", "output: folder "}},
      {"Volume", 0, "vol.h5", {"--centre", "48.3", "--method", "direct"}, 0,
       {"  method: direct (given)\n", "  centre: 48.3 (given)\n", "stages: none\n",
        "centre policy: given", "output: HDF5 volume "}},
      {"LayersOutside", 0, "slices", {"--layers", "3:9"}, 1, {"has detector rows 0..4 only"}},
      {"MpiVolume", 2, "vol.h5", {"--centre", "48.3"}, 0, {"memory: ", "output: HDF5 volume "}},
      {"MpiLayersOutside", 2, "vol.h5", {"--layers", "3:9"}, 1, {"has detector rows 0..4 only"}},
  };
  TempDir dir;
  Generate("nxtomo", dir.file("scan"), {});
  const std::vector<std::string> before = ListFolder(dir.path);
  const std::vector<std::string> scan = ListFolder(dir.file("scan"));
  for (const Case& c : cases) {
#ifndef VOLREC_MPI_PATH
    if (c.ranks > 0) continue;
#endif
    std::vector<std::string> args = {dir.file("scan/scan.nxs"), "--out", dir.file(c.dest),
                                     "--check"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r;
    if (c.ranks > 0) {
#ifdef VOLREC_MPI_PATH
      r = RunMpi(c.ranks, args, dir.path);
#endif
    } else {
      r = RunProgram(kVolrec, args, dir.path, {}, 60);
    }
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    for (const char* line : c.lines)
      EXPECT_NE((c.status == 0 ? r.out : r.err).find(line), std::string::npos)
          << c.name << ": " << line << "\n" << r.out << r.err;
    EXPECT_EQ(ListFolder(dir.path), before) << c.name;
    EXPECT_EQ(ListFolder(dir.file("scan")), scan) << c.name;
  }
}

// A rerun that fails once the ranks have written their parts leaves the
// earlier volume and its parts exactly as they were, and no temporary.
TEST(VolrecMpi, FailedRerunLeavesTheEarlierVolume) {
  TempDir dir;
  Generate("nxtomo", dir.file("scan"), {});
  const std::vector<std::string> args = {dir.file("scan/scan.nxs"), "--out", dir.file("vol.h5"),
                                         "--centre", "48.3"};
  RunResult r = RunMpi(2, args, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> names = ListFolder(dir.path);
  std::vector<std::string> bytes;
  for (const std::string& name : names) bytes.push_back(ReadFile(dir.file(name)));
  const Volume earlier = ReadVolume(dir.file("vol.h5"));
  // The rerun's parts cannot grow past 16 KB (a full disk): every rank fails
  // as it completes its part. The limit is the ranks' alone (mpirun needs
  // larger files), and ranks talk over TCP rather than shared-memory files.
  r = RunMpi(2, {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 32; exec \"$@\"", "sh", VOLREC_MPI_PATH},
             args, dir.path, {{"OMPI_MCA_btl", "self,tcp"}});
  EXPECT_NE(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("vol.part000"), std::string::npos) << r.err;
  EXPECT_EQ(ListFolder(dir.path), names);
  for (size_t k = 0; k < names.size(); ++k)
    EXPECT_EQ(ReadFile(dir.file(names[k])), bytes[k]) << names[k];
  const Volume now = ReadVolume(dir.file("vol.h5"));
  EXPECT_EQ(now.values, earlier.values);
  for (float value : now.values) ASSERT_TRUE(std::isfinite(value));
}

// Stopped through mpirun while the ranks store their parts: no part, no
// joining file, no temporary; the earlier volume stays.
TEST(VolrecMpi, StoppedRunLeavesNothing) {
  TempDir dir;
  // mpirun passes the signal on to the ranks some time after it gets it: on
  // a quiet machine two ranks store the 48 layers of the one-process test
  // (9 ms each) before then, so this run has five times as many.
  MakeStopScan(dir, 240);
  std::vector<std::string> command = {MPIRUN_PATH, "--oversubscribe", "-n", "2", VOLREC_MPI_PATH,
                                      dir.file("scan/scan.nxs"), "--out", dir.file("out/vol.h5"),
                                      "--centre", "128"};
  if (geteuid() == 0) command.insert(command.begin() + 1, "--allow-run-as-root");
  const int status = StopWhileStoring(command, dir.file("out"), SIGTERM);
  ASSERT_NE(status, -1) << "the run ended before it was stopped";
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ListFolder(dir.file("out")), std::vector<std::string>{"vol.h5"});
  EXPECT_EQ(ReadFile(dir.file("out/vol.h5")), "an earlier volume");
}

// A rank that cannot read its layers stops every rank with status 1 and
// leaves no volume or part.
TEST(VolrecMpi, FailureLeavesNoVolume) {
  TempDir dir;
  const RunResult r = RunMpi(2, {dir.file("none.nxs"), "--out", dir.file("vol.h5")}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("none.nxs"), std::string::npos) << r.err;
  EXPECT_TRUE(ListFolder(dir.path).empty());
}

}  // namespace
#endif
