// CBP_PHASE in the scan programs: on the same propagated phase-contrast scan
// as a scan folder and as an NXtomo file, stackrec and slicerec give
// volrec --phase's slices (the 16-bit store the difference), record the
// setting in the slice comment, and refuse an unusable setting before any
// work.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "phase_phantom.h"
#include "slice_checks.h"
#include "test_support.h"

namespace {

const std::string kVolrec = VOLREC_PATH, kStackrec = STACKREC_PATH, kSlicerec = SLICEREC_PATH,
                  kCentresweep = CENTRESWEEP_PATH;
// Given to the scan programs through CBP_PHASE; Recorded expects these terms back in the slice
// comment with pixel_size=2 added, the pixel size every run here passes.
const char kPhase[] = "paganin:delta_beta=1000,energy=20,distance=0.3";
const int kWidth = 64, kHeight = 24;

// Reads every row of a TIFF into one row-major vector of width × height values, taking the samples
// as floats; after a failed open it records the failure and returns an empty vector.
std::vector<float> ReadFloats(const std::string& path) {
  std::vector<float> values;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr) << path;
  if (tif == nullptr) return values;
  uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  std::vector<float> row(width);
  for (uint32_t r = 0; r < height; ++r) {
    EXPECT_EQ(TIFFReadScanline(tif, row.data(), r), 1);
    values.insert(values.end(), row.begin(), row.end());
  }
  TIFFClose(tif);
  return values;
}

class ScanPhase : public testing::Test {
 protected:
  // Writes the same phase scan twice into one shared folder, as an NXtomo file and as a scan
  // folder, then runs volrec once on the file, so every test compares against vol/rec_NNNNN.tif
  // without rebuilding it.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    PhaseScanOptions o;
    o.width = kWidth;
    o.height = kHeight;
    o.projections = 60;
    // (64 - 1) / 2 = 31.5, the centre every program below is given.
    o.centre = 0.5 * (kWidth - 1);
    o.padding = 24;
    o.mu_per_cm = 10.0;
    o.open_level = 8000.0;  // the brightest fringes within the folder's 16-bit counts
    const std::vector<Sphere> spheres = {{10, 0, 11.5, 9}, {-14, 4, 12, 6}};
    ASSERT_EQ(WritePhaseNxtomoScan(dir_->file("scan.nxs"), o, spheres), 0);
    ASSERT_EQ(WritePhaseScanFolder(dir_->path, o, spheres), 0);
    // Pixel size 2 um here matches the scan programs' last argument, so both sides reconstruct in
    // the same units.
    const RunResult r =
        RunProgram(kVolrec, {"scan.nxs", "--out", "vol", "--centre", "31.5", "--pixel-size", "2",
                             "--method", "direct", "--phase", "paganin:delta_beta=1000"},
                   dir_->path);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() { delete dir_; }

  // volrec's slice of layer, 1/cm.
  static std::vector<float> Volrec(int layer) {
    char name[32];
    std::snprintf(name, sizeof name, "vol/rec_%05d.tif", layer);
    return ReadFloats(dir_->file(name));
  }
  // A scan program's slice of layer, 1/cm, and its comment's fields.
  static std::vector<double> Stored(const std::string& name, std::vector<std::string>* fields) {
    const TiffSlice slice = ReadTiffSlice(dir_->file(name));
    *fields = slice.fields;
    std::vector<double> values = SliceValues(slice);
    // 2 um is 2e-4 cm, so a value of 0.002 per pixel becomes 10 per cm, volrec's unit.
    for (double& v : values) v /= 2e-4;  // per 2 um pixel to 1/cm
    return values;
  }
  // The largest difference, against volrec's range.
  static double Departure(const std::vector<double>& ours, const std::vector<float>& theirs) {
    EXPECT_EQ(ours.size(), theirs.size());
    double worst = 0.0;
    const auto range = std::minmax_element(theirs.begin(), theirs.end());
    for (size_t k = 0; k < std::min(ours.size(), theirs.size()); ++k)
      worst = std::max(worst, std::fabs(ours[k] - theirs[k]));
    return worst / (*range.second - *range.first);
  }
  // Needs the exact field, so a different pixel size or order of terms counts as not recorded.
  static bool Recorded(const std::vector<std::string>& fields) {
    return std::find(fields.begin(), fields.end(),
                     "phase=paganin:delta_beta=1000,energy=20,distance=0.3,pixel_size=2") !=
           fields.end();
  }
  static TempDir* dir_;
};

// Shared by every ScanPhase test; set only in SetUpTestSuite and deleted in TearDownTestSuite.
TempDir* ScanPhase::dir_ = nullptr;

TEST_F(ScanPhase, StackrecGivesVolrecsSlices) {
  // Layers 0 to 23 with 31.5 at both ends gives every layer the same centre; no "Warn" on standard
  // output means no frame was warned about.
  const RunResult r = RunProgram(kStackrec, {"0", "31.5", std::to_string(kHeight - 1), "31.5", "2"},
                                 dir_->path, {{"CBP_PHASE", kPhase}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Warn"), std::string::npos) << r.out;
  for (int layer = 0; layer < kHeight; ++layer) {
    char name[32];
    std::snprintf(name, sizeof name, "rec%04d.tif", layer);
    std::vector<std::string> fields;
    const std::vector<double> ours = Stored(name, &fields);
    EXPECT_TRUE(Recorded(fields)) << layer;
    EXPECT_LT(Departure(ours, Volrec(layer)), 1e-3) << "layer " << layer;
  }
}

TEST_F(ScanPhase, SlicerecAndCentresweepGiveVolrecsSlice) {
  RunResult r = RunProgram(kSlicerec, {"12", "31.5", "2"}, dir_->path, {{"CBP_PHASE", kPhase}});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> fields;
  std::vector<double> ours = Stored("rec0012.tif", &fields);
  EXPECT_TRUE(Recorded(fields));
  EXPECT_LT(Departure(ours, Volrec(12)), 1e-3);
  // Without the setting: the fringes, far from it.
  r = RunProgram(kSlicerec, {"12", "31.5", "2"}, dir_->path);
  ASSERT_EQ(r.status, 0) << r.err;
  ours = Stored("rec0012.tif", &fields);
  EXPECT_FALSE(Recorded(fields));
  EXPECT_GT(Departure(ours, Volrec(12)), 0.1);
  // Centres 31, 31.5 and 32 at step 0.5; only the 31.5 slice is compared with volrec's.
  r = RunProgram(kCentresweep, {"12", "31", "32", "0.5", "2"}, dir_->path, {{"CBP_PHASE", kPhase}});
  ASSERT_EQ(r.status, 0) << r.err;
  ours = Stored("centre/rec0012_00031.50.tif", &fields);
  EXPECT_TRUE(Recorded(fields));
  EXPECT_LT(Departure(ours, Volrec(12)), 1e-3);
}

struct BadSetting {
  const char* name;
  const char* value;
  const char* message;
};

class ScanPhaseRefuses : public testing::TestWithParam<BadSetting> {};

TEST_P(ScanPhaseRefuses, BeforeAnyWork) {
  const BadSetting& c = GetParam();
  // With no scan and no output.log, any failure other than the setting's own would show in the
  // error text or leave files.
  TempDir dir;  // no scan at all: the setting is refused first
  const struct {
    std::string program;
    std::vector<std::string> args;
  } runs[] = {{kStackrec, {"0", "31.5", "3", "31.5"}},
              {kSlicerec, {"0", "31.5"}},
              {kCentresweep, {"0", "30", "31", "1"}}};
  for (const auto& run : runs) {
    const RunResult r = RunProgram(run.program, run.args, dir.path, {{"CBP_PHASE", c.value}});
    EXPECT_EQ(r.status, 1) << run.program << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << run.program << "\n" << r.err;
    // No mention of output.log shows the setting was refused before the scan log was looked for.
    EXPECT_EQ(r.err.find("output.log"), std::string::npos) << r.err;
    // An empty folder means the refusal wrote nothing.
    EXPECT_TRUE(ListFolder(dir.path).empty()) << run.program;
  }
}

// Each case's message must appear in standard error for all three programs alike.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanPhaseRefuses,
    testing::Values(
        BadSetting{"Method", "fresnel:delta_beta=10", "bad phase retrieval 'fresnel:delta_beta=10' : the method is paganin"},
        BadSetting{"NoEnergy", "paganin:delta_beta=10,distance=0.3",
                   "phase retrieval: no energy (keV) given (CBP_PHASE is the only place for them with a scan folder)"},
        BadSetting{"NoDistance", "paganin:alpha=0.001,energy=20",
                   "phase retrieval: no distance (m) given"},
        BadSetting{"Twice", "paganin:delta_beta=10,delta_beta=20,energy=20,distance=1",
                   "delta_beta is given twice"}),
    [](const testing::TestParamInfo<BadSetting>& info) { return info.param.name; });

}  // namespace
