// Analytic ellipsoid phantom: point values, exact line integrals, slices,
// sinograms and distances to the nearest edge.
#include "phantom.h"

#include <algorithm>
#include <cmath>

#include "numbers.h"

namespace {

// An ellipsoid cut by a plane z: an ellipse with semi-axes a, b.
struct Ellipse {
  double cx, cy, a, b, c, s, value;  // c, s: cosine and sine of the rotation
};

void CutPlane(const Phantom& ph, double z, std::vector<Ellipse>& out) {
  out.clear();
  for (const Ellipsoid& e : ph.parts) {
    if (!(e.ax > 0 && e.ay > 0 && e.az > 0)) continue;
    double dz = (z - e.cz) / e.az;
    double k2 = 1.0 - dz * dz;
    if (k2 <= 0) continue;
    double k = std::sqrt(k2);
    out.push_back({e.cx, e.cy, e.ax * k, e.ay * k, std::cos(e.angle), std::sin(e.angle), e.value});
  }
}

// Chord of the line {x cos(theta) + y sin(theta) = s} through the ellipse,
// with ct, st the cosine and sine of theta.
double Chord(const Ellipse& el, double ct, double st, double s) {
  double sp = s - (el.cx * ct + el.cy * st);
  double ca = ct * el.c + st * el.s;  // cos(theta - angle)
  double sa = st * el.c - ct * el.s;  // sin(theta - angle)
  double q2 = el.a * el.a * ca * ca + el.b * el.b * sa * sa;
  double d = q2 - sp * sp;
  if (d <= 0) return 0.0;
  return 2.0 * el.a * el.b * std::sqrt(d) / q2;
}

double RaySum(const std::vector<Ellipse>& els, double ct, double st, double s) {
  double sum = 0.0;
  for (const Ellipse& el : els) sum += el.value * Chord(el, ct, st, s);
  return sum;
}

double PlaneValue(const std::vector<Ellipse>& els, double x, double y) {
  double v = 0.0;
  for (const Ellipse& el : els) {
    double dx = x - el.cx, dy = y - el.cy;
    double u = (dx * el.c + dy * el.s) / el.a;
    double w = (-dx * el.s + dy * el.c) / el.b;
    if (u * u + w * w <= 1.0) v += el.value;
  }
  return v;
}

// Distance from (u, v), u, v >= 0, to the ellipse (x/a)^2 + (y/b)^2 = 1 with
// a >= b > 0: the nearest boundary point is (a^2 u/(t+a^2), b^2 v/(t+b^2))
// for the root t > -b^2 of F(t) = (a u/(t+a^2))^2 + (b v/(t+b^2))^2 - 1,
// which F decreases through; found by bisection.
double DistanceToEllipse(double a, double b, double u, double v) {
  if (v == 0.0) {
    // On the major axis: the nearest point is the vertex, or a point above
    // the axis when u lies inside the evolute's reach.
    double reach = (a * a - b * b) / a;
    if (u < reach) {
      double x = a * a * u / (a * a - b * b);
      double y = b * std::sqrt(std::max(0.0, 1.0 - (x / a) * (x / a)));
      return std::hypot(x - u, y);
    }
    return std::fabs(u - a);
  }
  if (u == 0.0) return std::fabs(v - b);
  // F(lo) >= 0: there the second term alone is 1.  F(hi) <= 0 because
  // F(t) < (a^2 u^2 + b^2 v^2) / t^2 - 1 for t > 0.
  double lo = -b * b + b * v, hi = std::hypot(a * u, b * v);
  for (int i = 0; i < 200 && hi - lo > 1e-13 * (std::fabs(hi) + 1.0); ++i) {
    double t = 0.5 * (lo + hi);
    double p = a * u / (t + a * a), q = b * v / (t + b * b);
    if (p * p + q * q - 1.0 > 0)
      lo = t;
    else
      hi = t;
  }
  double t = 0.5 * (lo + hi);
  double x = a * a * u / (t + a * a), y = b * b * v / (t + b * b);
  return std::hypot(x - u, y - v);
}

}  // namespace

Phantom WidePhantom(int width, int height) {
  Phantom ph = DefaultPhantom(width, height);
  for (Ellipsoid& e : ph.parts) {
    e.cx *= 2.0;
    e.cy *= 2.0;
    e.ax *= 2.0;
    e.ay *= 2.0;
    e.value *= 0.5;
  }
  return ph;
}

Phantom DefaultPhantom(int width, int height) {
  // Radius that holds everything: 0.4 of the half width, reduced on narrow
  // detectors so that a centre up to 5 % of the width off the middle still
  // leaves 12 empty samples at both ends of every projection.
  double half = 0.5 * (width - 1);
  double R = 0.4 * half;
  double narrow = half - 0.05 * width - 13.0;
  if (narrow < R && narrow >= 1.0) R = narrow;
  if (R < 0.5) R = 0.5;
  double v = 2.5 / std::max(width, 1);
  double H = std::max(height, 1);
  double top = H - 1;

  // The z centres sit at different, unsymmetrical heights so that no two
  // detector rows cut the phantom alike.
  Phantom ph;
  ph.parts = {
      // body
      {0.03 * R, -0.02 * R, 0.35 * top + 0.1, 0.90 * R, 0.72 * R, 1.5 * H + 4.0, 0.2, v},
      // cavity
      {-0.35 * R, 0.20 * R, 0.55 * top + 0.3, 0.25 * R, 0.15 * R, 0.6 * H + 1.5, 0.6, -0.6 * v},
      // dense insert
      {0.30 * R, 0.25 * R, 0.70 * top + 0.2, 0.18 * R, 0.18 * R, 0.45 * H + 0.8, 0.0, 1.0 * v},
      // oblong insert
      {0.10 * R, -0.40 * R, 0.25 * top + 0.15, 0.12 * R, 0.22 * R, 0.5 * H + 1.2, -0.4, 0.5 * v},
      // small dense grain, present only in the lower rows of a tall scan
      {-0.20 * R, -0.22 * R, 0.15 * top, 0.08 * R, 0.08 * R, 0.3 * H + 0.6, 0.0, 1.5 * v},
      // thin sliver
      {0.45 * R, -0.05 * R, 0.85 * top + 0.05, 0.05 * R, 0.20 * R, 0.35 * H + 0.7, 0.3, 0.8 * v},
  };
  return ph;
}

double PhantomValue(const Phantom& ph, double x, double y, double z) {
  std::vector<Ellipse> els;
  CutPlane(ph, z, els);
  return PlaneValue(els, x, y);
}

double PhantomRay(const Phantom& ph, double z, double theta, double s) {
  std::vector<Ellipse> els;
  CutPlane(ph, z, els);
  return RaySum(els, std::cos(theta), std::sin(theta), s);
}

void PhantomSlice(const Phantom& ph, int N, double z, double* out) {
  std::vector<Ellipse> els;
  CutPlane(ph, z, els);
  double h = 0.5 * (N - 1);
  for (int iy = 0; iy < N; ++iy)
    for (int ix = 0; ix < N; ++ix) out[(size_t)iy * N + ix] = PlaneValue(els, ix - h, h - iy);
}

double PhantomEdgeDistance(const Phantom& ph, double x, double y, double z) {
  std::vector<Ellipse> els;
  CutPlane(ph, z, els);
  double best = 1e30;
  for (const Ellipse& el : els) {
    double dx = x - el.cx, dy = y - el.cy;
    double u = std::fabs(dx * el.c + dy * el.s);
    double w = std::fabs(-dx * el.s + dy * el.c);
    double d = el.a >= el.b ? DistanceToEllipse(el.a, el.b, u, w)
                            : DistanceToEllipse(el.b, el.a, w, u);
    best = std::min(best, d);
  }
  return best;
}

void PhantomSinogram(const Phantom& ph, int N, int M, double centre, double offset, double z,
                     double* out) {
  std::vector<Ellipse> els;
  CutPlane(ph, z, els);
  for (int m = 0; m < M; ++m) {
    double theta = offset + m * kPi / M;
    double ct = std::cos(theta), st = std::sin(theta);
    for (int j = 0; j < N; ++j) out[(size_t)m * N + j] = RaySum(els, ct, st, j - centre);
  }
}
