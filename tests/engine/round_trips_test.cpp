// The round trips between host and device that a slice run makes: one copy
// up, one copy back and a fixed number of device-wide waits, however many
// projections and pixels the slice has.
#include <counters.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "cbp.h"

namespace {

struct Size {
  int N, M;
};

void PrintTo(const Size& s, std::ostream* os) { *os << "N=" << s.N << " M=" << s.M; }

// The counts of one Run, and of one Begin and End, on an engine of this size.
void CountRuns(int N, int M, HostCounters* run, HostCounters* split) {
  Engine engine;
  ASSERT_TRUE(engine.Init(N, M).ok());
  double** p = engine.rows();
  for (int m = 0; m < M; ++m)
    for (int k = 0; k < N; ++k) p[m][k] = std::sin(0.01 * k * (m + 1));
  double** f = nullptr;
  HostCounters before = hostCounters();
  ASSERT_TRUE(engine.Run(1.0, 0.5 * (N - 1), 0.1, &f).ok());
  *run = hostCounters() - before;
  before = hostCounters();
  ASSERT_TRUE(engine.Begin(1.0, 0.5 * (N - 1), 0.1).ok());
  ASSERT_TRUE(engine.End(&f).ok());
  *split = hostCounters() - before;
}

class RoundTrips : public ::testing::TestWithParam<Size> {};

TEST_P(RoundTrips, PerSliceRunDoNotGrowWithTheSlice) {
  HostCounters smallest, smallest_split, run, split;
  ASSERT_NO_FATAL_FAILURE(CountRuns(1, 1, &smallest, &smallest_split));
  ASSERT_NO_FATAL_FAILURE(CountRuns(GetParam().N, GetParam().M, &run, &split));
  EXPECT_EQ(run.copies, 2);  // the rows up, the image back
  EXPECT_EQ(run.copies, smallest.copies);
  EXPECT_EQ(run.syncs, smallest.syncs);
  EXPECT_LE(run.syncs, 6);
  EXPECT_EQ(split.copies, run.copies);
  EXPECT_EQ(split.syncs, run.syncs);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrips,
                         ::testing::Values(Size{2, 1}, Size{1, 300}, Size{300, 1},
                                           Size{129, 200}, Size{512, 90}),
                         [](const ::testing::TestParamInfo<Size>& info) {
                           return "N" + std::to_string(info.param.N) + "_M" +
                                  std::to_string(info.param.M);
                         });

}  // namespace
