// Centre search on plain sinograms of the phantom with known centres: uniform
// half-turn, uneven steps, whole turns, centres off the middle; the refusals;
// and the centre line through two layers.
#include "sinogram_centre.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "phantom.h"

namespace {

const double kPi = 3.141592653589793;

struct CentreCase {
  std::string name;
  int width;
  double centre;                // true centre, samples
  std::vector<double> degrees;  // empty: the uniform half-turn of `projections`
  int projections;
};

void PrintTo(const CentreCase& c, std::ostream* os) { *os << c.name; }

std::vector<double> Degrees(int M, double step, double first = 0.0) {
  std::vector<double> d(M);
  for (int m = 0; m < M; ++m) d[m] = first + m * step;
  return d;
}

std::vector<CentreCase> Cases() {
  std::vector<CentreCase> cases;
  cases.push_back({"HalfTurnMiddle", 128, 63.5, {}, 180});
  cases.push_back({"HalfTurnRight", 128, 68.3, {}, 180});
  cases.push_back({"HalfTurnLeft", 127, 57.85, {}, 90});
  // The phantom within 19 samples of an axis 22 right of the middle: empty
  // field on the left of both rows, which must not count as a match.
  cases.push_back({"HalfTurnFarRight", 96, 70.0, {}, 90});
  cases.push_back({"HalfTurnFarLeft", 96, 26.25, {}, 90});
  cases.push_back({"HalfTurnInclusive", 128, 61.2, Degrees(181, 1.0), 181});
  cases.push_back({"WholeTurn", 128, 66.65, Degrees(360, 1.0), 360});
  cases.push_back({"WholeTurnOffset", 160, 84.4, Degrees(200, 1.8, 37.3), 200});
  std::vector<double> uneven(150);
  for (int m = 0; m < 150; ++m) uneven[m] = 180.0 * std::pow(m / 149.0, 1.3) + 0.4 * std::sin(m);
  cases.push_back({"Uneven", 128, 62.1, uneven, 150});
  // Two passes of a half-turn, the second shifted by half a step.
  std::vector<double> twice = Degrees(90, 2.0);
  for (int m = 0; m < 90; ++m) twice.push_back(181.0 + 2.0 * m);
  cases.push_back({"Interleaved", 128, 64.9, twice, 180});
  return cases;
}

class SinogramCentre : public ::testing::TestWithParam<CentreCase> {};

TEST_P(SinogramCentre, FindsTheKnownCentreWithinATenthOfASample) {
  const CentreCase& c = GetParam();
  const Phantom ph = DefaultPhantom(c.width, 4);
  const int M = c.projections;
  std::vector<double> s(static_cast<size_t>(M) * c.width);
  for (int m = 0; m < M; ++m) {
    const double theta = c.degrees.empty() ? m * kPi / M : c.degrees[m] * kPi / 180;
    for (int j = 0; j < c.width; ++j)
      s[static_cast<size_t>(m) * c.width + j] = PhantomRay(ph, 1.0, theta, j - c.centre);
  }
  double found = -1;
  const Status status = FindSinogramCentre(s.data(), M, c.width, c.degrees, &found);
  ASSERT_TRUE(status.ok()) << status.Text();
  EXPECT_NEAR(found, c.centre, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Scans, SinogramCentre, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CentreCase>& info) {
                           return info.param.name;
                         });

// Rows that mirror each other exactly about a point of the half-sample grid
// give that point, unrefined: the match is 0 there and nowhere else.
TEST(SinogramCentreMirror, AnExactMirrorGivesItsPoint) {
  const int width = 40, M = 4;
  const double degrees[] = {0, 90, 180, 270};
  for (const int twice : {37, 38, 41, 46}) {
    std::vector<double> s(static_cast<size_t>(M) * width);
    for (int j = 0; j < width; ++j) {
      s[j] = std::sin(0.37 * j) + 0.01 * j * j;
      s[width + j] = std::cos(0.21 * j);
    }
    for (int m = 0; m < 2; ++m)
      for (int j = 0; j < width; ++j) {
        const int mirrored = twice - j;
        s[static_cast<size_t>(m + 2) * width + j] =
            mirrored >= 0 && mirrored < width ? s[static_cast<size_t>(m) * width + mirrored] : 5.0;
      }
    double centre = -1;
    ASSERT_TRUE(FindSinogramCentre(s.data(), M, width, {degrees, degrees + M}, &centre).ok());
    EXPECT_EQ(centre, 0.5 * twice);
  }
}

struct RefusedCase {
  std::string name;
  int projections, width;
  std::vector<double> degrees;
  double bad;  // a value put into the sinogram's sample 5 of projection 1
  std::string message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedSearch : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSearch, SaysWhyAndLeavesTheCentre) {
  const RefusedCase& c = GetParam();
  std::vector<double> s(static_cast<size_t>(c.projections) * c.width, 1.0);
  if (s.size() > static_cast<size_t>(c.width) + 5) s[c.width + 5] = c.bad;
  double centre = 7.0;
  const Status status = FindSinogramCentre(s.data(), c.projections, c.width, c.degrees, &centre);
  EXPECT_EQ(status.code, kSinogramCentreRefused);
  EXPECT_EQ(status.Text(), c.message);
  EXPECT_EQ(centre, 7.0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedSearch,
    ::testing::Values(
        RefusedCase{
            "Narrow", 10, 3, {}, 1.0, "centre search: sinogram of 3 samples, at least 4 needed.\n"},
        RefusedCase{
            "OneProjection", 1, 16, {}, 1.0, "centre search: 1 projections, at least 2 needed.\n"},
        RefusedCase{"AngleCount",
                    4,
                    16,
                    {0, 1, 2},
                    1.0,
                    "centre search: 3 angles given for 4 projections.\n"},
        RefusedCase{
            "AngleNotFinite", 3, 16, {0, NAN, 180}, 1.0, "centre search: angle 1 is not finite.\n"},
        RefusedCase{"SampleNotFinite",
                    4,
                    16,
                    {},
                    INFINITY,
                    "centre search: sample 5 of projection 1 is not finite.\n"},
        RefusedCase{"NoOppositePair",
                    4,
                    16,
                    {0, 30, 60, 90},
                    1.0,
                    "centre search: no two projections half a turn apart (the "
                    "nearest are 90 "
                    "degrees off).\n"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// How much the search trusts what it found: nothing on rows of pure noise,
// much on the phantom, noisy or not, and nothing when the axis lies beyond
// the centres tried.
TEST(SinogramCentreConfidence, IsNoneOnNoiseAndHighOnStructure) {
  struct Case {
    const char* name;
    int width, projections;
    double range;    // degrees the projections cover
    double centre;   // of the phantom; NAN: pure noise
    double noise;    // standard deviation added to every sample
    double least, most;  // the confidence expected
  } cases[] = {
      {"noise, half turn, 96", 96, 90, 180, NAN, 1.0, 0.0, 0.0},
      {"noise, half turn, 32", 32, 60, 180, NAN, 1.0, 0.0, 0.0},
      {"noise, half turn, 256", 256, 180, 180, NAN, 1.0, 0.0, 0.0},
      {"noise, full turn, 96", 96, 180, 360, NAN, 1.0, 0.0, 0.0},
      {"noise, full turn, 512", 512, 360, 360, NAN, 1.0, 0.0, 0.0},
      {"phantom", 96, 90, 180, 47.5, 0.0, 0.9, 1.0},
      {"noisy phantom", 96, 90, 180, 50.0, 0.02, 0.5, 1.0},
      {"noisy phantom, full turn", 128, 180, 360, 61.0, 0.02, 0.5, 1.0},
      // The axis beyond the middle half of the row.
      {"axis beyond the centres tried", 96, 90, 180, 80.0, 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (unsigned seed = 1; seed <= 4; ++seed) {
      std::mt19937 random(seed);
      std::normal_distribution<double> gauss(0.0, 1.0);
      const Phantom ph = DefaultPhantom(c.width, 4);
      std::vector<double> degrees = Degrees(c.projections, c.range / c.projections);
      std::vector<double> s(static_cast<size_t>(c.projections) * c.width);
      for (int m = 0; m < c.projections; ++m)
        for (int j = 0; j < c.width; ++j) {
          double& v = s[static_cast<size_t>(m) * c.width + j];
          v = std::isnan(c.centre) ? 0.0 : PhantomRay(ph, 1.0, degrees[m] * kPi / 180, j - c.centre);
          v += c.noise * gauss(random);
        }
      double centre = -1, confidence = -1;
      ASSERT_TRUE(
          FindSinogramCentre(s.data(), c.projections, c.width, degrees, &centre, &confidence).ok());
      EXPECT_GE(confidence, c.least) << "seed " << seed;
      EXPECT_LE(confidence, c.most) << "seed " << seed;
      if (c.least > 0) EXPECT_NEAR(centre, c.centre, 0.25) << "seed " << seed;
    }
  }
}

TEST(CentreLine, GivesTheCentreOfEveryLayer) {
  SearchedCentreLine line;
  ASSERT_TRUE(CentreLineThrough(100, 512.5, 1900, 521.5, &line).ok());
  EXPECT_DOUBLE_EQ(CentreAtLayer(line, 100), 512.5);
  EXPECT_DOUBLE_EQ(CentreAtLayer(line, 1900), 521.5);
  EXPECT_DOUBLE_EQ(CentreAtLayer(line, 1000), 517.0);
  EXPECT_DOUBLE_EQ(CentreAtLayer(line, 0), 512.0);

  Status same = CentreLineThrough(7, 10.0, 7, 11.0, &line);
  EXPECT_EQ(same.code, kSinogramCentreRefused);
  EXPECT_EQ(same.Text(), "centre line: two centres of layer 7.\n");
  EXPECT_EQ(CentreLineThrough(1, NAN, 2, 3.0, &line).code, kSinogramCentreRefused);
}

}  // namespace
