// sinorec's inputs as a library: the six-line header, the checks that refuse
// a header that cannot make a slice, and the values read only when the file
// holds them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "scan_files.h"
#include "sinogram_file.h"

namespace {

using SinogramFile = ScanFolderTest;

TEST_F(SinogramFile, HeaderValuesWithSixteenBitIntegersAndMissingLinesAsZero) {
  // Lines are read as N, M, layer, centre, TAM and TASD. In the second case N and M wrap into 16
  // bits (40000 - 65536 = -25536, 65537 gives 1), "nan" gives NaN and the missing sixth line
  // leaves TASD 0.
  struct Case {
    const char* text;
    int N, M, layer;
    double centre, TAM, TASD;
  };
  // The 22-character line gives N from its leading digits and M = 12 from its trailing "12", so
  // the next line's 8 becomes the layer.
  const Case cases[] = {
      {"96\n120\n7\n47.5\n1.25\n0.5\n", 96, 120, 7, 47.5, 1.25, 0.5},
      {"40000\n65537\n-3\n1e300\nnan\n", -25536, 1, -3, 1e300, NAN, 0.0},
      {"16\n", 16, 0, 0, 0.0, 0.0, 0.0},
      // A line of 19 characters or more is taken in pieces, each the next value.
      {"1234567890123456789012\n8\n", -32491, 12, 8, 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Every case overwrites the same file, so each read sees only that case's text.
    WriteFile(File("s0007.tmp"), c.text);
    SinogramHeader h;
    ASSERT_TRUE(ReadSinogramHeader(File("s0007.tmp"), &h).ok());
    EXPECT_EQ(h.N, c.N);
    EXPECT_EQ(h.M, c.M);
    EXPECT_EQ(h.layer, c.layer);
    EXPECT_EQ(h.centre, c.centre);
    // NaN never equals itself, so TAM is checked with isnan.
    if (std::isnan(c.TAM)) {
      EXPECT_TRUE(std::isnan(h.TAM));
    } else {
      EXPECT_EQ(h.TAM, c.TAM);
    }
    EXPECT_EQ(h.TASD, c.TASD);
  }
}

TEST_F(SinogramFile, HeaderThatIsMissingOrAPipeCannotBeOpened) {
  // Only s0008.tmp is made, as a FIFO. s0007.tmp is never written, so the loop covers a missing
  // file and a pipe.
  ASSERT_EQ(mkfifo(File("s0008.tmp").c_str(), 0644), 0);
  for (const char* name : {"s0007.tmp", "s0008.tmp"}) {
    SCOPED_TRACE(name);
    alarm(30);
    SinogramHeader h;
    const Status status = ReadSinogramHeader(File(name), &h);
    alarm(0);
    EXPECT_EQ(status.code, kSinogramCannotOpen);
    EXPECT_EQ(Out(status), "can not open " + File(name) + " for input\n");
  }
}

TEST(SinogramHeaderCheck, SizesBelowOneAndCentresThatAreNotFiniteOrFarOut) {
  struct Case {
    int N, M;
    double centre;
    int code;
    const char* message;
  };
  // Centres of ±1e6 pass while 1000000.5 is refused, printed as 1e+06. Sizes are checked first,
  // since the case with -3 projections and a NaN centre reports the size.
  const Case cases[] = {
      {16, 8, 7.5, 0, ""},
      {16, 8, -1e6, 0, ""},
      {16, 8, 1e6, 0, ""},
      {0, 8, 7.5, kSinogramBadSize, "bad sinogram size in s.tmp : width 0, projections 8\n"},
      {16, -3, NAN, kSinogramBadSize, "bad sinogram size in s.tmp : width 16, projections -3\n"},
      {16, 8, NAN, kSinogramBadCentre, "bad rotation centre in s.tmp : nan\n"},
      {16, 8, -INFINITY, kSinogramBadCentre, "bad rotation centre in s.tmp : -inf\n"},
      {16, 8, 1e300, kSinogramBadCentre, "bad rotation centre in s.tmp : 1e+300\n"},
      {16, 8, 1000000.5, kSinogramBadCentre, "bad rotation centre in s.tmp : 1e+06\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.N) + " " + std::to_string(c.M) + " " + std::to_string(c.centre));
    SinogramHeader h;
    h.N = static_cast<int16_t>(c.N);
    h.M = static_cast<int16_t>(c.M);
    h.centre = c.centre;
    const Status status = CheckSinogramHeader(h, "s.tmp");
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(Err(status), c.message);
  }
}

// The doubles' raw bytes, so comparisons are bitwise and the NaN at index 4 matches itself.
std::string Doubles(const std::vector<double>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
}

TEST_F(SinogramFile, ValuesAreTheFirstMTimesNDoublesOfTheFile) {
  const std::vector<double> values = {1.5, -2.0, 99.9, 100.0, NAN, 0.25, 7.0};
  // Seven doubles plus three stray bytes. N = 3 by M = 2 takes only the first six values.
  WriteFile(File("s.sin"), Doubles(values) + "xyz");
  std::vector<double> got;
  ASSERT_TRUE(ReadSinogramValues(File("s.sin"), 3, 2, &got).ok());
  ASSERT_EQ(got.size(), 6u);
  for (size_t k = 0; k < 6; ++k) EXPECT_EQ(Doubles({got[k]}), Doubles({values[k]})) << k;
}

// A file shorter than its header says is refused by its size, before any
// memory is taken for the values: a claim of 32767 x 32767 over 1 KiB and
// 1023 bytes short of 3 x 2 values.
TEST_F(SinogramFile, ShortFileIsRefusedBeforeMemoryIsTaken) {
  struct Case {
    size_t bytes;
    int N, M, held;
  };
  // held is bytes / 8, the whole doubles present: 1024 gives 128, 47 gives 5. A capacity of 0
  // afterwards shows nothing was reserved.
  const Case cases[] = {{1024, 32767, 32767, 128}, {47, 3, 2, 5}, {0, 1, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    WriteFile(File("s.sin"), std::string(c.bytes, '\1'));
    std::vector<double> got;
    const Status status = ReadSinogramValues(File("s.sin"), c.N, c.M, &got);
    EXPECT_EQ(status.code, kSinogramShort);
    EXPECT_EQ(Err(status), "error in reading sinogram (" + std::to_string(c.held) + ")\n");
    EXPECT_EQ(got.capacity(), 0u);
  }
}

TEST_F(SinogramFile, ValuesThatAreMissingAPipeOrAFolderCannotBeOpened) {
  ASSERT_EQ(mkfifo(File("pipe.sin").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(File("folder.sin").c_str(), 0755), 0);
  // A missing file, a FIFO and a directory all give the same open failure on standard output.
  for (const char* name : {"missing.sin", "pipe.sin", "folder.sin"}) {
    SCOPED_TRACE(name);
    alarm(30);
    std::vector<double> got;
    const Status status = ReadSinogramValues(File(name), 2, 2, &got);
    alarm(0);
    EXPECT_EQ(status.code, kSinogramCannotOpen);
    EXPECT_EQ(Out(status), "can not open " + File(name) + " for input\n");
  }
}

}  // namespace
