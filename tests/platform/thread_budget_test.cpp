// The thread budget: counts above the processors available are capped,
// counts below them honoured, in the helper and in a stream's kernels.
#include <gtest/gtest.h>
#include <launch.h>
#include <omp.h>

#include <atomic>
#include <thread>

#include "thread_budget.h"

namespace {

TEST(ThreadBudget, CapsAtTheProcessorsAvailableAndHonoursFewer) {
  const int processors = ProcessorsAvailable();
  ASSERT_GE(processors, 1);
  const unsigned machine = std::thread::hardware_concurrency();
  if (machine > 0) EXPECT_LE(processors, static_cast<int>(machine));
  const struct {
    int requested, expected;
  } cases[] = {{-5, 1}, {0, 1}, {1, 1}, {processors, processors}, {processors + 1, processors},
               {2000, processors}, {1 << 30, processors}};
  for (const auto& c : cases) EXPECT_EQ(ThreadBudget(c.requested), c.expected) << c.requested;
}

// The threads one kernel of a new stream runs on when the caller's OpenMP
// count is asked.
int KernelThreads(int asked) {
  omp_set_num_threads(asked);
  cudaStream_t stream = nullptr;
  EXPECT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  std::atomic<int> seen{0};
  hostLaunch(dim3(1), dim3(1), stream, [&seen] {
#pragma omp parallel
    {
#pragma omp single
      seen = omp_get_num_threads();
    }
  });
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  return seen.load();
}

TEST(ThreadBudget, StreamsRunOnAtMostTheProcessorsAvailable) {
  const int before = omp_get_max_threads();
  const int processors = ProcessorsAvailable();
  EXPECT_EQ(KernelThreads(2000), processors);
  EXPECT_EQ(KernelThreads(1), 1);
  omp_set_num_threads(before);
}

// A job's budget split between the engine and the stages by their costs
// (seconds of one thread a layer): never more threads than the budget, at
// least one each, all to the engine without stages. Budgets above the
// processors available are capped, so rows beyond them are left out.
TEST(ThreadBudget, AJobsBudgetIsSplitByCost) {
  const struct {
    int budget;
    double stage_cost, engine_cost;
    int engine, stages;
  } cases[] = {
      {1, 0.0, 1.0, 1, 0}, {1, 0.5, 1.0, 1, 1},   // one processor: they take turns
      {2, 0.0, 1.0, 2, 0}, {2, 0.1, 1.0, 1, 1}, {2, 9.0, 1.0, 1, 1},
      {4, 0.0, 1.0, 4, 0}, {4, 1.0, 3.0, 3, 1}, {4, 1.0, 1.0, 2, 2}, {4, 9.0, 1.0, 1, 3},
      {4, 0.01, 9.0, 3, 1}, {8, 2.0, 6.0, 6, 2}, {8, 1.0, 0.0, 1, 7},
  };
  const int processors = ProcessorsAvailable();
  for (const auto& c : cases) {
    if (c.budget > processors) continue;
    const JobThreads split = SplitJobThreads(c.budget, c.stage_cost, c.engine_cost);
    EXPECT_EQ(split.engine, c.engine) << c.budget << " " << c.stage_cost << " " << c.engine_cost;
    EXPECT_EQ(split.stages, c.stages) << c.budget << " " << c.stage_cost << " " << c.engine_cost;
  }
  const JobThreads capped = SplitJobThreads(1 << 20, 1.0, 1.0);
  EXPECT_EQ(capped.engine + capped.stages, processors > 1 ? processors : 2);
}

// A stream made under a scoped count runs its kernels on that many threads;
// the caller's count comes back afterwards.
TEST(ThreadBudget, AScopedCountSetsAStreamsTeamAndIsRestored) {
  const int before = omp_get_max_threads();
  omp_set_num_threads(2000);
  int seen = 0;
  {
    ScopedOpenMpThreads one(1);
    EXPECT_EQ(omp_get_max_threads(), 1);
    cudaStream_t stream = nullptr;
    EXPECT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    std::atomic<int> threads{0};
    hostLaunch(dim3(1), dim3(1), stream, [&threads] {
#pragma omp parallel
      {
#pragma omp single
        threads = omp_get_num_threads();
      }
    });
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    seen = threads.load();
  }
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(omp_get_max_threads(), 2000);
  omp_set_num_threads(before);
}

}  // namespace
