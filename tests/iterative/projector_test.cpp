// The projector pair: each method's forward projection is the transpose of
// its back-projection, the host's direct runs give what the work items give,
// the Fourier pair computes the direct pair's operator, and bad geometry is
// refused.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine.h"
#include "phantom.h"
#include "projector.h"
#include "projector_items.h"

namespace {

const double kPi = 3.141592653589793;

struct Case {
  const char* name;
  int N, M;
  double centre, offset;
  // Only uneven cases get explicit angles; the even ones leave the angle list empty.
  bool uneven;  // angles as given, uneven over more than half a turn
};

const Case kCases[] = {
    {"even_width_middle", 64, 30, 31.5, 0.0, false},
    {"odd_width_off_middle", 65, 17, 29.25, 0.3, false},
    {"uneven_angles", 48, 23, 24.0, -0.7, true},
    {"few_angles", 80, 6, 40.5, 0.0, false},
};

std::vector<double> Angles(const Case& c) {
  std::vector<double> angles;
  if (!c.uneven) return angles;
  // For M = 23 the last angle is 0.13 * 484 / 23 + 0.09 * 22, about 4.72 radians, more than half a
  // turn.
  for (int m = 0; m < c.M; ++m) angles.push_back(0.13 * m * m / c.M + 0.09 * m);
  return angles;
}

ProjectorGeometry Geometry(const Case& c) {
  ProjectorGeometry g;
  g.width = c.N;
  g.projections = c.M;
  g.centre = c.centre;
  g.offset = c.offset;
  g.angles = Angles(c);
  return g;
}

std::vector<float> Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

double Dot(const std::vector<float>& a, const std::vector<float>& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += static_cast<double>(a[i]) * b[i];
  return s;
}

std::vector<BackProjection> Methods() {
  std::vector<BackProjection> methods{BackProjection::kDirect};
  BackProjection fourier;
  if (ParseBackProjection("fourier", &fourier).ok()) methods.push_back(fourier);
  return methods;
}

// Checks that <Px, y> equals <x, P^T y> for random x and y, within 1e-4 of the geometric mean of
// the norms of Px and y.
TEST(Projector, AdjointIdentityForEveryMethodAndGeometry) {
  for (BackProjection method : Methods()) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(BackProjectionName(method)) + " " + c.name);
      Projector P;
      ASSERT_TRUE(P.Init(Geometry(c), method).ok());
      const size_t pixels = static_cast<size_t>(c.N) * c.N, samples = static_cast<size_t>(c.M) * c.N;
      const std::vector<float> x = Random(pixels, 1), y = Random(samples, 2);
      std::vector<float> Px(samples), Pty(pixels);
      ASSERT_TRUE(P.Forward(x.data(), Px.data()).ok());
      ASSERT_TRUE(P.Back(y.data(), Pty.data()).ok());
      const double left = Dot(Px, y), right = Dot(x, Pty);
      const double size = std::sqrt(Dot(Px, Px) * Dot(y, y));
      // Guards against both sides being zero, which would pass the identity trivially.
      EXPECT_GT(std::fabs(left), 1e-3 * size);  // not a trivial zero
      EXPECT_LE(std::fabs(left - right), 1e-4 * size) << left << " vs " << right;
    }
  }
}

// The host's row-by-row back-projection and its per-projection forward one
// give exactly what the plain work items give.
TEST(Projector, DirectRunsEqualTheWorkItems) {
  // Case 2 is the uneven one, so Angles(c) has M entries for the indexing below.
  const Case& c = kCases[2];
  Projector P;
  ASSERT_TRUE(P.Init(Geometry(c), BackProjection::kDirect).ok());
  const size_t pixels = static_cast<size_t>(c.N) * c.N, samples = static_cast<size_t>(c.M) * c.N;
  const std::vector<float> x = Random(pixels, 3), y = Random(samples, 4);
  std::vector<float> Px(samples), Pty(pixels);
  ASSERT_TRUE(P.Forward(x.data(), Px.data()).ok());
  ASSERT_TRUE(P.Back(y.data(), Pty.data()).ok());
  std::vector<float2> CS(c.M);
  const std::vector<double> angles = Angles(c);
  for (int m = 0; m < c.M; ++m) {
    CS[m].x = static_cast<float>(std::cos(angles[m] + c.offset));
    CS[m].y = static_cast<float>(std::sin(angles[m] + c.offset));
  }
  // The work items receive the same inputs that the projector builds from the geometry, so any
  // difference comes from the code path alone.
  const float half = (c.N - 1) * 0.5f, rr = ReconstructionCircle(c.N, c.centre);
  std::vector<float> itemPx(samples);
  for (int m = 0; m < c.M; ++m)
    ProjectorForwardItem(m, c.N, half, rr, static_cast<float>(c.centre), CS.data(), x.data(),
                         itemPx.data());
  // Exact float equality: the host runs must reproduce the work items bit for bit.
  EXPECT_EQ(itemPx, Px);
  for (int iy = 0; iy < c.N; ++iy)
    for (int ix = 0; ix < c.N; ++ix)
      ASSERT_EQ(ProjectorBackItem(ix, iy, c.N, c.M, half, rr, static_cast<float>(c.centre),
                                  CS.data(), y.data()),
                Pty[static_cast<size_t>(iy) * c.N + ix])
          << ix << ", " << iy;
}

// A forward projection of the phantom's slice is its line integrals; both
// methods agree with the exact ones inside the reconstruction circle.
TEST(Projector, ForwardProjectionOfThePhantomIsItsLineIntegrals) {
  const int N = 96, M = 24;
  const double centre = 47.5;
  const Phantom ph = DefaultPhantom(N, 1);
  std::vector<double> truth(static_cast<size_t>(N) * N), exact(static_cast<size_t>(M) * N);
  PhantomSlice(ph, N, 0, truth.data());
  PhantomSinogram(ph, N, M, centre, 0.0, 0, exact.data());
  std::vector<float> image(truth.begin(), truth.end());
  double peak = 0;
  for (double v : exact) peak = std::max(peak, std::fabs(v));
  for (BackProjection method : Methods()) {
    SCOPED_TRACE(BackProjectionName(method));
    ProjectorGeometry g;
    g.width = N;
    g.projections = M;
    g.centre = centre;
    Projector P;
    ASSERT_TRUE(P.Init(g, method).ok());
    std::vector<float> sino(static_cast<size_t>(M) * N);
    ASSERT_TRUE(P.Forward(image.data(), sino.data()).ok());
    double sq = 0;
    // Both methods' results are compared with the exact line integrals as an rms over all samples,
    // limited to 2% of the largest absolute exact value.
    for (size_t i = 0; i < sino.size(); ++i) sq += (sino[i] - exact[i]) * (sino[i] - exact[i]);
    // Pixelation of the ellipses' edges, nothing more.
    EXPECT_LT(std::sqrt(sq / sino.size()), 0.02 * peak);
  }
}

TEST(Projector, FourierPairIsTheDirectPairsOperator) {
  BackProjection fourier;
  if (!ParseBackProjection("fourier", &fourier).ok()) GTEST_SKIP() << "no Fourier method";
  const int N = 96, M = 40;
  const double centre = 47.5;
  const Phantom ph = DefaultPhantom(N, 1);
  std::vector<double> slice(static_cast<size_t>(N) * N), sinogram(static_cast<size_t>(M) * N);
  PhantomSlice(ph, N, 0, slice.data());
  PhantomSinogram(ph, N, M, centre, 0.0, 0, sinogram.data());
  const std::vector<float> image(slice.begin(), slice.end()), y(sinogram.begin(), sinogram.end());
  ProjectorGeometry g;
  g.width = N;
  g.projections = M;
  g.centre = centre;
  Projector D, F;
  ASSERT_TRUE(D.Init(g, BackProjection::kDirect).ok());
  ASSERT_TRUE(F.Init(g, fourier).ok());
  // Relative rms difference of the two methods' results.
  auto Differ = [](const std::vector<float>& a, const std::vector<float>& b) {
    double sq = 0, norm = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      sq += (a[i] - b[i]) * (a[i] - b[i]);
      norm += a[i] * a[i];
    }
    return std::sqrt(sq / norm);
  };
  std::vector<float> a(image.size()), b(image.size()), p(y.size()), q(y.size());
  ASSERT_TRUE(D.Back(y.data(), a.data()).ok());
  ASSERT_TRUE(F.Back(y.data(), b.data()).ok());
  // Back-projections must agree within 0.2% and forward projections within 3%.
  EXPECT_LT(Differ(a, b), 2e-3);
  ASSERT_TRUE(D.Forward(image.data(), p.data()).ok());
  ASSERT_TRUE(F.Forward(image.data(), q.data()).ok());
  // The image's sharp edges reach beyond the bands kept.
  EXPECT_LT(Differ(p, q), 3e-2);
}

TEST(Projector, RefusesWhatItCannotUse) {
  struct Bad {
    const char* name;
    int N, M;
    double centre, offset;
    size_t angles;
  };
  // Each case breaks one rule: zero width, zero projections, a non-finite or very distant centre,
  // a non-finite offset, or 9 angles for 10 projections.
  const Bad bad[] = {
      {"no_width", 0, 10, 0.0, 0.0, 0},
      {"no_projections", 10, 0, 5.0, 0.0, 0},
      {"centre_not_finite", 10, 10, NAN, 0.0, 0},
      {"centre_too_far", 10, 10, 2e6, 0.0, 0},
      {"offset_not_finite", 10, 10, 5.0, INFINITY, 0},
      {"angle_count", 10, 10, 5.0, 0.0, 9},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    ProjectorGeometry g;
    g.width = b.N;
    g.projections = b.M;
    g.centre = b.centre;
    g.offset = b.offset;
    g.angles.assign(b.angles, 0.1);
    Projector P;
    const Status s = P.Init(g, BackProjection::kDirect);
    EXPECT_EQ(s.kind, Failure::kBadArgument);
    EXPECT_FALSE(s.Text().empty());
    // A failed Init must leave the projector unset, with width 0 and a Forward call refused as out
    // of order.
    EXPECT_EQ(P.width(), 0);
    float pixel = 0, sample = 0;
    EXPECT_EQ(P.Forward(&pixel, &sample).kind, Failure::kOutOfOrder);
  }
}

}  // namespace
