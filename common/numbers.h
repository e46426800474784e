// The suite's one definition of pi and of the degree.
#pragma once

#include <vector>

const double kPi = 3.141592653589793;

// Radians in one degree: pi / 180 rounded to double.
const double kRadiansPerDegree = 0.017453292519943295;

// An angle in degrees, in radians: degrees times kRadiansPerDegree.
inline double Radians(double degrees) { return degrees * kRadiansPerDegree; }

// The angles of projections evenly spread over half a turn, in degrees:
// projection m of M at 180 m / M (the angles of a scan that gives none).
inline std::vector<double> UniformHalfTurnDegrees(int M) {
  std::vector<double> degrees;
  for (int m = 0; m < M; ++m) degrees.push_back(180.0 * m / M);
  return degrees;
}

// The farthest a rotation centre may lie from a row's first sample, in
// samples either way: far beyond any detector (rows have at most 32767
// samples). A centre that is not finite or lies farther out is refused.
const double kCentreLimit = 1e6;
