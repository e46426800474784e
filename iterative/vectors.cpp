/*
 * Float-array arithmetic with each operation as one loop or one reduction. Every reduction goes
 * through BlockSum, which cuts the range into fixed blocks, sums each block in double into its own
 * slot, and then adds the slots serially in block order. Elementwise operations go through
 * ForEach, where each index is written independently of the others. Both run on the calling thread
 * alone below kParallel elements and across OpenMpThreadBudget() threads from there up.
 */
#include "vectors.h"

#include <algorithm>
#include <vector>

#include "thread_budget.h"

namespace {

// The block size fixes the order of the additions, so changing it can change sums in their last
// bits.
const size_t kBlock = 8192;
// Below this many elements a loop runs on the calling thread alone.
const size_t kParallel = 1 << 15;

// sum over i of term(i), in double, blocks in order.
template <class Term>
double BlockSum(size_t n, Term term) {
  // Ceiling division: n = 20000 gives 3 blocks of 8192, 8192 and 3616 elements. With n = 0 there
  // are no blocks and the total is 0.
  const long long blocks = static_cast<long long>((n + kBlock - 1) / kBlock);
  std::vector<double> sums(static_cast<size_t>(blocks), 0.0);
#pragma omp parallel for schedule(static) num_threads(OpenMpThreadBudget()) if (n >= kParallel)
  for (long long b = 0; b < blocks; ++b) {
    const size_t first = static_cast<size_t>(b) * kBlock;
    const size_t last = std::min(n, first + kBlock);
    double s = 0.0;
    for (size_t i = first; i < last; ++i) s += term(i);
    // Each block writes only its own slot, so the threads need no lock.
    sums[static_cast<size_t>(b)] = s;
  }
  double total = 0.0;
  // This serial, in-order addition is what keeps the total the same whatever the thread count.
  for (double s : sums) total += s;
  return total;
}

template <class Op>
void ForEach(size_t n, Op op) {
  const long long count = static_cast<long long>(n);
#pragma omp parallel for schedule(static) num_threads(OpenMpThreadBudget()) if (n >= kParallel)
  for (long long i = 0; i < count; ++i) op(static_cast<size_t>(i));
}

}  // namespace

double Dot(const float* a, const float* b, size_t n) {
  // Each product is formed in double before it is accumulated.
  return BlockSum(n, [=](size_t i) { return static_cast<double>(a[i]) * b[i]; });
}

double SquaredNorm(const float* a, size_t n) { return Dot(a, a, n); }

double AbsoluteSum(const float* a, size_t n) {
  return BlockSum(n, [=](size_t i) { return a[i] < 0.0f ? -static_cast<double>(a[i]) : a[i]; });
}

double SquaredDistance(const float* a, const float* b, size_t n) {
  return BlockSum(n, [=](size_t i) {
    const double d = static_cast<double>(a[i]) - b[i];
    return d * d;
  });
}

void Axpy(float a, const float* x, float* y, size_t n) {
  ForEach(n, [=](size_t i) { y[i] = y[i] + a * x[i]; });
}

void Xpby(const float* x, float b, float* y, size_t n) {
  ForEach(n, [=](size_t i) { y[i] = x[i] + b * y[i]; });
}

void Subtract(const float* x, float* y, size_t n) {
  ForEach(n, [=](size_t i) { y[i] = x[i] - y[i]; });
}

void Fill(float value, float* x, size_t n) {
  ForEach(n, [=](size_t i) { x[i] = value; });
}

void Reciprocal(float floor, float* x, size_t n) {
  // Values at or below floor become 0 rather than a huge inverse: with floor 1e-3, 4 gives 0.25
  // and 0.0005 gives 0. A NaN fails the comparison and also gives 0.
  ForEach(n, [=](size_t i) { x[i] = x[i] > floor ? 1.0f / x[i] : 0.0f; });
}

void ClampBelowZero(float* x, size_t n) {
  // A NaN fails the comparison and becomes 0.
  ForEach(n, [=](size_t i) { x[i] = x[i] > 0.0f ? x[i] : 0.0f; });
}

void Multiply(const float* w, float* x, size_t n) {
  ForEach(n, [=](size_t i) { x[i] = w[i] * x[i]; });
}
