// The scan folder: frame files, scan log, the unlogged frames, intensities
// that decode back to the phantom's line integrals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "numbers.h"
#include "phantom.h"
#include "scan_io.h"
#include "scan_writer.h"
#include "test_support.h"

namespace {

// Layout of a tiny scan: 5 projections in runs of 2.
TEST(WriteScan, LaysOutLogAndFrames) {
  // With 5 projections in runs of 2 the writer logs 9 frames (4 open-beam, 5 projections) and then
  // writes two unlogged frames, 10 and 11, so frames 1..11 exist.
  TempDir dir;
  ScanOptions o;
  o.width = 20;
  o.height = 3;
  o.projections = 5;
  o.per_run = 2;
  o.centre = 9.5;
  o.offset = Radians(10.0);
  o.black = {3};
  ASSERT_EQ(WriteScan(dir.path, DefaultPhantom(o.width, o.height), o), 0);

  // I0, P0, P1, I0, P2, P3, I0, P4, I0; then the unlogged I0 and mirror.
  const int flags[] = {0, 1, 1, 0, 1, 1, 0, 1, 0};
  // Indexed by frame number k from 1; entry 0 is unused and -1 marks an open-beam frame with no
  // projection angle to check.
  const int projection_of_frame[] = {-1, -1, 0, 1, -1, 2, 3, -1, 4, -1};
  std::vector<LogLine> log = ReadLog(dir.file("output.log"));
  ASSERT_EQ(log.size(), 9u);
  for (int k = 1; k <= 9; ++k) {
    const LogLine& l = log[k - 1];
    EXPECT_EQ(l.frame, k);
    EXPECT_EQ(l.flag, flags[k - 1]) << "frame " << k;
    if (k > 1) {
      // Log times must rise strictly from one frame to the next.
      EXPECT_GT(l.time, log[k - 2].time) << "frame " << k;
    }
    int i = projection_of_frame[k];
    if (i >= 0) {
      // Angles are logged in degrees: offset 10 plus 180/5 = 36 per projection, e.g. projection 4
      // at 154.
      EXPECT_NEAR(l.angle, 10.0 + 36.0 * i, 1e-4) << "frame " << k;
    }
  }

  FrameFile dark = ReadFrame(dir.file("dark.img"));
  ASSERT_TRUE(dark.ok);
  // k = 0 stands for dark.img and k = 1..11 for the frames; frame 12 must be absent, which caps
  // the folder at 11 frames.
  for (int k = 0; k <= 12; ++k) {
    std::string name = k == 0 ? "dark.img" : FrameName(k, 3);
    if (k == 12) {
      EXPECT_FALSE(FileExists(dir.file(name)));
      continue;
    }
    // With fewer than 1000 frames in all, no four-digit name may appear.
    EXPECT_FALSE(FileExists(dir.file(FrameName(k, 4))));
    FrameFile f = ReadFrame(dir.file(name));
    ASSERT_TRUE(f.ok) << name;
    EXPECT_GT(f.comment_len, 0) << name;
    EXPECT_EQ(f.width, 20) << name;
    EXPECT_EQ(f.height, 3) << name;
    // Header bytes 8 to 63 must all be zero.
    for (int b = 8; b < 64; ++b) EXPECT_EQ(f.bytes[b], 0) << name << " byte " << b;
    if (k == 0) continue;
    // Black projection 3 (frame 6): every sample at or below dark; every
    // other frame above dark everywhere.
    bool black = k == 6;
    for (int r = 0; r < 3; ++r)
      for (int p = 0; p < 20; ++p) {
        if (black)
          EXPECT_LE(f.at(r, p), dark.at(r, p)) << name;
        else
          EXPECT_GT(f.at(r, p), dark.at(r, p)) << name;
      }
  }
  // The unlogged frame 10 is an open-beam frame like frame 9.
  FrameFile f9 = ReadFrame(dir.file("q009.img")), f10 = ReadFrame(dir.file("q010.img"));
  // The unlogged open-beam frame may differ from frame 9 by at most 1 % per sample.
  for (int r = 0; r < 3; ++r)
    for (int p = 0; p < 20; ++p) EXPECT_NEAR(f10.at(r, p), f9.at(r, p), 0.01 * f9.at(r, p));
}

struct NameCase {
  // n_total counts every frame, the two unlogged ones included; digits is the name width expected
  // for all of them.
  int projections, per_run, n_total, digits;
};

class ScanNames : public ::testing::TestWithParam<NameCase> {};

// File names switch to four digits for every frame once n_total exceeds 999.
TEST_P(ScanNames, DigitsFollowFrameCount) {
  const NameCase c = GetParam();
  TempDir dir;
  ScanOptions o;
  o.width = 8;
  o.height = 1;
  o.projections = c.projections;
  o.per_run = c.per_run;
  o.centre = 3.5;
  o.truth = false;
  ASSERT_EQ(WriteScan(dir.path, DefaultPhantom(o.width, o.height), o), 0);
  // Only the first n_total - 2 frames are logged.
  EXPECT_EQ(ReadLog(dir.file("output.log")).size(), (size_t)c.n_total - 2);
  int other = c.digits == 3 ? 4 : 3;
  // Checks the first two and last two frames.
  for (int k : {1, 2, c.n_total - 1, c.n_total}) {
    EXPECT_TRUE(ReadFrame(dir.file(FrameName(k, c.digits))).ok) << k;
    if (k < 1000) {  // from 1000 on both patterns print the same name
      EXPECT_FALSE(FileExists(dir.file(FrameName(k, other)))) << k;
    }
  }
  // No frame exists past n_total.
  EXPECT_FALSE(FileExists(dir.file(FrameName(c.n_total + 1, c.digits))));
}

// Each case sits at the 999/1000 edge, e.g. 993 in runs of 400: 3 runs give 4 open-beam frames,
// 997 logged, 999 in all; one more projection makes 1000 and four digits.
INSTANTIATE_TEST_SUITE_P(Counts, ScanNames,
                         ::testing::Values(NameCase{5, 2, 11, 3}, NameCase{995, 995, 999, 3},
                                           NameCase{996, 996, 1000, 4},
                                           NameCase{993, 400, 999, 3},
                                           NameCase{994, 400, 1000, 4}),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                           // Builds names such as "P5_Run2_Total11".
                           const NameCase& c = info.param;
                           return "P" + std::to_string(c.projections) + "_Run" +
                                  std::to_string(c.per_run) + "_Total" +
                                  std::to_string(c.n_total);
                         });

// Beer-Lambert decoding of a dark-subtracted sample against the open-beam level; a sample equal to
// dark gives an infinite result.
double Decode(double i0, int sample, int dark) { return std::log(i0 / (sample - dark)); }

// A noise-free scan decodes back to the exact line integrals, within the
// rounding to integer counts: I0 interpolated linearly in time between the
// bracketing open-beam frames (times from the log) is exact for the drift.
TEST(WriteScan, NoiseFreeSamplesDecodeToLineIntegrals) {
  TempDir dir;
  ScanOptions o;
  o.width = 64;
  o.height = 3;
  o.projections = 12;
  o.per_run = 5;
  o.centre = 30.25;
  o.tilt = 0.5;
  o.offset = 0.2;
  o.drift = 0.1;
  o.truth = false;
  const Phantom ph = DefaultPhantom(o.width, o.height);
  ASSERT_EQ(WriteScan(dir.path, ph, o), 0);

  std::vector<LogLine> log = ReadLog(dir.file("output.log"));
  // Two frames follow the log: an unlogged open-beam frame and the mirror projection.
  const int logged = (int)log.size(), n_total = logged + 2;
  FrameFile dark = ReadFrame(dir.file("dark.img"));
  // One-based by frame number; entry 0 stays an empty FrameFile.
  std::vector<FrameFile> frames(n_total + 1);
  for (int k = 1; k <= n_total; ++k) {
    frames[k] = ReadFrame(dir.file(FrameName(k, 3)));
    ASSERT_TRUE(frames[k].ok) << k;
  }
  double largest_ray = 0;
  // row counts projections decoded so far across runs; prev_i0 is the frame number of the last
  // open-beam frame, -1 before the first.
  int row = 0, prev_i0 = -1;
  for (int k = 1; k <= logged; ++k) {
    // Only an open-beam frame closes a run; the frames between it and prev_i0 are projections.
    if (log[k - 1].flag != 0) continue;
    if (prev_i0 > 0) {
      double t1 = log[prev_i0 - 1].time, t2 = log[k - 1].time;
      for (int j = prev_i0 + 1; j < k; ++j, ++row) {
        // w is the time fraction between the two open-beam frames: times 4, 5, 7 give w = 1/3 for
        // the middle frame.
        double w = (log[j - 1].time - t1) / (t2 - t1);
        double theta = o.offset + row * kPi / o.projections;
        for (int z = 0; z < o.height; ++z)
          for (int p = 0; p < o.width; ++p) {
            int d = dark.at(z, p);
            double i0 = (1 - w) * (frames[prev_i0].at(z, p) - d) + w * (frames[k].at(z, p) - d);
            int s = frames[j].at(z, p);
            // The ray offset is measured from the centre shifted by tilt on each row, e.g. z = 2
            // puts it at 31.25.
            double ray = PhantomRay(ph, z, theta, p - (o.centre + o.tilt * z));
            largest_ray = std::max(largest_ray, ray);
            // Rounding to integer counts moves each count by up to 0.5, which shifts the log by
            // about 0.5/i0 and 0.5/(s - d); 0.6 leaves a margin.
            double tol = 0.6 / i0 + 0.6 / (s - d);
            ASSERT_NEAR(Decode(i0, s, d), ray, tol) << "row " << row << " z " << z << " p " << p;
          }
      }
    }
    prev_i0 = k;
  }
  // Every projection must fall between two open-beam frames and be decoded once.
  EXPECT_EQ(row, o.projections);
  // Guards against a phantom so faint that the checks above would pass trivially.
  EXPECT_GT(largest_ray, 0.3);

  // The mirror frame n_total: the projection at offset + pi, with I0 taken
  // on the line through the last two open-beam frames (evenly spaced times).
  for (int z = 0; z < o.height; ++z)
    for (int p = 0; p < o.width; ++p) {
      int d = dark.at(z, p);
      // a is the last logged open-beam frame and b the unlogged one; with even spacing the line
      // through them reaches 2b - a at the mirror frame.
      double a = frames[logged].at(z, p) - d, b = frames[n_total - 1].at(z, p) - d;
      int s = frames[n_total].at(z, p);
      double ray = PhantomRay(ph, z, o.offset + kPi, p - (o.centre + o.tilt * z));
      // The looser bound on b allows for the extrapolation doubling b's rounding error and adding
      // a's.
      EXPECT_NEAR(Decode(2 * b - a, s, d), ray, 1.6 / b + 0.6 / (s - d)) << "z " << z << " p " << p;
    }

  // The beam drifts by o.drift over the whole scan: the last logged I0
  // frame is brighter than the first by nearly that much.
  double ratio = 0;
  // Averages over row 0 the dark-subtracted ratio of the last logged open-beam frame to frame 1.
  for (int p = 0; p < o.width; ++p)
    ratio += (frames[logged].at(0, p) - dark.at(0, p)) / double(frames[1].at(0, p) - dark.at(0, p));
  ratio /= o.width;
  // Accepts a gain between 0.8 and 1.0 of o.drift, plus 1e-3 for rounding.
  EXPECT_GT(ratio - 1, 0.8 * o.drift);
  EXPECT_LE(ratio - 1, 1.0 * o.drift + 1e-3);
}

// Four scans from one phantom: noise-free, twice with seed 7 and once with seed 8.
TEST(WriteScan, NoiseHasTheRequestedSizeAndFollowsTheSeed) {
  ScanOptions o;
  o.width = 64;
  o.height = 2;
  o.projections = 6;
  o.per_run = 3;
  o.centre = 31.5;
  o.truth = false;
  const Phantom ph = DefaultPhantom(o.width, o.height);
  TempDir clean, noisy, same, other;
  ASSERT_EQ(WriteScan(clean.path, ph, o), 0);
  o.noise = 1.0;
  o.seed = 7;
  ASSERT_EQ(WriteScan(noisy.path, ph, o), 0);
  ASSERT_EQ(WriteScan(same.path, ph, o), 0);
  o.seed = 8;
  ASSERT_EQ(WriteScan(other.path, ph, o), 0);

  FrameFile dark = ReadFrame(clean.file("dark.img"));
  double sum = 0, sum2 = 0;
  int count = 0;
  bool other_differs = false;
  // 6 projections in runs of 3 give 3 open-beam frames plus 6 projections logged.
  for (int k = 1; k <= 11; ++k) {  // 9 logged frames and the 2 after them
    std::string name = FrameName(k, 3);
    FrameFile c = ReadFrame(clean.file(name)), n = ReadFrame(noisy.file(name));
    ASSERT_TRUE(c.ok && n.ok) << name;
    // The same seed must reproduce every frame byte for byte.
    EXPECT_EQ(ReadFile(same.file(name)), n.bytes) << name;
    other_differs |= ReadFile(other.file(name)) != n.bytes;
    for (int q = 0; q < o.width * o.height; ++q) {
      // Scales each noise sample by the square root of the clean dark-subtracted count, so noise
      // 1.0 should leave values with mean near 0 and spread near 1.
      double e = (n.samples[q] - c.samples[q]) / std::sqrt(c.samples[q] - dark.samples[q]);
      sum += e;
      sum2 += e * e;
      ++count;
    }
  }
  EXPECT_TRUE(other_differs);
  // Population spread from the mean of squares minus the squared mean.
  double mean = sum / count, sd = std::sqrt(sum2 / count - mean * mean);
  EXPECT_LT(std::fabs(mean), 0.1);
  EXPECT_GT(sd, 0.85);
  EXPECT_LT(sd, 1.15);
}

// With truth left on, the writer must add one width x width slice of doubles per detector row plus
// a truth.txt summary.
TEST(WriteScan, WritesGroundTruthPerRow) {
  TempDir dir;
  ScanOptions o;
  o.width = 32;
  o.height = 2;
  o.projections = 4;
  o.centre = 15.5;
  o.tilt = 0.25;
  const Phantom ph = DefaultPhantom(o.width, o.height);
  ASSERT_EQ(WriteScan(dir.path, ph, o), 0);
  std::vector<double> slice(32 * 32);
  for (int z = 0; z < 2; ++z) {
    char name[32];
    std::snprintf(name, sizeof name, "truth%04d.raw", z);
    PhantomSlice(ph, 32, z, slice.data());
    std::string bytes = ReadFile(dir.file(name));
    ASSERT_EQ(bytes.size(), slice.size() * sizeof(double)) << name;
    // Requires the stored slice to equal PhantomSlice bit for bit.
    EXPECT_EQ(std::memcmp(bytes.data(), slice.data(), bytes.size()), 0) << name;
  }
  // Height 2 means only rows 0 and 1 get a truth file.
  EXPECT_FALSE(FileExists(dir.file("truth0002.raw")));
  std::string text = ReadFile(dir.file("truth.txt"));
  // Default offset 0 must print as plain "0".
  for (const char* line : {"width 32\n", "height 2\n", "projections 4\n", "centre 15.5\n",
                           "tilt 0.25\n", "offset 0\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(WriteScan, RefusesBadOptions) {
  struct Case {
    const char* what;
    void (*set)(ScanOptions&);
  };
  // Each case breaks a single option of an otherwise valid 16-wide scan.
  const Case cases[] = {
      {"width 0", [](ScanOptions& o) { o.width = 0; }},
      {"height 0", [](ScanOptions& o) { o.height = 0; }},
      {"no projections", [](ScanOptions& o) { o.projections = 0; }},
      {"per_run 0", [](ScanOptions& o) { o.per_run = 0; }},
      {"black index past the end", [](ScanOptions& o) { o.black = {1, 6}; }},
      {"negative black index", [](ScanOptions& o) { o.black = {-1}; }},
      {"open level beyond 16 bits", [](ScanOptions& o) { o.open_level = 32700; }},
      {"beam dies", [](ScanOptions& o) { o.drift = -1.0; }},
      {"negative noise", [](ScanOptions& o) { o.noise = -0.5; }},
      {"centre not finite", [](ScanOptions& o) { o.centre = NAN; }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ScanOptions o;
    o.width = 16;
    o.height = 1;
    o.projections = 6;
    o.centre = 7.5;
    c.set(o);
    // Captures stderr so the test can require a message with each refusal.
    testing::internal::CaptureStderr();
    int status = WriteScan(dir.path, DefaultPhantom(16, 1), o);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 0) << c.what;
    EXPECT_FALSE(err.empty()) << c.what;
    // A refused scan must leave no scan log behind.
    EXPECT_FALSE(FileExists(dir.file("output.log"))) << c.what;
  }
}

}  // namespace
