// Sinogram builder on hand-made scans: open-beam line in time, dark, log,
// baseline, black frames, statistics, messages and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "hipic.h"
#include "scan.h"
#include "scan_files.h"
#include "sinogram.h"

namespace {

const long kLayer = 1;   // frames are two rows high; the scan is in row 1
const int kHeight = 2;
const int kGuard = 16;   // doubles after po that must stay untouched
const double kSentinel = -12345.0;

// One logged frame: its number, time, flag and counts in the layer's row.
struct Shot {
  int frame;
  double time;
  int flag;  // 0: open beam, else projection
  std::vector<int> counts;
};

struct Built {
  std::vector<double> rows;  // M x N
  SinogramStats stats;
  Status status;
};

class SinogramBuild : public ScanFolderTest {
 protected:
  // Writes the dark frame, the frames and the log (frames with logged false
  // are written but not logged).
  void WriteScanFiles(const std::vector<int>& dark_row, const std::vector<Shot>& shots,
                      const std::vector<bool>& logged = {}) {
    WriteFrameRow(File("dark.img"), dark_row, kLayer, kHeight);
    std::string log;
    for (size_t k = 0; k < shots.size(); ++k) {
      const Shot& s = shots[k];
      WriteFrameRow(File(FrameName(s.frame, 0)), s.counts, kLayer, kHeight);
      if (logged.empty() || logged[k]) {
        char line[100];
        std::snprintf(line, sizeof line, "%d %.6f 0.0 %d\n", s.frame, s.time, s.flag);
        log += line;
      }
    }
    WriteFile(File("output.log"), log);
  }

  // Opens the scan, reads the layer's dark row and builds the layer into rows
  // followed by guard values that must stay untouched.
  Built Build() {
    Built built;
    const Status log = scan_.ReadLog();
    EXPECT_TRUE(log.ok() || log.code == kLogTooManyProjections) << log.Text();
    EXPECT_TRUE(scan_.ReadDarkHeader().ok());
    std::vector<int16_t> dark;
    EXPECT_TRUE(scan_.ReadDark(kLayer, &dark).ok());
    const size_t size = static_cast<size_t>(scan_.projections()) * scan_.width();
    std::vector<double> block(size + kGuard, kSentinel);
    built.status = BuildSinogramRows(scan_, kLayer, dark, block.data(), &built.stats);
    for (size_t e = size; e < block.size(); ++e) EXPECT_EQ(block[e], kSentinel) << "past po";
    built.rows.assign(block.begin(), block.begin() + size);
    return built;
  }

  Scan scan_{dir_.path};
};

std::vector<int> Fill(int width, int value) { return std::vector<int>(width, value); }

// Row minus its baseline: the mean of the first and last ten samples (of all
// samples, when the row is narrower than ten).
std::vector<double> LessBaseline(std::vector<double> row) {
  const int width = static_cast<int>(row.size());
  const int n = width < 10 ? width : 10;
  double sum = 0.0;
  for (int k = 0; k < n; ++k) sum += row[k] + row[width - 1 - k];
  for (double& v : row) v -= sum / (2 * n);
  return row;
}

double Total(const std::vector<double>& rows, int r, int width) {
  double total = 0.0;
  for (int p = 0; p < width; ++p) total += rows[r * width + p];
  return total;
}

// Two runs of projections between three open-beam frames that drift in time;
// projections at the times of the open-beam frames among them.
TEST_F(SinogramBuild, OpenBeamFollowsTimeBetweenItsFrames) {
  const int W = 24;
  std::vector<int> dark_row(W), early(W), late(W), last(W);
  for (int p = 0; p < W; ++p) {
    dark_row[p] = 100 + p % 7;
    early[p] = dark_row[p] + 1000 + 10 * p;
    late[p] = dark_row[p] + 2000 + 10 * p;
    last[p] = dark_row[p] + 1800 - 5 * p;
  }
  auto projection = [&](int seed) {
    std::vector<int> c(W);
    for (int p = 0; p < W; ++p) c[p] = dark_row[p] + 300 + 41 * ((p * 13 + seed) % 11);
    return c;
  };
  const std::vector<Shot> shots = {
      {1, 2.0, 0, early},         {2, 2.0, 1, projection(1)}, {3, 3.0, 1, projection(2)},
      {4, 5.0, 2, projection(3)}, {5, 6.0, 1, projection(4)}, {6, 6.0, 0, late},
      {7, 7.5, 1, projection(5)}, {8, 9.0, 0, last},
  };
  WriteScanFiles(dark_row, shots);
  const Built built = Build();
  ASSERT_TRUE(built.status.ok()) << built.status.Text();
  EXPECT_TRUE(built.status.messages.empty());
  ASSERT_EQ(scan_.projections(), 5);
  ASSERT_EQ(scan_.width(), W);
  EXPECT_TRUE(built.stats.black_frames.empty());

  const int proj[] = {1, 2, 3, 4, 6};  // shots index of every sinogram row
  const int before[] = {0, 0, 0, 0, 5}, after[] = {5, 5, 5, 5, 7};
  double TA1_expected = 0.0, TA2_expected = 0.0;
  for (int i = 0; i < 5; ++i) {
    const Shot& s = shots[proj[i]];
    const Shot& a = shots[before[i]];
    const Shot& b = shots[after[i]];
    std::vector<double> raw(W);
    for (int p = 0; p < W; ++p) {
      const double i0 = ((a.counts[p] - dark_row[p]) * (b.time - s.time) +
                         (b.counts[p] - dark_row[p]) * (s.time - a.time)) /
                        (b.time - a.time);
      raw[p] = std::log(i0 / (s.counts[p] - dark_row[p]));
    }
    const std::vector<double> expected = LessBaseline(raw);
    double total = 0.0;
    for (int p = 0; p < W; ++p) {
      EXPECT_NEAR(built.rows[i * W + p], expected[p], 1e-12) << "row " << i << " sample " << p;
      total += expected[p];
    }
    TA1_expected += total;
    TA2_expected += total * total;
  }
  EXPECT_NEAR(built.stats.total_sum, TA1_expected, 1e-12);
  EXPECT_NEAR(built.stats.total_square_sum, TA2_expected, 1e-9);
  EXPECT_NEAR(built.stats.total_mean, TA1_expected / 5, 1e-12);
  EXPECT_NEAR(built.stats.total_spread,
              std::sqrt(TA2_expected / 5 - (TA1_expected / 5) * (TA1_expected / 5)), 1e-9);
}

// Frames 3 and 5 are black: frame 3 at two samples, frame 5 only at its
// last sample, which equals its dark value.
std::vector<Shot> BlackScan(int W, const std::vector<int>& dark_row) {
  std::vector<int> open = Fill(W, 2100), good1(W), good2(W), black3(W), black5(W);
  for (int p = 0; p < W; ++p) {
    good1[p] = 2100 - (p >= 10 && p < 22 ? 600 : 0) - 7 * (p % 3);
    good2[p] = 2100 - (p >= 12 && p < 20 ? 900 : 0) + 5 * (p % 4);
    black3[p] = 1000;
    black5[p] = 1200;
  }
  black3[4] = dark_row[4];
  black3[5] = dark_row[5] - 1;
  black5[W - 1] = dark_row[W - 1];
  return {{1, 0.0, 0, open}, {2, 1.0, 1, good1}, {3, 2.0, 1, black3},
          {4, 3.0, 1, good2}, {5, 4.0, 1, black5}, {6, 5.0, 0, open}};
}

TEST_F(SinogramBuild, BlackFramesAreNotedOnceAndReplacedByTheMeanRow) {
  const int W = 32;
  const std::vector<int> dark_row = Fill(W, 100);
  WriteScanFiles(dark_row, BlackScan(W, dark_row));
  const Built built = Build();
  ASSERT_TRUE(built.status.ok());
  EXPECT_TRUE(built.status.messages.empty());
  ASSERT_EQ(scan_.projections(), 4);
  EXPECT_EQ(built.stats.black_frames, (std::vector<int>{3, 5}));
  for (int p = 0; p < W; ++p) {
    const double mean = 0.5 * (built.rows[0 * W + p] + built.rows[2 * W + p]);
    EXPECT_DOUBLE_EQ(built.rows[1 * W + p], mean);
    EXPECT_DOUBLE_EQ(built.rows[3 * W + p], mean);
  }
  // Statistics divide by all four rows; the black rows add nothing.
  const double t0 = Total(built.rows, 0, W), t2 = Total(built.rows, 2, W);
  ASSERT_GT(std::fabs(t0 - t2), 0.1);
  EXPECT_NEAR(built.stats.last_total, t2, 1e-12);
  EXPECT_NEAR(built.stats.total_mean, (t0 + t2) / 4, 1e-12);
  EXPECT_NEAR(built.stats.total_spread,
              std::sqrt((t0 * t0 + t2 * t2) / 4 - built.stats.total_mean * built.stats.total_mean), 1e-12);
}

TEST_F(SinogramBuild, EveryProjectionBlackLeavesZeroRows) {
  const int W = 12;
  const std::vector<int> dark_row = Fill(W, 100);
  WriteScanFiles(dark_row, {{1, 0.0, 0, Fill(W, 2000)},
                            {2, 1.0, 1, Fill(W, 90)},
                            {3, 2.0, 1, Fill(W, 100)},
                            {4, 3.0, 0, Fill(W, 2000)}});
  const Built built = Build();
  EXPECT_EQ(built.stats.black_frames, (std::vector<int>{2, 3}));
  for (double v : built.rows) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(built.stats.total_mean, 0.0);
  EXPECT_EQ(built.stats.total_spread, 0.0);
}

// Rows of every width down to one sample lose their baseline; from ten to
// nineteen samples the two ends share samples, which count twice.
TEST_F(SinogramBuild, BaselineOfNarrowAndOverlappingRows) {
  for (int W : {1, 4, 9, 10, 12, 19, 20, 31}) {
    SCOPED_TRACE(W);
    std::vector<int> proj(W);
    std::vector<double> raw(W);
    for (int p = 0; p < W; ++p) {
      proj[p] = 100 + 400 + 97 * ((p * 7) % 13);
      raw[p] = std::log(1600.0 / (proj[p] - 100));
    }
    WriteScanFiles(Fill(W, 100), {{1, 0.0, 0, Fill(W, 1300)},
                                  {2, 1.0, 1, proj},
                                  {3, 2.0, 0, Fill(W, 2100)}});
    const Built built = Build();
    const std::vector<double> expected = LessBaseline(raw);
    for (int p = 0; p < W; ++p) EXPECT_NEAR(built.rows[p], expected[p], 1e-12) << p;
  }
}

TEST_F(SinogramBuild, OpenBeamFramesOfTheSameTimeGiveTheirMean) {
  const int W = 20;
  std::vector<int> proj(W), raw_counts(W);
  for (int p = 0; p < W; ++p) proj[p] = 100 + 700 + 13 * p;
  WriteScanFiles(Fill(W, 100), {{1, 3.0, 0, Fill(W, 1100)},
                                {2, 3.0, 1, proj},
                                {3, 3.0, 0, Fill(W, 1500)}});
  const Built built = Build();
  std::vector<double> raw(W);
  for (int p = 0; p < W; ++p) raw[p] = std::log(1200.0 / (proj[p] - 100));
  const std::vector<double> expected = LessBaseline(raw);
  for (int p = 0; p < W; ++p) EXPECT_NEAR(built.rows[p], expected[p], 1e-12);
}

// Logs whose frames between open-beam frames are not the projections: rows
// are written only up to M - 1, rows no frame reaches are 0, and frames past
// the last row are not read.
TEST_F(SinogramBuild, LogsThatDoNotMatchTheirProjections) {
  const int W = 12;
  const std::vector<int> dark_row = Fill(W, 100);
  std::vector<int> proj(W);
  for (int p = 0; p < W; ++p) proj[p] = 900 + 50 * (p % 3);

  // Begins with a projection: two projections logged, one between I0 frames.
  WriteScanFiles(dark_row, {{1, 0.0, 1, proj}, {2, 1.0, 0, Fill(W, 2100)},
                            {3, 2.0, 1, proj}, {4, 3.0, 0, Fill(W, 2100)}});
  Built built = Build();
  ASSERT_EQ(scan_.projections(), 2);
  EXPECT_NE(built.rows[1], 0.0);
  for (int p = 0; p < W; ++p) EXPECT_EQ(built.rows[W + p], 0.0);

  // A gap in the numbering: frames 4 and 5 lie between I0 frames 1 and 6
  // but have no line and no file.
  std::remove(File("output.log").c_str());
  WriteScanFiles(dark_row, {{1, 0.0, 0, Fill(W, 2100)}, {2, 1.0, 1, proj},
                            {3, 2.0, 1, proj}, {6, 5.0, 0, Fill(W, 2100)}});
  built = Build();
  ASSERT_EQ(scan_.projections(), 2);
  EXPECT_TRUE(built.status.ok());
  EXPECT_NE(built.rows[1], 0.0);
  EXPECT_NE(built.rows[W + 1], 0.0);
}

TEST_F(SinogramBuild, FewerThanTwoOpenBeamFramesReadNothing) {
  const int W = 12;
  WriteScanFiles(Fill(W, 100), {{1, 0.0, 0, Fill(W, 2100)}, {2, 1.0, 1, Fill(W, 900)},
                                {3, 2.0, 1, Fill(W, 900)}});
  std::remove(File("q001.img").c_str());
  std::remove(File("q002.img").c_str());
  std::remove(File("q003.img").c_str());
  const Built built = Build();
  ASSERT_TRUE(built.status.ok());
  ASSERT_EQ(scan_.projections(), 2);
  for (double v : built.rows) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(built.stats.total_mean, 0.0);
  EXPECT_EQ(built.stats.total_spread, 0.0);
}

// Open-beam frames no brighter than the dark (a closed shutter) would make
// the layer 0: refused, saying which frames and how many samples; a dead
// sample or one is the detector's lot.
TEST_F(SinogramBuild, OpenBeamNotBrighterThanTheDarkIsRefused) {
  const int W = 20;
  struct Case {
    const char* name;
    int earlier, later;  // the open beam's counts (the dark is 100)
    int dead;            // samples of the earlier open beam at the dark
    const char* out;     // empty: built
  } cases[] = {
      {"bright", 2100, 2200, 0, ""},
      {"two dead samples", 2100, 2200, 2, ""},
      {"earlier at the dark", 100, 2200, 0,
       "something wrong -- the open-beam frames 1 and 4 are not brighter than the dark at 20 of "
       "the 20 samples of row 1 (a closed shutter?)\n"},
      {"both below the dark", 90, 95, 0,
       "something wrong -- the open-beam frames 1 and 4 are not brighter than the dark at 20 of "
       "the 20 samples of row 1 (a closed shutter?)\n"},
      {"three dead samples", 2100, 2200, 3,
       "something wrong -- the open-beam frames 1 and 4 are not brighter than the dark at 3 of "
       "the 20 samples of row 1 (a closed shutter?)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> earlier = Fill(W, c.earlier);
    for (int p = 0; p < c.dead; ++p) earlier[p] = 100;
    WriteScanFiles(Fill(W, 100), {{1, 0.0, 0, earlier}, {2, 1.0, 1, Fill(W, 900)},
                                  {3, 2.0, 1, Fill(W, 900)}, {4, 3.0, 0, Fill(W, c.later)}});
    const Built built = Build();
    if (*c.out == '\0') {
      ASSERT_TRUE(built.status.ok()) << Out(built.status);
      for (double v : built.rows) EXPECT_TRUE(std::isfinite(v));
      continue;
    }
    EXPECT_EQ(built.status.code, kScanDullOpenBeam);
    EXPECT_EQ(built.status.kind, Failure::kBadInput);
    EXPECT_EQ(Out(built.status), c.out);
  }
}

struct FailureCase {
  const char* name;
  int missing;  // frame file removed, or 0
  int changed;  // frame written at width + wider, or 0
  int wider;
  int code;
  std::string out;  // "@" stands for the folder
};

class SinogramFailures : public SinogramBuild,
                         public ::testing::WithParamInterface<FailureCase> {};

// A frame that fails stops the build with what the programs print for it;
// the black frames found before it are kept.
TEST_P(SinogramFailures, StopTheBuildWithTheirMessages) {
  const FailureCase& c = GetParam();
  const int W = 12;
  WriteScanFiles(Fill(W, 100), {{1, 0.0, 0, Fill(W, 2100)}, {2, 1.0, 1, Fill(W, 90)},
                                {3, 2.0, 1, Fill(W, 900)}, {4, 3.0, 0, Fill(W, 2100)}});
  if (c.missing) std::remove(File(FrameName(c.missing, 0)).c_str());
  if (c.changed)
    WriteFrameRow(File(FrameName(c.changed, 0)), Fill(W + c.wider, 900), kLayer, kHeight);
  const Built built = Build();
  std::string out = c.out;
  const size_t at = out.find('@');
  if (at != std::string::npos) out.replace(at, 1, dir_.path);
  EXPECT_EQ(built.status.code, c.code);
  EXPECT_EQ(Out(built.status), out);
  EXPECT_EQ(Err(built.status), "");
  const bool after_frame_2 = c.missing == 3 || c.changed == 3;
  EXPECT_EQ(built.stats.black_frames, after_frame_2 ? std::vector<int>{2} : std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SinogramFailures,
    ::testing::Values(
        FailureCase{"EarlierOpenBeamMissing", 1, 0, 0, -10,
                    "can not open @/q001.img for input\n"
                    "something wrong -- return value is -10(II01)"},
        FailureCase{"LaterOpenBeamMissing", 4, 0, 0, -10,
                    "can not open @/q004.img for input\n"
                    "something wrong -- return value is -10(II02)"},
        FailureCase{"ProjectionMissing", 3, 0, 0, -10,
                    "can not open @/q003.img for input\n"
                    "something wrong -- return value is -10(II01)"},
        FailureCase{"NarrowerProjection", 0, 3, -1, kScanWidthMismatch,
                    "something wrong -- frame 3 (@/q003.img) is 11 samples wide, not 12"},
        FailureCase{"WiderProjection", 0, 3, 1, kScanWidthMismatch,
                    "something wrong -- frame 3 (@/q003.img) is 13 samples wide, not 12"},
        FailureCase{"WiderOpenBeam", 0, 1, 5, kScanWidthMismatch,
                    "something wrong -- frame 1 (@/q001.img) is 17 samples wide, not 12"},
        FailureCase{"NarrowerLaterOpenBeam", 0, 4, -4, kScanWidthMismatch,
                    "something wrong -- frame 4 (@/q004.img) is 8 samples wide, not 12"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A frame number beyond the time table (a log refused for too many frames,
// built all the same) fails instead of reading past the table.
TEST_F(SinogramBuild, FrameWithoutATimeFails) {
  const int W = 12;
  WriteFrameRow(File("dark.img"), Fill(W, 100), kLayer, kHeight);
  WriteFrameRow(File("q0001.img"), Fill(W, 2100), kLayer, kHeight);
  WriteFrameRow(File("q9100.img"), Fill(W, 2100), kLayer, kHeight);
  WriteFile(File("output.log"), "1 0 0 0\n9100 1 0 0\n");
  const Built built = Build();
  EXPECT_EQ(built.status.code, kScanNoFrameTime);
  EXPECT_EQ(Out(built.status), "something wrong -- no time for frame 9100");
}

// The dark row must be the scan's width; the whole-sinogram call sizes its rows.
TEST_F(SinogramBuild, SinogramOfTheScansSize) {
  const int W = 12;
  WriteScanFiles(Fill(W, 100), {{1, 0.0, 0, Fill(W, 2100)}, {2, 1.0, 1, Fill(W, 900)},
                                {3, 2.0, 1, Fill(W, 700)}, {4, 3.0, 0, Fill(W, 2100)}});
  ASSERT_TRUE(scan_.Open().ok());
  Sinogram sinogram;
  ASSERT_TRUE(BuildSinogram(scan_, kLayer, &sinogram).ok());
  EXPECT_EQ(sinogram.M, 2);
  EXPECT_EQ(sinogram.N, W);
  ASSERT_EQ(sinogram.values.size(), static_cast<size_t>(2 * W));
  const Built built = Build();
  EXPECT_EQ(sinogram.values, built.rows);
  EXPECT_EQ(sinogram.stats.total_mean, built.stats.total_mean);

  const std::vector<int16_t> narrow(W - 1, 100);
  const Status status = BuildSinogram(scan_, kLayer, narrow, &sinogram);
  EXPECT_EQ(status.code, kScanWidthMismatch);
  EXPECT_EQ(Out(status), "something wrong -- frame 0 is 11 samples wide, not 12");
  EXPECT_EQ(BuildSinogram(scan_, 2, &sinogram).code, 3);  // row 2 of two-row frames
}

}  // namespace
