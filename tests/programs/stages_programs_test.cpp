// CBP_ZINGERS and CBP_RINGS in sinorec, slicerec and centresweep: the stages
// filter the sinogram before the engine sees it, the slices record them, and
// a setting the programs cannot use stops them before they read or write
// anything. (Without the variables every output is what it always was: the
// programs' other suites prove that.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "phantom.h"
#include "scan_writer.h"
#include "slice_checks.h"
#include "stripes.h"
#include "test_support.h"

namespace {

// The program paths are fixed at build time; kSinorec, kSlicerec and kStackrec also feed the
// refusal cases below through c_str(), so those pointers refer to these strings for the whole run.
const std::string kSinorec = SINOREC_PATH;
const std::string kSlicerec = SLICEREC_PATH;
const std::string kCentresweep = CENTRESWEEP_PATH;
const std::string kStackrec = STACKREC_PATH;

// The seed is fixed, so every scan or sinogram a test writes with these settings gets the same
// defects; the before-and-after comparisons depend on the plain and filtered runs starting from
// the same data.
DefectOptions Stripes() {
  DefectOptions d;
  d.stripe_spread = 0.01;
  d.dead = 2;
  d.hot = 1;
  d.partial = 2;
  d.zingers = 0.002;
  d.seed = 4;
  return d;
}

// A sinorec input of layer 0 with stripes and zingers.
void WriteStripedSinogram(const TempDir& dir, int N, int M) {
  // Half-way across the detector: 63.5 for N = 128. %.17g writes enough digits that the value
  // reads back exactly.
  const double centre = 0.5 * (N - 1);
  char header[128];
  std::snprintf(header, sizeof header, "%d\n%d\n0\n%.17g\n1.25\n0.5\n", N, M, centre);
  WriteFile(dir.file("s0000.tmp"), header);
  // The product is taken in size_t, so N * M cannot overflow int before the vector is sized.
  std::vector<double> sino(static_cast<size_t>(N) * M);
  PhantomSinogram(DefaultPhantom(N, 1), N, M, centre, 0.0, 0.0, sino.data());
  AddDefects(Stripes(), 0, M, N, sino.data());
  // The doubles are written as raw bytes in the machine's own byte order, with no header of their
  // own.
  WriteFile(dir.file("s0000.sin"),
            std::string(reinterpret_cast<const char*>(sino.data()), sino.size() * sizeof(double)));
}

// Two folders get the same striped input. One is reconstructed without the stage variables and the
// other with them, so the drop in error comes from the stages alone.
TEST(SinorecStages, FilterTheSinogramAndRecordEachStageOnALine) {
  const int N = 128, M = 180;
  TempDir plain, filtered;
  WriteStripedSinogram(plain, N, M);
  WriteStripedSinogram(filtered, N, M);
  ASSERT_EQ(RunProgram(kSinorec, {"0"}, plain.path).status, 0);
  const RunResult r = RunProgram(kSinorec, {"0"}, filtered.path,
                                 {{"CBP_RINGS", "all"}, {"CBP_ZINGERS", "0.2"},
                                  {"CBP_FILTER", "hamming"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Each stage takes its own line after the filter line. "all" is recorded with every parameter
  // filled in, not as it was given.
  EXPECT_EQ(ReadFile(filtered.file("r0000.tmp")),
            "0\n128\n180\n128\n-63.500000\n1\n1.250000\n0.500000\nfilter=hamming\nzingers=0.2\n"
            "rings=all:snr=3,large_size=51,small_size=21,drop_ratio=0.1\n");
  const Phantom phantom = DefaultPhantom(N, 1);
  const double before = InteriorError(ReadDoubles(plain.file("r0000.rec")), phantom, N, 0);
  const double after = InteriorError(ReadDoubles(filtered.file("r0000.rec")), phantom, N, 0);
  RecordProperty("before", std::to_string(before));
  RecordProperty("after", std::to_string(after));
  // The filtered slice must have less than half the interior error of the plain one.
  EXPECT_LT(after, 0.5 * before);
}

TEST(SlicerecStages, RecordTheStagesInTheSliceComment) {
  ScanOptions o;
  o.width = 128;
  o.height = 2;
  o.projections = 120;
  o.centre = 64.0;
  o.defects = Stripes();
  TempDir dir;
  const Phantom phantom = DefaultPhantom(o.width, o.height);
  ASSERT_EQ(WriteScan(dir.path, phantom, o), 0);
  // The plain reconstruction is scored before the second run writes over rec0001.tif in the same
  // folder, so this order of steps is needed.
  RunResult r = RunProgram(kSlicerec, {"1", "64"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const double before =
      InteriorError(SliceValues(ReadTiffSlice(dir.file("rec0001.tif"))), phantom, o.width, 1);
  r = RunProgram(kSlicerec, {"1", "64"}, dir.path,
                 {{"CBP_RINGS", "sorting:size=11"}, {"CBP_ZINGERS", "0.3"}});
  ASSERT_EQ(r.status, 0) << r.err;
  const TiffSlice slice = ReadTiffSlice(dir.file("rec0001.tif"));
  // Ten comment fields, where fields 8 and 9 hold the two stages. "sorting:size=11" is recorded
  // just as given, because size is the only parameter sorting has (see the slicerec_parameter
  // refusal).
  ASSERT_EQ(slice.fields.size(), 10u);
  EXPECT_EQ(slice.fields[8], "zingers=0.3");
  EXPECT_EQ(slice.fields[9], "rings=sorting:size=11");
  const double after = InteriorError(SliceValues(slice), phantom, o.width, 1);
  RecordProperty("before", std::to_string(before));
  RecordProperty("after", std::to_string(after));
  // A looser bound than sinorec's 0.5, on a scan of 120 projections.
  EXPECT_LT(after, 0.6 * before);

  // Only CBP_RINGS is set here, so the swept slice has nine fields and no zingers line. "dead" is
  // recorded with its defaults filled in.
  r = RunProgram(kCentresweep, {"1", "63", "64", "1"}, dir.path, {{"CBP_RINGS", "dead"}});
  ASSERT_EQ(r.status, 0) << r.err;
  const TiffSlice swept = ReadTiffSlice(dir.file("centre/rec0001_00064.00.tif"));
  ASSERT_EQ(swept.fields.size(), 9u);
  EXPECT_EQ(swept.fields[8], "rings=dead:snr=3,size=51,residual=true");
}

// stackrec's stack pass applies the same stages to every layer: each slice
// is slicerec's of that layer, comment included.
TEST(StackrecStages, EachSliceIsSlicerecsWithTheSameStages) {
  ScanOptions o;
  o.width = 96;
  o.height = 3;
  o.projections = 90;
  o.per_run = 30;
  o.centre = 48.0;
  o.defects = Stripes();
  TempDir stack, single;
  const Phantom phantom = DefaultPhantom(o.width, o.height);
  ASSERT_EQ(WriteScan(stack.path, phantom, o), 0);
  ASSERT_EQ(WriteScan(single.path, phantom, o), 0);
  const std::map<std::string, std::string> stages = {
      {"CBP_RINGS", "sorting:size=11"}, {"CBP_ZINGERS", "0.3"}};
  // A single stackrec call is expected to produce rec0000 to rec0002, one for each layer the loop
  // checks.
  RunResult r = RunProgram(kStackrec, {"0", "48", "2", "48"}, stack.path, stages);
  ASSERT_EQ(r.status, 0) << r.err;
  for (int layer = 0; layer < 3; ++layer) {
    r = RunProgram(kSlicerec, {std::to_string(layer), "48"}, single.path, stages);
    ASSERT_EQ(r.status, 0) << r.err;
    char name[32];
    std::snprintf(name, sizeof name, "rec%04d.tif", layer);
    const TiffSlice ours = ReadTiffSlice(stack.file(name));
    EXPECT_EQ(ours.fields, ReadTiffSlice(single.file(name)).fields) << name;
    // The comments are compared first so a mismatch shows up readably. After that, the whole files
    // must match byte for byte, pixels included.
    EXPECT_EQ(ReadFile(stack.file(name)), ReadFile(single.file(name))) << name;
    ASSERT_EQ(ours.fields.size(), 10u);
    EXPECT_EQ(ours.fields[9], "rings=sorting:size=11");
  }
}

// name becomes the test's name suffix through the lambda at the end of the instantiation, so it
// must be unique and a valid identifier. message is the exact and complete stderr expected.
struct BadSetting {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  const char* variable;
  const char* value;
  const char* message;
};

class ProgramStagesRefuse : public testing::TestWithParam<BadSetting> {};

// In an empty folder: the refusal comes before any input is looked for, and
// nothing is written.
TEST_P(ProgramStagesRefuse, BeforeReadingOrWritingAnything) {
  // The folder starts empty and stays empty. The refusal must come with status 1, that message
  // alone on stderr, and nothing on stdout.
  const BadSetting& c = GetParam();
  TempDir dir;
  const RunResult r = RunProgram(c.program, c.args, dir.path, {{c.variable, c.value}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, c.message);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(ListFolder(dir.path).empty());
}

// The arguments differ from program to program. In every case the only fault is the one variable's
// value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramStagesRefuse,
    testing::Values(
        BadSetting{"sinorec_method", kSinorec.c_str(), {"0"}, "CBP_RINGS", "median",
                   "unknown ring removal 'median' (known: sorting, large, dead, all, "
                   "wavelet-fft).\n"},
        BadSetting{"sinorec_zingers", kSinorec.c_str(), {}, "CBP_ZINGERS", "-1",
                   "bad zinger threshold '-1' : must be a number above 0.\n"},
        BadSetting{"slicerec_parameter", kSlicerec.c_str(), {"0"}, "CBP_RINGS", "sorting:snr=3",
                   "bad ring removal parameter 'snr=3' : sorting has no parameter 'snr' "
                   "(known: size).\n"},
        BadSetting{"slicerec_zingers", kSlicerec.c_str(), {"0", "10"}, "CBP_ZINGERS", "many",
                   "bad zinger threshold 'many' : must be a number above 0.\n"},
        BadSetting{"stackrec_method", kStackrec.c_str(), {"0", "10", "1", "10"}, "CBP_RINGS",
                   "median",
                   "unknown ring removal 'median' (known: sorting, large, dead, all, "
                   "wavelet-fft).\n"},
        BadSetting{"centresweep_value", kCentresweep.c_str(), {"0", "1", "2", "1"}, "CBP_RINGS",
                   "wavelet-fft:levels=0",
                   "bad ring removal parameter 'levels=0' : levels must be an integer from 1 "
                   "to 10.\n"}),
    [](const testing::TestParamInfo<BadSetting>& info) { return std::string(info.param.name); });

}  // namespace
