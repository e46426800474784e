// sinorec end to end in scratch folders: outputs, headers, prints, deletion
// of the inputs, and every failure with the inputs left in place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "phantom.h"
#include "slice_checks.h"
#include "sinogram_load.h"
#include "test_support.h"

namespace {

// The program under test, its path given to the build as SINOREC_PATH.
const std::string kSinorec = SINOREC_PATH;

// Formats one int into a 64-byte buffer, so Name("s%04d.tmp", 7) gives "s0007.tmp"; snprintf cuts
// a longer result short rather than overrunning.
std::string Name(const char* pattern, int layer) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, layer);
  return name;
}

// The raw bytes of the doubles in host order, the form the sinogram file takes; 96 x 120 values
// give 92160 bytes.
std::string Doubles(const std::vector<double>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
}

// One synthetic scan: N goes into the header as the width, M as the number of projections, and
// both size the sinogram as N x M doubles.
struct Scan {
  int N = 96, M = 120, layer = 7;
  double centre = 47.5, offset_deg = 0;
  std::string header_name;  // "" gives s<layer>.tmp
};

// Writes the header and the phantom's sinogram of plane `layer`.
void WriteInputs(const TempDir& dir, const Scan& s, const std::string& header_text = "") {
  // An empty header_name falls back to the per-layer name, s0007.tmp for layer 7.
  const std::string header = s.header_name.empty() ? Name("s%04d.tmp", s.layer) : s.header_name;
  char text[256];
  // Six header lines: N, M, layer, the centre in %.17g so it keeps full double precision, then two
  // fixed values that come back as 1.250000 and 0.500000 in the slice header.
  std::snprintf(text, sizeof text, "%d\n%d\n%d\n%.17g\n%s\n%s\n", s.N, s.M, s.layer, s.centre,
                "1.25", "0.5");
  // A non-empty header_text replaces the formatted header outright, so tests can write malformed
  // headers.
  WriteFile(dir.file(header), header_text.empty() ? std::string(text) : header_text);
  // The cast to size_t comes before the multiplication, so the element count is computed in size_t
  // rather than int.
  std::vector<double> sino(static_cast<size_t>(s.N) * s.M);
  // The same phantom that the InteriorError overload below builds, so the sinogram and the
  // reference slice agree.
  const Phantom ph = DefaultPhantom(s.N, s.layer + 1);
  // The offset is given in degrees and passed on in radians: 90 becomes pi/2.
  PhantomSinogram(ph, s.N, s.M, s.centre, s.offset_deg * M_PI / 180, s.layer, sino.data());
  // The sinogram is always named after the layer, whatever header_name says.
  WriteFile(dir.file(Name("s%04d.sin", s.layer)), Doubles(sino));
}

// Scores a slice against the phantom plane the sinogram was made from.
double InteriorError(const std::vector<double>& slice, const Scan& s) {
  return InteriorError(slice, DefaultPhantom(s.N, s.layer + 1), s.N, s.layer);
}

// A default run prints a five-line summary on stdout and one timing line on stderr, writes the
// slice and its header, and removes both inputs.
TEST(Sinorec, ReconstructsWritesBothOutputsAndDeletesTheInputs) {
  TempDir dir;
  Scan s;
  WriteInputs(dir, s);
  const RunResult r = RunProgram(kSinorec, {"7"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "calclation layer\t: 7\nsinogram file name\t: s0007.sin\nWidth of image\t\t: 96\n"
            "Number of projection\t: 120\nRotation center\t\t: 47.500000\n");
  // rfind(..., 0) == 0 tests that stderr starts with the prefix; the seconds vary, so only the
  // start and the " / sec" ending are checked.
  EXPECT_TRUE(r.err.rfind("reconstruction\t\t: ", 0) == 0 && r.err.find(" / sec\n") != std::string::npos)
      << r.err;
  // The slice header holds layer, N, M, N again, the centre negated, 1, and the header's two
  // trailing values reprinted with %f.
  EXPECT_EQ(ReadFile(dir.file("r0007.tmp")),
            "7\n96\n120\n96\n-47.500000\n1\n1.250000\n0.500000\n");
  // The slice is N x N doubles: 96 x 96 = 9216 values.
  const std::vector<double> slice = ReadDoubles(dir.file("r0007.rec"));
  ASSERT_EQ(slice.size(), 96u * 96u);
  EXPECT_LT(InteriorError(slice, s), 0.03);
  EXPECT_FALSE(FileExists(dir.file("s0007.sin")));
  EXPECT_FALSE(FileExists(dir.file("s0007.tmp")));
}

// The parameter is the value put in CBP_FILTER.
class SinorecFilter : public ::testing::TestWithParam<std::string> {};

// CBP_FILTER chooses the filter; a filter other than the default is named
// on a ninth line of the slice header, after the eight values.
TEST_P(SinorecFilter, ReconstructsWithTheNamedFilter) {
  const std::string filter = GetParam();
  // Two folders get identical inputs: one for the named filter, one for the default, so the two
  // slices can be compared.
  TempDir dir, plain;
  Scan s;
  WriteInputs(dir, s);
  WriteInputs(plain, s);
  const RunResult r = RunProgram(kSinorec, {"7"}, dir.path, {{"CBP_FILTER", filter}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // An empty CBP_FILTER is expected to give the default filter.
  ASSERT_EQ(RunProgram(kSinorec, {"7"}, plain.path, {{"CBP_FILTER", ""}}).status, 0);
  const std::string eight = "7\n96\n120\n96\n-47.500000\n1\n1.250000\n0.500000\n";
  // chesler counts as the default: its header keeps eight lines and its slice must equal the
  // default run's byte for byte. Every other filter must add a ninth line and give a different
  // slice.
  const bool standard = filter == "chesler";
  EXPECT_EQ(ReadFile(dir.file("r0007.tmp")), standard ? eight : eight + "filter=" + filter + "\n");
  const std::vector<double> slice = ReadDoubles(dir.file("r0007.rec"));
  ASSERT_EQ(slice.size(), 96u * 96u);
  EXPECT_LT(InteriorError(slice, s), 0.03);
  EXPECT_EQ(slice == ReadDoubles(plain.file("r0007.rec")), standard);
}

// The filter name becomes the test's name.
INSTANTIATE_TEST_SUITE_P(Filters, SinorecFilter,
                         ::testing::Values("chesler", "shepp", "ramachandran", "hamming",
                                           "cosine"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

// An unknown name ends the run with the known ones, status 1, no outputs,
// and the inputs in place.
TEST(SinorecFilter, UnknownNameIsRefusedAndTheInputsStay) {
  TempDir dir;
  Scan s;
  WriteInputs(dir, s);
  // "Hamming" is refused although "hamming" is known, so the names are matched case-sensitively.
  const RunResult r = RunProgram(kSinorec, {"7"}, dir.path, {{"CBP_FILTER", "Hamming"}});
  EXPECT_EQ(r.status, 1);
  // The message lists four names beyond the five tested here, so those are accepted too.
  EXPECT_NE(r.err.find("unknown filter 'Hamming' (known: chesler, shepp, ramachandran, hamming, "
                       "cosine, ramp, ram-lak, shepp-logan, hann).\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(FileExists(dir.file("s0007.sin")));
  EXPECT_TRUE(FileExists(dir.file("s0007.tmp")));
  EXPECT_FALSE(FileExists(dir.file("r0007.rec")));
  EXPECT_FALSE(FileExists(dir.file("r0007.tmp")));
}

// With no argument the header is read from sino.tmp and its layer (3) names everything else.
// sino.tmp survives, while the layer's sinogram and s0003.tmp are removed.
TEST(Sinorec, WithoutArgumentsReadsSinoTmpAndKeepsIt) {
  TempDir dir;
  Scan s;
  s.layer = 3;
  s.header_name = "sino.tmp";
  WriteInputs(dir, s);
  // A header that could not be parsed. The run still succeeding shows this file is not read, yet
  // it is deleted with the sinogram.
  WriteFile(dir.file("s0003.tmp"), "stale header of the same layer\n");
  const RunResult r = RunProgram(kSinorec, {}, dir.path);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(FileExists(dir.file("r0003.rec")));
  EXPECT_TRUE(FileExists(dir.file("r0003.tmp")));
  EXPECT_TRUE(FileExists(dir.file("sino.tmp")));
  EXPECT_FALSE(FileExists(dir.file("s0003.sin")));
  EXPECT_FALSE(FileExists(dir.file("s0003.tmp")));
}

// The argument 5 only picks the header file, s0005.tmp. The layer written inside it (12) names the
// sinogram and both outputs, and the header itself is kept.
TEST(Sinorec, HeaderLayerNamesEverythingButTheHeader) {
  TempDir dir;
  Scan s;
  s.layer = 12;
  s.header_name = "s0005.tmp";
  WriteInputs(dir, s);
  const RunResult r = RunProgram(kSinorec, {"5"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(FileExists(dir.file("r0012.rec")));
  // The first line of the slice header is the layer taken from the header file.
  EXPECT_EQ(ReadFile(dir.file("r0012.tmp")).substr(0, 3), "12\n");
  EXPECT_TRUE(FileExists(dir.file("s0005.tmp")));
  EXPECT_FALSE(FileExists(dir.file("s0012.sin")));
}

// Averages |a[k] - b[k]| over a's length; b is indexed in step with a.
double MeanAbsDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (size_t k = 0; k < a.size(); ++k) sum += std::fabs(a[k] - b[k]);
  return sum / a.size();
}

TEST(Sinorec, OffsetAngleTurnsTheSlice) {
  // The phantom scanned from 90 degrees on and reconstructed with that offset
  // is the phantom scanned from 0: the same slice. Without the offset it is
  // turned by a quarter.
  TempDir dir;
  Scan s;
  WriteInputs(dir, s);
  // Each run deletes its inputs, so WriteInputs is called again before every later run.
  ASSERT_EQ(RunProgram(kSinorec, {"7"}, dir.path).status, 0);
  const std::vector<double> plain = ReadDoubles(dir.file("r0007.rec"));

  s.offset_deg = 90;
  // The second sinogram is scanned starting from 90 degrees, and the program is given 90 as the
  // offset.
  WriteInputs(dir, s);
  ASSERT_EQ(RunProgram(kSinorec, {"7", "90"}, dir.path).status, 0);
  const std::vector<double> turned_back = ReadDoubles(dir.file("r0007.rec"));
  WriteInputs(dir, s);
  // Same rotated sinogram without the offset: the reconstruction comes out turned.
  ASSERT_EQ(RunProgram(kSinorec, {"7"}, dir.path).status, 0);
  const std::vector<double> turned = ReadDoubles(dir.file("r0007.rec"));

  EXPECT_LT(InteriorError(turned_back, s), 0.03);
  // The unoffset slice must stray from the plain one more than ten times as much as the
  // offset-corrected slice does.
  EXPECT_GT(MeanAbsDifference(turned, plain), 10 * MeanAbsDifference(turned_back, plain));
  const Phantom ph = DefaultPhantom(s.N, s.layer + 1);
  // WholeError covers every pixel, where a turned slice shows its misplacement.
  EXPECT_GT(WholeError(turned, ph, s.N, s.layer), 2 * WholeError(turned_back, ph, s.N, s.layer));
}

// The centre 512.3 is printed on stdout as 512.299988, a single-precision value, but written to
// the slice header as -512.300000.
TEST(Sinorec, CentreIsPrintedInSinglePrecision) {
  TempDir dir;
  Scan s;
  s.N = 16;
  s.M = 8;
  s.centre = 512.3;  // off the detector: the slice is empty, the run completes
  WriteInputs(dir, s);
  const RunResult r = RunProgram(kSinorec, {"7"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Rotation center\t\t: 512.299988\n"), std::string::npos) << r.out;
  EXPECT_NE(ReadFile(dir.file("r0007.tmp")).find("\n-512.300000\n"), std::string::npos);
}

// Only values strictly inside (-100, 100) load: plus or minus 100 exactly, NaN and huge magnitudes
// are refused.
TEST(Sinorec, OnlyValuesStrictlyBetweenMinusAndPlusHundredAreLoaded) {
  struct Case { double v; bool loaded; };
  const Case cases[] = {{99.9, true},   {-99.9, true}, {0.0, true},       {100.0, false},
                        {-100.0, false}, {NAN, false},  {1e300, false},    {-1e300, false},
                        {4294967396.0, false}};
  for (const Case& c : cases) EXPECT_EQ(Loadable(c.v), c.loaded) << c.v;

  // A sinogram of values out of range leaves the rows as set up: all zero.
  TempDir dir;
  Scan s;
  s.N = 24;
  s.M = 12;
  s.centre = 11.5;
  WriteInputs(dir, s);
  // 24 x 12 values of 150.0 fill the sinogram with values that are all out of range.
  WriteFile(dir.file("s0007.sin"), Doubles(std::vector<double>(24 * 12, 150.0)));
  ASSERT_EQ(RunProgram(kSinorec, {"7"}, dir.path).status, 0);
  // No row is loaded, so every pixel of the slice must be exactly zero.
  for (double v : ReadDoubles(dir.file("r0007.rec"))) ASSERT_EQ(v, 0.0);
}

// One failure case, with the exit status and the messages it should produce.
struct Failure {
  const char* what;
  std::vector<std::string> args;
  int status;
  const char* out;  // expected standard output, after the header summary
  const char* err;  // expected start of standard error
  // A write failure is provoked by a limit on the size of the program's
  // files, below the slice (N = 32: 8192 bytes) or, with N = 2 (a slice of
  // 32 bytes), below the slice header (40 bytes).
  long file_limit = 0;
  // N = 32 gives a 32 x 32 x 8 = 8192-byte slice, above the 4096 limit. N = 2 gives 32 bytes,
  // under the 36-byte limit that stops the header.
  int N = 32;
};

TEST(Sinorec, FailuresKeepTheInputs) {
  const Failure failures[] = {
      {"three arguments", {"7", "0", "x"}, 1, "", " usage : sinorec (layer) (offset angle) \n\n"},
      {"missing header", {"9"}, 1, "can not open s0009.tmp for input\n", ""},
      {"missing sinogram", {"7"}, 255, "can not open s0007.sin for input\n", ""},
      {"short sinogram", {"7"}, 254, "", "error in reading sinogram (1917)\n"},
      {"slice file cannot be created", {"7"}, 253, "can not open r0007.rec for output\n", ""},
      {"slice file cannot be written", {"7"}, 252, "", "error writing rec data", 4096},
      {"slice header cannot be created", {"7"}, 1, "can not open r0007.tmp for output\n", ""},
      {"slice header cannot be written", {"7"}, 1, "", "error writing r0007.tmp", 36, 2},
      {"slice file is a named pipe", {"7"}, 253, "can not open r0007.rec for output\n", ""},
      // A device where root can make one, else a named pipe again.
      {"slice header is a device", {"7"}, 1, "can not open r0007.tmp for output\n", ""},
  };
  // Each case runs in a fresh folder with fresh inputs.
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    TempDir dir;
    Scan s;
    s.N = f.N;
    s.M = 60;
    s.centre = 15.5;
    WriteInputs(dir, s);
    const std::string what = f.what;
    // Stays 0 when a case needs no setup; mkdir, mkfifo, mknod and remove each return 0 on
    // success, which 263 requires.
    int made = 0;
    if (what == "missing sinogram") made = std::remove(dir.file("s0007.sin").c_str());
    if (what == "short sinogram")
      WriteFile(dir.file("s0007.sin"), ReadFile(dir.file("s0007.sin")).substr(0, 1917 * 8 + 5));
    if (what == "slice file cannot be created") made = mkdir(dir.file("r0007.rec").c_str(), 0755);
    if (what == "slice header cannot be created") made = mkdir(dir.file("r0007.tmp").c_str(), 0755);
    if (what == "slice file is a named pipe") made = mkfifo(dir.file("r0007.rec").c_str(), 0644);
    if (what == "slice header is a device") {
      // Only root may create a character device, so others get a named pipe under the same name.
      made = geteuid() == 0 ? mknod(dir.file("r0007.tmp").c_str(), S_IFCHR | 0666, makedev(1, 3))
                            : mkfifo(dir.file("r0007.tmp").c_str(), 0644);
    }
    ASSERT_EQ(made, 0);
    // Zeroed so that st_mode stays 0 when lstat finds nothing at the name; its result is not
    // checked.
    struct stat before {};
    const std::string special = what == "slice header is a device" ? "r0007.tmp" : "r0007.rec";
    lstat(dir.file(special).c_str(), &before);

    const RunResult r = f.file_limit > 0
                            ? RunProgramWithFileLimit(kSinorec, f.args, dir.path, f.file_limit)
                            : RunProgram(kSinorec, f.args, dir.path);
    EXPECT_EQ(r.status, f.status) << r.out << r.err;
    const std::string last_summary_line = "Rotation center\t\t: 15.500000\n";
    // Compares only what follows the summary's last line. When no summary is printed (usage,
    // missing header), the whole of stdout is compared.
    const size_t summary = r.out.find(last_summary_line);
    const std::string after = summary == std::string::npos
                                  ? r.out
                                  : r.out.substr(summary + last_summary_line.size());
    EXPECT_EQ(after, f.out);
    // An empty expected stderr means stderr must not mention "error" at all.
    if (*f.err == '\0') {
      EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(f.err), std::string::npos) << r.err;
    }
    // The missing-sinogram case removed the sinogram itself.
    if (what != "missing sinogram") {
      EXPECT_TRUE(FileExists(dir.file("s0007.sin")));
    }
    EXPECT_TRUE(FileExists(dir.file("s0007.tmp")));
    // A pipe or device under an output's name is left as it was.
    if (!S_ISREG(before.st_mode) && !S_ISDIR(before.st_mode) && before.st_mode != 0) {
      struct stat after {};
      ASSERT_EQ(lstat(dir.file(special).c_str(), &after), 0);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_rdev, before.st_rdev);
      // No name starting with '.' may remain, so no hidden temporary is left behind.
      for (const std::string& name : ListFolder(dir.path)) EXPECT_NE(name[0], '.') << name;
    }
    // An output that failed is not there, not even in part, nor is its
    // temporary; the slice written before a failed header stays, whole.
    if (f.file_limit > 0) {
      // Expected names are listed in alphabetical order; only the inputs, plus the whole slice
      // when the header failed.
      std::vector<std::string> expected = {"s0007.sin", "s0007.tmp"};
      if (what == "slice header cannot be written") {
        expected.insert(expected.begin(), "r0007.rec");
        // With N = 2 the whole slice is 2 x 2 x 8 = 32 bytes.
        EXPECT_EQ(ReadFile(dir.file("r0007.rec")).size(), 32u);
      }
      EXPECT_EQ(ListFolder(dir.path), expected);
    }
  }
}

// A symbolic link planted under an output's name is replaced by the output;
// the file it points to stays as it was.
TEST(Sinorec, PlantedSymlinksAreReplacedNotWrittenThrough) {
  TempDir dir, elsewhere;
  Scan s;
  s.N = 32;
  s.M = 60;
  s.centre = 15.5;
  WriteInputs(dir, s);
  WriteFile(elsewhere.file("precious"), "keep me");
  // One link points at an existing file elsewhere, the other at a name that does not exist.
  ASSERT_EQ(symlink(elsewhere.file("precious").c_str(), dir.file("r0007.rec").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.file("absent").c_str(), dir.file("r0007.tmp").c_str()), 0);
  const RunResult r = RunProgram(kSinorec, {"7"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(elsewhere.file("precious")), "keep me");
  // Nothing may be created or changed in the other folder through either link.
  EXPECT_EQ(ListFolder(elsewhere.path), std::vector<std::string>{"precious"});
  struct stat st;
  ASSERT_EQ(lstat(dir.file("r0007.rec").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // A regular file holding the whole 32 x 32-double slice.
  EXPECT_EQ(st.st_size, 32 * 32 * 8);
  ASSERT_EQ(lstat(dir.file("r0007.tmp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(dir.file("r0007.tmp")).substr(0, 8), "7\n32\n60\n");
  // Only the two outputs remain: both inputs were deleted, and the links are gone.
  EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"r0007.rec", "r0007.tmp"}));
}

// Width and projection counts are taken modulo 2^16 as signed values: 65536 becomes 0 and 40000
// becomes 40000 - 65536 = -25536. A zero or negative size is refused with status 1.
TEST(Sinorec, HeaderSizesWrapToSixteenBitsAndBadSizesAreRefused) {
  struct Case { const char* header; const char* summary; };
  const Case cases[] = {
      {"65536\n8\n7\n1\n0\n0\n", "Width of image\t\t: 0\nNumber of projection\t: 8\n"},
      {"40000\n8\n7\n1\n0\n0\n", "Width of image\t\t: -25536\n"},
      {"16\n-3\n7\n1\n0\n0\n", "Number of projection\t: -3\n"},
      {"16\n", "Number of projection\t: 0\n"},  // missing lines read as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    TempDir dir;
    WriteFile(dir.file("s0007.tmp"), c.header);
    // 1024 zero bytes stand as the sinogram; the size check refuses the run whatever they hold.
    WriteFile(dir.file("s0007.sin"), std::string(1024, '\0'));
    const RunResult r = RunProgram(kSinorec, {"7"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("bad sinogram size in s0007.tmp"), std::string::npos) << r.err;
    EXPECT_TRUE(FileExists(dir.file("s0007.sin")));
    EXPECT_TRUE(FileExists(dir.file("s0007.tmp")));
  }
}

}  // namespace
