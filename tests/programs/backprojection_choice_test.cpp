// The back-projection chosen through CBP_BACKPROJECTION in sinorec, slicerec
// and stackrec: the Fourier method's slices close to the direct method's, and
// an unknown name refused before anything is written or deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "phantom.h"
#include "scan_writer.h"
#include "slice_checks.h"
#include "test_support.h"

namespace {

const std::string kSinorec = SINOREC_PATH;
const std::string kSlicerec = SLICEREC_PATH;
const std::string kStackrec = STACKREC_PATH;

std::map<std::string, std::string> Method(const std::string& name) {
  return {{"CBP_BACKPROJECTION", name}};
}

// The largest and the root mean square deviation of a from reference over the
// pixels where the reference is not zero (the reconstruction circle), as
// fractions of the reference's range there.
struct Deviations {
  double rms = INFINITY, max = INFINITY;
};

Deviations Deviation(const std::vector<double>& a, const std::vector<double>& reference) {
  Deviations d;
  if (a.size() != reference.size() || a.empty()) return d;
  double lo = INFINITY, hi = -INFINITY, sum = 0, largest = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (reference[i] == 0.0) continue;
    lo = std::min(lo, reference[i]);
    hi = std::max(hi, reference[i]);
    const double e = std::fabs(a[i] - reference[i]);
    sum += e * e;
    largest = std::max(largest, e);
    ++n;
  }
  if (n == 0 || !(hi > lo)) return d;
  d.rms = std::sqrt(sum / n) / (hi - lo);
  d.max = largest / (hi - lo);
  return d;
}

// sinorec's inputs for layer 2: the header "s0002.tmp" and the phantom's
// sinogram "s0002.sin".
const int kSinoN = 256, kSinoM = 240, kSinoLayer = 2;
const double kSinoCentre = 129.25;

void WriteSinorecInputs(const TempDir& dir) {
  char text[128];
  std::snprintf(text, sizeof text, "%d\n%d\n%d\n%.17g\n1.0\n0.5\n", kSinoN, kSinoM, kSinoLayer,
                kSinoCentre);
  WriteFile(dir.file("s0002.tmp"), text);
  std::vector<double> sino(static_cast<size_t>(kSinoN) * kSinoM);
  PhantomSinogram(DefaultPhantom(kSinoN, 4), kSinoN, kSinoM, kSinoCentre, 0.0, kSinoLayer,
                  sino.data());
  WriteFile(dir.file("s0002.sin"),
            std::string(reinterpret_cast<const char*>(sino.data()), sino.size() * sizeof(double)));
}

TEST(BackProjectionChoice, SinorecFourierSliceIsCloseToTheDirectOne) {
  TempDir direct_dir, fourier_dir;
  WriteSinorecInputs(direct_dir);
  WriteSinorecInputs(fourier_dir);
  const RunResult direct = RunProgram(kSinorec, {"2"}, direct_dir.path, Method("direct"));
  ASSERT_EQ(direct.status, 0) << direct.out << direct.err;
  const RunResult fourier = RunProgram(kSinorec, {"2"}, fourier_dir.path, Method("fourier"));
  ASSERT_EQ(fourier.status, 0) << fourier.out << fourier.err;
  EXPECT_EQ(fourier.out, direct.out);
  EXPECT_EQ(ReadFile(fourier_dir.file("r0002.tmp")), ReadFile(direct_dir.file("r0002.tmp")));
  EXPECT_FALSE(FileExists(fourier_dir.file("s0002.sin")));

  const Deviations d = Deviation(ReadDoubles(fourier_dir.file("r0002.rec")),
                                 ReadDoubles(direct_dir.file("r0002.rec")));
  EXPECT_LE(d.rms, 3e-4);
  EXPECT_LE(d.max, 1e-2);
}

// A scan of 256 samples a row whose centre moves by half a sample a row.
ScanOptions Scan() {
  ScanOptions o;
  o.width = 256;
  o.height = 4;
  o.projections = 240;
  o.per_run = 40;
  o.centre = 128.0;
  o.tilt = 0.5;
  o.truth = false;
  return o;
}

std::string SliceName(int layer) {
  char name[32];
  std::snprintf(name, sizeof name, "rec%04d.tif", layer);
  return name;
}

// The slices that a run of program with args writes into a copy of the scan,
// as values, for each layer in layers.
std::vector<std::vector<double>> Slices(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::vector<int>& layers, const std::string& method) {
  TempDir dir;
  const ScanOptions o = Scan();
  EXPECT_EQ(WriteScan(dir.path, DefaultPhantom(o.width, o.height), o), 0);
  const RunResult r = RunProgram(program, args, dir.path, Method(method));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::vector<double>> slices;
  for (int layer : layers) slices.push_back(SliceValues(ReadTiffSlice(dir.file(SliceName(layer)))));
  return slices;
}

struct ScanRun {
  const char* label;
  const std::string* program;
  std::vector<std::string> args;
  std::vector<int> layers;  // the slices written
};

void PrintTo(const ScanRun& c, std::ostream* os) { *os << c.label; }

class ScanProgramChoice : public ::testing::TestWithParam<ScanRun> {};

// The 16-bit slices, mapped back to values, within 3e-4 (rms) of the direct
// method's range and no pixel beyond 1e-2.
TEST_P(ScanProgramChoice, FourierSlicesAreCloseToTheDirectOnes) {
  const ScanRun& c = GetParam();
  const auto direct = Slices(*c.program, c.args, c.layers, "direct");
  const auto fourier = Slices(*c.program, c.args, c.layers, "fourier");
  ASSERT_EQ(direct.size(), fourier.size());
  for (size_t k = 0; k < direct.size(); ++k) {
    SCOPED_TRACE(c.layers[k]);
    const Deviations d = Deviation(fourier[k], direct[k]);
    EXPECT_LE(d.rms, 3e-4);
    EXPECT_LE(d.max, 1e-2);
    if (k > 0) {
      EXPECT_GT(Deviation(fourier[k], direct[k - 1]).max, 1e-2);  // layers differ
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ScanProgramChoice,
    ::testing::Values(ScanRun{"Slicerec", &kSlicerec, {"1", "128.5"}, {1}},
                      ScanRun{"Stackrec", &kStackrec, {"0", "128", "2", "129.5"}, {0, 1, 2}}),
    [](const ::testing::TestParamInfo<ScanRun>& info) { return std::string(info.param.label); });

// An unknown name ends each program with the engine's message and status 1;
// nothing is written and the inputs stay.
TEST(BackProjectionChoice, UnknownNameIsRefusedAndTheInputsStay) {
  const std::string message = "unknown back-projection 'gridding' (known: direct, fourier).\n";
  {
    SCOPED_TRACE("sinorec");
    TempDir dir;
    WriteSinorecInputs(dir);
    const std::vector<std::string> before = ListFolder(dir.path);
    const RunResult r = RunProgram(kSinorec, {"2"}, dir.path, Method("gridding"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_EQ(ListFolder(dir.path), before);
  }
  const ScanRun runs[] = {{"slicerec", &kSlicerec, {"1", "128.5"}, {}},
                          {"slicerec with the centre search", &kSlicerec, {"1"}, {}},
                          {"stackrec", &kStackrec, {"0", "128", "2", "129.5"}, {}}};
  for (const ScanRun& run : runs) {
    SCOPED_TRACE(run.label);
    TempDir dir;
    const ScanOptions o = Scan();
    ASSERT_EQ(WriteScan(dir.path, DefaultPhantom(o.width, o.height), o), 0);
    const std::vector<std::string> before = ListFolder(dir.path);
    const RunResult r = RunProgram(*run.program, run.args, dir.path, Method("gridding"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_EQ(ListFolder(dir.path), before);
  }
}

}  // namespace
