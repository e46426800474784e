// The iterative reconstructions on few-angle phantom scans: CGLS and SIRT
// against a plain reference (an explicit system matrix in double, the
// textbook iterations), CGLS's residual, total variation against filtered
// back-projection, the stop flag and the tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "engine.h"
#include "phantom.h"
#include "slice.h"
#include "solve.h"

namespace {

const double kPi = 3.141592653589793;

// A generated few-angle scan: the phantom's exact line integrals.
struct Scan {
  int N, M;
  double centre;
  std::vector<double> truth, sinogram;
  std::vector<const double*> rows;
  // The truth is the phantom slice and the sinogram holds M rows of N line integrals; rows points
  // into the sinogram, so a Scan must not be copied or moved after it is built.
  Scan(int n, int m, double c, const Phantom& ph) : N(n), M(m), centre(c) {
    truth.resize(static_cast<size_t>(N) * N);
    sinogram.resize(static_cast<size_t>(M) * N);
    PhantomSlice(ph, N, 0, truth.data());
    PhantomSinogram(ph, N, M, centre, 0.0, 0, sinogram.data());
    for (int i = 0; i < M; ++i) rows.push_back(sinogram.data() + static_cast<size_t>(i) * N);
  }
  // Radius is the smaller distance from centre to either detector edge, for example N = 40 and
  // centre 19.5 give 19.5; y is flipped so that row 0 is at the top.
  bool InCircle(int ix, int iy) const {
    const double x = ix - (N - 1) / 2.0, y = (N - 1) / 2.0 - iy;
    const double r = std::min(centre, N - 1 - centre);
    return x * x + y * y <= r * r;
  }
  // rms error over the circle relative to the phantom's range.
  template <class T>
  double Error(const T* image) const {
    double sq = 0, lo = 1e30, hi = -1e30;
    long n = 0;
    for (int iy = 0; iy < N; ++iy)
      for (int ix = 0; ix < N; ++ix) {
        if (!InCircle(ix, iy)) continue;
        const size_t i = static_cast<size_t>(iy) * N + ix;
        sq += (image[i] - truth[i]) * (image[i] - truth[i]);
        lo = std::min(lo, truth[i]);
        hi = std::max(hi, truth[i]);
        ++n;
      }
    // The rms error over the circle divided by the truth's range, so values are comparable across
    // phantoms; the circle must hold at least one pixel or n is zero.
    return std::sqrt(sq / n) / (hi - lo);
  }
};

IterativeSliceSetup SetupFor(const Scan& s) {
  IterativeSliceSetup setup;
  setup.width = s.N;
  setup.projections = s.M;
  setup.centre = s.centre;
  return setup;
}

// A text that does not parse records a failure here but still returns options, so the calling test
// goes on.
SolveOptions Options(const char* text) {
  SolveOptions options;
  EXPECT_TRUE(ParseAlgorithm(text, &options.settings).ok());
  options.settings = Resolved(options.settings);
  return options;
}

// When status is given the caller checks it, for expected failures; otherwise any failure is
// reported here.
std::vector<float> Reconstruct(const Scan& s, const SolveOptions& options, Status* status = nullptr,
                       int* done = nullptr) {
  std::vector<float> image(static_cast<size_t>(s.N) * s.N);
  const Status st = ReconstructIterative(SetupFor(s), s.rows.data(), nullptr, options, image.data(),
                                         done);
  if (status != nullptr) *status = st;
  else EXPECT_TRUE(st.ok()) << st.Text();
  return image;
}

// The engine's filtered back-projection, flattened row-major to match truth and Error.
std::vector<double> Fbp(const Scan& s) {
  Engine engine;
  EXPECT_TRUE(engine.Init(s.N, s.M, 0).ok());
  for (int m = 0; m < s.M; ++m) std::copy(s.rows[m], s.rows[m] + s.N, engine.rows()[m]);
  double** f = nullptr;
  EXPECT_TRUE(engine.Run(1.0, s.centre, 0.0, &f).ok());
  std::vector<double> image;
  for (int i = 0; i < s.N; ++i) image.insert(image.end(), f[i], f[i] + s.N);
  return image;
}

// The plain reference: the system matrix written out from the geometry
// (pixel (ix, iy) at x = ix - (N-1)/2, y = (N-1)/2 - iy; projection m at
// m pi / M meets the detector at x cos + y sin + centre, shared linearly
// between the two samples beside it), in double.
struct Matrix {
  int rows, cols;
  std::vector<double> a;
  // Dense storage of (M*N) by (N*N) doubles, for example 480 x 1600 for N = 40 and M = 12, so only
  // small scans can use it.
  explicit Matrix(const Scan& s) : rows(s.M * s.N), cols(s.N * s.N), a(size_t(rows) * cols) {
    for (int iy = 0; iy < s.N; ++iy)
      for (int ix = 0; ix < s.N; ++ix) {
        // Pixels outside the circle keep all-zero columns, so the reference never changes them.
        if (!s.InCircle(ix, iy)) continue;
        const double x = ix - (s.N - 1) / 2.0, y = (s.N - 1) / 2.0 - iy;
        for (int m = 0; m < s.M; ++m) {
          const double t = m * kPi / s.M;
          const double d = x * std::cos(t) + y * std::sin(t) + s.centre;
          // Linear sharing: d = 3.25 gives 0.75 to sample 3 and 0.25 to sample 4; samples off the
          // detector are dropped.
          const int k = static_cast<int>(std::floor(d));
          const double w = d - k;
          const int col = iy * s.N + ix;
          if (k >= 0 && k < s.N) a[size_t(m * s.N + k) * cols + col] += 1 - w;
          if (k + 1 >= 0 && k + 1 < s.N) a[size_t(m * s.N + k + 1) * cols + col] += w;
        }
      }
  }
  std::vector<double> Times(const std::vector<double>& x) const {
    std::vector<double> y(rows, 0.0);
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) y[i] += a[size_t(i) * cols + j] * x[j];
    return y;
  }
  std::vector<double> Transposed(const std::vector<double>& y) const {
    std::vector<double> x(cols, 0.0);
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) x[j] += a[size_t(i) * cols + j] * y[i];
    return x;
  }
};

double Dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// Textbook CGLS from x = 0, so the residual starts as b and s = A^T r.
std::vector<double> ReferenceCgls(const Matrix& A, const std::vector<double>& b, int iterations) {
  std::vector<double> x(A.cols, 0.0), r = b, s = A.Transposed(r), p = s;
  double gamma = Dot(s, s);
  for (int k = 0; k < iterations; ++k) {
    const std::vector<double> q = A.Times(p);
    const double alpha = gamma / Dot(q, q);
    for (int j = 0; j < A.cols; ++j) x[j] += alpha * p[j];
    for (int i = 0; i < A.rows; ++i) r[i] -= alpha * q[i];
    s = A.Transposed(r);
    const double next = Dot(s, s);
    for (int j = 0; j < A.cols; ++j) p[j] = s[j] + next / gamma * p[j];
    gamma = next;
  }
  return x;
}

std::vector<double> ReferenceSirt(const Matrix& A, const std::vector<double>& b,
                                  std::vector<double> x, int iterations) {
  // Row and column sums normalise SIRT; sums of 1e-3 or less, such as detector samples no pixel
  // reaches, are skipped instead of dividing by near zero.
  const std::vector<double> rowSums = A.Times(std::vector<double>(A.cols, 1.0));
  const std::vector<double> colSums = A.Transposed(std::vector<double>(A.rows, 1.0));
  for (int k = 0; k < iterations; ++k) {
    std::vector<double> r = A.Times(x);
    for (int i = 0; i < A.rows; ++i) r[i] = rowSums[i] > 1e-3 ? (b[i] - r[i]) / rowSums[i] : 0;
    const std::vector<double> u = A.Transposed(r);
    for (int j = 0; j < A.cols; ++j) x[j] += colSums[j] > 1e-3 ? u[j] / colSums[j] : 0;
  }
  return x;
}

TEST(Iterative, CglsAndSirtMatchThePlainReference) {
  const int N = 40, M = 12;
  const Scan s(N, M, 19.5, DefaultPhantom(N, 1));
  const Matrix A(s);
  {
    SCOPED_TRACE("cgls");
    const std::vector<float> ours = Reconstruct(s, Options("cgls:iterations=15"));
    const std::vector<double> ref = ReferenceCgls(A, s.sinogram, 15);
    // The two errors must agree within 2% of the reference's error; a pixel-by-pixel match is not
    // required.
    EXPECT_NEAR(s.Error(ours.data()), s.Error(ref.data()), 0.02 * s.Error(ref.data()));
  }
  {
    SCOPED_TRACE("sirt");
    // Both from the engine's filtered back-projection.
    const std::vector<double> fbp = Fbp(s);
    const std::vector<float> ours = Reconstruct(s, Options("sirt:iterations=40"));
    const std::vector<double> ref = ReferenceSirt(A, s.sinogram, fbp, 40);
    EXPECT_NEAR(s.Error(ours.data()), s.Error(ref.data()), 0.02 * s.Error(ref.data()));
    EXPECT_LT(s.Error(ours.data()), s.Error(fbp.data()));
  }
}

TEST(Iterative, CglsResidualNeverRises) {
  // A method that does not parse, such as one that is not built, is skipped.
  for (const char* method : {"direct", "fourier"}) {
    SCOPED_TRACE(method);
    IterativeSliceSetup setup;
    if (!ParseBackProjection(method, &setup.engine.method).ok()) continue;
    const Scan s(64, 16, 31.5, DefaultPhantom(64, 1));
    setup.width = s.N;
    setup.projections = s.M;
    setup.centre = s.centre;
    ProjectorGeometry g;
    g.width = s.N;
    g.projections = s.M;
    g.centre = s.centre;
    Projector P;
    ASSERT_TRUE(P.Init(g, setup.engine.method).ok());
    std::vector<float> b(s.sinogram.begin(), s.sinogram.end()), Px(b.size());
    std::vector<double> reported, actual;
    SolveOptions options = Options("cgls:iterations=40");
    // Beside the reported residual, the actual one is recomputed as the norm of P x - b through a
    // projector of the same geometry and method.
    options.progress = [&](const IterationReport& r) {
      reported.push_back(r.residual);
      ASSERT_TRUE(P.Forward(r.image, Px.data()).ok());
      double sq = 0;
      for (size_t i = 0; i < b.size(); ++i) sq += (Px[i] - b[i]) * (Px[i] - b[i]);
      actual.push_back(std::sqrt(sq));
    };
    std::vector<float> image(static_cast<size_t>(s.N) * s.N);
    ASSERT_TRUE(ReconstructIterative(setup, s.rows.data(), nullptr, options, image.data()).ok());
    ASSERT_EQ(actual.size(), 40u);
    for (size_t k = 1; k < actual.size(); ++k) {
      EXPECT_LE(reported[k], reported[k - 1]) << k;
      // The 1e-5 slack covers float rounding in the recomputed residual.
      EXPECT_LE(actual[k], actual[k - 1] * (1 + 1e-5)) << k;
    }
    EXPECT_LT(actual.back(), 0.5 * actual.front());
  }
}

TEST(Iterative, TotalVariationHalvesTheErrorOfFbpOnAFewAnglePiecewiseConstantScan) {
  const int N = 96, M = 10;
  const Scan s(N, M, 47.5, DefaultPhantom(N, 1));
  const double fbp = s.Error(Fbp(s).data());
  for (const char* text : {"tv", "tv:nonnegative=1"}) {
    SCOPED_TRACE(text);
    const double tv = s.Error(Reconstruct(s, Options(text)).data());
    EXPECT_LE(tv, 0.5 * fbp) << "tv " << tv << ", fbp " << fbp;
  }
}

TEST(Iterative, NonnegativeLeavesNoValueBelowZero) {
  const Scan s(48, 8, 23.5, DefaultPhantom(48, 1));
  for (const char* text : {"sirt:iterations=10,nonnegative=1", "tv:iterations=10,nonnegative=1"}) {
    SCOPED_TRACE(text);
    const std::vector<float> image = Reconstruct(s, Options(text));
    EXPECT_GE(*std::min_element(image.begin(), image.end()), 0.0f);
    EXPECT_GT(*std::max_element(image.begin(), image.end()), 0.0f);
  }
}

TEST(Iterative, StopsBetweenIterationsWhenAsked) {
  const Scan s(32, 8, 15.5, DefaultPhantom(32, 1));
  for (const char* text : {"sirt", "cgls", "tv"}) {
    SCOPED_TRACE(text);
    std::atomic<bool> stop{false};
    SolveOptions options = Options(text);
    options.stop = &stop;
    int seen = 0;
    // Asks to stop during the third report; the run must end with exactly three iterations done
    // and none after.
    options.progress = [&](const IterationReport& r) {
      seen = r.iteration;
      if (r.iteration == 3) stop.store(true);
    };
    Status status;
    int done = 0;
    Reconstruct(s, options, &status, &done);
    EXPECT_EQ(status.kind, Failure::kCancelled);
    EXPECT_EQ(status.code, kIterativeStopped);
    EXPECT_EQ(done, 3);
    EXPECT_EQ(seen, 3);
  }
}

TEST(Iterative, ToleranceEndsTheRunOnceTheImageSettles) {
  const Scan s(32, 8, 15.5, DefaultPhantom(32, 1));
  int done = 0;
  double last = 1;
  // A tolerance of 0.01 with a cap of 1000 iterations: the run must end on its own before the cap,
  // with the last change below the tolerance.
  SolveOptions options = Options("sirt:iterations=1000,tolerance=0.01");
  options.progress = [&](const IterationReport& r) { last = r.change; };
  Status status;
  Reconstruct(s, options, &status, &done);
  EXPECT_TRUE(status.ok());
  EXPECT_GT(done, 1);
  EXPECT_LT(done, 1000);
  EXPECT_LT(last, 0.01);
}

TEST(Iterative, RefusesBadSetups) {
  const Scan s(16, 4, 7.5, DefaultPhantom(16, 1));
  IterativeSliceSetup setup = SetupFor(s);
  std::vector<float> image(16 * 16);
  SolveOptions options = Options("cgls");
  // A zero dx, a NaN centre and fbp settings are each refused; each later case restores the value
  // the previous one broke.
  setup.dx = 0;
  EXPECT_EQ(ReconstructIterative(setup, s.rows.data(), nullptr, options, image.data()).kind,
            Failure::kBadArgument);
  setup.dx = 1;
  setup.centre = NAN;
  EXPECT_EQ(ReconstructIterative(setup, s.rows.data(), nullptr, options, image.data()).kind,
            Failure::kBadArgument);
  setup.centre = 7.5;
  options.settings = AlgorithmSettings();  // fbp
  EXPECT_EQ(ReconstructIterative(setup, s.rows.data(), nullptr, options, image.data()).kind,
            Failure::kBadArgument);
}

}  // namespace
