// volrec on generated offset-axis full turns (half acquisition): the centre
// found within 0.1 sample, the whole field of view reconstructed as close to
// the phantom as the exact stitched sinogram gives it, and --stitch off.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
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
const int kWidth = 112, kHeight = 2, kProjections = 240;

// A float32 slice's values, empty (after a failure) when it is not one.
std::vector<double> ReadFloat(const std::string& path, int* width) {
  std::vector<double> values;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr) << path;
  if (tif == nullptr) return values;
  uint32_t w = 0, h = 0;
  uint16_t bits = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  EXPECT_EQ(bits, 32);
  std::vector<float> row(w);
  for (uint32_t r = 0; r < h && bits == 32; ++r) {
    EXPECT_EQ(TIFFReadScanline(tif, row.data(), r), 1);
    values.insert(values.end(), row.begin(), row.end());
  }
  TIFFClose(tif);
  *width = static_cast<int>(w);
  return values;
}

// The "centre: LAYER VALUE ..." lines' values.
std::vector<double> SearchedCentres(const std::string& out) {
  std::vector<double> centres;
  std::istringstream lines(out);
  std::string line;
  long layer;
  double centre;
  while (std::getline(lines, line))
    if (std::sscanf(line.c_str(), "centre: %ld %lf", &layer, &centre) == 2)
      centres.push_back(centre);
  return centres;
}

// The engine's slice of the exact half-turn sinogram of the whole field of
// view (the first half turn's angles): what an ideal stitch gives.
double StitchedReferenceError(const Phantom& ph, const StandardScanOptions& o, int field,
                              double z) {
  std::vector<double> degrees;
  for (double d : StandardScanAngles(o))
    if (d < 180.0) degrees.push_back(d);
  const double last = o.width - 1;
  const double x0 = std::ceil(std::min(0.0, 2.0 * o.centre - last) - 1e-9);
  EngineOptions options;
  options.device = 0;
  for (double d : degrees) options.angles.push_back(Radians(d));
  Engine engine;
  EXPECT_TRUE(engine.Init(field, static_cast<int>(degrees.size()), options).ok());
  for (size_t m = 0; m < degrees.size(); ++m)
    PhantomSinogram(ph, field, 1, o.centre - x0, Radians(degrees[m]), z, engine.rows()[m]);
  double** rows = nullptr;
  EXPECT_TRUE(engine.Run(1.0, o.centre - x0, 0.0, &rows).ok());
  std::vector<double> slice;
  for (int i = 0; i < field; ++i) slice.insert(slice.end(), rows[i], rows[i] + field);
  engine.Term();
  return InteriorError(slice, ph, field, z);
}

struct OffsetCase {
  const char* name;
  const char* mode;  // phantomgen's
  double centre;
  std::vector<std::string> options;  // volrec's besides SOURCE and --out
  bool stitched;                     // the slices span the field of view
};

class OffsetAxis : public testing::TestWithParam<OffsetCase> {};

TEST_P(OffsetAxis, ReconstructsTheWholeField) {
  const OffsetCase& c = GetParam();
  TempDir dir;
  char centre[32];
  std::snprintf(centre, sizeof centre, "%.17g", c.centre);
  RunResult r = RunProgram(kPhantomgen,
                           {c.mode, dir.file("scan"), "--width", std::to_string(kWidth),
                            "--height", std::to_string(kHeight), "--projections",
                            std::to_string(kProjections), "--centre", centre, "--range", "360",
                            "--offset-axis", "--noise", "0.005", "--even"},
                           ".");
  ASSERT_EQ(r.status, 0) << r.err;
  const bool tiff = std::string(c.mode) == "tiff-stack";
  std::vector<std::string> args = {tiff ? dir.file("scan/projections") : dir.file("scan/scan.nxs"),
                                   "--out", dir.file("slices")};
  if (tiff) {
    const std::vector<std::string> stack = {"--darks", dir.file("scan/darks"), "--flats",
                                            dir.file("scan/flats"), "--flats-after",
                                            dir.file("scan/flats_after"), "--angles-file",
                                            dir.file("scan/angles.txt")};
    args.insert(args.end(), stack.begin(), stack.end());
  }
  args.insert(args.end(), c.options.begin(), c.options.end());
  r = RunProgram(kVolrec, args, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  for (double found : SearchedCentres(r.out)) EXPECT_NEAR(found, c.centre, 0.1) << r.out;

  StandardScanOptions o;
  o.width = kWidth;
  o.height = kHeight;
  o.projections = kProjections;
  o.centre = c.centre;
  o.range = 360.0;
  o.uneven = false;
  o.field_of_view = true;
  const int field = StandardFieldWidth(o);
  ASSERT_GT(field, kWidth + kWidth / 2);
  const Phantom ph = WidePhantom(field, kHeight);
  for (int z = 0; z < kHeight; ++z) {
    int width = 0;
    const std::vector<double> slice =
        ReadFloat(dir.file("slices/rec_0000" + std::to_string(z) + ".tif"), &width);
    if (!c.stitched) {
      EXPECT_EQ(width, kWidth);  // as before: a plain full turn of the detector's width
      continue;
    }
    ASSERT_EQ(width, field);
    ASSERT_EQ(slice.size(), static_cast<size_t>(field) * field);
    const double error = InteriorError(slice, ph, field, z);
    const double reference = StitchedReferenceError(ph, o, field, z);
    EXPECT_LT(error, 1.25 * reference + 0.004) << "layer " << z << " reference " << reference;
    RecordProperty("error" + std::to_string(z), std::to_string(error) + " reference " + std::to_string(reference));
  }
}

const OffsetCase kCases[] = {
    {"NxtomoRightAuto", "nxtomo", 90.3, {}, true},
    {"TiffStackLeftAuto", "tiff-stack", 19.65, {}, true},
    {"NxtomoLeftGiven", "nxtomo", 21.5, {"--centre", "21.5"}, true},
    {"NxtomoRightStitchOff", "nxtomo", 90.3, {"--centre", "90.3", "--stitch", "off"}, false},
};

INSTANTIATE_TEST_SUITE_P(Scans, OffsetAxis, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<OffsetCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// The description's tab-separated fields of a TIFF file.
std::vector<std::string> DescriptionFields(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr) << path;
  if (tif == nullptr) return {};
  char* description = nullptr;
  std::string text;
  if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) == 1) text = description;
  TIFFClose(tif);
  return SplitTabs(text);
}

// Stitched slices record where they lie against the detector: the centre in
// the slice's samples, the offset of the field, the overlap of the half
// turns and the axis's side, in the float32 and the 16-bit files alike (a
// plain slice records none of it).
TEST(OffsetAxisRecords, TheSlicesGeometry) {
  struct Case {
    const char* name;
    const char* centre;
    const char* stitch;
    std::vector<std::string> record;  // empty: none
  };
  // kWidth 112: the axis at 90.5 leaves 42 samples of overlap on the right
  // (the field starts at the detector); at 21.5, 44 on the left, the field
  // starting 68 samples before the detector.
  const Case cases[] = {
      {"Right", "90.5", "auto",
       {"slice_centre=90.5", "stitch_offset=0", "overlap=42.0", "side=right"}},
      {"Left", "21.5", "auto",
       {"slice_centre=89.5", "stitch_offset=-68", "overlap=44.0", "side=left"}},
      {"NotStitched", "90.5", "off", {}},
  };
  TempDir dir;
  RunResult r = RunProgram(kPhantomgen,
                           {"nxtomo", dir.file("scan"), "--width", std::to_string(kWidth),
                            "--height", "1", "--projections", "120", "--centre", "50",
                            "--range", "360", "--even"},
                           ".");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const Case& c : cases)
    for (const char* format : {"float32", "uint16"}) {
      const std::string out = dir.file(std::string(c.name) + format);
      r = RunProgram(kVolrec, {dir.file("scan/scan.nxs"), "--out", out, "--centre", c.centre,
                               "--stitch", c.stitch, "--format", format},
                     dir.path);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::vector<std::string> fields = DescriptionFields(out + "/rec_00000.tif");
      for (const std::string& field : c.record)
        EXPECT_NE(std::find(fields.begin(), fields.end(), field), fields.end())
            << c.name << " " << format << ": " << field;
      for (const std::string& field : fields)
        if (c.record.empty()) EXPECT_EQ(field.find("stitch_offset="), std::string::npos);
    }
}

}  // namespace

#ifdef VOLREC_MPI_PATH
namespace {

// Two ranks stitch as volrec does: the same slice files byte for byte.
TEST(OffsetAxisMpi, GivesVolrecsStitchedSlices) {
  TempDir dir;
  RunResult r = RunProgram(kPhantomgen,
                           {"nxtomo", dir.file("scan"), "--width", "64", "--height", "3",
                            "--projections", "120", "--centre", "50.25", "--range", "360",
                            "--offset-axis", "--noise", "0.005"},
                           ".");
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunProgram(kVolrec, {dir.file("scan/scan.nxs"), "--out", dir.file("one")}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_NE(r.out.find("stitched: axis right"), std::string::npos) << r.out;
  std::vector<std::string> args = {"--oversubscribe", "-n", "2", VOLREC_MPI_PATH,
                                   dir.file("scan/scan.nxs"), "--out", dir.file("two")};
  if (geteuid() == 0) args.insert(args.begin(), "--allow-run-as-root");
  // Leaks inside the MPI library are its own (sanitizer builds only).
  const RunResult m = RunProgram(
      MPIRUN_PATH, args, dir.path,
      {{"LSAN_OPTIONS",
        "suppressions=" MPI_LSAN_SUPPRESSIONS ":print_suppressions=0:fast_unwind_on_malloc=0"}},
      120);
  ASSERT_EQ(m.status, 0) << m.err;
  const std::vector<std::string> names = ListFolder(dir.file("one"));
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(ListFolder(dir.file("two")), names);
  for (const std::string& name : names)
    EXPECT_EQ(ReadFile(dir.file("two/" + name)), ReadFile(dir.file("one/" + name))) << name;
}

}  // namespace
#endif
