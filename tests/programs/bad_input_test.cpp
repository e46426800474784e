// The three programs on bad input: each refusal with its message and status,
// no slice written, no input deleted, no wait on a pipe and no memory taken
// for sizes that no file backs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "phantom.h"
#include "scan_writer.h"
#include "test_support.h"

namespace {

const std::string kSinorec = SINOREC_PATH;
const std::string kSlicerec = SLICEREC_PATH;
const std::string kStackrec = STACKREC_PATH;

enum class Program { kSinorec, kSlicerec, kStackrec };

const std::string& PathOf(Program p) {
  return p == Program::kSinorec ? kSinorec : p == Program::kSlicerec ? kSlicerec : kStackrec;
}

// A small scan of 4 layers, or sinorec's header (with the given centre line)
// and sinogram of layer 7.
void WriteInputs(const TempDir& dir, Program p, const std::string& centre = "15.5") {
  if (p != Program::kSinorec) {
    ScanOptions o;
    o.width = 32;
    o.height = 4;
    o.projections = 24;
    o.per_run = 8;
    o.centre = 16.0;
    o.truth = false;
    ASSERT_EQ(WriteScan(dir.path, DefaultPhantom(o.width, o.height), o), 0);
    return;
  }
  const int N = 32, M = 24;
  WriteFile(dir.file("s0007.tmp"), "32\n24\n7\n" + centre + "\n1.25\n0.5\n");
  std::vector<double> sino(static_cast<size_t>(N) * M);
  PhantomSinogram(DefaultPhantom(N, 8), N, M, 15.5, 0.0, 7, sino.data());
  WriteFile(dir.file("s0007.sin"),
            std::string(reinterpret_cast<const char*>(sino.data()), sino.size() * sizeof(double)));
}

// Nothing the run should not have written, and sinorec's inputs still there.
void ExpectNoOutputs(const TempDir& dir, Program p, const std::vector<std::string>& before) {
  EXPECT_EQ(ListFolder(dir.path), before);
  if (p == Program::kSinorec) {
    EXPECT_TRUE(FileExists(dir.file("s0007.sin")));
    EXPECT_TRUE(FileExists(dir.file("s0007.tmp")));
  }
}

struct Refusal {
  const char* name;
  Program program;
  std::vector<std::string> args;
  const char* message;        // the start of standard error, or a part of it
  const char* centre = "15.5";  // sinorec's header centre line
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RefusedNumbers : public testing::TestWithParam<Refusal> {};

// Before these were refused, each run ended with status 0: a wrapped layer
// gave another layer's slice (and sinorec deleted that layer's inputs), the
// other numbers a meaningless slice.
TEST_P(RefusedNumbers, EndTheRunWithStatusOneBeforeAnyWork) {
  const Refusal& c = GetParam();
  TempDir dir;
  WriteInputs(dir, c.program, c.centre);
  // sinorec with a wrapped layer would find this header.
  const std::vector<std::string> before = ListFolder(dir.path);
  const RunResult r = RunProgram(PathOf(c.program), c.args, dir.path);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("reconstruction"), std::string::npos) << r.err;
  ExpectNoOutputs(dir, c.program, before);
}

const char kCentreNeed[] = "' : a finite number of samples, at most 1e6 either way\n";
const char kPixelNeed[] = "' : a finite number of micrometres from 0.001 on\n";
const char kOffsetNeed[] = "' : a finite number of degrees\n";

std::string Bad(const char* what, const char* text, const char* need) {
  return std::string("bad ") + what + " '" + text + need;
}

const std::string kPixelTiny = Bad("pixel size", "1e-45", kPixelNeed);
const std::string kPixel1e8 = Bad("pixel size", "1e-8", kPixelNeed);
const std::string kSlicerecRange =
    "layer '4294967299' is out of range\nparameter was wrong!!!\nusage : ";
const std::string kSinorecRange =
    "layer '4294967303' is out of range\n usage : sinorec (layer) (offset angle) \n";

INSTANTIATE_TEST_SUITE_P(
    Programs, RefusedNumbers,
    testing::Values(
        Refusal{"Slicerec_LayerAboveInt", Program::kSlicerec, {"4294967299", "16"},
                kSlicerecRange.c_str()},
        Refusal{"Slicerec_LayerBelowInt", Program::kSlicerec, {"-4294967297", "16"},
                "layer '-4294967297' is out of range\nparameter was wrong!!!\n"},
        Refusal{"Slicerec_CentreNaN", Program::kSlicerec, {"1", "nan"}, "bad centre 'nan' : "},
        Refusal{"Slicerec_CentreInfinite", Program::kSlicerec, {"1", "-inf"}, "bad centre '-inf'"},
        Refusal{"Slicerec_Centre1e300", Program::kSlicerec, {"1", "1e300"}, "bad centre '1e300'"},
        Refusal{"Slicerec_Centre2e6", Program::kSlicerec, {"1", "2e6"}, "bad centre '2e6'"},
        Refusal{"Slicerec_PixelSizeZero", Program::kSlicerec, {"1", "16", "0"},
                "bad pixel size '0' : "},
        Refusal{"Slicerec_PixelSizeNegative", Program::kSlicerec, {"1", "16", "-2.5"},
                "bad pixel size '-2.5'"},
        Refusal{"Slicerec_PixelSizeNaN", Program::kSlicerec, {"1", "16", "nan"},
                "bad pixel size 'nan'"},
        Refusal{"Slicerec_PixelSizeTiny", Program::kSlicerec, {"1", "16", "1e-45"},
                kPixelTiny.c_str()},
        Refusal{"Slicerec_PixelSizeBelowTheComment", Program::kSlicerec, {"1", "16", "0.0009"},
                "bad pixel size '0.0009'"},
        Refusal{"Stackrec_PixelSizeOneBillionth", Program::kStackrec,
                {"1", "16", "2", "16", "1e-8"},
                kPixel1e8.c_str()},
        Refusal{"Slicerec_PixelSizeBelowSinglePrecision", Program::kSlicerec, {"1", "16", "1e-50"},
                "bad pixel size '1e-50'"},
        Refusal{"Slicerec_PixelSizeAboveSinglePrecision", Program::kSlicerec, {"1", "16", "1e39"},
                "bad pixel size '1e39'"},
        Refusal{"Slicerec_OffsetInfinite", Program::kSlicerec, {"1", "16", "1", "inf"},
                "bad offset angle 'inf'"},
        Refusal{"Stackrec_L1AboveInt", Program::kStackrec, {"4294967297", "16", "2", "16"},
                "L1 '4294967297' is out of range\nusage : "},
        Refusal{"Stackrec_L2AboveInt", Program::kStackrec, {"1", "16", "4294967298", "16"},
                "L2 '4294967298' is out of range\nusage : "},
        Refusal{"Stackrec_C1BelowInt", Program::kStackrec, {"1", "-99999999999", "2", "16"},
                "bad C1 '-99999999999' : "},
        Refusal{"Stackrec_C2AboveInt", Program::kStackrec, {"1", "16", "2", "99999999999"},
                "bad C2 '99999999999' : "},
        Refusal{"Stackrec_C1Beyond1e6", Program::kStackrec, {"1", "2000000", "2", "16"},
                "bad C1 '2000000'"},
        Refusal{"Stackrec_C2Beyond1e6", Program::kStackrec, {"1", "16", "2", "-1000001"},
                "bad C2 '-1000001'"},
        Refusal{"Stackrec_PixelSizeZero", Program::kStackrec, {"1", "16", "2", "16", "0"},
                "bad pixel size '0'"},
        Refusal{"Stackrec_PixelSizeNaN", Program::kStackrec, {"1", "16", "2", "16", "-nan"},
                "bad pixel size '-nan'"},
        Refusal{"Stackrec_OffsetNaN", Program::kStackrec, {"1", "16", "2", "16", "1", "nan"},
                "bad offset angle 'nan'"},
        Refusal{"Sinorec_LayerAboveInt", Program::kSinorec, {"4294967303"}, kSinorecRange.c_str()},
        Refusal{"Sinorec_OffsetInfinite", Program::kSinorec, {"7", "inf"},
                "bad offset angle 'inf'"},
        Refusal{"Sinorec_HeaderCentreNaN", Program::kSinorec, {"7"},
                "bad rotation centre in s0007.tmp : nan\n", "nan"},
        Refusal{"Sinorec_HeaderCentreInfinite", Program::kSinorec, {"7"},
                "bad rotation centre in s0007.tmp : inf\n", "inf"},
        Refusal{"Sinorec_HeaderCentre1e300", Program::kSinorec, {"7"},
                "bad rotation centre in s0007.tmp : 1e+300\n", "1e300"},
        Refusal{"Sinorec_HeaderCentreMinus2e6", Program::kSinorec, {"7"},
                "bad rotation centre in s0007.tmp : -2e+06\n", "-2e6"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// The bounds themselves are accepted: a slice is made.
TEST(AcceptedNumbers, CentreOfExactly1e6AndTheIntBounds) {
  TempDir dir;
  WriteInputs(dir, Program::kSinorec, "-1000000");
  const RunResult sino = RunProgram(kSinorec, {"7"}, dir.path);
  EXPECT_EQ(sino.status, 0) << sino.out << sino.err;
  EXPECT_TRUE(FileExists(dir.file("r0007.rec")));

  TempDir scan;
  WriteInputs(scan, Program::kSlicerec);
  const RunResult single = RunProgram(kSlicerec, {"1", "1e6", "0.001"}, scan.path);
  EXPECT_EQ(single.status, 0) << single.out << single.err;
  EXPECT_TRUE(FileExists(scan.file("rec0001.tif")));
  // A layer at the top of the int range is read as such: beyond the frames.
  const RunResult top = RunProgram(kSlicerec, {"2147483647", "16"}, scan.path);
  EXPECT_EQ(top.status, 1);
  EXPECT_NE(top.err.find("something wrong in dark file (2147483647)"), std::string::npos) << top.err;
}

// Inputs that are named pipes: refused as files that cannot be opened, at
// once (before, each of these runs waited for a writer for ever).
struct PipeCase {
  const char* name;
  Program program;
  const char* pipe;  // the input replaced by a named pipe
  std::vector<std::string> args;
  int status;
  const char* out;  // a part of standard output
  const char* err;  // a part of standard error
};

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }

class PipeInputs : public testing::TestWithParam<PipeCase> {};

TEST_P(PipeInputs, AreRefusedWithoutWaiting) {
  const PipeCase& c = GetParam();
  TempDir dir;
  WriteInputs(dir, c.program);
  ASSERT_EQ(std::remove(dir.file(c.pipe).c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file(c.pipe).c_str(), 0644), 0);
  const std::vector<std::string> before = ListFolder(dir.path);
  const RunResult r = RunProgram(PathOf(c.program), c.args, dir.path, {}, 60);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  ExpectNoOutputs(dir, c.program, before);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, PipeInputs,
    testing::Values(
        PipeCase{"Slicerec_Log", Program::kSlicerec, "output.log", {"1", "16"}, 1,
                 "cannot open output.log \n", "canot read 'output.log' ! (-10)\n"},
        PipeCase{"Slicerec_DarkFrame", Program::kSlicerec, "dark.img", {"1", "16"}, 1,
                 "can not open dark.img for input\n", "something wrong in dark file (-10)\n"},
        PipeCase{"Slicerec_Projection", Program::kSlicerec, "q005.img", {"1", "16"}, 255,
                 "can not open q005.img for input\nsomething wrong -- return value is -10(II01)",
                 ""},
        PipeCase{"Slicerec_CentreSearchFrame", Program::kSlicerec, "q029.img", {"1"}, 1,
                 "can not open q029.img for input\nsomething wrong -- return value is -10", ""},
        PipeCase{"Stackrec_OpenBeam", Program::kStackrec, "q010.img", {"1", "16", "2", "16"}, 255,
                 "can not open q010.img for input\nsomething wrong -- return value is -10(II0", ""},
        PipeCase{"Sinorec_Header", Program::kSinorec, "s0007.tmp", {"7"}, 1,
                 "can not open s0007.tmp for input\n", ""},
        PipeCase{"Sinorec_Sinogram", Program::kSinorec, "s0007.sin", {"7"}, 255,
                 "can not open s0007.sin for input\n", ""}),
    [](const testing::TestParamInfo<PipeCase>& info) { return std::string(info.param.name); });

// A log without projections says so in the log failure's words (before: a
// failed FFT plan, "CUFFT error in file 'cbp.cu' in line 207.").
struct LogCase {
  const char* name;
  Program program;
  std::vector<std::string> args;
  const char* log;
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class LogsWithoutProjections : public testing::TestWithParam<LogCase> {};

TEST_P(LogsWithoutProjections, AreRefusedAsLogsThatCannotBeRead) {
  const LogCase& c = GetParam();
  TempDir dir;
  WriteInputs(dir, c.program);
  WriteFile(dir.file("output.log"), c.log);
  const std::vector<std::string> before = ListFolder(dir.path);
  const RunResult r = RunProgram(PathOf(c.program), c.args, dir.path);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("No projections in output.log!\ncanot read 'output.log' ! (4)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("CUFFT"), std::string::npos) << r.err;
  ExpectNoOutputs(dir, c.program, before);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, LogsWithoutProjections,
    testing::Values(LogCase{"Slicerec_EmptyLog", Program::kSlicerec, {"1", "16"}, ""},
                    LogCase{"Slicerec_OpenBeamOnly", Program::kSlicerec, {"1", "16"},
                            "1 0.0 0.0 0\n2 0.5 0.0 0\n"},
                    LogCase{"Stackrec_EmptyLog", Program::kStackrec, {"1", "16", "2", "16"}, ""},
                    LogCase{"Stackrec_OpenBeamOnly", Program::kStackrec, {"1", "16", "2", "16"},
                            "1 0.0 0.0 0\n"}),
    [](const testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

// A header that claims a large sinogram over a small file fails with 254
// before the engine takes memory for it (before, 16384 x 16384 peaked at
// 4.1 GB first).
struct ClaimCase {
  const char* name;
  int size;
};

void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.name; }

class SinogramClaims : public testing::TestWithParam<ClaimCase> {};

TEST_P(SinogramClaims, AreCheckedAgainstTheFileBeforeMemoryIsTaken) {
  const ClaimCase& c = GetParam();
  TempDir dir;
  WriteFile(dir.file("s0007.tmp"), std::to_string(c.size) + "\n" + std::to_string(c.size) +
                                       "\n7\n" + std::to_string(c.size / 2) + "\n0\n0\n");
  WriteFile(dir.file("s0007.sin"), std::string(1024, '\0'));
  const RunResult r = RunProgram(kSinorec, {"7"}, dir.path);
  EXPECT_EQ(r.status, 254) << r.out << r.err;
  EXPECT_EQ(r.err, "error in reading sinogram (128)\n");
  EXPECT_LT(r.peak_kib, 256 * 1024) << "the run took " << r.peak_kib << " KiB";
  EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"s0007.sin", "s0007.tmp"}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, SinogramClaims,
                         testing::Values(ClaimCase{"N16384_M16384", 16384},
                                         ClaimCase{"N32767_M32767", 32767}),
                         [](const testing::TestParamInfo<ClaimCase>& info) {
                           return std::string(info.param.name);
                         });

// OMP_NUM_THREADS far above the processors, under an address space that
// cannot hold 2000 threads' stacks: before the thread budget, OpenMP failed
// to start them and ended the run (and FFTW's own pool could wait for ever).
// Now every program caps the count at the processors available, says so
// once on standard error, and makes its slices (a hang is killed by the
// alarm after 20 s: status 128 + 14).
TEST(ThreadBudget, ProgramsCapTheThreadCountAndFinish) {
  const std::string notice = "OMP_NUM_THREADS asks for 2000 threads; ";
  const struct {
    Program program;
    std::string args;
    std::vector<std::string> made;
  } runs[] = {{Program::kSlicerec, "2 16", {"rec0002.tif"}},
              {Program::kStackrec, "1 16 3 16", {"rec0001.tif", "rec0002.tif", "rec0003.tif"}},
              {Program::kSinorec, "7", {"r0007.rec"}}};
  for (const auto& run : runs) {
    TempDir dir;
    WriteInputs(dir, run.program);
    const RunResult r = RunProgram(
        "/bin/sh", {"-c", "ulimit -v 3000000 && exec \"$0\" " + run.args, PathOf(run.program)},
        dir.path, {{"OMP_NUM_THREADS", "2000"}}, 20);
    // A sanitizer build cannot map its shadow memory under the limit.
    if (r.err.find("ReserveShadowMemoryRange failed") != std::string::npos) GTEST_SKIP() << r.err;
    EXPECT_NE(r.status, 128 + 14) << PathOf(run.program) << " still running after 20 s";
    EXPECT_EQ(r.status, 0) << PathOf(run.program) << "\n" << r.out << r.err;
    const size_t said = r.err.find(notice);
    EXPECT_NE(said, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(notice, said + 1), std::string::npos) << "said more than once: " << r.err;
    EXPECT_EQ(r.out.find(notice), std::string::npos) << r.out;
    // The same files as a run asking for the processors available.
    TempDir same;
    WriteInputs(same, run.program);
    const RunResult plain = RunProgram(
        "/bin/sh", {"-c", "OMP_NUM_THREADS=$(nproc) exec \"$0\" " + run.args, PathOf(run.program)},
        same.path);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err.find(notice), std::string::npos) << plain.err;
    for (const std::string& name : run.made) {
      ASSERT_TRUE(FileExists(dir.file(name))) << name;
      EXPECT_EQ(ReadFile(dir.file(name)), ReadFile(same.file(name))) << name;
    }
  }
}

// Memory that runs out at any point of a run (operator new failing from its
// n-th call in main on, through a preloaded library) ends it with the
// programs' message and status 1, never with an exception out of main.
TEST(NoMemory, ProgramsSayItWhereverMemoryRunsOut) {
  const struct {
    Program program;
    std::vector<std::string> args;
  } runs[] = {{Program::kSinorec, {"7"}},
              {Program::kSlicerec, {"2", "16"}},
              {Program::kStackrec, {"1", "16", "3", "16"}}};
  for (const auto& run : runs) {
    for (const char* after : {"0", "3", "10", "30", "60", "100", "140"}) {
      SCOPED_TRACE(PathOf(run.program) + " with allocations failing from the " + after + "th on");
      TempDir dir;
      WriteInputs(dir, run.program);
      const RunResult r =
          RunProgram(PathOf(run.program), run.args, dir.path,
                     {{"LD_PRELOAD", FAILING_NEW_PRELOAD}, {"FAILING_NEW_AFTER", after}}, 60);
      // A sanitizer's run time must come first among the libraries.
      if (r.err.find("Sanitizer") != std::string::npos || r.err.find("ASan") != std::string::npos)
        GTEST_SKIP() << r.err;
      if (r.status == 0) continue;  // a run that needed fewer allocations
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
      const std::string line = "memory allocation error.\n";
      ASSERT_GE(r.err.size(), line.size()) << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line) << r.err;
    }
  }
}

}  // namespace
