// The host platform's counts of round trips: every synchronous copy and
// every device-wide wait counts once, refused copies and launches do not.
#include <counters.h>
#include <gtest/gtest.h>
#include <launch.h>

#include <vector>

namespace {

TEST(Counters, CountEachCopyAndEachWait) {
  std::vector<float> device(64, 1.0f), host(64, 0.0f);
  const HostCounters before = hostCounters();
  ASSERT_EQ(cudaMemcpy(device.data(), host.data(), 64 * sizeof(float), cudaMemcpyHostToDevice),
            cudaSuccess);
  ASSERT_EQ(cudaMemcpy(host.data(), device.data(), 64 * sizeof(float), cudaMemcpyDeviceToHost),
            cudaSuccess);
  ASSERT_EQ(cudaMemcpy(host.data(), device.data(), 0, cudaMemcpyDeviceToHost), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  HostCounters d = hostCounters() - before;
  EXPECT_EQ(d.copies, 3);
  EXPECT_EQ(d.syncs, 1);

  // Launches and refused copies are no round trips; a wait that reports a
  // failure is one.
  const HostCounters later = hostCounters();
  hostLaunch(dim3(1), dim3(1), [] { throw 1; });
  EXPECT_EQ(cudaMemcpy(nullptr, host.data(), 4, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpy(device.data(), host.data(), 4, static_cast<cudaMemcpyKind>(9)),
            cudaErrorInvalidMemcpyDirection);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
  cudaGetLastError();
  d = hostCounters() - later;
  EXPECT_EQ(d.copies, 0);
  EXPECT_EQ(d.syncs, 1);
}

}  // namespace
