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

}  // namespace
