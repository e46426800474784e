// Whole slice runs of the engine against a plain double-precision filtered
// back-projection, the promises that let a caller overlap its work, and
// several engines in one process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "cbp.h"
#include "numbers.h"

namespace {

// A smooth sinogram with some structure, M x N.
std::vector<double> TestSinogram(int N, int M, double seed) {
  // Rows are stored row-major, projection m at offset m * N. u is the detector position relative
  // to the middle in units of the width, and disc > 0 only for |u| < 0.5. So each row is the shape
  // of a centred disc, modulated by a sine that varies with the seed, the projection and the
  // position. For N = 1, u = 0 and the one sample is 0.5 * (1 + 0.3 sin(seed)).
  std::vector<double> s(static_cast<size_t>(M) * N);
  for (int m = 0; m < M; ++m)
    for (int j = 0; j < N; ++j) {
      const double u = (j - (N - 1) / 2.0) / N;
      const double disc = 0.25 - u * u;
      s[static_cast<size_t>(m) * N + j] =
          disc > 0 ? N * std::sqrt(disc) * (1.0 + 0.3 * std::sin(seed + 0.05 * m + 9 * u)) : 0.0;
    }
  return s;
}

// Copies the flat sinogram into the engine's row pointers; p must hold M rows of at least N
// doubles.
void Load(double** p, const std::vector<double>& s, int N, int M) {
  for (int m = 0; m < M; ++m)
    for (int j = 0; j < N; ++j) p[m][j] = s[static_cast<size_t>(m) * N + j];
}

// The same filtered back-projection, in double precision with a direct
// convolution and exact angles. Also returns, per pixel, the sum of the
// magnitudes of the terms, the scale of the float rounding.
void Reference(const std::vector<double>& s, int N, int M, double centre, double offset,
               std::vector<double>* image, std::vector<double>* magnitude,
               FilterKernel kernel = Chesler) {
  // Each row is filtered by a direct convolution with kernel(|j - i|) and scaled by pi / M, at O(M
  // N^2) cost with no padding or FFT.
  std::vector<double> q(static_cast<size_t>(M) * N);
  for (int m = 0; m < M; ++m)
    for (int j = 0; j < N; ++j) {
      double sum = 0;
      for (int i = 0; i < N; ++i) sum += kernel(std::abs(j - i)) * s[static_cast<size_t>(m) * N + i];
      q[static_cast<size_t>(m) * N + j] = kPi / M * sum;
    }
  image->assign(static_cast<size_t>(N) * N, 0.0);
  magnitude->assign(static_cast<size_t>(N) * N, 0.0);
  // A is the distance from the centre of rotation to the nearer detector edge, and pixels farther
  // than A from the image middle stay 0. For N = 48 and centre 26.25 the middle is 23.5, so A = 47
  // - 26.25 = 20.75. For N = 1 and centre 0, A = 0 and the lone pixel is still inside, since 0 > 0
  // is false.
  const double A = centre < (N - 1) / 2.0 ? centre : N - 1 - centre;
  for (int iy = 0; iy < N; ++iy)
    for (int ix = 0; ix < N; ++ix) {
      // x grows to the right and y grows upwards, so image row 0 is the top of the slice.
      const double x = ix - (N - 1) / 2.0, y = (N - 1) / 2.0 - iy;
      if (x * x + y * y > A * A) continue;
      double sum = 0, mag = 0;
      for (int m = 0; m < M; ++m) {
        // Each projection is sampled at d by linear interpolation between samples k and k + 1. A
        // sample that falls off the detector counts as 0.
        const double th = offset + m * kPi / M;
        const double d = x * std::cos(th) + y * std::sin(th) + centre;
        const int k = static_cast<int>(std::floor(d));
        const double w = d - k;
        const double* row = &q[static_cast<size_t>(m) * N];
        const double a = k >= 0 && k < N ? row[k] : 0.0;
        const double b = k + 1 >= 0 && k + 1 < N ? row[k + 1] : 0.0;
        sum += a + w * (b - a);
        // mag bounds the size of the interpolated term, so float rounding in the engine scales
        // with it. It is 0 outside the circle, where only the absolute 1e-6 of the tolerance
        // remains.
        mag += std::fabs(a) + std::fabs(b);
      }
      (*image)[static_cast<size_t>(iy) * N + ix] = sum;
      (*magnitude)[static_cast<size_t>(iy) * N + ix] = mag;
    }
}

struct RunCase {
  int N, M;
  double centre, offset;
};

// How ctest and failure reports show a case.
void PrintTo(const RunCase& c, std::ostream* os) {
  *os << "N=" << c.N << " M=" << c.M << " centre=" << c.centre << " offset=" << c.offset;
}

// Centre 26.25 and offset -1.0 give "N48_M60_C2625_Om100". The sign becomes "m" because test names
// may hold only letters, digits and underscores.
std::string RunCaseName(const ::testing::TestParamInfo<RunCase>& info) {
  const RunCase& c = info.param;
  std::string name = "N" + std::to_string(c.N) + "_M" + std::to_string(c.M);
  // Centre and offset in hundredths, so that every case keeps its own name.
  const long centre = std::lround(c.centre * 100), offset = std::lround(c.offset * 100);
  name += "_C" + std::to_string(centre) + (offset < 0 ? "_Om" : "_O") +
          std::to_string(std::labs(offset));
  return name;
}

// The slice rows as one block, N x N.
std::vector<double> Image(double** f, int N) {
  // Takes a copy of the rows, so a comparison made later does not depend on what the engine does
  // with f's storage after the next Begin or Run.
  std::vector<double> image;
  for (int i = 0; i < N; ++i) image.insert(image.end(), f[i], f[i] + N);
  return image;
}

// Bit for bit equal, so that -0.0 and 0.0 differ.
void ExpectSameBits(const std::vector<double>& a, const std::vector<double>& b) {
  // memcmp compares the bytes, so signed zeros and NaN payloads count. The ASSERT stops at the
  // first pixel that differs.
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); ++k)
    ASSERT_EQ(std::memcmp(&a[k], &b[k], sizeof(double)), 0) << "pixel " << k << ": " << a[k]
                                                           << " vs " << b[k];
}

class SliceRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(SliceRun, MatchesDoublePrecisionFilteredBackProjection) {
  const RunCase c = GetParam();
  Engine engine;
  ASSERT_TRUE(engine.Init(c.N, c.M).ok());
  EXPECT_EQ(engine.width(), c.N);
  EXPECT_EQ(engine.projections(), c.M);
  const std::vector<double> s = TestSinogram(c.N, c.M, 0.4);
  Load(engine.rows(), s, c.N, c.M);
  double** f = nullptr;
  const Status run = engine.Run(1.0, c.centre, c.offset, &f);
  ASSERT_TRUE(run.ok()) << run.Text();
  std::vector<double> ref, mag;
  Reference(s, c.N, c.M, c.centre, c.offset, &ref, &mag);
  double peak = 0;
  for (double v : ref) peak = std::max(peak, std::fabs(v));
  // Guards against a reference near zero, against which any near-zero engine output would pass.
  ASSERT_GT(peak, 0.1);
  for (int iy = 0; iy < c.N; ++iy)
    for (int ix = 0; ix < c.N; ++ix) {
      const size_t k = static_cast<size_t>(iy) * c.N + ix;
      // The tolerance is relative to mag, not to the value, because the sum of many terms can
      // cancel to a small result while its rounding error stays at the scale of the terms.
      ASSERT_NEAR(f[iy][ix], ref[k], 2e-5 * mag[k] + 1e-6) << ix << "," << iy;
    }
  EXPECT_TRUE(engine.Term().ok());
}

// The cases cover even and odd widths, centres on and off the middle, a negative offset, a single
// projection, and the 1 x 1 degenerate case.
INSTANTIATE_TEST_SUITE_P(Sizes, SliceRun,
                         ::testing::Values(RunCase{64, 90, 31.5, 0.0}, RunCase{65, 45, 30.0, 0.6},
                                           RunCase{48, 60, 26.25, -1.0}, RunCase{1, 1, 0.0, 0.0},
                                           RunCase{33, 1, 16.0, 0.0}),
                         RunCaseName);

// Every filter the engine knows by name, against the reference built with its
// kernel; the default is the Chesler kernel.
class SliceFilter : public ::testing::TestWithParam<std::string> {};

TEST_P(SliceFilter, MatchesTheReferenceWithItsKernel) {
  const int N = 48, M = 40;
  const double centre = 23.5, offset = 0.3;
  EngineOptions options;
  // The same parsed enum picks both the engine's filter and, through FilterKernelOf, the
  // reference's kernel, so each filter is judged against its own kernel.
  ASSERT_TRUE(ParseFilter(GetParam(), &options.filter).ok());
  Engine engine;
  const Status init = engine.Init(N, M, options);
  ASSERT_TRUE(init.ok()) << init.Text();
  const std::vector<double> s = TestSinogram(N, M, 0.7);
  Load(engine.rows(), s, N, M);
  double** f = nullptr;
  ASSERT_TRUE(engine.Run(1.0, centre, offset, &f).ok());
  std::vector<double> ref, mag;
  Reference(s, N, M, centre, offset, &ref, &mag, FilterKernelOf(options.filter));
  for (int iy = 0; iy < N; ++iy)
    for (int ix = 0; ix < N; ++ix) {
      const size_t k = static_cast<size_t>(iy) * N + ix;
      ASSERT_NEAR(f[iy][ix], ref[k], 2e-5 * mag[k] + 1e-6) << ix << "," << iy;
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, SliceFilter,
                         ::testing::Values("chesler", "shepp", "ramachandran", "hamming",
                                           "cosine"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // The filter name serves as the test name as it is, which works because
                           // every listed name is made of letters only.
                           return info.param;
                         });

TEST(SliceFilterChoice, DefaultIsCheslerAndFiltersDiffer) {
  const int N = 32, M = 24;
  const std::vector<double> s = TestSinogram(N, M, 0.2);
  auto slice = [&](const EngineOptions& options) {
    Engine engine;
    EXPECT_TRUE(engine.Init(N, M, options).ok());
    Load(engine.rows(), s, N, M);
    double** f = nullptr;
    EXPECT_TRUE(engine.Run(1.0, 15.5, 0.0, &f).ok());
    return Image(f, N);
  };
  EngineOptions chesler, shepp;
  chesler.filter = Filter::kChesler;
  shepp.filter = Filter::kShepp;
  // The default options and an explicit Chesler choice must give bit-identical slices. Chesler and
  // Shepp must differ in at least one pixel.
  ExpectSameBits(slice(EngineOptions()), slice(chesler));
  EXPECT_NE(slice(chesler), slice(shepp));
}

// Names to options and back: every known name, and the refusals with their
// messages (a NUL inside a name is shown, not taken for its end).
TEST(SliceFilterChoice, NamesAreParsedAndUnknownOnesRefusedWithTheKnownOnes) {
  // Nine names are known, but the loop below round-trips only the five enum values; the remaining
  // four names are not parsed here.
  EXPECT_EQ(KnownFilters(),
            "chesler, shepp, ramachandran, hamming, cosine, ramp, ram-lak, shepp-logan, hann");
  for (Filter f : {Filter::kChesler, Filter::kShepp, Filter::kRamachandran, Filter::kHamming,
                   Filter::kCosine}) {
    // For kChesler the parsed value equals its start, so only the ok status shows that the parse
    // happened.
    Filter parsed = Filter::kChesler;
    EXPECT_TRUE(ParseFilter(FilterName(f), &parsed).ok()) << FilterName(f);
    EXPECT_EQ(parsed, f);
  }
  BackProjection method = BackProjection::kFourier;
  EXPECT_TRUE(ParseBackProjection("direct", &method).ok());
  EXPECT_EQ(method, BackProjection::kDirect);
  EXPECT_STREQ(BackProjectionName(BackProjection::kFourier), "fourier");

  struct Refusal {
    std::string name;
    bool filter;
    std::string message;
  };
  // Matching is case-sensitive and an empty name is refused. A NUL inside a name is printed as the
  // two characters backslash and 0, and the lengths of 7 keep the NUL and what follows it in the
  // string. Every message ends in ".\n".
  const Refusal refusals[] = {
      {"parzen", true, "unknown filter 'parzen' (known: " + KnownFilters() + ").\n"},
      {"", true, "unknown filter '' (known: " + KnownFilters() + ").\n"},
      {"Chesler", true, "unknown filter 'Chesler' (known: " + KnownFilters() + ").\n"},
      {std::string("shepp\0x", 7), true,
       "unknown filter 'shepp\\0x' (known: " + KnownFilters() + ").\n"},
      {"gridding", false, "unknown back-projection 'gridding' (known: " + KnownMethods() + ").\n"},
      {std::string("direct\0", 7), false,
       "unknown back-projection 'direct\\0' (known: " + KnownMethods() + ").\n"},
  };
  for (const Refusal& r : refusals) {
    // kHamming is not what any of these names would parse to, so the check after the call shows a
    // refused ParseFilter leaves its output untouched.
    Filter filter = Filter::kHamming;
    const Status status =
        r.filter ? ParseFilter(r.name, &filter) : ParseBackProjection(r.name, &method);
    EXPECT_EQ(status.code, kEngineBadArgument) << r.message;
    EXPECT_EQ(status.Text(), r.message);
    EXPECT_EQ(filter, Filter::kHamming);  // left as it was
  }
}

TEST(SliceRunOrder, OverlappedRunsGiveTheSameImagesAsSeparateOnes) {
  const int N = 40, M = 36;
  // Different seeds give two sinograms that differ, so mixing up the slices would show in the bit
  // comparisons.
  const std::vector<double> s1 = TestSinogram(N, M, 0.1), s2 = TestSinogram(N, M, 2.0);

  Engine engine;
  ASSERT_TRUE(engine.Init(N, M).ok());
  double** p = engine.rows();
  double** f = nullptr;
  Load(p, s1, N, M);
  ASSERT_TRUE(engine.Run(1.0, 19.5, 0.0, &f).ok());
  const std::vector<double> alone1 = Image(f, N);
  Load(p, s2, N, M);
  ASSERT_TRUE(engine.Run(1.0, 18.0, 0.2, &f).ok());
  const std::vector<double> alone2 = Image(f, N);

  // Start slice 1, refill the rows while it runs, collect it, start slice 2
  // and read slice 1's rows while slice 2 runs.
  Load(p, s1, N, M);
  ASSERT_TRUE(engine.Begin(1.0, 19.5, 0.0).ok());
  // The rows are overwritten while slice 1 is in flight. The bit match at the first comparison
  // shows Begin had already taken what it needs from them.
  Load(p, s2, N, M);
  ASSERT_TRUE(engine.End(&f).ok());
  ASSERT_TRUE(engine.Begin(1.0, 18.0, 0.2).ok());
  // f is read after slice 2 has begun and still holds slice 1, so a caller may read one result
  // while the next slice runs.
  ExpectSameBits(Image(f, N), alone1);
  ASSERT_TRUE(engine.End(&f).ok());
  ExpectSameBits(Image(f, N), alone2);
  EXPECT_TRUE(engine.Term().ok());
}

TEST(SliceRunSetUp, ProjectionRowsStartAtZero) {
  Engine engine;
  // Freshly set-up rows are all zero. An all-zero sinogram must then give an all-zero slice,
  // compared with ==, under which -0.0 also passes.
  ASSERT_TRUE(engine.Init(7, 5).ok());
  double** p = engine.rows();
  for (int m = 0; m < 5; ++m)
    for (int j = 0; j < 7; ++j) EXPECT_EQ(p[m][j], 0.0);
  double** f = nullptr;
  ASSERT_TRUE(engine.Run(1.0, 3.0, 0.0, &f).ok());
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) EXPECT_EQ(f[i][j], 0.0);
}

// Two engines of different sizes, their runs interleaved, give what each
// gives alone.
TEST(SeveralEngines, InterleavedRunsGiveTheSameSlicesAsOneEngineEach) {
  // Different sizes for the two engines, so any state shared between them would corrupt at least
  // one slice.
  const int Na = 48, Ma = 60, Nb = 33, Mb = 25;
  const std::vector<double> sa = TestSinogram(Na, Ma, 0.3), sb = TestSinogram(Nb, Mb, 1.7);
  std::vector<double> alone_a, alone_b;
  double** f = nullptr;
  {
    Engine a;
    ASSERT_TRUE(a.Init(Na, Ma).ok());
    Load(a.rows(), sa, Na, Ma);
    ASSERT_TRUE(a.Run(1.0, 23.0, 0.4, &f).ok());
    alone_a = Image(f, Na);
  }
  {
    Engine b;
    ASSERT_TRUE(b.Init(Nb, Mb).ok());
    Load(b.rows(), sb, Nb, Mb);
    ASSERT_TRUE(b.Run(1.0, 16.5, -0.3, &f).ok());
    alone_b = Image(f, Nb);
  }

  Engine a, b;
  ASSERT_TRUE(a.Init(Na, Ma).ok());
  ASSERT_TRUE(b.Init(Nb, Mb).ok());
  Load(a.rows(), sa, Na, Ma);
  Load(b.rows(), sb, Nb, Mb);
  ASSERT_TRUE(a.Begin(1.0, 23.0, 0.4).ok());
  ASSERT_TRUE(b.Begin(1.0, 16.5, -0.3).ok());
  double **fa = nullptr, **fb = nullptr;
  // The engines are ended in the opposite order to the one they began in.
  ASSERT_TRUE(b.End(&fb).ok());
  ASSERT_TRUE(a.End(&fa).ok());
  ExpectSameBits(Image(fa, Na), alone_a);
  ExpectSameBits(Image(fb, Nb), alone_b);
  // One engine's teardown leaves the other working.
  ASSERT_TRUE(a.Term().ok());
  // b must still run after a's Term and give exactly its solo slice.
  ASSERT_TRUE(b.Run(1.0, 16.5, -0.3, &fb).ok());
  ExpectSameBits(Image(fb, Nb), alone_b);
}

// An engine released by Term may be set up again, at another size.
TEST(SeveralEngines, EngineCanBeSetUpAgainAfterTerm) {
  const int N = 20, M = 18;
  const std::vector<double> s = TestSinogram(N, M, 0.9);
  Engine engine;
  double** f = nullptr;
  ASSERT_TRUE(engine.Init(N, M).ok());
  Load(engine.rows(), s, N, M);
  ASSERT_TRUE(engine.Run(1.0, 9.5, 0.0, &f).ok());
  const std::vector<double> first = Image(f, N);
  ASSERT_TRUE(engine.Term().ok());
  // After Term the engine hands out no rows.
  EXPECT_EQ(engine.rows(), nullptr);
  // A set-up at twice the width, then a return to N, must leave no trace: the final run matches
  // the first bit for bit.
  ASSERT_TRUE(engine.Init(2 * N, M).ok());
  EXPECT_EQ(engine.width(), 2 * N);
  ASSERT_TRUE(engine.Term().ok());
  ASSERT_TRUE(engine.Init(N, M).ok());
  Load(engine.rows(), s, N, M);
  ASSERT_TRUE(engine.Run(1.0, 9.5, 0.0, &f).ok());
  ExpectSameBits(Image(f, N), first);
}

}  // namespace
