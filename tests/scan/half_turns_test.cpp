// Offset-axis full turns: pairing, the overlap search and the stitching.
#include "half_turns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "numbers.h"
#include "phantom.h"

namespace {

std::vector<double> Even(int M, double range, double start = 0.0) {
  std::vector<double> d;
  for (int m = 0; m < M; ++m) d.push_back(start + range * m / M);
  return d;
}

TEST(HalfTurns, FullTurnsAreTold) {
  EXPECT_TRUE(IsFullTurn(Even(360, 360.0)));
  EXPECT_TRUE(IsFullTurn(Even(361, 361.0)));       // 0 .. 360 inclusive
  EXPECT_TRUE(IsFullTurn(Even(100, 360.0, -170)));
  // Real scans: stopped a degree early, angles jittered by 0.4 degrees.
  EXPECT_TRUE(IsFullTurn(Even(180, 359.0)));
  EXPECT_TRUE(IsFullTurn(Even(3600, 359.0)));
  std::vector<double> jittered = Even(360, 360.0);
  for (size_t m = 0; m < jittered.size(); ++m) jittered[m] += 0.4 * std::sin(1.7 * m);
  jittered.front() = 0.4;
  jittered.back() = 358.6;
  EXPECT_TRUE(IsFullTurn(jittered));
  EXPECT_FALSE(IsFullTurn(Even(100, 355.0)));
  EXPECT_FALSE(IsFullTurn(Even(3600, 356.0)));
  EXPECT_FALSE(IsFullTurn(Even(180, 180.0)));
  EXPECT_FALSE(IsFullTurn(Even(100, 300.0)));
  EXPECT_FALSE(IsFullTurn({0, 90, 180}));
  EXPECT_FALSE(IsFullTurn({0, 90, NAN, 270}));
}

TEST(HalfTurns, PairsEachFirstHalfProjectionWithItsOpposite) {
  HalfTurnPairs p;
  ASSERT_TRUE(PairHalfTurns(Even(8, 360.0), &p).ok());
  ASSERT_EQ(p.first, (std::vector<int>{0, 1, 2, 3}));
  for (size_t i = 0; i < 4; ++i) {
    const int opposed = p.weight[i] == 1.0 ? p.opposed_above[i] : p.opposed_below[i];
    EXPECT_EQ(opposed, static_cast<int>(i) + 4);
    EXPECT_TRUE(p.weight[i] == 0.0 || p.weight[i] == 1.0);
  }
  // An odd count: every opposite lies halfway between two projections.
  ASSERT_TRUE(PairHalfTurns(Even(5, 360.0), &p).ok());
  ASSERT_EQ(p.first.size(), 3u);
  EXPECT_EQ(p.opposed_below[0], 2);
  EXPECT_EQ(p.opposed_above[0], 3);
  EXPECT_NEAR(p.weight[0], 0.5, 1e-12);
  // The last of the first half wraps round to the first projection.
  EXPECT_EQ(p.opposed_below[2], 4);
  EXPECT_EQ(p.opposed_above[2], 0);
  EXPECT_NEAR(p.weight[2], 0.5, 1e-12);
  EXPECT_FALSE(PairHalfTurns(Even(90, 180.0), &p).ok());
  // Fine steps over 359 degrees: the last opposites lie across the missing degree.
  ASSERT_TRUE(PairHalfTurns(Even(3600, 359.0), &p).ok());
  EXPECT_EQ(p.opposed_above.back(), 0);
  std::vector<double> gap = Even(36, 360.0);
  gap.erase(gap.begin() + 20, gap.begin() + 26);  // 100 degrees missing after 190
  EXPECT_FALSE(PairHalfTurns(gap, &p).ok());
}

// A full turn of a linear profile: row theta holds f(x - c) with f(s) = a + b
// s; the opposed row the mirror, f(c - x). Linear interpolation is exact, so
// the stitched row must be f exactly on its own grid, whatever the centre's
// fraction: no half-sample shift, weights that sum to one, the right span.
TEST(HalfTurns, StitchedRowsLieOnTheDetectorsGrid) {
  const int N = 40, M = 8;
  for (double c : {30.0, 30.5, 31.3, 33.77, 8.2, 9.5, 5.0}) {
    SCOPED_TRACE(c);
    const std::vector<double> degrees = Even(M, 360.0);
    std::vector<double> sino(static_cast<size_t>(M) * N);
    for (int m = 0; m < M; ++m)
      for (int x = 0; x < N; ++x) {
        const double s = m < M / 2 ? x - c : c - x;
        sino[static_cast<size_t>(m) * N + x] = 2.0 + 0.1 * (m % (M / 2)) + 0.37 * s;
      }
    HalfTurnPairs p;
    ASSERT_TRUE(PairHalfTurns(degrees, &p).ok());
    StitchedSpan span;
    ASSERT_TRUE(StitchedSpanFor(N, c, c, &span).ok());
    const double far = std::max(c, N - 1 - c);
    EXPECT_EQ(span.width, static_cast<int>(std::floor(2 * far + 1e-9)) + 1);
    EXPECT_LE(span.x0, 0);
    std::vector<double> out(p.first.size() * span.width);
    StitchHalfTurns(sino.data(), N, c, p, span, out.data());
    for (size_t i = 0; i < p.first.size(); ++i)
      for (int j = 0; j < span.width; ++j)
        ASSERT_NEAR(out[i * span.width + j], 2.0 + 0.1 * i + 0.37 * (span.x0 + j - c), 1e-12)
            << "row " << i << " sample " << j;
  }
}

// A sample with no finite value in one half keeps the other's.
TEST(HalfTurns, AnUnloadableSampleLeavesTheOtherHalf) {
  const int N = 20, M = 4;
  std::vector<double> sino(static_cast<size_t>(M) * N, 1.0);
  sino[N - 1] = NAN;  // row 0's last sample, inside the overlap for c = 14
  HalfTurnPairs p;
  ASSERT_TRUE(PairHalfTurns(Even(M, 360.0), &p).ok());
  StitchedSpan span;
  ASSERT_TRUE(StitchedSpanFor(N, 14.0, 14.0, &span).ok());
  std::vector<double> out(p.first.size() * span.width);
  StitchHalfTurns(sino.data(), N, 14.0, p, span, out.data());
  for (double v : out) EXPECT_EQ(v, 1.0);
}

TEST(HalfTurns, SpansAreRefusedWhenUnusable) {
  StitchedSpan span;
  EXPECT_FALSE(StitchedSpanFor(10, NAN, 3, &span).ok());
  EXPECT_FALSE(StitchedSpanFor(10, 5, 4, &span).ok());
  EXPECT_FALSE(StitchedSpanFor(10, -2e6, 4, &span).ok());
  ASSERT_TRUE(StitchedSpanFor(10, 7.0, 8.0, &span).ok());  // a line of centres: the widest
  EXPECT_EQ(span.x0, 0);
  EXPECT_EQ(span.width, 17);
}

// The phantom's full turn with the axis near either edge, with noise: the
// centre within 0.1 sample, the side and the overlap with it.
TEST(HalfTurns, OverlapIsFoundOnANoisyPhantom) {
  const int N = 128, M = 240;
  struct Case { double centre; int side; } cases[] = {
      {100.3, 1}, {111.75, 1}, {27.6, -1}, {14.2, -1}, {90.0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.centre);
    const int field = 2 * static_cast<int>(std::max(c.centre, N - 1 - c.centre)) + 1;
    const Phantom ph = WidePhantom(field, 3);
    const std::vector<double> degrees = Even(M, 360.0, 3.0);
    std::vector<double> sino(static_cast<size_t>(M) * N);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 0.01);
    for (int m = 0; m < M; ++m) {
      PhantomSinogram(ph, N, 1, c.centre, Radians(degrees[m]), 1.0, &sino[static_cast<size_t>(m) * N]);
      for (int x = 0; x < N; ++x) sino[static_cast<size_t>(m) * N + x] += noise(random);
    }
    HalfTurnPairs p;
    ASSERT_TRUE(PairHalfTurns(degrees, &p).ok());
    HalfTurnOverlap found;
    ASSERT_TRUE(FindHalfTurnOverlap(sino.data(), M, N, p, &found).ok());
    EXPECT_NEAR(found.centre, c.centre, 0.1);
    EXPECT_EQ(found.side, c.side);
    EXPECT_NEAR(found.overlap, N - std::fabs(2 * c.centre - (N - 1)), 0.2);
    EXPECT_GT(found.confidence, 0.5);
  }
}

TEST(HalfTurns, NothingToMatchHasNoConfidence) {
  const int N = 64, M = 40;
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0.0, 0.01);
  std::vector<double> sino(static_cast<size_t>(M) * N);
  for (double& v : sino) v = 0.5 + noise(random);
  HalfTurnPairs p;
  ASSERT_TRUE(PairHalfTurns(Even(M, 360.0), &p).ok());
  HalfTurnOverlap found;
  ASSERT_TRUE(FindHalfTurnOverlap(sino.data(), M, N, p, &found).ok());
  EXPECT_LT(found.confidence, 0.2);
  EXPECT_FALSE(FindHalfTurnOverlap(sino.data(), M, 8, p, &found).ok());
}

}  // namespace
