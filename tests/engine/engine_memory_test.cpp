// Host memory failures of the engine: the row blocks at set-up, and the
// back-projection's working space on the engine's stream's worker thread,
// which must reach the caller as a status, not end the process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "cbp.h"
#include "failing_new.h"

namespace {

void ExpectNoMemory(const Status& status) {
  EXPECT_EQ(status.code, kEngineNoMemory);
  ASSERT_EQ(status.messages.size(), 1u) << status.Text();
  EXPECT_EQ(status.messages[0].channel, Channel::kErr);
  EXPECT_EQ(status.messages[0].text, "memory allocation error.\n");
}

TEST(EngineMemory, RowsTooLargeForTheHostAreReportedAtSetUp) {
  Engine engine;
  // M x N doubles of projection rows: 2^52 bytes.
  ExpectNoMemory(engine.Init(1 << 29, 1 << 20));
  EXPECT_EQ(engine.rows(), nullptr);
  EXPECT_TRUE(engine.Init(16, 8).ok());
}

struct FailureCase {
  const char* name;
  FailingNew where;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class WorkerMemory : public ::testing::TestWithParam<FailureCase> {};

// The back-projection allocates its tables on the worker thread and its
// tiles' working space inside the parallel region; either failing gives
// kEngineNoMemory from End, and the next run is whole again.
TEST_P(WorkerMemory, FailedBackProjectionIsReportedAndTheEngineGoesOn) {
  const int N = 64, M = 40;
  Engine engine;
  ASSERT_TRUE(engine.Init(N, M).ok());
  double** p = engine.rows();
  for (int m = 0; m < M; ++m)
    for (int k = 0; k < N; ++k) p[m][k] = std::sin(0.1 * k + 0.3 * m) + 1.0;
  double** f = nullptr;
  ASSERT_TRUE(engine.Run(1.0, 31.5, 0.2, &f).ok());
  std::vector<double> before;
  for (int i = 0; i < N; ++i) before.insert(before.end(), f[i], f[i] + N);

  {
    ScopedFailingNew failing(GetParam().where);
    ASSERT_TRUE(engine.Begin(1.0, 31.5, 0.2).ok());
    ExpectNoMemory(engine.End(&f));
  }

  ASSERT_TRUE(engine.Run(1.0, 31.5, 0.2, &f).ok());
  for (int i = 0; i < N; ++i)
    ASSERT_EQ(std::memcmp(f[i], &before[static_cast<size_t>(i) * N], N * sizeof(double)), 0)
        << "row " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Allocations, WorkerMemory,
    ::testing::Values(FailureCase{"TileWorkingSpace", FailingNew::kParallelRegions},
                      FailureCase{"AnyOffTheCallersThread", FailingNew::kOtherThreads}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
