// Rotation-centre search on hand-made frames: mirror points, tie-break,
// undefined profiles and a missing frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "center.h"
#include "hipic.h"
#include "scan.h"
#include "scan_files.h"

namespace {

const long kLayer = 1;
const int kHeight = 2;
const int kDark = 100;

struct Frames {
  std::vector<int> r1, r2, r3, r4;  // counts of frames 1, 2, n_total - 1, n_total
};

class CentreSearch : public ScanFolderTest {
 protected:
  // Logs frames 1 to 3, so that n_total is 5, writes the dark frame and
  // frames 1, 2, 4 and 5, and opens the scan.
  void WriteFrames(const Frames& f) {
    const int width = static_cast<int>(f.r1.size());
    WriteFile(File("output.log"), "1 0.0 0.0 0\n2 1.0 0.0 1\n3 2.0 0.0 0\n");
    WriteFrameRow(File("dark.img"), std::vector<int>(width, kDark), kLayer, kHeight);
    WriteFrameRow(File("q001.img"), f.r1, kLayer, kHeight);
    WriteFrameRow(File("q002.img"), f.r2, kLayer, kHeight);
    WriteFrameRow(File("q004.img"), f.r3, kLayer, kHeight);
    WriteFrameRow(File("q005.img"), f.r4, kLayer, kHeight);
    const Status opened = scan_.Open();
    EXPECT_TRUE(opened.ok()) << opened.Text();
  }

  // Searches layer kLayer of the scan as it is, on the half-sample grid.
  Status SearchScan(float* centre) {
    return FindCentre(scan_, kLayer, centre, CentreMethod::kHalfSample);
  }

  float Search(const Frames& f) {
    WriteFrames(f);
    float centre = 0.0f;
    const Status status = SearchScan(&centre);
    EXPECT_TRUE(status.ok()) << status.Text();
    EXPECT_TRUE(status.messages.empty());
    return centre;
  }

  Scan scan_{dir_.path};
};

// Frames whose second profile is the first reflected about (N - 1 + s) / 2:
// the count pairs of frames n_total - 1 and n_total at sample y are those of
// frames 1 and 2 at N - 1 + s - y; samples without a partner are random.
Frames Mirrored(int width, int s, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> reference(kDark + 1000, kDark + 3000);
  std::uniform_int_distribution<int> attenuated(kDark + 200, kDark + 3000);
  Frames f;
  for (int p = 0; p < width; ++p) {
    f.r1.push_back(reference(rng));
    f.r2.push_back(attenuated(rng));
  }
  for (int y = 0; y < width; ++y) {
    const int x = width - 1 + s - y;
    const bool partner = x >= 0 && x < width;
    f.r3.push_back(partner ? f.r1[x] : reference(rng));
    f.r4.push_back(partner ? f.r2[x] : attenuated(rng));
  }
  return f;
}

TEST_F(CentreSearch, FindsTheMirrorPoint) {
  struct MirrorCase {
    int width, shift;
  };
  const MirrorCase cases[] = {{16, 0}, {16, 4},  {16, -4}, {9, 4},  {9, -4},
                              {10, 5}, {10, -5}, {33, 7},  {33, -16}, {2, 0}};
  for (const MirrorCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " shift " << c.shift);
    const float centre = Search(Mirrored(c.width, c.shift, 17u + c.width));
    EXPECT_EQ(centre, (c.width - 1 + c.shift) * 0.5f);
  }
}

// Profiles +a, -a, +a, ... and -a, +a, -a, ...: every odd shift, plus and
// minus, matches exactly and the unshifted comparison does not. The smallest
// shift wins, and +1 wins over -1.
TEST_F(CentreSearch, TiesGoToTheSmallerShiftAndThenToPlus) {
  const int width = 15;
  Frames f;
  for (int p = 0; p < width; ++p) {
    f.r1.push_back(kDark + 1000);
    f.r3.push_back(kDark + 1000);
    f.r2.push_back(kDark + (p % 2 == 0 ? 2000 : 500));
    f.r4.push_back(kDark + (p % 2 == 0 ? 500 : 2000));
  }
  EXPECT_EQ(Search(f), (width - 1 + 1) * 0.5f);

  // Identical flat profiles match at every shift: the unshifted one wins.
  f.r2 = f.r1;
  f.r4 = f.r3;
  EXPECT_EQ(Search(f), (width - 1) * 0.5f);
}

// A reference frame equal to dark makes a profile value infinite; when that
// leaves the unshifted rms undefined, no shift replaces it.
TEST_F(CentreSearch, UndefinedUnshiftedRmsKeepsTheMiddle) {
  const int width = 16;
  Frames f = Mirrored(width, 4, 5u);
  EXPECT_EQ(Search(f), (width - 1 + 4) * 0.5f);
  f.r1[0] = kDark;
  f.r3[width - 1] = kDark;
  EXPECT_EQ(Search(f), (width - 1) * 0.5f);
}

TEST_F(CentreSearch, MissingFrameFailsWithMinusOne) {
  for (int missing : {1, 2, 4, 5}) {
    SCOPED_TRACE(missing);
    const std::string name = File(FrameName(missing, 0));
    WriteFrames(Mirrored(12, 0, 3u));
    std::remove(name.c_str());
    float centre = 0.0f;
    const Status status = SearchScan(&centre);
    EXPECT_EQ(centre, -1.0f);
    EXPECT_EQ(status.code, kHipicCannotOpen);
    EXPECT_EQ(Out(status),
              "can not open " + name + " for input\nsomething wrong -- return value is -10");
  }
}

struct WidthCase {
  const char* name;
  int frame;  // 1, 2, 4 or 5
  int wider;  // samples more (or fewer) than the dark frame
};

class CentreSearchWidths : public CentreSearch, public ::testing::WithParamInterface<WidthCase> {};

// Every one of the four frames is held to the dark frame's width.
TEST_P(CentreSearchWidths, FrameOfAnotherWidthFails) {
  const WidthCase& c = GetParam();
  const int width = 12;
  WriteFrames(Mirrored(width, 0, 3u));
  std::vector<int> row(width + c.wider, kDark + 500);
  WriteFrameRow(File(FrameName(c.frame, 0)), row, kLayer, kHeight);
  float centre = 0.0f;
  const Status status = SearchScan(&centre);
  EXPECT_EQ(centre, -1.0f);
  EXPECT_EQ(status.code, kScanWidthMismatch);
  EXPECT_EQ(Out(status), "something wrong -- frame " + std::to_string(c.frame) + " (" +
                             File(FrameName(c.frame, 0)) + ") is " +
                             std::to_string(width + c.wider) + " samples wide, not 12");
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CentreSearchWidths,
    ::testing::Values(WidthCase{"Frame1Wider", 1, 1}, WidthCase{"Frame2Narrower", 2, -1},
                      WidthCase{"Frame4Wider", 4, 3}, WidthCase{"Frame4Narrower", 4, -1},
                      WidthCase{"Frame5Wider", 5, 1}, WidthCase{"Frame5Narrower", 5, -11}),
    [](const ::testing::TestParamInfo<WidthCase>& info) { return std::string(info.param.name); });

// The profiles the search compares, for a caller that refines the centre.
TEST_F(CentreSearch, ProfilesAndTheirMirrorPoint) {
  const Frames f = Mirrored(16, 4, 9u);
  WriteFrames(f);
  std::vector<int16_t> dark;
  ASSERT_TRUE(scan_.ReadDark(kLayer, &dark).ok());
  CentreProfiles profiles;
  ASSERT_TRUE(ReadCentreProfiles(scan_, kLayer, dark, &profiles).ok());
  ASSERT_EQ(profiles.A.size(), 16u);
  ASSERT_EQ(profiles.B.size(), 16u);
  EXPECT_DOUBLE_EQ(profiles.A[3], std::log(double(f.r2[3] - kDark) / (f.r1[3] - kDark)));
  EXPECT_DOUBLE_EQ(profiles.B[3], std::log(double(f.r4[3] - kDark) / (f.r3[3] - kDark)));
  EXPECT_EQ(MirrorCentre(profiles), (16 - 1 + 4) * 0.5f);
}

// Smooth profiles, B being A mirrored about a point between the grid's: the
// refined centre finds it to a small fraction of a sample, where the grid is
// off by up to a quarter.
TEST(RefinedCentre, FindsAMirrorPointBetweenTheGridsPoints) {
  const int width = 80;
  for (double centre : {39.5, 40.1, 40.25, 38.4, 41.6, 37.8}) {
    SCOPED_TRACE(centre);
    CentreProfiles profiles;
    auto bump = [](double u) {  // two smooth humps, not symmetric
      return 1.5 * std::exp(-u * u / 40.0) + 0.7 * std::exp(-(u - 9) * (u - 9) / 12.0);
    };
    for (int p = 0; p < width; ++p) {
      profiles.A.push_back(bump(p - centre));
      profiles.B.push_back(bump(centre - p));
    }
    const double refined = RefinedMirrorCentre(profiles);
    EXPECT_NEAR(refined, centre, 0.01);
    EXPECT_NEAR(MirrorCentre(profiles), centre, 0.25 + 1e-6);
  }
}

// Where a parabola says nothing, the grid's point stands: exact mirrors,
// flat profiles and undefined ones.
TEST(RefinedCentre, KeepsTheGridPointWhereThereIsNothingToRefine) {
  CentreProfiles exact;
  std::mt19937 rng(3u);
  std::uniform_real_distribution<double> value(0.0, 2.0);
  const int width = 24, shift = 3;
  for (int p = 0; p < width; ++p) exact.A.push_back(value(rng));
  for (int y = 0; y < width; ++y) {
    const int x = width - 1 + shift - y;
    exact.B.push_back(x < width ? exact.A[x] : value(rng));
  }
  EXPECT_EQ(RefinedMirrorCentre(exact), (width - 1 + shift) * 0.5);

  CentreProfiles flat{std::vector<double>(width, 0.5), std::vector<double>(width, 0.5)};
  EXPECT_EQ(RefinedMirrorCentre(flat), MirrorCentre(flat));

  CentreProfiles undefined = exact;
  undefined.A[5] = NAN;
  EXPECT_EQ(RefinedMirrorCentre(undefined), MirrorCentre(undefined));

  CentreProfiles tiny{{1.0, 2.0}, {2.0, 1.0}};
  EXPECT_EQ(RefinedMirrorCentre(tiny), MirrorCentre(tiny));
}

}  // namespace
