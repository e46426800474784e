/*
 * Reads a rotation centre from text, ending the process with status 1 unless it is finite as a
 * float.
 */
#include "centre_argument.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

double CentreArgument(const char* text) {
  const double centre = std::strtod(text, nullptr);
  if (!std::isfinite(static_cast<float>(centre))) {
    std::fprintf(stderr, "bad centre '%s'.\n", text);
    std::exit(1);
  }
  return centre;
}
