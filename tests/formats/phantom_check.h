// Comparing a source's sinograms with the phantom's line integrals.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "numbers.h"
#include "phantom.h"
#include "source.h"
#include "standard_scan_writer.h"

// Reads every layer of source and checks each sample against the exact line
// integral at the scan's angles within tolerance, and the row-total
// statistics against the exact rows'. Angles come from the source (empty:
// even over 180 degrees) and are checked against the writer's.
inline void ExpectPhantomSinograms(SinogramSource* source, const StandardScanOptions& o,
                                   double tolerance) {
  const Phantom ph = DefaultPhantom(o.width, o.height);
  const std::vector<double> expected_angles = StandardScanAngles(o);
  std::vector<double> angles = source->angles();
  if (angles.empty())
    for (int m = 0; m < source->projections(); ++m) angles.push_back(m * 180.0 / source->projections());
  ASSERT_EQ(source->width(), o.width);
  ASSERT_EQ(source->height(), o.height);
  ASSERT_EQ(source->projections(), o.projections);
  ASSERT_EQ(angles.size(), expected_angles.size());
  for (size_t m = 0; m < angles.size(); ++m) ASSERT_NEAR(angles[m], expected_angles[m], 1e-12) << m;

  std::vector<double> ray(static_cast<size_t>(o.width));
  for (long z = 0; z < o.height; ++z) {
    LayerSinogram sinogram;
    Status status = source->Read(z, &sinogram);
    ASSERT_TRUE(status.ok()) << status.Text();
    ASSERT_EQ(sinogram.layer, z);
    ASSERT_EQ(sinogram.values.size(), static_cast<size_t>(o.projections) * o.width);
    EXPECT_TRUE(sinogram.black_frames.empty());
    double worst = 0.0, sum = 0.0, sum2 = 0.0;
    for (int m = 0; m < o.projections; ++m) {
      PhantomSinogram(ph, o.width, 1, o.centre, Radians(angles[m]), static_cast<double>(z),
                      ray.data());
      double total = 0.0;
      for (int j = 0; j < o.width; ++j) {
        worst = std::max(worst, std::fabs(sinogram.values[static_cast<size_t>(m) * o.width + j] - ray[j]));
        total += ray[j];
      }
      sum += total;
      sum2 += total * total;
    }
    EXPECT_LT(worst, tolerance) << "layer " << z;
    const double mean = sum / o.projections;
    EXPECT_NEAR(sinogram.total_mean, mean, tolerance * o.width) << "layer " << z;
    EXPECT_NEAR(sinogram.total_spread, std::sqrt(std::max(0.0, sum2 / o.projections - mean * mean)),
                tolerance * o.width) << "layer " << z;
  }
}
