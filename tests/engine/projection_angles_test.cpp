// Projection angles as given: the weights of typical scans, the checks, and
// the engine reconstructing generated phantoms from them (both methods)
// about as well as from the uniform half-turn.
#include "projection_angles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bp_host.h"
#include "cbp.h"
#include "kernel_items.h"
#include "numbers.h"
#include "phantom.h"

namespace {

// Projection m of M at (m + shift) step.
std::vector<double> Steps(int M, double step, double shift = 0.0) {
  std::vector<double> a(M);
  for (int m = 0; m < M; ++m) a[m] = (m + shift) * step;
  return a;
}

struct WeightCase {
  std::string name;
  std::vector<double> radians;
  std::vector<double> weights;
};

std::vector<WeightCase> WeightCases() {
  std::vector<WeightCase> cases;
  cases.push_back({"HalfTurn", Steps(6, kPi / 6), std::vector<double>(6, 1.0)});
  // 0 and pi are one direction: the two ends share one step.
  std::vector<double> inclusive(5, 5.0 / 4.0);
  inclusive.front() = inclusive.back() = 5.0 / 8.0;
  cases.push_back({"HalfTurnInclusive", Steps(5, kPi / 4), inclusive});
  // Every direction twice, each of the pair covering half of its stretch.
  cases.push_back({"WholeTurn", Steps(8, 2 * kPi / 8), std::vector<double>(8, 1.0)});
  // Opposite projections interleaved: every direction once, steps of pi / 5.
  cases.push_back({"WholeTurnInterleaved", Steps(5, 2 * kPi / 5), std::vector<double>(5, 1.0)});
  // Steps of 10, 20, 30 and 120 degrees (around to 180 + 0): stretches of
  // 65, 15, 25 and 75 degrees, over 45 degrees each.
  const double deg = kPi / 180;
  cases.push_back({"Uneven",
                   {0.0, 10 * deg, 30 * deg, 60 * deg},
                   {65.0 / 45, 15.0 / 45, 25.0 / 45, 75.0 / 45}});
  // The same in another order, shifted by turns and negative.
  cases.push_back({"UnevenShuffled",
                   {60 * deg - 2 * kPi, 0.0, 30 * deg + kPi, -350 * deg},
                   {75.0 / 45, 65.0 / 45, 25.0 / 45, 15.0 / 45}});
  cases.push_back({"Single", {0.7}, {1.0}});
  // A repeated angle: the two share the stretch around it.
  cases.push_back({"Repeated", {0.0, 0.0, kPi / 2}, {0.75, 0.75, 1.5}});
  return cases;
}

class Weights : public ::testing::TestWithParam<WeightCase> {};

TEST_P(Weights, CoverTheirStretchOfDirections) {
  const WeightCase& c = GetParam();
  const std::vector<double> w = ProjectionWeights(c.radians);
  ASSERT_EQ(w.size(), c.weights.size());
  double sum = 0;
  for (size_t m = 0; m < w.size(); ++m) {
    EXPECT_NEAR(w[m], c.weights[m], 1e-12) << "projection " << m;
    sum += w[m];
  }
  EXPECT_NEAR(sum, static_cast<double>(w.size()), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Scans, Weights, ::testing::ValuesIn(WeightCases()),
                         [](const ::testing::TestParamInfo<WeightCase>& info) {
                           return info.param.name;
                         });

TEST(ProjectionAngles, TableHoldsCosinesAndSines) {
  const std::vector<double> radians = {0.0, 1.0, -2.5, 7.0};
  std::vector<float2> table(radians.size());
  TabulateGivenAngles(radians, table.data());
  for (size_t m = 0; m < radians.size(); ++m) {
    EXPECT_EQ(table[m].x, static_cast<float>(std::cos(radians[m])));
    EXPECT_EQ(table[m].y, static_cast<float>(std::sin(radians[m])));
  }
  EXPECT_EQ(UniformHalfTurn(4), Steps(4, kPi / 4));
}

// The host back-projection reading a table of given angles (unsorted, uneven,
// beyond a turn) gives, on every path, what the plain work item gives from
// the same table, bit for bit.
TEST(ProjectionAngles, HostBackProjectionReadsTheTableAsTheItemDoes) {
  const int N = 70, M = 53, L1 = 129;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> angle(-7.0, 7.0);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<double> radians(M);
  for (double& a : radians) a = angle(random);
  std::vector<float2> table(M);
  TabulateGivenAngles(radians, table.data());
  std::vector<float2> PQ(static_cast<size_t>(M) * L1);
  for (float2& v : PQ) v = {value(random), value(random)};
  const float half = 0.5f * (N - 1), axis = -35.25f, rr = 34.0f * 34.0f;
  const float sn = std::sin(0.3f), cs = std::cos(0.3f);
  const BPParams params{N, M, L1, half, rr, sn, cs, 0.0f, axis, table.data()};
  for (BPPath path : {BPPath::kScalar, BPPath::kAvx2, BPPath::kAvx512}) {
    if (!BPPathAvailable(path)) continue;
    std::vector<float> F(static_cast<size_t>(N) * N, -1.0f);
    BPHost(params, PQ.data(), F.data(), path);
    for (int iy = 0; iy < N; ++iy)
      for (int ix = 0; ix < N; ++ix) {
        const float item =
            BPTableItem(ix, iy, N, M, L1, half, rr, sn, cs, axis, table.data(), PQ.data());
        const float got = F[static_cast<size_t>(iy) * N + ix];
        ASSERT_EQ(std::memcmp(&got, &item, sizeof(float)), 0)
            << "path " << static_cast<int>(path) << " pixel " << ix << "," << iy;
      }
  }
}

struct RefusedCase {
  std::string name;
  std::vector<double> radians;
  std::string message;
};

class RefusedAngles : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedAngles, AtInitWithAClearMessage) {
  const RefusedCase& c = GetParam();
  for (const char* method : {"direct", "fourier"}) {
    if (KnownMethods().find(method) == std::string::npos) continue;
    EngineOptions options;
    EXPECT_TRUE(ParseBackProjection(method, &options.method).ok());
    options.angles = c.radians;
    Engine engine;
    const Status status = engine.Init(16, 4, options);
    EXPECT_EQ(status.code, kEngineBadArgument) << method;
    EXPECT_EQ(status.Text(), c.message) << method;
    EXPECT_EQ(engine.rows(), nullptr) << method;
    // Nothing stays held: the engine sets up again with good angles.
    options.angles = Steps(4, 0.5);
    EXPECT_TRUE(engine.Init(16, 4, options).ok()) << method;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Angles, RefusedAngles,
    ::testing::Values(RefusedCase{"TooFew",
                                  {0.0, 1.0, 2.0},
                                  "bad projection angles: 3 given for 4 projections.\n"},
                      RefusedCase{"TooMany", Steps(5, 0.1),
                                  "bad projection angles: 5 given for 4 projections.\n"},
                      RefusedCase{"NotANumber",
                                  {0.0, NAN, 1.0, 2.0},
                                  "bad projection angle 1: nan is not finite.\n"},
                      RefusedCase{"Infinite",
                                  {0.0, 1.0, 2.0, -INFINITY},
                                  "bad projection angle 3: -inf is not finite.\n"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// The phantom's sinogram at the given angles (plus offset), M x N.
std::vector<double> Sinogram(const Phantom& ph, int N, const std::vector<double>& radians,
                             double centre, double offset) {
  std::vector<double> s(radians.size() * N);
  for (size_t m = 0; m < radians.size(); ++m)
    for (int j = 0; j < N; ++j) s[m * N + j] = PhantomRay(ph, 1.0, offset + radians[m], j - centre);
  return s;
}

// One slice through a fresh engine; empty on failure.
std::vector<double> Slice(const std::string& method, const std::vector<double>& radians,
                          const std::vector<double>& s, int N, int M, double centre,
                          double offset) {
  EngineOptions options;
  EXPECT_TRUE(ParseBackProjection(method, &options.method).ok());
  options.angles = radians;
  Engine engine;
  const Status init = engine.Init(N, M, options);
  EXPECT_TRUE(init.ok()) << init.Text();
  if (!init.ok()) return {};
  for (int m = 0; m < M; ++m) std::copy_n(&s[static_cast<size_t>(m) * N], N, engine.rows()[m]);
  double** f = nullptr;
  const Status run = engine.Run(1.0, centre, offset, &f);
  EXPECT_TRUE(run.ok()) << run.Text();
  if (!run.ok()) return {};
  std::vector<double> image;
  for (int i = 0; i < N; ++i) image.insert(image.end(), f[i], f[i] + N);
  return image;
}

// Rms of a - b over the disc of the given radius about the image's middle.
double RmsOnDisc(const std::vector<double>& a, const std::vector<double>& b, int N, double radius) {
  if (a.size() != b.size() || a.empty()) return INFINITY;
  const double half = 0.5 * (N - 1);
  double sum = 0;
  size_t n = 0;
  for (int iy = 0; iy < N; ++iy)
    for (int ix = 0; ix < N; ++ix) {
      if ((ix - half) * (ix - half) + (iy - half) * (iy - half) > radius * radius) continue;
      const size_t i = static_cast<size_t>(iy) * N + ix;
      sum += (a[i] - b[i]) * (a[i] - b[i]);
      ++n;
    }
  return std::sqrt(sum / n);
}

struct ScanCase {
  std::string name;
  std::vector<double> radians;
  // Whether the scan read as a uniform half-turn is far worse (the fault
  // that the angles mend dominates the error).
  bool farFromUniform;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

const int kN = 96;
const int kM = 120;

std::vector<ScanCase> ScanCases() {
  std::vector<ScanCase> cases;
  // Steps wandering by up to a third of the mean step.
  std::vector<double> jittered = Steps(kM, kPi / kM);
  for (int m = 0; m < kM; ++m) jittered[m] += 0.33 * std::sin(2.1 * m) * kPi / kM;
  cases.push_back({"Jittered", jittered, false});
  // Dense at the start, sparse at the end: steps from about a third to twice
  // the mean.
  std::vector<double> graded(kM);
  for (int m = 0; m < kM; ++m) graded[m] = kPi * std::pow(static_cast<double>(m) / kM, 1.6);
  cases.push_back({"Graded", graded, true});
  cases.push_back({"HalfTurnInclusive", Steps(kM + 1, kPi / kM), false});
  cases.push_back({"WholeTurn", Steps(2 * kM, kPi / kM), true});
  cases.push_back({"WholeTurnInterleaved", Steps(kM + 1, 2 * kPi / (kM + 1)), true});
  cases.push_back({"Shuffled",
                   [] {
                     std::vector<double> a = Steps(kM, kPi / kM);
                     for (int m = 0; m < kM; m += 2) std::swap(a[m], a[kM - 1 - m]);
                     return a;
                   }(),
                   true});
  return cases;
}

class AnglesAsGiven : public ::testing::TestWithParam<std::tuple<std::string, ScanCase>> {};

// Against the phantom, within 15 % of the uniform half-turn's rms error
// (which the scans' own sampling sets).
TEST_P(AnglesAsGiven, ReconstructAsWellAsTheUniformHalfTurn) {
  const std::string method = std::get<0>(GetParam());
  const ScanCase& c = std::get<1>(GetParam());
  if (KnownMethods().find(method) == std::string::npos) GTEST_SKIP() << method << " not built";
  const double centre = 0.5 * (kN - 1) + 1.25, offset = 0.3;
  const Phantom ph = DefaultPhantom(kN, 4);
  std::vector<double> truth(static_cast<size_t>(kN) * kN);
  PhantomSlice(ph, kN, 1.0, truth.data());
  const double radius = 0.5 * (kN - 1) - 2.0;

  const std::vector<double> uniform = UniformHalfTurn(kM);
  const double reference = RmsOnDisc(
      Slice(method, {}, Sinogram(ph, kN, uniform, centre, offset), kN, kM, centre, offset), truth,
      kN, radius);
  const int M = static_cast<int>(c.radians.size());
  const std::vector<double> s = Sinogram(ph, kN, c.radians, centre, offset);
  const double given =
      RmsOnDisc(Slice(method, c.radians, s, kN, M, centre, offset), truth, kN, radius);
  // The same scan read as a uniform half-turn: what the angles put right.
  const double ignored = RmsOnDisc(Slice(method, {}, s, kN, M, centre, offset), truth, kN, radius);
  EXPECT_LT(given, 1.15 * reference) << "uniform " << reference << ", ignored " << ignored;
  if (c.farFromUniform) {
    EXPECT_GT(ignored, 1.5 * given) << "uniform " << reference;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scans, AnglesAsGiven,
    ::testing::Combine(::testing::Values("direct", "fourier"), ::testing::ValuesIn(ScanCases())),
    [](const ::testing::TestParamInfo<std::tuple<std::string, ScanCase>>& info) {
      return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
    });

// Explicit uniform angles give the slice of no angles, to float rounding.
TEST(UniformAngles, GiveTheSliceOfNoAngles) {
  for (const char* method : {"direct", "fourier"}) {
    if (KnownMethods().find(method) == std::string::npos) continue;
    const int N = 64, M = 90;
    const double centre = 32.75, offset = -0.4;
    const Phantom ph = DefaultPhantom(N, 4);
    const std::vector<double> s = Sinogram(ph, N, UniformHalfTurn(M), centre, offset);
    const std::vector<double> none = Slice(method, {}, s, N, M, centre, offset);
    const std::vector<double> given = Slice(method, UniformHalfTurn(M), s, N, M, centre, offset);
    ASSERT_EQ(none.size(), given.size());
    const auto range = std::minmax_element(none.begin(), none.end());
    const double span = *range.second - *range.first;
    ASSERT_GT(span, 0.0);
    for (size_t i = 0; i < none.size(); ++i) {
      ASSERT_NEAR(given[i], none[i], 2e-5 * span) << method << " pixel " << i;
      ASSERT_EQ(given[i] == 0.0, none[i] == 0.0) << method << " pixel " << i;
    }
  }
}

}  // namespace
