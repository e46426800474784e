// The host platform's default stream: work runs in order off the caller's
// thread, and work that throws is reported by the next device-wide wait
// instead of ending the process.
#include <gtest/gtest.h>
#include <launch.h>

#include <new>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace {

struct ThrowCase {
  const char* name;
  void (*work)();
  cudaError_t expected;
};

void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

class ThrowingWork : public ::testing::TestWithParam<ThrowCase> {};

TEST_P(ThrowingWork, IsReportedByTheNextWaitAndTheStreamGoesOn) {
  const ThrowCase& c = GetParam();
  std::vector<int> ran;
  ASSERT_EQ(hostLaunch(dim3(1), dim3(1), [&ran] { ran.push_back(1); }), cudaSuccess);
  ASSERT_EQ(hostLaunch(dim3(1), dim3(1), c.work), cudaSuccess);
  ASSERT_EQ(hostLaunch(dim3(1), dim3(1), [&ran] { ran.push_back(3); }), cudaSuccess);
  // A later failure does not hide the first.
  hostEnqueue([] { throw std::runtime_error("later"); });
  EXPECT_EQ(cudaDeviceSynchronize(), c.expected);
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  // The wait made it the last error; taking it clears it.
  EXPECT_EQ(cudaPeekAtLastError(), c.expected);
  EXPECT_EQ(cudaGetLastError(), c.expected);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  // Reported once: the next wait finds nothing.
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  hostLaunch(dim3(1), dim3(1), [&ran] { ran.push_back(4); });
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(ran, (std::vector<int>{1, 3, 4}));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ThrowingWork,
    ::testing::Values(
        ThrowCase{"BadAlloc", [] { throw std::bad_alloc(); }, cudaErrorMemoryAllocation},
        ThrowCase{"ArrayLength", [] { throw std::bad_array_new_length(); },
                  cudaErrorMemoryAllocation},
        ThrowCase{"RuntimeError", [] { throw std::runtime_error("fault"); },
                  cudaErrorLaunchFailure},
        ThrowCase{"NotAnException", [] { throw 42; }, cudaErrorLaunchFailure}),
    [](const ::testing::TestParamInfo<ThrowCase>& info) { return info.param.name; });

TEST(Stream, RefusedLaunchIsTheLastErrorAndDoesNotRun) {
  bool ran = false;
  EXPECT_EQ(hostLaunch(dim3(1, 65536), dim3(32), [&ran] { ran = true; }),
            cudaErrorInvalidConfiguration);
  EXPECT_EQ(hostLaunch(dim3(1), dim3(33, 32), [&ran] { ran = true; }),
            cudaErrorInvalidConfiguration);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_FALSE(ran);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(Stream, CopiesWaitForQueuedWork) {
  std::vector<float> device(1000, 0.0f), host(1000, -1.0f);
  hostLaunch(dim3(1), dim3(1), [&device] {
    for (size_t i = 0; i < device.size(); ++i) device[i] = static_cast<float>(i);
  });
  ASSERT_EQ(cudaMemcpy(host.data(), device.data(), host.size() * sizeof(float),
                       cudaMemcpyDeviceToHost),
            cudaSuccess);
  for (size_t i = 0; i < host.size(); ++i) ASSERT_EQ(host[i], static_cast<float>(i));
}

}  // namespace
