// The vector arithmetic of the iterative reconstructions on float arrays,
// over all cores. Sums are taken in double over fixed blocks and the blocks'
// sums added in order, so a result never depends on the thread count.
#pragma once

#include <cstddef>

// sum a[i] b[i].
double Dot(const float* a, const float* b, size_t n);
// sum a[i]^2.
double SquaredNorm(const float* a, size_t n);
// sum |a[i]|.
double AbsoluteSum(const float* a, size_t n);
// y = a x + y.
void Axpy(float a, const float* x, float* y, size_t n);
// y = x + b y.
void Xpby(const float* x, float b, float* y, size_t n);
// y = x - y.
void Subtract(const float* x, float* y, size_t n);
// x = w x, element by element.
void Multiply(const float* w, float* x, size_t n);
// x = value.
void Fill(float value, float* x, size_t n);
// x = 1 / x where x > floor, else 0: the inverse of a row or column sum.
void Reciprocal(float floor, float* x, size_t n);
// x = max(x, 0).
void ClampBelowZero(float* x, size_t n);
// sum (a[i] - b[i])^2.
double SquaredDistance(const float* a, const float* b, size_t n);
