// slicerec and stackrec end to end on generated scans in scratch folders.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <cstring>
#include <string>
#include <vector>

#include "phantom.h"
#include "scan_writer.h"
#include "slice_checks.h"
#include "test_support.h"

namespace {

const std::string kSlicerec = SLICEREC_PATH;
const std::string kStackrec = STACKREC_PATH;
const std::string kCentresweep = CENTRESWEEP_PATH;
const std::string kSinorec = SINOREC_PATH;

// A small scan whose rotation centre moves by `tilt` samples a row, so that
// every layer has its own centre and its own slice.
ScanOptions SmallScan() {
  ScanOptions o;
  o.width = 128;
  o.height = 6;
  o.projections = 120;
  o.per_run = 25;
  o.centre = 65.0;
  o.tilt = 0.5;
  return o;
}

struct ScanDir {
  TempDir dir;
  ScanOptions options;
  Phantom phantom;
  explicit ScanDir(const ScanOptions& o) : options(o), phantom(DefaultPhantom(o.width, o.height)) {
    EXPECT_EQ(WriteScan(dir.path, phantom, options), 0);
  }
  double Centre(int layer) const { return options.centre + options.tilt * layer; }
  double Error(const TiffSlice& slice, int layer) const {
    return InteriorError(SliceValues(slice), phantom, options.width, layer);
  }
  double Mismatch(const TiffSlice& slice, int layer) const {
    return WholeError(SliceValues(slice), phantom, options.width, layer);
  }
};

double Field(const TiffSlice& s, int k) { return std::atof(s.fields.at(k).c_str()); }

TEST(Slicerec, GivenCentreMatchesThePhantomAndRecordsHowToUndoTheMap) {
  ScanDir scan(SmallScan());
  const RunResult r = RunProgram(kSlicerec, {"2", "66", "2.5"}, scan.dir.path);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const TiffSlice slice = ReadTiffSlice(scan.dir.file("rec0002.tif"));
  ASSERT_EQ(slice.fields.size(), 8u);
  EXPECT_EQ(slice.width, 128);
  EXPECT_EQ(slice.height, 128);
  EXPECT_EQ(slice.fields[0], "120");
  EXPECT_EQ(slice.fields[1], "2.500000");
  EXPECT_EQ(slice.fields[4], "66.000000");
  EXPECT_EQ(slice.fields[5], "1");
  EXPECT_GT(Field(slice, 2), 0.0);
  EXPECT_LT(scan.Error(slice, 2), 0.04);

  EXPECT_NE(r.out.find("MAX and min "), std::string::npos);
  EXPECT_NE(r.out.find("Image size:\t128 x 128\npixel size:\t2.500000 um\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Stored to:\trec0002.tif\n"), std::string::npos);
  EXPECT_NE(r.err.find("nshot = 120, NI0 = 6, total = 128 \n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("TA mean "), std::string::npos);
  EXPECT_NE(r.err.find("Store Sinogram:\t"), std::string::npos);
  EXPECT_NE(r.err.find("reconstruction:\t"), std::string::npos);
  // The statistics line gives the TAM and TASD that the comment records.
  char stats[128];
  std::snprintf(stats, sizeof stats, "TA mean %s\tTASD %s\t", slice.fields[6].c_str(),
                slice.fields[7].c_str());
  EXPECT_NE(r.err.find(stats), std::string::npos) << r.err;
}

TEST(Slicerec, FindsTheCentreWhenNoneIsGiven) {
  ScanDir scan(SmallScan());
  const RunResult r = RunProgram(kSlicerec, {"4"}, scan.dir.path);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const TiffSlice slice = ReadTiffSlice(scan.dir.file("rec0004.tif"));
  ASSERT_EQ(slice.fields.size(), 8u);
  EXPECT_EQ(Field(slice, 4), scan.Centre(4));  // 67, found exactly on a noise-free scan
  EXPECT_LT(scan.Error(slice, 4), 0.04);
}

TEST(Slicerec, CentreAndOffsetArgumentsReachTheEngine) {
  ScanOptions o = SmallScan();
  o.offset = 30 * M_PI / 180;
  ScanDir scan(o);
  ASSERT_EQ(RunProgram(kSlicerec, {"1", "65.5", "1", "30"}, scan.dir.path).status, 0);
  const TiffSlice turned = ReadTiffSlice(scan.dir.file("rec0001.tif"));
  EXPECT_LT(scan.Error(turned, 1), 0.04);
  ASSERT_EQ(RunProgram(kSlicerec, {"1", "65.5"}, scan.dir.path).status, 0);
  EXPECT_GT(scan.Mismatch(ReadTiffSlice(scan.dir.file("rec0001.tif")), 1),
            2 * scan.Mismatch(turned, 1));

  // A centre is held in single precision.
  ASSERT_EQ(RunProgram(kSlicerec, {"1", "1000.1"}, scan.dir.path).status, 0);
  EXPECT_EQ(ReadTiffSlice(scan.dir.file("rec0001.tif")).fields.at(4), "1000.099976");
}

// The centre used goes to standard output on a line of its own, after the
// other prints: the given one, the grid search's, or the refined search's.
TEST(Slicerec, SaysTheCentre) {
  ScanOptions o = SmallScan();
  o.centre = 65.3;  // layer 1 at 65.8, between the half-sample grid's points
  ScanDir scan(o);
  RunResult r = RunProgram(kSlicerec, {"1", "66"}, scan.dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.find("Stored to:")), "Stored to:\trec0001.tif\ncentre:\t66.000000\n");

  r = RunProgram(kSlicerec, {"1"}, scan.dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const TiffSlice grid = ReadTiffSlice(scan.dir.file("rec0001.tif"));
  EXPECT_EQ(Field(grid, 4), 66.0);  // 0.2 off: the grid's nearest point
  EXPECT_NE(r.out.find("\ncentre:\t66.000000\n"), std::string::npos) << r.out;

  r = RunProgram(kSlicerec, {"1"}, scan.dir.path, {{"CBP_CENTRE", "refine"}});
  ASSERT_EQ(r.status, 0) << r.err;
  const TiffSlice refined = ReadTiffSlice(scan.dir.file("rec0001.tif"));
  EXPECT_NEAR(Field(refined, 4), scan.Centre(1), 0.05);
  EXPECT_NE(r.out.find("\ncentre:\t" + refined.fields[4] + "\n"), std::string::npos) << r.out;
  EXPECT_LT(scan.Mismatch(refined, 1), scan.Mismatch(grid, 1));

  // Anything else is refused before a slice is made.
  std::remove(scan.dir.file("rec0001.tif").c_str());
  r = RunProgram(kSlicerec, {"1"}, scan.dir.path, {{"CBP_CENTRE", "fine"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unknown centre search 'fine' (known: refine).\n"), std::string::npos);
  EXPECT_FALSE(FileExists(scan.dir.file("rec0001.tif")));
}

// CBP_FILTER reaches both programs' engines; a filter other than the
// default is named in a ninth field of the comment; an unknown one is
// refused with status 1 and no slice.
TEST(ScanPrograms, FilterChosenByEnvironment) {
  ScanDir scan(SmallScan());
  ASSERT_EQ(RunProgram(kSlicerec, {"2", "66"}, scan.dir.path).status, 0);
  const TiffSlice standard = ReadTiffSlice(scan.dir.file("rec0002.tif"));
  ASSERT_EQ(standard.fields.size(), 8u);

  RunResult r = RunProgram(kSlicerec, {"2", "66"}, scan.dir.path, {{"CBP_FILTER", "chesler"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadTiffSlice(scan.dir.file("rec0002.tif")).pixels, standard.pixels);
  EXPECT_EQ(ReadTiffSlice(scan.dir.file("rec0002.tif")).fields, standard.fields);

  r = RunProgram(kSlicerec, {"2", "66"}, scan.dir.path, {{"CBP_FILTER", "hamming"}});
  ASSERT_EQ(r.status, 0) << r.err;
  const TiffSlice single = ReadTiffSlice(scan.dir.file("rec0002.tif"));
  ASSERT_EQ(single.fields.size(), 9u);
  EXPECT_EQ(single.fields[8], "filter=hamming");
  EXPECT_NE(single.pixels, standard.pixels);
  EXPECT_LT(scan.Error(single, 2), 0.04);

  r = RunProgram(kStackrec, {"2", "66", "2", "66"}, scan.dir.path, {{"CBP_FILTER", "hamming"}});
  ASSERT_EQ(r.status, 0) << r.err;
  const TiffSlice stacked = ReadTiffSlice(scan.dir.file("rec0002.tif"));
  EXPECT_EQ(stacked.fields, single.fields);
  EXPECT_EQ(stacked.pixels, single.pixels);

  // The names other packages use give the same slice, recorded by the
  // filter's own name ("hann" is the default, recorded by none).
  const std::pair<const char*, const char*> aliases[] = {
      {"ramp", "ramachandran"}, {"ram-lak", "ramachandran"}, {"shepp-logan", "shepp"},
      {"hann", "chesler"}};
  for (const auto& [alias, name] : aliases) {
    r = RunProgram(kSlicerec, {"2", "66"}, scan.dir.path, {{"CBP_FILTER", name}});
    ASSERT_EQ(r.status, 0) << r.err;
    const TiffSlice named = ReadTiffSlice(scan.dir.file("rec0002.tif"));
    r = RunProgram(kSlicerec, {"2", "66"}, scan.dir.path, {{"CBP_FILTER", alias}});
    ASSERT_EQ(r.status, 0) << alias << ": " << r.err;
    const TiffSlice aliased = ReadTiffSlice(scan.dir.file("rec0002.tif"));
    EXPECT_EQ(aliased.pixels, named.pixels) << alias;
    EXPECT_EQ(aliased.fields, named.fields) << alias;
  }

  for (const std::string* program : {&kSlicerec, &kStackrec}) {
    std::remove(scan.dir.file("rec0002.tif").c_str());
    const std::vector<std::string> args =
        program == &kSlicerec ? std::vector<std::string>{"2", "66"}
                              : std::vector<std::string>{"2", "66", "2", "66"};
    r = RunProgram(*program, args, scan.dir.path, {{"CBP_FILTER", "parzen"}});
    EXPECT_EQ(r.status, 1) << *program;
    EXPECT_NE(r.err.find("unknown filter 'parzen' (known: chesler, shepp, ramachandran, hamming, "
                         "cosine, ramp, ram-lak, shepp-logan, hann).\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(FileExists(scan.dir.file("rec0002.tif")));
  }
}

TEST(Slicerec, LayerThatIsNotANumberIsLayerZero) {
  ScanDir scan(SmallScan());
  const RunResult r = RunProgram(kSlicerec, {"top", "65"}, scan.dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(FileExists(scan.dir.file("rec0000.tif")));
}

TEST(Slicerec, FailuresEndTheRunWithoutASlice) {
  struct Failure {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* message;  // on standard error, or on standard output
  };
  const Failure failures[] = {
      {"no arguments", {}, 1, "parameter was wrong!!!\nusage : "},
      {"five arguments", {"1", "2", "3", "4", "5"}, 1, "default pixel size 1.0um\n"},
      {"no scan log", {"2", "65"}, 1, "canot read 'output.log' ! (-10)\n"},
      {"no dark frame", {"2", "65"}, 1, "something wrong in dark file (-10)\n"},
      {"layer beyond the frames", {"6", "65"}, 1, "something wrong in dark file (7)\n"},
      {"missing projection", {"2", "65"}, 255, "something wrong -- return value is -10(II01)"},
      {"no frames for the search", {"2"}, 1, "something wrong -- return value is -10"},
      {"slice cannot be stored", {"2", "65"}, 1, "rec0002.tif"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    ScanDir scan(SmallScan());
    const std::string what = f.what;
    int made = 0;
    if (what == "no scan log") made = std::remove(scan.dir.file("output.log").c_str());
    if (what == "no dark frame") made = std::remove(scan.dir.file("dark.img").c_str());
    if (what == "missing projection") made = std::remove(scan.dir.file("q010.img").c_str());
    if (what == "no frames for the search") made = std::remove(scan.dir.file("q128.img").c_str());
    if (what == "slice cannot be stored") made = mkdir(scan.dir.file("rec0002.tif").c_str(), 0755);
    ASSERT_EQ(made, 0);
    const RunResult r = RunProgram(kSlicerec, f.args, scan.dir.path);
    EXPECT_EQ(r.status, f.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(f.message), std::string::npos) << r.out << r.err;
    if (what != "slice cannot be stored") {
      EXPECT_FALSE(FileExists(scan.dir.file("rec0002.tif")));
    }
  }
}

// Rewrites frame file name of the scan at width + wider samples a row: each
// row cut short, or carried on with its last sample repeated.
void RewriteAtWidth(const ScanDir& scan, const std::string& name, int wider) {
  const std::string bytes = ReadFile(scan.dir.file(name));
  int16_t comment = 0, width = 0, height = 0;
  std::memcpy(&comment, &bytes[2], 2);
  std::memcpy(&width, &bytes[4], 2);
  std::memcpy(&height, &bytes[6], 2);
  const int new_width = width + wider;
  std::string out = bytes.substr(0, 64 + comment);
  const int16_t w16 = static_cast<int16_t>(new_width);
  std::memcpy(&out[4], &w16, 2);
  for (int r = 0; r < height; ++r) {
    const size_t at = 64 + comment + static_cast<size_t>(r) * width * 2;
    const std::string row = bytes.substr(at, width * 2);
    for (int p = 0; p < new_width; ++p) out += row.substr(2 * std::min(p, width - 1), 2);
  }
  WriteFile(scan.dir.file(name), out);
}

struct SearchFramesCase {
  const char* name;
  int wider;
};

class SlicerecSearchFrames : public ::testing::TestWithParam<SearchFramesCase> {};

// The two frames after the last logged one, which only the centre search
// reads, at another width than the dark frame: the run stops with the
// builder's message and status, and stores nothing.
TEST_P(SlicerecSearchFrames, OfAnotherWidthEndTheRunWithoutASlice) {
  const SearchFramesCase& c = GetParam();
  ScanDir scan(SmallScan());
  RewriteAtWidth(scan, "q127.img", c.wider);
  RewriteAtWidth(scan, "q128.img", c.wider);
  const RunResult r = RunProgram(kSlicerec, {"3"}, scan.dir.path);
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  char message[96];
  std::snprintf(message, sizeof message,
                "something wrong -- frame 127 (q127.img) is %d samples wide, not 128", 128 + c.wider);
  EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Stored to:"), std::string::npos) << r.out;
  EXPECT_FALSE(FileExists(scan.dir.file("rec0003.tif")));

  // With a centre given, the search frames are not read and the slice is stored.
  ASSERT_EQ(RunProgram(kSlicerec, {"3", "66.5"}, scan.dir.path).status, 0);
  EXPECT_TRUE(FileExists(scan.dir.file("rec0003.tif")));
}

INSTANTIATE_TEST_SUITE_P(Widths, SlicerecSearchFrames,
                         ::testing::Values(SearchFramesCase{"Wider", 1},
                                           SearchFramesCase{"Narrower", -1}),
                         [](const ::testing::TestParamInfo<SearchFramesCase>& info) {
                           return std::string(info.param.name);
                         });

// Black frames are warned about in each program's words, frame by frame.
TEST(ScanPrograms, WarnAboutBlackFrames) {
  ScanOptions o = SmallScan();
  o.black = {3, 50};
  ScanDir scan(o);
  // Projection i is frame 2 + i + i / 25: an open-beam frame is frame 1 and
  // follows every run of 25 projections.
  const int first = 2 + 3, second = 2 + 50 + 2;
  const RunResult single = RunProgram(kSlicerec, {"2", "65"}, scan.dir.path);
  ASSERT_EQ(single.status, 0) << single.err;
  char expected[128];
  std::snprintf(expected, sizeof expected,
                "Warning \t  q%03d.img\t black\nWarning \t  q%03d.img\t black\n", first, second);
  EXPECT_EQ(single.out.find(expected), 0u) << single.out;

  const RunResult stack = RunProgram(kStackrec, {"1", "65", "2", "65"}, scan.dir.path);
  ASSERT_EQ(stack.status, 0) << stack.err;
  std::snprintf(expected, sizeof expected, "Warn %d\tWarn %d\t", first, second);
  EXPECT_EQ(stack.out.find(expected), 0u) << stack.out;
  std::snprintf(expected, sizeof expected, "1\tWarn %d\tWarn %d\t", first, second);
  EXPECT_NE(stack.out.find(expected), std::string::npos) << stack.out;
}

TEST(Stackrec, EachLayerCarriesItsOwnCentreAndStatistics) {
  ScanDir scan(SmallScan());
  // Centres 65 at layer 1 and, one step past the last layer 4, 67: Ct = 0.5.
  const RunResult r = RunProgram(kStackrec, {"1", "65", "4", "67"}, scan.dir.path);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (int layer = 1; layer <= 4; ++layer) {
    SCOPED_TRACE(layer);
    char name[32];
    std::snprintf(name, sizeof name, "rec%04d.tif", layer);
    const TiffSlice stacked = ReadTiffSlice(scan.dir.file(name));
    ASSERT_EQ(stacked.fields.size(), 8u);
    EXPECT_EQ(Field(stacked, 4), 65 + 0.5 * (layer - 1));
    EXPECT_LT(scan.Error(stacked, layer), 0.05);

    // slicerec with the same centre gives the same slice and statistics.
    TempDir elsewhere;
    const std::string centre = stacked.fields[4];
    ASSERT_EQ(RunProgram(kSlicerec, {std::to_string(layer), centre}, scan.dir.path).status, 0);
    const TiffSlice single = ReadTiffSlice(scan.dir.file(name));
    EXPECT_EQ(single.fields, stacked.fields);
    EXPECT_EQ(single.pixels, stacked.pixels);

    // Standard output: the layer, the slice's minimum and maximum, seconds.
    char line[64];
    std::snprintf(line, sizeof line, "%d\t", layer);
    const size_t at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << r.out;
    double minimum = 0, maximum = 0, seconds = -1;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "%*d\t%lf\t%lf\t%lf\n", &minimum, &maximum, &seconds), 3);
    EXPECT_NEAR(minimum, Field(stacked, 3), 1e-5 * std::fabs(minimum) + 1e-6);
    EXPECT_GE(seconds, 0.0);
  }
  EXPECT_FALSE(FileExists(scan.dir.file("rec0005.tif")));
  EXPECT_FALSE(FileExists(scan.dir.file("rec0000.tif")));
}

// Decimal centres: every layer gets its fraction, as slicerec would use it;
// whole numbers still read as before.
TEST(Stackrec, FractionalCentres) {
  ScanDir scan(SmallScan());
  // Centres 65.5 at layer 1 and, one step past the last layer 2, 66.3: Ct = 0.4.
  const RunResult r = RunProgram(kStackrec, {"1", "65.5", "2", "66.3"}, scan.dir.path);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const float expected[] = {65.5f, 65.9f};
  for (int layer = 1; layer <= 2; ++layer) {
    SCOPED_TRACE(layer);
    char name[32];
    std::snprintf(name, sizeof name, "rec%04d.tif", layer);
    const TiffSlice stacked = ReadTiffSlice(scan.dir.file(name));
    char centre[32];
    std::snprintf(centre, sizeof centre, "%f", static_cast<double>(expected[layer - 1]));
    EXPECT_EQ(stacked.fields[4], centre);
    EXPECT_LT(scan.Error(stacked, layer), 0.05);
    ASSERT_EQ(RunProgram(kSlicerec, {std::to_string(layer), stacked.fields[4]}, scan.dir.path).status,
              0);
    EXPECT_EQ(ReadTiffSlice(scan.dir.file(name)).pixels, stacked.pixels);
  }
}

TEST(Stackrec, RangesAndArguments) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;                 // expected in standard error
    std::vector<const char*> files;  // the slices written
    const char* centre;              // the first file's centre field
  };
  const Case cases[] = {
      {{"3", "500", "3", "500"}, 0, "", {"rec0003.tif"}, "500.000000"},
      {{"2", "65.7", "2", "70"}, 0, "", {"rec0002.tif"}, "65.699997"},
      {{"2", "nan", "2", "70"}, 1,
       "bad C1 'nan' : a finite number of samples, at most 1e6 either way\n", {}, ""},
      {{"2", "65", "2", "1e99"}, 1,
       "bad C2 '1e99' : a finite number of samples, at most 1e6 either way\n", {}, ""},
      {{"3", "65", "2", "70"}, 0, "", {}, ""},
      {{"4", "65", "2", "70"}, 1, "Bad L1 and L2.\n", {}, ""},
      {{"-1", "65", "2", "70"}, 1, "Bad L1.\n", {}, ""},
      {{"0", "65", "6", "70"}, 1, "Bad L2.\n", {}, ""},
      {{"4", "65", "5", "70"}, 0, "", {"rec0004.tif", "rec0005.tif"}, "65.000000"},
      {{"9", "65", "20", "70"}, 1, "something wrong in dark file (10)\n", {}, ""},
      {{"1", "65", "2"}, 1, "usage : ", {}, ""},
      {{"1", "65", "2", "70", "1", "0", "7"}, 1, "default pixel size 1.0um\n", {}, ""},
  };
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& a : c.args) args += a + " ";
    SCOPED_TRACE(args);
    ScanDir scan(SmallScan());
    const RunResult r = RunProgram(kStackrec, c.args, scan.dir.path);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    int files = 0;
    for (int layer = 0; layer < 10; ++layer) {
      char name[32];
      std::snprintf(name, sizeof name, "rec%04d.tif", layer);
      files += FileExists(scan.dir.file(name));
    }
    EXPECT_EQ(files, static_cast<int>(c.files.size()));
    for (const char* name : c.files) EXPECT_TRUE(FileExists(scan.dir.file(name))) << name;
    if (!c.files.empty()) {
      EXPECT_EQ(ReadTiffSlice(scan.dir.file(c.files[0])).fields.at(4), c.centre);
    }
  }
}

// Byte offset of sample p of row r in a frame file's bytes.
size_t SampleAt(const std::string& frame, int width, int r, int p) {
  int16_t comment = 0;
  std::memcpy(&comment, &frame[2], 2);
  return 64 + comment + (static_cast<size_t>(r) * width + p) * 2;
}

// Rewrites every frame of the scan so that row `to` repeats row `from`.
void CopyRow(const ScanDir& scan, int from, int to, int frames) {
  const int W = scan.options.width;
  for (int frame = 0; frame <= frames; ++frame) {
    char name[32];
    if (frame == 0)
      std::snprintf(name, sizeof name, "dark.img");
    else
      std::snprintf(name, sizeof name, "q%03d.img", frame);
    std::string bytes = ReadFile(scan.dir.file(name));
    bytes.replace(SampleAt(bytes, W, to, 0), W * 2, bytes.substr(SampleAt(bytes, W, from, 0), W * 2));
    WriteFile(scan.dir.file(name), bytes);
  }
}

TEST(Stackrec, ValueSkippedByTheLoadingRuleKeepsThePreviousLayers) {
  ScanOptions o = SmallScan();
  o.tilt = 0;
  ScanDir scan(o);
  const int frames = 128;  // 120 projections, 6 open-beam frames, 2 for the search
  CopyRow(scan, 2, 3, frames);
  // Row 3 is now row 2 again, except for a dead sample in its open-beam
  // frames: the logarithm there is not finite and is not loaded.
  const int dead = 40;
  const std::string dark = ReadFile(scan.dir.file("dark.img"));
  const std::string dark_sample = dark.substr(SampleAt(dark, o.width, 3, dead), 2);
  for (int frame : {1, 27, 53, 79, 105, 126}) {
    char name[32];
    std::snprintf(name, sizeof name, "q%03d.img", frame);
    std::string bytes = ReadFile(scan.dir.file(name));
    bytes.replace(SampleAt(bytes, o.width, 3, dead), 2, dark_sample);
    WriteFile(scan.dir.file(name), bytes);
  }
  ASSERT_EQ(RunProgram(kStackrec, {"2", "65", "3", "65"}, scan.dir.path).status, 0);
  const TiffSlice two = ReadTiffSlice(scan.dir.file("rec0002.tif"));
  const TiffSlice three = ReadTiffSlice(scan.dir.file("rec0003.tif"));
  EXPECT_EQ(three.pixels, two.pixels);
  EXPECT_NE(three.fields[6], two.fields[6]);  // layer 3's own statistics

  // On its own, layer 3 has nothing earlier to keep: that sample reads as 0.
  ASSERT_EQ(RunProgram(kSlicerec, {"3", "65"}, scan.dir.path).status, 0);
  EXPECT_NE(ReadTiffSlice(scan.dir.file("rec0003.tif")).pixels, two.pixels);
}

// How the scan programs store a slice: under a planted symbolic link and
// when the slice cannot be written in full.
struct SliceOutput {
  const char* label;
  const std::string* program;
  std::vector<std::string> args;
  const char* file;  // the slice the run writes (the last one for stackrec)
};

void PrintTo(const SliceOutput& c, std::ostream* os) { *os << c.label; }

class SliceStore : public testing::TestWithParam<SliceOutput> {};

// The link is replaced by the slice; the file it points to stays as it was.
TEST_P(SliceStore, PlantedSymlinkIsReplacedNotWrittenThrough) {
  const SliceOutput& c = GetParam();
  ScanDir scan(SmallScan());
  TempDir elsewhere;
  WriteFile(elsewhere.file("precious"), "keep me");
  const std::string slice = scan.dir.file(c.file);
  ASSERT_EQ(symlink(elsewhere.file("precious").c_str(), slice.c_str()), 0);
  const RunResult r = RunProgram(*c.program, c.args, scan.dir.path);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(elsewhere.file("precious")), "keep me");
  struct stat st;
  ASSERT_EQ(lstat(slice.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadTiffSlice(slice).width, 128);
}

// A slice that cannot be written in full (128 x 128 x 2 bytes against a
// limit of 16 KiB) is reported and leaves neither a partial file nor a
// temporary.
TEST_P(SliceStore, FailedWriteLeavesNoPartialFile) {
  const SliceOutput& c = GetParam();
  ScanDir scan(SmallScan());
  const std::vector<std::string> before = ListFolder(scan.dir.path);
  const RunResult r = RunProgramWithFileLimit(*c.program, c.args, scan.dir.path, 16384);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find(std::string(c.file) + " : file not stored.\n"), std::string::npos) << r.err;
  EXPECT_EQ(ListFolder(scan.dir.path), before);
  // No result line for the layer that was not stored.
  const std::string line = c.args[0] + "\t";
  EXPECT_NE(r.out.compare(0, line.size(), line), 0) << r.out;
  EXPECT_EQ(r.out.find("\n" + line), std::string::npos) << r.out;
}

// A named pipe under the slice's name is refused and left as it is.
TEST_P(SliceStore, NamedPipeUnderTheNameIsLeftAlone) {
  const SliceOutput& c = GetParam();
  ScanDir scan(SmallScan());
  const std::string slice = scan.dir.file(c.file);
  ASSERT_EQ(mkfifo(slice.c_str(), 0644), 0);
  const std::vector<std::string> before = ListFolder(scan.dir.path);
  const RunResult r = RunProgram(*c.program, c.args, scan.dir.path, {}, 60);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find(std::string(c.file) + " : file not stored.\n"), std::string::npos) << r.err;
  struct stat st;
  ASSERT_EQ(lstat(slice.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(ListFolder(scan.dir.path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, SliceStore,
    testing::Values(SliceOutput{"Slicerec", &kSlicerec, {"2", "65"}, "rec0002.tif"},
                    SliceOutput{"Stackrec", &kStackrec, {"3", "65", "3", "65"}, "rec0003.tif"}),
    [](const testing::TestParamInfo<SliceOutput>& info) { return std::string(info.param.label); });

}  // namespace

namespace {

// centresweep over a layer whose centre is known: one slice a centre, named
// so that the names sort by centre, each the slice slicerec makes at that
// centre; the sweep marks the true centre as the sharpest.
TEST(Centresweep, MarksTheTrueCentreAndStoresEverySlice) {
  ScanDir scan(SmallScan());  // layer 2 turns about 66
  const RunResult r = RunProgram(kCentresweep, {"2", "65", "67", "0.25"}, scan.dir.path);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> expected;
  for (int k = 0; k <= 8; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "rec0002_%08.2f.tif", 65 + 0.25 * k);
    expected.push_back(name);
  }
  EXPECT_EQ(expected[4], "rec0002_00066.00.tif");
  // And the contact sheet of them all.
  expected.push_back("sheet0002.png");
  EXPECT_EQ(ListFolder(scan.dir.file("centre")), expected);
  char signature[8] = {};
  FILE* sheet = std::fopen(scan.dir.file("centre/sheet0002.png").c_str(), "rb");
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(std::fread(signature, 1, 8, sheet), 8u);
  std::fclose(sheet);
  EXPECT_EQ(std::string(signature, 8), "\x89PNG\r\n\x1a\n");

  // Standard output: a heading, a line per centre, then the best.
  EXPECT_EQ(r.out.find("centre\tnegative share (lower is sharper)\n65.00\t"),
            r.out.find("centre\t"))
      << r.out;
  EXPECT_NE(r.out.find("\n66.75\t"), std::string::npos) << r.out;
  const size_t best = r.out.find("best:\t");
  ASSERT_NE(best, std::string::npos) << r.out;
  double centre = 0, variation = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str() + best, "best:\t%lf\t%lf\t", &centre, &variation), 2);
  EXPECT_NEAR(centre, scan.Centre(2), 0.25) << r.out;
  EXPECT_NE(r.out.find("\tcentre/rec0002_", best), std::string::npos);
  // The best line's figure is the smallest of the per-centre ones.
  for (int k = 0; k <= 8; ++k) {
    char line[32];
    std::snprintf(line, sizeof line, "\n%.2f\t", 65 + 0.25 * k);
    const size_t at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_GE(std::atof(r.out.c_str() + at + std::strlen(line)), variation);
  }

  // Each file is the slice at its centre, with the usual comment.
  const TiffSlice at66 = ReadTiffSlice(scan.dir.file("centre/" + expected[4]));
  ASSERT_EQ(at66.fields.size(), 8u);
  EXPECT_EQ(at66.fields[4], "66.000000");
  EXPECT_EQ(Field(ReadTiffSlice(scan.dir.file("centre/" + expected[1])), 4), 65.25);
  ASSERT_EQ(RunProgram(kSlicerec, {"2", "66"}, scan.dir.path).status, 0);
  const TiffSlice single = ReadTiffSlice(scan.dir.file("rec0002.tif"));
  EXPECT_EQ(at66.fields, single.fields);
  EXPECT_EQ(at66.pixels, single.pixels);
}

// A sweep far wider than the centre's uncertainty still names the centre, not
// an end of the range (where the slice holds the least of the sample); when
// the best is an end of the sweep, it says so.
TEST(Centresweep, AWideSweepNamesTheCentreAndSaysWhenItIsAnEnd) {
  ScanDir scan(SmallScan());  // layer 2 turns about 66
  struct Case {
    std::vector<std::string> args;
    double best;       // expected, within a step
    const char* note;  // in standard output, or empty: no note
  } cases[] = {
      {{"2", "34", "98", "8"}, 66.0, ""},
      {{"2", "40", "60", "10"}, 60.0, "note:\tthe best is the last centre of the sweep"},
      {{"2", "72", "92", "10"}, 72.0, "note:\tthe best is the first centre of the sweep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + ":" + c.args[2]);
    const RunResult r = RunProgram(kCentresweep, c.args, scan.dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t best = r.out.find("best:\t");
    ASSERT_NE(best, std::string::npos) << r.out;
    EXPECT_NEAR(std::atof(r.out.c_str() + best + 6), c.best, 2.01) << r.out;
    if (*c.note == '\0')
      EXPECT_EQ(r.out.find("note:"), std::string::npos) << r.out;
    else
      EXPECT_NE(r.out.find(c.note), std::string::npos) << r.out;
  }
}

TEST(Centresweep, BadArgumentsAreRefusedBeforeAnySlice) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{"2", "65", "67"}, "usage : "},
      {{"2", "65", "67", "0.5", "1", "0", "9"}, "default pixel size 1.0um\n"},
      {{"2", "65", "67", "0"}, "Bad STEP: it must be above 0.\n"},
      {{"2", "65", "67", "-1"}, "Bad STEP: it must be above 0.\n"},
      {{"2", "67", "65", "0.5"}, "Bad FROM and TO: FROM is above TO.\n"},
      {{"2", "65x", "67", "0.5"}, "not a number: '65x'\n"},
      {{"2", "nan", "67", "0.5"}, "not a number: 'nan'\n"},
      {{"2.5", "65", "67", "0.5"}, "Bad layer.\n"},
      {{"-1", "65", "67", "0.5"}, "Bad layer.\n"},
      {{"2", "0", "127", "0.1"}, "too many centres (1271, at most 1000).\n"},
      {{"2", "254", "257", "1e-300"}, "too many centres (3e+300, at most 1000).\n"},
      {{"2", "65", "65.004", "0.001"}, "Bad STEP: centres 0.01 apart at least.\n"},
      {{"2", "100", "128", "1"}, "Bad FROM and TO: centres must lie within 0 .. 127.\n"},
      {{"2", "-1", "60", "1"}, "Bad FROM and TO: centres must lie within 0 .. 127.\n"},
      {{"9", "65", "67", "0.5"}, "something wrong in dark file (10)\n"},
      {{"2", "65", "67", "0.5", "0"},
       "bad pixel size '0' : a finite number of micrometres from 0.001 on\n"},
      {{"2", "65", "67", "0.5", "1e-45"}, "bad pixel size '1e-45' : "},
  };
  ScanDir scan(SmallScan());
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& a : c.args) args += a + " ";
    SCOPED_TRACE(args);
    const RunResult r = RunProgram(kCentresweep, c.args, scan.dir.path);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(scan.dir.file("centre")));
  }
  // An unknown filter, and a file where the folder should go.
  RunResult r = RunProgram(kCentresweep, {"2", "65", "67", "0.5"}, scan.dir.path,
                           {{"CBP_FILTER", "parzen"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unknown filter 'parzen'"), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(scan.dir.file("centre")));
  WriteFile(scan.dir.file("centre"), "not a folder");
  r = RunProgram(kCentresweep, {"2", "65", "67", "0.5"}, scan.dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot make the folder 'centre'"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(scan.dir.file("centre")), "not a folder");
  // A symbolic link to another folder is not followed.
  TempDir elsewhere;
  ASSERT_EQ(std::remove(scan.dir.file("centre").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.path.c_str(), scan.dir.file("centre").c_str()), 0);
  r = RunProgram(kCentresweep, {"2", "65", "67", "0.5"}, scan.dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot make the folder 'centre' (a symbolic link is in the way).\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(ListFolder(elsewhere.path).empty());
}

}  // namespace

namespace {

// Names in a folder that are hidden: temporaries.
std::vector<std::string> Hidden(const std::string& folder) {
  std::vector<std::string> hidden;
  for (const std::string& name : ListFolder(folder))
    if (name[0] == '.') hidden.push_back(name);
  return hidden;
}

// Stopped while it stores one slice after another, a program removes the
// temporary it is writing and ends with 128 + the signal.
TEST(StopSignals, LeaveNoTemporaryAndEndWith128PlusTheSignal) {
  for (int stop : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(stop);
    ScanDir scan(SmallScan());
    ASSERT_EQ(mkdir(scan.dir.file("centre").c_str(), 0755), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int quiet = open("/dev/null", O_RDWR);
      if (quiet < 0 || chdir(scan.dir.path.c_str()) != 0) _exit(127);
      dup2(quiet, 1);
      dup2(quiet, 2);
      execl(kCentresweep.c_str(), kCentresweep.c_str(), "2", "1", "126", "0.13", nullptr);
      _exit(127);
    }
    // Waits for a temporary to appear, then stops the program at once.
    bool seen = false, ended = false;
    int status = 0;
    while (!seen && !ended) {
      seen = !Hidden(scan.dir.file("centre")).empty();
      ended = !seen && waitpid(pid, &status, WNOHANG) == pid;
    }
    ASSERT_FALSE(ended) << "the sweep ended before it was stopped";
    kill(pid, stop);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + stop);
    EXPECT_EQ(Hidden(scan.dir.file("centre")), std::vector<std::string>{});
  }
}

// A slice beyond the file size limit is a write error, not the end of the
// program by SIGXFSZ with its temporary in place.
TEST(StopSignals, FileSizeLimitIsAWriteError) {
  ScanDir scan(SmallScan());
  const std::vector<std::string> before = ListFolder(scan.dir.path);
  const RunResult r =
      RunProgramWithFileLimit(kSlicerec, {"2", "65"}, scan.dir.path, 16384, true);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("rec0002.tif : file not stored.\n"), std::string::npos) << r.err;
  EXPECT_EQ(ListFolder(scan.dir.path), before);
}

// Temporaries that killed runs left are removed by the next run of the same
// kind of output; one of a live process is kept.
TEST(StopSignals, StaleTemporariesOfDeadRunsAreRemoved) {
  ScanDir scan(SmallScan());
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string stale = ".rec0004.tif." + std::to_string(dead) + ".k1LLed";
  const std::string live = ".rec0005.tif." + std::to_string(getpid()) + ".a1ive0";
  WriteFile(scan.dir.file(stale), "left by a killed run");
  WriteFile(scan.dir.file(live), "being written");
  ASSERT_EQ(mkdir(scan.dir.file("centre").c_str(), 0755), 0);
  const std::string swept = ".rec0002_00065.00.tif." + std::to_string(dead) + ".k1LLed";
  WriteFile(scan.dir.file("centre/" + swept), "left by a killed sweep");

  RunResult r = RunProgram(kSlicerec, {"2", "65"}, scan.dir.path);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(FileExists(scan.dir.file(stale)));
  EXPECT_TRUE(FileExists(scan.dir.file(live)));
  r = RunProgram(kCentresweep, {"2", "65", "66", "1"}, scan.dir.path);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Hidden(scan.dir.file("centre")), std::vector<std::string>{});
}

}  // namespace

namespace {

// Every setting is checked before any work, in every program, whether the
// run would use it or not: an unknown name ends the run with status 1 and
// its message, before the program looks for a single input.
TEST(Settings, UnknownNamesAreRefusedBeforeAnyWork) {
  struct Setting {
    const char* variable;
    const char* value;
    const char* message;
  };
  const Setting settings[] = {
      {"CBP_CENTRE", "x", "unknown centre search 'x' (known: refine).\n"},
      {"CBP_FILTER", "parzen", "unknown filter 'parzen' (known: "},
      {"CBP_BACKPROJECTION", "gridding", "unknown back-projection 'gridding' (known: direct"},
  };
  struct Run {
    const std::string* program;
    std::vector<std::string> args;
  };
  const Run runs[] = {{&kSinorec, {"7"}},
                      {&kSlicerec, {"2", "65.5"}},
                      {&kStackrec, {"1", "65", "2", "66"}},
                      {&kCentresweep, {"2", "65", "67", "0.5"}}};
  TempDir empty;
  for (const Run& run : runs) {
    for (const Setting& s : settings) {
      SCOPED_TRACE(*run.program + " " + s.variable);
      const RunResult r = RunProgram(*run.program, run.args, empty.path, {{s.variable, s.value}});
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_EQ(r.err.find(s.message), 0u) << r.err;
      EXPECT_TRUE(ListFolder(empty.path).empty());
    }
  }
}


// The engine cannot be set up on the device CUDA_GPU names: every program
// ends with status 1 and the engine's line last on standard error, writes no
// slice and keeps its inputs.
TEST(EngineFailures, EndTheRunWithStatusOneAndTheEnginesLine) {
  const struct {
    const char* gpu;
    const char* line;
  } devices[] = {{"-1", "bad device number assigned by CUDA_GPU.\n"},
                 {"abc", "bad CUDA_GPU 'abc'.\n"},
                 {"1", "CUDA_GPU 1 : only 1 device (0 .. 0).\n"}};
  struct Run {
    const std::string* program;
    std::vector<std::string> args;
  };
  const Run runs[] = {{&kSinorec, {"7"}},
                      {&kSlicerec, {"2"}},
                      {&kSlicerec, {"2", "16.5"}},
                      {&kStackrec, {"1", "16", "2", "16"}},
                      {&kCentresweep, {"2", "15", "17", "0.5"}}};
  ScanOptions o;
  o.width = 32;
  o.height = 4;
  o.projections = 24;
  o.per_run = 8;
  o.centre = 16.0;
  o.truth = false;
  ScanDir scan(o);
  const int N = 32, M = 24;
  WriteFile(scan.dir.file("s0007.tmp"), "32\n24\n7\n15.5\n1.25\n0.5\n");
  std::vector<double> sino(static_cast<size_t>(N) * M);
  PhantomSinogram(DefaultPhantom(N, 8), N, M, 15.5, 0.0, 7, sino.data());
  WriteFile(scan.dir.file("s0007.sin"),
            std::string(reinterpret_cast<const char*>(sino.data()), sino.size() * sizeof(double)));
  const std::vector<std::string> before = ListFolder(scan.dir.path);
  for (const Run& run : runs) {
    for (const auto& device : devices) {
      SCOPED_TRACE(*run.program + " " + run.args[0] + " CUDA_GPU=" + device.gpu);
      const RunResult r = RunProgram(*run.program, run.args, scan.dir.path, {{"CUDA_GPU", device.gpu}});
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string line = device.line;
      ASSERT_GE(r.err.size(), line.size()) << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line) << r.err;
      EXPECT_EQ(ListFolder(scan.dir.path), before);
    }
  }
}


// A log of about 9000 projections over a dark frame 4000 samples wide asks
// for a sinogram of 288 MB: under an address-space limit of 200 MB slicerec
// and centresweep end with status 1 and "memory allocation error." before
// they read a frame, and write nothing. (A sanitizer build cannot start
// under such a limit; the test is skipped there.)
TEST(ScanPrograms, SinogramWithoutMemoryEndsTheRunWithTheMessage) {
  ScanOptions o;
  o.width = 4000;
  o.height = 1;
  o.projections = 4;
  o.per_run = 4;
  o.centre = 2000.0;
  o.truth = false;
  ScanDir scan(o);
  std::string log = "1 0.000000 0.000000 0\n";
  for (int k = 2; k < 8997; ++k)
    log += std::to_string(k) + " " + std::to_string((k - 2) * 0.02) + " " + std::to_string(k) +
           ".0 1\n";
  log += "8997 0.000000 9000.0 0\n";
  WriteFile(scan.dir.file("output.log"), log);
  const std::vector<std::string> before = ListFolder(scan.dir.path);
  const std::vector<std::vector<std::string>> runs = {
      {kSlicerec, "0", "2000"}, {kSlicerec, "0"}, {kCentresweep, "0", "1999", "2000", "1"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run[0] + " " + run[1]);
    std::vector<std::string> args = {"-c", "ulimit -v 200000 && exec \"$0\" \"$@\""};
    args.insert(args.end(), run.begin(), run.end());
    const RunResult r = RunProgram("/bin/sh", args, scan.dir.path, {}, 60);
    if (r.err.find("Sanitizer") != std::string::npos) GTEST_SKIP() << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string line = "memory allocation error.\n";
    ASSERT_GE(r.err.size(), line.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line) << r.err;
    EXPECT_EQ(ListFolder(scan.dir.path), before);
  }
}

}  // namespace
