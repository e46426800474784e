// The generated scans that the Fourier back-projection's tests compare with
// the direct path, and their readable test names.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct FourierCase {
  int N, M;
  double centreShift;  // rotation centre minus the middle of the detector, in samples
  double offset;       // offset angle, radians
};

inline std::string FourierCaseName(const ::testing::TestParamInfo<FourierCase>& info) {
  const FourierCase& c = info.param;
  std::string name = "N" + std::to_string(c.N) + "_M" + std::to_string(c.M);
  if (c.centreShift != 0) name += c.centreShift < 0 ? "_CentreLeft" : "_CentreRight";
  if (c.offset != 0) name += "_Offset";
  return name;
}
