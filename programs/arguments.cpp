/*
 * Turns command-line text into numbers and checks them. Integers go through strtol with a range
 * check, and decimals go through strtod. The per-quantity checks then refuse values that cannot
 * stand, and RefuseArgument reports each refusal on standard error.
 */
#include "arguments.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "numbers.h"
#include "slice_image.h"

const char kCentreNeed[] = "a finite number of samples, at most 1e6 either way";
// The slice comment's bound (PixelSizeStorable in slice_image.h).
const char kPixelSizeNeed[] = "a finite number of micrometres from 0.001 on";
const char kOffsetNeed[] = "a finite number of degrees";

bool IntArgument(const char* text, int32_t* value) {
  // errno is cleared first so that a stale ERANGE from an earlier call is not taken as this one's
  // overflow.
  errno = 0;
  const long v = std::strtol(text, nullptr, 10);
  // The int range is checked separately because a long may be wider than int. For example,
  // "3000000000" fits a 64-bit long without ERANGE but is above INT_MAX, so it is refused.
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

double DecimalArgument(const char* text) { return std::strtod(text, nullptr); }

// NaN fails the comparison and infinities exceed the limit, so one test refuses both.
bool CentreUsable(double centre) { return std::fabs(centre) <= kCentreLimit; }

bool PixelSizeUsable(float pixel_size) { return PixelSizeStorable(pixel_size); }

bool OffsetUsable(double degrees) { return std::isfinite(degrees); }

void RefuseArgument(const char* what, const char* text, const char* need) {
  std::fprintf(stderr, "bad %s '%s' : %s\n", what, text, need);
}
