#include "daubechies.h"

#include <cmath>
#include <complex>

namespace {

using Complex = std::complex<double>;

// The roots of the polynomial sum_k coefficients[k] y^k (Durand-Kerner, then
// Newton steps to polish each root).
std::vector<Complex> PolynomialRoots(const std::vector<double>& coefficients) {
  const int degree = static_cast<int>(coefficients.size()) - 1;
  auto value = [&](Complex y) {
    Complex v = 0.0;
    for (int k = degree; k >= 0; --k) v = v * y + coefficients[k];
    return v;
  };
  auto slope = [&](Complex y) {
    Complex v = 0.0;
    for (int k = degree; k >= 1; --k) v = v * y + coefficients[k] * static_cast<double>(k);
    return v;
  };
  const double lead = coefficients[degree];
  std::vector<Complex> roots(static_cast<size_t>(degree));
  for (int i = 0; i < degree; ++i) roots[i] = std::pow(Complex(0.4, 0.9), i);
  for (int iteration = 0; iteration < 2000; ++iteration) {
    double change = 0.0;
    for (int i = 0; i < degree; ++i) {
      Complex denominator = lead;
      for (int k = 0; k < degree; ++k)
        if (k != i) denominator *= roots[i] - roots[k];
      const Complex step = value(roots[i]) / denominator;
      roots[i] -= step;
      change = std::max(change, std::abs(step) / std::max(1.0, std::abs(roots[i])));
    }
    if (change < 1e-15) break;
  }
  for (Complex& y : roots) {
    for (int k = 0; k < 3; ++k) {
      const Complex d = slope(y);
      if (std::abs(d) == 0.0) break;
      y -= value(y) / d;
    }
  }
  return roots;
}

}  // namespace

std::vector<double> DaubechiesLowPass(int order) {
  // |H|^2 factors as cos^2N(w/2) P(sin^2(w/2)) with P(y) = sum_k C(N-1+k, k)
  // y^k; each root y of P gives a pair z, 1/z of z + 1/z = 2 - 4y, of which
  // the one inside the unit circle goes to H.
  std::vector<double> p(static_cast<size_t>(order));
  double binomial = 1.0;
  for (int k = 0; k < order; ++k) {
    p[k] = binomial;
    binomial = binomial * (order + k) / (k + 1);
  }
  std::vector<Complex> h = {1.0};  // polynomial in z, lowest power first
  auto multiply = [&h](Complex root) {  // h *= (z - root)
    std::vector<Complex> next(h.size() + 1, 0.0);
    for (size_t k = 0; k < h.size(); ++k) {
      next[k + 1] += h[k];
      next[k] -= root * h[k];
    }
    h = next;
  };
  if (order > 1) {
    for (const Complex& y : PolynomialRoots(p)) {
      const Complex b = 2.0 - 4.0 * y;
      const Complex s = std::sqrt(b * b - 4.0);
      const Complex z1 = (b + s) / 2.0, z2 = (b - s) / 2.0;
      multiply(std::abs(z1) < std::abs(z2) ? z1 : z2);
    }
  }
  for (int k = 0; k < order; ++k) multiply(-1.0);
  double sum = 0.0;
  for (const Complex& c : h) sum += c.real();
  // Highest power first: the order in which db2 starts with (1 + sqrt 3).
  std::vector<double> taps(h.size());
  for (size_t k = 0; k < h.size(); ++k) taps[k] = h[h.size() - 1 - k].real() * std::sqrt(2.0) / sum;
  return taps;
}

void ForwardWaveletStep(const std::vector<double>& low_pass, double* samples, long count,
                        long stride, std::vector<double>* scratch) {
  const long half = count / 2, taps = static_cast<long>(low_pass.size());
  scratch->assign(static_cast<size_t>(count), 0.0);
  double* out = scratch->data();
  for (long k = 0; k < half; ++k) {
    double a = 0.0, d = 0.0;
    for (long t = 0; t < taps; ++t) {
      const double x = samples[((2 * k + t) % count) * stride];
      a += low_pass[t] * x;
      // The high-pass: g[t] = (-1)^t h[taps - 1 - t].
      d += (t % 2 == 0 ? 1.0 : -1.0) * low_pass[taps - 1 - t] * x;
    }
    out[k] = a;
    out[half + k] = d;
  }
  for (long i = 0; i < count; ++i) samples[i * stride] = out[i];
}

void InverseWaveletStep(const std::vector<double>& low_pass, double* samples, long count,
                        long stride, std::vector<double>* scratch) {
  const long half = count / 2, taps = static_cast<long>(low_pass.size());
  scratch->assign(static_cast<size_t>(count), 0.0);
  double* out = scratch->data();
  for (long k = 0; k < half; ++k) {
    const double a = samples[k * stride], d = samples[(half + k) * stride];
    for (long t = 0; t < taps; ++t) {
      const double g = (t % 2 == 0 ? 1.0 : -1.0) * low_pass[taps - 1 - t];
      out[(2 * k + t) % count] += low_pass[t] * a + g * d;
    }
  }
  for (long i = 0; i < count; ++i) samples[i * stride] = out[i];
}
