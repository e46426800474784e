// The host platform's streams: work runs in order off the caller's thread,
// streams run beside each other, and work that throws is reported by the next
// wait for its stream (or for the device) instead of ending the process.
#include <cufft.h>
#include <gtest/gtest.h>
#include <launch.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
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

// Waits (at most a few seconds) until flag is set; whether it was.
bool Await(const std::atomic<bool>& flag) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(Streams, RunBesideEachOtherAndAreWaitedForApart) {
  cudaStream_t a = nullptr, b = nullptr;
  ASSERT_EQ(cudaStreamCreate(&a), cudaSuccess);
  ASSERT_EQ(cudaStreamCreate(&b), cudaSuccess);
  // a's work can end only once b's has run: one worker serving both would
  // never get to b's.
  std::atomic<bool> b_ran{false}, a_saw_b{false};
  hostLaunch(dim3(1), dim3(1), a, [&] { a_saw_b = Await(b_ran); });
  hostLaunch(dim3(1), dim3(1), b, [&] { b_ran = true; });
  EXPECT_EQ(cudaStreamSynchronize(a), cudaSuccess);
  EXPECT_TRUE(a_saw_b.load());

  // A failure belongs to its stream: waiting for the other does not report
  // it, and the device-wide wait does.
  hostLaunch(dim3(1), dim3(1), b, [] { throw std::bad_alloc(); });
  EXPECT_EQ(cudaStreamSynchronize(a), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaStreamSynchronize(b), cudaSuccess);

  // An asynchronous copy runs in its stream's order.
  std::vector<float> device(100, 0.0f), host(100, -1.0f);
  hostLaunch(dim3(1), dim3(1), a, [&device] { device.assign(100, 2.0f); });
  ASSERT_EQ(cudaMemcpyAsync(host.data(), device.data(), 100 * sizeof(float),
                            cudaMemcpyDeviceToHost, a),
            cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(a), cudaSuccess);
  EXPECT_EQ(host, std::vector<float>(100, 2.0f));

  // Destroying a stream returns at once; its queued work still runs.
  std::atomic<bool> release{false}, ran{false};
  hostLaunch(dim3(1), dim3(1), a, [&] {
    Await(release);
    ran = true;
  });
  EXPECT_EQ(cudaStreamDestroy(a), cudaSuccess);
  EXPECT_FALSE(ran.load());
  release = true;
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(cudaStreamDestroy(b), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(nullptr), cudaErrorInvalidValue);
}

// A refused launch is the last error of the thread that made it only.
TEST(Streams, LastErrorBelongsToTheCallingThread) {
  EXPECT_EQ(hostLaunch(dim3(0), dim3(1), [] {}), cudaErrorInvalidConfiguration);
  cudaError_t other = cudaErrorLaunchFailure;
  std::thread([&other] { other = cudaGetLastError(); }).join();
  EXPECT_EQ(other, cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
}

// Plans made, run on streams of their own and destroyed from several threads
// at once give the transforms that one thread gives.
TEST(Streams, FftPlansFromSeveralThreads) {
  const int n = 64, batch = 3, floats = batch * (n + 2);
  std::vector<float> input(floats);
  for (int i = 0; i < floats; ++i) input[i] = static_cast<float>((i * 7) % 13) - 6.0f;
  auto transform = [&](std::vector<float>* out) {
    cudaStream_t stream = nullptr;
    cufftHandle plan = 0;
    *out = input;
    const bool ok = cudaStreamCreate(&stream) == cudaSuccess &&
                    cufftPlan1d(&plan, n, CUFFT_R2C, batch) == CUFFT_SUCCESS &&
                    cufftSetStream(plan, stream) == CUFFT_SUCCESS &&
                    cufftExecR2C(plan, out->data(), reinterpret_cast<float2*>(out->data())) ==
                        CUFFT_SUCCESS &&
                    cudaStreamSynchronize(stream) == cudaSuccess &&
                    cufftDestroy(plan) == CUFFT_SUCCESS &&
                    cudaStreamDestroy(stream) == cudaSuccess;
    if (!ok) out->clear();
  };
  std::vector<float> alone;
  transform(&alone);
  ASSERT_EQ(alone.size(), input.size());
  std::vector<std::vector<float>> results(4);
  for (int round = 0; round < 10; ++round) {
    std::vector<std::thread> threads;
    for (auto& r : results) threads.emplace_back(transform, &r);
    for (auto& t : threads) t.join();
    for (const auto& r : results) ASSERT_EQ(r, alone) << "round " << round;
  }
}

}  // namespace
